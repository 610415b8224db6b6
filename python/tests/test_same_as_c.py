# SPDX-License-Identifier: Apache-2.0
"""The binding's results against the C interface's own for the same calls:
a recording cut short by a full disk, and caller-ID numbers that fill most
of the number's 32 bytes."""

import ctypes
import json
import os
import subprocess
import sys
import textwrap

import pytest

import revavadudo

# A file size limit of 8 KiB: about 2 s of the box's ADPCM, so that a 10 s
# recording is cut short and a 0.5 s one is not.
_CUT_SHORT = """
    import json, resource, signal, sys
    import revavadudo
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (8192, 8192))
    box = revavadudo.Box.open(virtual_clock=True)
    results = {}
    for how in ("python", "c"):
        for name, ms in (("whole", 500), ("cut", 10000)):
            box.command(f"tone 1 1000 {ms} -10")
            box.record(1, f"{sys.argv[1]}/{how}-{name}.wav")
            box.advance(ms + 100)
            error = json.loads(box.command("state"))["lines"][0]["recording"]["error"]
            stopped = box.stop_recording(1) if how == "python" else box._lib.Qz_StopRecordFile(0, 0)
            results[f"{how} {name}"] = [stopped, error is not None]
    box.release()
    print(json.dumps(results))
"""


def test_stop_recording_answers_false_as_the_c_call_answers_0_when_cut_short(tmp_path):
    env = {k: v for k, v in os.environ.items() if k != "REVAVADUDO_SOCKET"}
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    r = subprocess.run([sys.executable, "-c", textwrap.dedent(_CUT_SHORT), str(tmp_path)], env=env,
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    # [what stopping answered, whether the state named a write error]
    assert json.loads(r.stdout) == {
        "python whole": [True, False],
        "python cut": [False, True],
        "c whole": [1, False],
        "c cut": [0, True],
    }


def _take_with_c(box, line):
    """Qz_GetCidStr with buffers of the sizes the C interface states."""
    time, number, name = (ctypes.create_string_buffer(n) for n in (16, 32, 32))
    if not box._lib.Qz_GetCidStr(0, line - 1, time, number, name):
        return None
    return tuple(b.value.decode(revavadudo.CODE_PAGE) for b in (time, number, name))


def _receive(box, call, take):
    box.arm_caller_id(1)
    box.command(call)
    got = None
    for _ in range(100):
        box.advance(100)
        if (got := take()) is not None:
            break
    box.advance(6000)  # the ring's end
    assert not json.loads(box.command("state"))["lines"][0]["ring_active"]
    return got


@pytest.mark.parametrize("number", ["1234567890123456", "12345678901234567", "98765432109876543210"])
@pytest.mark.parametrize("standard, name, time", [
    ("bell202", "张三", "03-15 12:30"),
    ("v23", "Li Si", "03-15 12:30"),
    ("dtmf", "", None),  # no time in the message: the box's local time
])
def test_long_caller_id_numbers_come_back_whole_as_from_c(virtual_box, standard, name, time, number):
    virtual_box.set_start_time(1_700_000_000)  # 20 s past a whole minute: both calls see the same minute
    quoted = f' "{name}"' if name else ""
    call = f"call 1 {standard} 1 03151230 {number}{quoted}"
    ours = _receive(virtual_box, call, lambda: virtual_box.take_caller_id(1))
    theirs = _receive(virtual_box, call, lambda: _take_with_c(virtual_box, 1))
    assert ours is not None and theirs is not None
    assert (ours.number, ours.name) == (number, name)
    if time is not None:
        assert ours.time == time
    assert (ours.time, ours.number, ours.name) == theirs
