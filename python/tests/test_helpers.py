# SPDX-License-Identifier: Apache-2.0
"""The typed helpers over Box.command: what each sends arrives in the box's
state or on the line; values the box would refuse are refused before
anything is sent, and the box's own refusals raise BoxError with its
sentence."""

import datetime
import math
import wave

import pytest

import revavadudo


def _receive_caller_id(box, line):
    for _ in range(100):
        box.advance(100)
        if (cid := box.take_caller_id(line)) is not None:
            return cid
    return None


@pytest.mark.parametrize("name", ["张三", 'Li "Si"', "back\\slash and  spaces", ""])
def test_a_call_crosses_with_its_name_exactly(virtual_box, name):
    virtual_box.arm_caller_id(2)
    virtual_box.call(2, "13800138000", name, standard="v23", count=1,
                     time=datetime.datetime(2026, 3, 15, 12, 30))
    assert virtual_box.line_state(2)["ring_active"]
    assert _receive_caller_id(virtual_box, 2) == revavadudo.CallerId("03-15 12:30", "13800138000", name)


def test_a_dtmf_call_and_the_machines_time(virtual_box):
    virtual_box.set_start_time(1_700_000_000)
    virtual_box.arm_caller_id(1)
    virtual_box.call(1, "private", standard="dtmf", count=1, time="03151230")
    assert _receive_caller_id(virtual_box, 1).number == "私人号码"


def test_dial_tone_noise_ring_and_profile_reach_the_state(virtual_box):
    box = virtual_box
    box.arm_keys(1)
    box.dial(1, "12a#", tone_ms=60, pause_ms=40)
    assert box.line_state(1)["keys_to_dial"] == 4
    box.advance(1000)
    assert box.keys(1) == ["1", "2", "A", "#"]
    assert box.line_state(1)["hook"] == "off"
    box.onhook(1)

    box.tone(2, 440.5, ms=2000, dbm0=-7.25)
    tone = box.state()["lines"][1]["far_end"]["tone"]
    assert (tone["hz"], tone["dbm0"]) == (440.5, -7.25) and 0 < tone["ms_left"] <= 2000
    box.quiet(2)
    assert box.line_state(2)["far_end"]["tone"] is None

    box.noise(2, -40)
    assert box.line_state(2)["far_end"]["noise_dbm0"] == -40
    box.noise(2, None)
    assert box.line_state(2)["far_end"]["noise_dbm0"] is None

    box.ring(2, count=0, cadence=(300, 700))
    box.advance(100)
    assert box.ringing(2) and box.line_state(2)["ring_active"]
    box.stop_ring(2)
    assert not box.line_state(2)["ring_active"]

    assert box.profile(2) == "cn"
    assert box.profile(2, "uk") == "uk"
    assert box.profile(2) == "uk"
    box.loss(2, 6.5)
    assert box.line_state(2)["far_end"]["loss_db"] == 6.5

    box.unplug(1)
    assert not box.line_state(1)["plugged"]
    box.plug(1)
    box.offhook(1)
    box.hangup(1)
    assert box.line_state(1)["far_end"]["busy"]
    state = box.state()
    assert state["protocol"] == 2 and [line["line"] for line in state["lines"]] == [1, 2]


def test_far_end_audio_from_a_path_with_spaces_and_quotes(virtual_box, tmp_path):
    folder = tmp_path / 'far "end" \\ 录音'
    folder.mkdir()
    path = folder / "a b.wav"
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"".join(int(8000 * math.sin(i / 8)).to_bytes(2, "little", signed=True)
                               for i in range(8000)))
    virtual_box.play_far_end(1, path)
    assert virtual_box.line_state(1)["far_end"]["file"] == str(path)
    with pytest.raises(revavadudo.BoxError):
        virtual_box.play_far_end(1, tmp_path / "missing.wav")


@pytest.mark.parametrize("call, error", [
    (lambda b: b.call(1, "12a"), ValueError),
    (lambda b: b.call(1, "1" * 21), ValueError),
    (lambda b: b.call(1, ""), ValueError),
    (lambda b: b.call(1, "123", standard="fsk"), ValueError),
    (lambda b: b.call(1, "123", "Li", standard="dtmf"), ValueError),
    (lambda b: b.call(1, "123", time="0315"), ValueError),
    (lambda b: b.call(1, "123", count=101), ValueError),
    (lambda b: b.call(1, "123", "one\nring 2"), ValueError),
    (lambda b: b.call(1, "123", "del\x7f"), ValueError),
    (lambda b: b.call(1, "123", "\ttab"), ValueError),
    (lambda b: b.call(1, "123", 42), TypeError),
    (lambda b: b.call(3, "123"), ValueError),
    (lambda b: b.dial(1, "12x"), ValueError),
    (lambda b: b.dial(1, ""), ValueError),
    (lambda b: b.dial(1, "1" * 65), ValueError),
    (lambda b: b.dial(1, "1", tone_ms=5), ValueError),
    (lambda b: b.dial(1, "1", pause_ms=80.0), TypeError),
    (lambda b: b.tone(1, 10), ValueError),
    (lambda b: b.tone(1, 440, dbm0=math.nan), ValueError),
    (lambda b: b.tone(1, 440, ms=0), ValueError),
    (lambda b: b.tone(1, "440"), TypeError),
    (lambda b: b.ring(1, cadence=(50, 100)), ValueError),
    (lambda b: b.ring(1, count=True), TypeError),
    (lambda b: b.noise(1, 1), ValueError),
    (lambda b: b.loss(1, 121), ValueError),
    (lambda b: b.profile(1, "fr"), ValueError),
    (lambda b: b.network_tone(1, "beep"), ValueError),
    (lambda b: b.offhook(0), ValueError),
])
def test_values_the_box_would_refuse_are_refused_before_sending(virtual_box, call, error):
    before = virtual_box.command("state")
    with pytest.raises(error):
        call(virtual_box)
    assert virtual_box.command("state") == before, "something was sent"


def test_the_boxs_own_refusals_raise_with_its_sentence(virtual_box):
    virtual_box.offhook(1)
    with pytest.raises(revavadudo.BoxError, match="^line 1 is off hook: hang it up first$"):
        virtual_box.ring(1)
    with pytest.raises(revavadudo.BoxError, match="off hook"):
        virtual_box.call(1, "123")
    with pytest.raises(revavadudo.BoxError, match="name"):
        virtual_box.call(2, "123", "长" * 40)  # beyond 50 bytes of code page 936


def test_start_and_stop_answer_bools(virtual_box, tmp_path):
    box = virtual_box
    assert box.arm_keys(1) is True
    assert box.arm_caller_id(1) is True
    box.tone(1, 1000, ms=300)
    assert box.record(1, tmp_path / "a.wav") is True
    box.advance(400)
    assert box.stop_recording(1) is True
    assert box.play(2, tmp_path / "a.wav") is True
    assert box.stop_playing(2) is True
