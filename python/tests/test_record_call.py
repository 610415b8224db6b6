# SPDX-License-Identifier: Apache-2.0
"""The call-recording script, on a box of the test's own: a far end plays a
tone on line 1, the line goes quiet, the script stops and converts."""

import math
import pathlib
import sys
import wave

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "examples"))

from record_call import record_call  # noqa: E402


def test_records_the_far_ends_tone_until_the_line_is_quiet(virtual_box, tmp_path):
    box = virtual_box
    box.command("noise 1 off")  # the idle line's noise would never be silent
    box.command("tone 1 440 3000 -10")
    recorded_ms = record_call(box, 1, tmp_path / "call.wav", tmp_path / "call-pcm.wav",
                              quiet_tenths=10, wait=box.advance)

    # 3 s of tone, then 1 s of silence, polled every 100 ms.
    assert 3900 <= recorded_ms <= 4200, recorded_ms
    with wave.open(str(tmp_path / "call-pcm.wav")) as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, 8000)
        frames = w.readframes(w.getnframes())
        assert abs(w.getnframes() - recorded_ms * 8) <= 505  # one ADPCM block
    samples = [int.from_bytes(frames[i:i + 2], "little", signed=True) for i in range(0, len(frames), 2)]
    tone = samples[800:8 * 2900]
    crossings = sum(1 for a, b in zip(tone, tone[1:]) if (a < 0) != (b < 0))
    assert abs(crossings / 2 / (len(tone) / 8000) - 440) < 5, crossings
    rms = math.sqrt(sum(s * s for s in tone) / len(tone))
    quiet = samples[8 * 3100:]
    assert rms > 1000
    assert max(abs(s) for s in quiet) < rms / 100
