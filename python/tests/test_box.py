# SPDX-License-Identifier: Apache-2.0
"""The binding against the built library: each entry point through Box, texts
converted at the edge, the driver interface and the library's lookup."""

import os
import subprocess
import sys
import textwrap

import pytest

import revavadudo


def test_keys_arrive_in_order_as_characters(virtual_box):
    virtual_box.arm_keys(2)
    virtual_box.command("dial 2 12aB*#")
    virtual_box.advance(1500)
    assert virtual_box.keys(2) == ["1", "2", "A", "B", "*", "#"]
    assert virtual_box.take_key(2) is None
    assert not virtual_box.on_hook(2)  # dialling lifted the handset
    assert virtual_box.on_hook(1)


@pytest.mark.parametrize("standard, number, name, expected", [
    ("bell202", "13800138000", "张三", revavadudo.CallerId("03-15 12:30", "13800138000", "张三")),
    ("v23", "private", "", revavadudo.CallerId("03-15 12:30", "私人号码", "")),
    ("bell202", "unavailable", "Li \"Si\"", revavadudo.CallerId("03-15 12:30", "号码不可用", "Li \"Si\"")),
])
def test_caller_ids_come_back_as_text(virtual_box, standard, number, name, expected):
    virtual_box.arm_caller_id(1)
    quoted = ' "' + name.replace('"', '\\"') + '"' if name else ""
    virtual_box.command(f"call 1 {standard} 1 03151230 {number}{quoted}")
    seen = []
    for _ in range(80):
        virtual_box.advance(100)
        seen.append(virtual_box.ringing(1))
        if (cid := virtual_box.take_caller_id(1)) is not None:
            break
    assert cid == expected
    assert True in seen
    assert virtual_box.take_caller_id(1) is None


def test_a_refused_command_raises_with_the_boxs_sentence(virtual_box):
    virtual_box.command("offhook 1")
    with pytest.raises(revavadudo.BoxError, match="line 1 is off hook: hang it up first"):
        virtual_box.command("ring 1")
    with pytest.raises(ValueError):
        virtual_box.on_hook(3)


def test_paths_cross_in_code_page_936(virtual_box, tmp_path):
    recording = tmp_path / "录音.wav"
    virtual_box.command("tone 1 1000 500 -10")
    virtual_box.record(1, recording)
    virtual_box.advance(600)
    assert virtual_box.stop_recording(1)
    wav = tmp_path / "转换.wav"
    revavadudo.convert(recording, wav)
    assert wav.stat().st_size > 44 + 2 * 8 * 500
    virtual_box.play(2, wav)
    assert virtual_box.playing(2)
    virtual_box.stop_playing(2)
    assert not virtual_box.playing(2)
    with pytest.raises(revavadudo.BoxError):
        virtual_box.record(1, tmp_path / "missing" / "x.wav")
    with pytest.raises(revavadudo.BoxError):
        revavadudo.convert(tmp_path / "none.wav", tmp_path / "out.wav")


def test_the_fixtures_box_is_private_and_silence_is_measured(virtual_box):
    assert virtual_box.socket_path() is None
    virtual_box.command("unplug 2")
    virtual_box.advance(1000)
    assert virtual_box.silent_for(2, 5)
    assert not virtual_box.silent_for(1, 5)  # line noise at -55 dBm0


def test_messages_reach_the_handler(tmp_path, monkeypatch):
    wide = tmp_path / "wide"
    wide.mkdir(mode=0o755)
    wide.chmod(0o755)
    monkeypatch.setenv("REVAVADUDO_SOCKET", str(wide / "box.sock"))
    monkeypatch.delenv("REVAVADUDO_LOG", raising=False)
    received = []
    revavadudo.set_log_handler(lambda level, message: received.append((level, message)))
    try:
        with pytest.raises(revavadudo.BoxError):
            revavadudo.Box.open(virtual_clock=True)
    finally:
        revavadudo.set_log_handler(None)
        revavadudo.Box()._lib.QzBox_SetVirtualClock(0)
    assert received == [(revavadudo.LOG_WARN,
                         f"the box stays closed: the socket folder {wide} must have mode 0700.")]


def run_python(code, env):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env,
                          capture_output=True, text=True)


@pytest.mark.parametrize("how", ["argument", "variable", "loader"])
def test_the_library_is_found_by_path_variable_or_loader(how):
    built = os.environ["REVAVADUDO_LIBRARY"]
    env = {k: v for k, v in os.environ.items() if k != "REVAVADUDO_LIBRARY"}
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    argument = ""
    if how == "argument":
        argument = repr(built)
        env["REVAVADUDO_LIBRARY"] = "/nonexistent/libReVavadUdo.so"  # the argument comes first
    elif how == "variable":
        env["REVAVADUDO_LIBRARY"] = built
    else:
        env["LD_LIBRARY_PATH"] = os.path.dirname(built)
    r = run_python(f"""
        import revavadudo
        revavadudo.load({argument})
        box = revavadudo.Box.open(virtual_clock=True)
        print(revavadudo.loaded_from(), box.command("status"))
        """, env)
    assert r.returncode == 0, r.stderr
    where = "libReVavadUdo.so.0" if how == "loader" else os.path.realpath(built)
    assert r.stdout == (where + " line 1 plugged on-hook not-ringing not-playing not-recording; "
                        "line 2 plugged on-hook not-ringing not-playing not-recording\n")


def test_without_a_library_it_says_where_to_point():
    env = {k: v for k, v in os.environ.items() if k not in ("REVAVADUDO_LIBRARY", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    r = run_python("import revavadudo; revavadudo.load()", env)
    assert r.returncode != 0
    assert "give its path to revavadudo.load() or in $REVAVADUDO_LIBRARY" in r.stderr
