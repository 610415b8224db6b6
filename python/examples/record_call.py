# SPDX-License-Identifier: Apache-2.0
"""A small call-recording script: records a line until the far end has been
quiet for a while, then converts the recording into a 16-bit PCM WAV.

    python3 record_call.py LINE RECORDING WAV

Against a real-clock box it polls every 100 ms; its test drives it on the
virtual clock, where wait() moves the box's time instead."""

import sys
import time
from typing import Callable, List, Optional

import revavadudo
from revavadudo import PathLike


def record_call(box: revavadudo.Box, line: int, recording: PathLike, wav: PathLike, quiet_tenths: int = 20,
                limit_ms: int = 60_000, wait: Optional[Callable[[int], None]] = None) -> int:
    """Records line into recording until it has been silent for quiet_tenths
    x 100 ms (or limit_ms passed), then converts it into wav. Answers the
    milliseconds recorded."""
    wait = wait or (lambda ms: time.sleep(ms / 1000))
    box.record(line, recording)
    elapsed = 0
    while elapsed < limit_ms and not box.silent_for(line, quiet_tenths):
        wait(100)
        elapsed += 100
    if not box.stop_recording(line):
        raise revavadudo.BoxError(f"the recording of line {line} was cut short")
    revavadudo.convert(recording, wav)
    return elapsed


def main(argv: List[str]) -> int:
    if len(argv) != 4:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    with revavadudo.Box.open() as box:
        record_call(box, int(argv[1]), argv[2], argv[3])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
