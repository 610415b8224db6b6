# SPDX-License-Identifier: Apache-2.0
"""What the C interface cannot carry is refused before the library is called:
a NUL would end a path early and name another file, a large integer would
wrap into another value, and a reply longer than its buffer would come back
cut short as if whole."""

import json
import os

import pytest

import revavadudo


def _recording(box, path):
    box.command("tone 1 1000 300 -10")
    box.record(1, path)
    box.advance(400)
    assert box.stop_recording(1)


@pytest.mark.parametrize("name", ["victim\0.wav", b"victim\0.wav", "victim.wav\0", "\0"])
def test_a_nul_in_a_path_is_refused_and_no_other_file_is_touched(virtual_box, tmp_path, name):
    recording = tmp_path / "call.wav"
    _recording(virtual_box, recording)
    victim = tmp_path / "victim"
    victim.write_bytes(b"keep me")
    victim_wav = tmp_path / "victim.wav"
    victim_wav.write_bytes(b"keep me too")
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        target = name if isinstance(name, bytes) else str(name)
        with pytest.raises(ValueError, match="null byte"):
            revavadudo.convert(recording, target)
        with pytest.raises(ValueError, match="null byte"):
            virtual_box.record(2, target)
        with pytest.raises(ValueError, match="null byte"):
            virtual_box.play(2, target)
        with pytest.raises(ValueError, match="null byte"):
            revavadudo.convert(target, tmp_path / "out.wav")
    finally:
        os.chdir(cwd)
    assert victim.read_bytes() == b"keep me"
    assert victim_wav.read_bytes() == b"keep me too"
    assert not virtual_box.command("state").count('"recording":{')
    assert sorted(p.name for p in tmp_path.iterdir()) == ["call.wav", "victim", "victim.wav"]


def test_a_path_with_no_form_in_the_code_page_is_refused(virtual_box, tmp_path):
    undecodable = os.fsencode(str(tmp_path)) + b"/bad-\xff\xfe.wav"
    with pytest.raises(ValueError, match="code page 936"):
        virtual_box.record(1, undecodable)
    assert list(tmp_path.iterdir()) == []


def test_a_nul_in_a_command_is_refused(virtual_box):
    virtual_box.command("offhook 1")
    with pytest.raises(ValueError, match="null byte"):
        virtual_box.command("onhook 1\0ring 1")
    with pytest.raises(ValueError, match="null byte"):
        virtual_box.command_ok("call 1 bell202 1 - 123 Li\0Si")
    assert not virtual_box.on_hook(1)


@pytest.mark.parametrize("call", [
    lambda box: box.silent_for(1, 2**32 + 4),
    lambda box: box.silent_for(1, 2**31),
    lambda box: box.silent_for(1, -2**31 - 1),
    lambda box: box.silent_for(1, 10**100),
    lambda box: box.advance(2**32 + 40),
    lambda box: box.advance(2**31),
    lambda box: box.advance(float("inf")),
    lambda box: box.advance(float("nan")),
    lambda box: box.set_start_time(2**63),
    lambda box: box.set_start_time(-2**63 - 1),
    lambda box: box.on_hook(2**32 + 1),
    lambda box: box.ringing(True),
    lambda box: box.take_key(1.0),
    lambda box: box.playing("1"),
])
def test_integers_beyond_their_c_type_are_refused(virtual_box, call):
    before = virtual_box.command("state")
    with pytest.raises(ValueError):
        call(virtual_box)
    assert virtual_box.command("state") == before, "the box was not called"


def test_integers_at_the_edges_of_their_c_type_pass(virtual_box):
    virtual_box.command("unplug 2")
    virtual_box.advance(1000)
    assert virtual_box.silent_for(2, 10)
    assert not virtual_box.silent_for(2, 2**31 - 1)
    virtual_box.silent_for(2, -2**31)  # the C interface's to judge
    virtual_box.advance(0)


def test_a_state_longer_than_the_first_buffer_comes_back_whole(virtual_box, tmp_path):
    # Two recordings deep in folders: paths of about 3 KiB each.
    folder = tmp_path
    for i in range(12):
        folder = folder / (f"{i:02d}-" + "录" * 80)
    folder.mkdir(parents=True)
    paths = [folder / "线路一 \"call\".wav", folder / "线路二.wav"]
    for line, path in zip((1, 2), paths):
        assert virtual_box.record(line, path) is True
    reply = virtual_box.command("state")
    assert len(reply.encode("utf-8")) > 2 * len(str(folder).encode("utf-8")) > 4096
    state = json.loads(reply)
    assert [line["recording"]["path"] for line in state["lines"]] == [str(p) for p in paths]
    for line in (1, 2):
        assert virtual_box.stop_recording(line)


def test_a_reply_that_fills_the_buffer_is_asked_again_or_refused(virtual_box, monkeypatch):
    from revavadudo import box as module
    monkeypatch.setattr(module, "_REPLY_SIZES", (64, 256, 65536))
    state = json.loads(virtual_box.command("state"))  # longer than 256 bytes
    assert [line["line"] for line in state["lines"]] == [1, 2]
    # A command that is not a query has run: it is not run again for its reply.
    with pytest.raises(revavadudo.BoxError, match="longer than 63 bytes"):
        virtual_box.command("no-such-command " + "x" * 10)
    monkeypatch.setattr(module, "_REPLY_SIZES", (64, 256))
    with pytest.raises(revavadudo.BoxError, match="reply to 'state' is longer than 255 bytes"):
        virtual_box.command("state")
