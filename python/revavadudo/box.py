# SPDX-License-Identifier: Apache-2.0
"""The box of this process, lines 1 and 2 (the C interface's 0 and 1)."""

from __future__ import annotations

import ctypes
import datetime
import json
import operator
import os
from typing import Any, Callable, Dict, List, Optional, Tuple, Union

from . import _library

CODE_PAGE = "gb18030"  # code page 936 as the box handles it
_KEYS = "0123456789*#ABCD"

LOG_WARN = 1
LOG_DEBUG = 2

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_INT32 = (-2**31, 2**31 - 1)
_INT64 = (-2**63, 2**63 - 1)

# Replies start in a buffer of this size; a query's reply that fills it is
# asked for again in a larger one, up to the last size.
_REPLY_SIZES = (64 * 1024, 1024 * 1024, 16 * 1024 * 1024)
# Commands that change nothing, so that asking again is harmless.
_QUERIES = frozenset({"state", "status", "version"})


class BoxError(Exception):
    """The box refused a command; the message says which."""


class CallerId:
    """One received caller identity: time "MM-DD HH:MM", number and name."""

    __slots__ = ("time", "number", "name")

    def __init__(self, time: str, number: str, name: str) -> None:
        self.time, self.number, self.name = time, number, name

    def __eq__(self, other: object) -> bool:
        return isinstance(other, CallerId) and (self.time, self.number, self.name) == (
            other.time, other.number, other.name)

    def __repr__(self) -> str:
        return f"CallerId({self.time!r}, {self.number!r}, {self.name!r})"


def _index(line: int) -> int:
    try:
        number = operator.index(line)
    except TypeError:
        number = 0
    if isinstance(line, bool) or number not in (1, 2):
        raise ValueError("the line must be 1 or 2")
    return number - 1


def _integer(value: Union[int, float], what: str, limits: Tuple[int, int] = _INT32) -> int:
    """value as the C integer it becomes, which ctypes would wrap silently
    (2**32 + 4 as 4); a float is taken as its whole part."""
    try:
        number = int(value) if isinstance(value, float) else operator.index(value)
    except (OverflowError, ValueError):
        raise ValueError(f"{what} must be a whole number, not {value!r}") from None
    if not limits[0] <= number <= limits[1]:
        raise ValueError(f"{what} must be from {limits[0]} to {limits[1]}, not {number}")
    return number


def _path(path: PathLike) -> bytes:
    """path in the box's code page. C ends a string at its first NUL, so a
    path holding one would name another file: refused, as open() does."""
    text = os.fsdecode(path)
    if "\0" in text:
        raise ValueError("embedded null byte in the path")
    try:
        return text.encode(CODE_PAGE)
    except UnicodeEncodeError:
        raise ValueError(f"the path {text!r} has no form in code page 936 "
                         "(bytes that are not in the file system's encoding)") from None


_STANDARDS = ("bell202", "v23", "dtmf", "profile")
_NETWORK_TONES = ("dial", "ringback", "busy", "congestion", "off")
_PROFILES = ("cn", "us", "uk", "de", "nl")


def _word(value: str) -> str:
    """value as one word of the protocol: quoted when it is empty or holds a
    space, a tab, a quote or a backslash, so that it crosses exactly."""
    if not isinstance(value, str):
        raise TypeError(f"a name must be a str, not {value!r}")
    if any(ord(c) < 0x20 or c == "\x7f" for c in value):
        raise ValueError(f"{value!r} holds a control character, which the protocol cannot carry")
    if value and not any(c in value for c in ' \t"\\'):
        return value
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _number(value: Union[int, float], what: str, low: float, high: float) -> str:
    """A number the box takes, within its limits, as the protocol writes it."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{what} must be a number, not {value!r}")
    if not low <= value <= high:  # NaN fails too
        raise ValueError(f"{what} must be from {low:g} to {high:g}, not {value!r}")
    return str(value) if isinstance(value, int) else f"{value:.3f}".rstrip("0").rstrip(".")


def _whole(value: int, what: str, low: int, high: int) -> str:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be a whole number, not {value!r}")
    return _number(value, what, low, high)


def _choice(value: str, what: str, choices: Tuple[str, ...]) -> str:
    if value not in choices:
        raise ValueError(f"{what} must be one of {', '.join(choices)}, not {value!r}")
    return value


def _line_text(line: str) -> bytes:
    if "\0" in line:
        raise ValueError("embedded null byte in the command")
    return line.encode("utf-8")


def _text(raw: bytes) -> str:
    return raw.split(b"\0", 1)[0].decode(CODE_PAGE, errors="replace")


_log_handler = None  # kept alive while the library may call it


def set_log_handler(handler: Optional[Callable[[int, str], None]]) -> None:
    """Sends the library's messages to handler(level, message) in place of
    stderr; None restores stderr. $REVAVADUDO_LOG still chooses which."""
    global _log_handler
    lib = _library.load()
    if handler is None:
        lib.QzBox_SetLogHandler(None, None)
        _log_handler = None
        return

    receiver = handler

    def forward(level: int, message: bytes, _user: object) -> None:
        receiver(level, message.decode("utf-8", errors="replace"))
    callback = _library.LOG_HANDLER(forward)
    lib.QzBox_SetLogHandler(ctypes.cast(callback, ctypes.c_void_p), None)
    _log_handler = callback


def convert(source: PathLike, destination: PathLike) -> None:
    """A recording (or any WAV playback takes) into 16-bit PCM, 8 kHz mono.
    Works whether or not the box is open."""
    if not _library.load().Qz_ConvertRecordFileToWavFile(_path(source), _path(destination)):
        raise BoxError(f"cannot convert {os.fsdecode(source)} into {os.fsdecode(destination)}")


class Box:
    """The process's box. One process holds one box: open() on an open box
    keeps its state. Start commands raise BoxError when the box answers 0.
    Arguments the C interface cannot carry (a NUL in a path or a command, an
    integer beyond its C type) raise ValueError before the box is called."""

    def __init__(self, library: Optional[str] = None) -> None:
        self._lib = _library.load(library)

    @classmethod
    def open(cls, virtual_clock: bool = False, start_time: Optional[int] = None,
             library: Optional[str] = None) -> "Box":
        """Opens the box; on the virtual clock time moves only by advance()."""
        box = cls(library)
        if not box._lib.QzBox_SetVirtualClock(1 if virtual_clock else 0):
            if box.is_open():
                return box
            raise BoxError("the clock cannot change while the box is open")
        if start_time is not None:
            box.set_start_time(start_time)
        if not box._lib.Qz_InitialCard(0, 0, 0):
            raise BoxError("the box cannot be opened (another process holds it, or its folder is unsafe)")
        return box

    def release(self) -> bool:
        """Closes the box; True when it was open."""
        return bool(self._lib.Qz_ReleaseCard())

    def __enter__(self) -> "Box":
        return self

    def __exit__(self, *_: object) -> None:
        self.release()

    def is_open(self) -> bool:
        return self.command_ok("status")

    # --- the lines, as a program sees them ---

    def on_hook(self, line: int) -> bool:
        return bool(self._lib.Qz_PhoneIsPickUp(0, _index(line)))

    def ringing(self, line: int) -> bool:
        return bool(self._lib.Qz_PhoneIsRing(0, _index(line)))

    def arm_keys(self, line: int) -> bool:
        """Arms key reception; True (BoxError when refused)."""
        return self._check(self._lib.Qz_ReadyReceiveDtmf(0, _index(line)), f"cannot arm key reception on line {line}")

    def take_key(self, line: int) -> Optional[str]:
        """The oldest key received ('0'-'9', '*', '#', 'A'-'D'), or None."""
        code = self._lib.Qz_GetDtmfStr(0, _index(line))
        return None if code == 255 else _KEYS[code]

    def keys(self, line: int) -> List[str]:
        """Every key waiting, oldest first."""
        out = []
        while (key := self.take_key(line)) is not None:
            out.append(key)
        return out

    def arm_caller_id(self, line: int) -> bool:
        """Arms caller-ID reception; True (BoxError when refused)."""
        return self._check(self._lib.Qz_ReadyReceiveCid(0, _index(line)),
                    f"cannot arm caller-ID reception on line {line}")

    def take_caller_id(self, line: int) -> Optional[CallerId]:
        """The next caller identity received, or None."""
        time, number, name = (ctypes.create_string_buffer(n) for n in (16, 32, 32))
        if not self._lib.Qz_GetCidStr(0, _index(line), time, number, name):
            return None
        return CallerId(_text(time.raw), _text(number.raw), _text(name.raw))

    def silent_for(self, line: int, tenths: int) -> bool:
        """True when the line stayed below -60 dBm0 for tenths x 100 ms."""
        return bool(self._lib.Qz_CheckSilenceDelay(0, _index(line), _integer(tenths, "tenths")))

    def play(self, line: int, path: PathLike, loop: bool = False) -> bool:
        """Plays path onto the line, once or looping; True once it plays
        (BoxError when refused)."""
        return self._check(self._lib.Qz_StartPlayFile(0, _index(line), _path(path), 1 if loop else 0),
                    f"cannot play {os.fsdecode(path)} on line {line}")

    def stop_playing(self, line: int) -> bool:
        """Stops the playback; False when the box was closed."""
        return bool(self._lib.Qz_StopPlayFile(0, _index(line)))

    def playing(self, line: int) -> bool:
        return not self._lib.Qz_CheckPlayFileEnd(0, _index(line))

    def record(self, line: int, path: PathLike) -> bool:
        """Starts recording line into path; True once it records (BoxError
        when the box refuses, as every start command)."""
        return self._check(self._lib.Qz_StartRecordFile(0, _index(line), _path(path)),
                           f"cannot record line {line} into {os.fsdecode(path)}")

    def stop_recording(self, line: int) -> bool:
        """Finishes the recording; True when the file is whole (or nothing
        was recording), False when it was cut short (a failed write, a
        stalled disk) or the box is closed."""
        return bool(self._lib.Qz_StopRecordFile(0, _index(line)))

    def listen(self, line: int) -> bool:
        """Plays the line on the sound output; True (BoxError when refused)."""
        return self._check(self._lib.Qz_StartListenLine(0, _index(line)), f"cannot listen to line {line}")

    def stop_listening(self) -> bool:
        return bool(self._lib.Qz_StopListenLine())

    convert = staticmethod(convert)

    # --- the far end and the handset, as qzline drives them ---
    # Each builds one protocol command from checked values: a wrong type or a
    # value beyond the box's limits raises TypeError or ValueError before
    # anything is sent; a command the box refuses raises BoxError with its
    # sentence ("line 1 is off hook: hang it up first").

    def state(self) -> Dict[str, Any]:
        """The box's whole state, parsed: {"protocol", "now_ms", "lines": [...]}
        (docs/protocol.md, "The state")."""
        state: Dict[str, Any] = json.loads(self.command("state"))
        return state

    def line_state(self, line: int) -> Dict[str, Any]:
        """One line's part of state()."""
        line_state: Dict[str, Any] = self.state()["lines"][_index(line)]
        return line_state

    def offhook(self, line: int) -> None:
        """Lifts the handset."""
        self.command(f"offhook {_index(line) + 1}")

    def onhook(self, line: int) -> None:
        """Hangs up the handset; keys still to dial are dropped."""
        self.command(f"onhook {_index(line) + 1}")

    def plug(self, line: int) -> None:
        self.command(f"plug {_index(line) + 1}")

    def unplug(self, line: int) -> None:
        """Pulls the line out: no audio, no ring."""
        self.command(f"unplug {_index(line) + 1}")

    def hangup(self, line: int) -> None:
        """The far end hangs up: busy tone while the handset is off hook."""
        self.command(f"hangup {_index(line) + 1}")

    def quiet(self, line: int) -> None:
        """Silences the far end: its audio, a tone, caller ID still to come."""
        self.command(f"quiet {_index(line) + 1}")

    def ring(self, line: int, count: int = 0, cadence: Optional[Tuple[int, int]] = None) -> None:
        """Rings count cycles (0: until answered) of the line profile's
        cadence, or of cadence=(on_ms, off_ms)."""
        words = [f"ring {_index(line) + 1}", _whole(count, "the ring count", 0, 100)]
        if cadence is not None:
            on_ms, off_ms = cadence
            words += [_whole(on_ms, "the ring's on time", 100, 10000),
                      _whole(off_ms, "the ring's off time", 0, 20000)]
        self.command(" ".join(words))

    def stop_ring(self, line: int) -> None:
        self.command(f"ring {_index(line) + 1} stop")

    def call(self, line: int, number: str, name: Optional[str] = None, *, standard: str = "bell202",
             count: int = 0, time: Union[str, datetime.datetime, None] = None,
             bad_checksum: bool = False) -> None:
        """Rings with caller ID: number (digits, "private" or "unavailable"),
        name (none with "dtmf"), standard "bell202", "v23", "dtmf" or
        "profile" (the line profile's), count as for ring(), time a datetime
        or "MMDDHHMM" (None: the machine's local time)."""
        _choice(standard, "the standard", _STANDARDS)
        if not isinstance(number, str) or not (number in ("private", "unavailable") or
                                               (number.isascii() and number.isdigit() and len(number) <= 20)):
            raise ValueError(f"the number must be 1 to 20 digits, 'private' or 'unavailable', not {number!r}")
        if name is not None and standard == "dtmf":
            raise ValueError("DTMF caller ID carries no name")
        if isinstance(time, datetime.datetime):
            when = time.strftime("%m%d%H%M")
        elif time is None:
            when = "-"
        elif isinstance(time, str) and len(time) == 8 and time.isascii() and time.isdigit():
            when = time
        else:
            raise ValueError(f"the time must be a datetime or MMDDHHMM, not {time!r}")
        words = ["call"] + (["bad-checksum"] if bad_checksum else []) + [
            str(_index(line) + 1), standard, _whole(count, "the ring count", 0, 100), when, number]
        if name is not None:
            words.append(_word(name))
        self.command(" ".join(words))

    def dial(self, line: int, keys: str, tone_ms: int = 80, pause_ms: int = 80) -> None:
        """Lifts the handset and dials keys (0-9 * # A-D) as DTMF, after any
        still waiting."""
        if not isinstance(keys, str) or not 1 <= len(keys) <= 64 or any(k not in _KEYS for k in keys.upper()):
            raise ValueError(f"the keys must be 1 to 64 of 0-9 * # A-D, not {keys!r}")
        self.command(f"dial {_index(line) + 1} {keys.upper()} {_whole(tone_ms, 'the tone', 10, 5000)} "
                     f"{_whole(pause_ms, 'the pause', 10, 5000)}")

    def tone(self, line: int, hz: float, ms: int = 1000, dbm0: float = -10.0) -> None:
        """A far-end tone of hz (20-3800) for ms (1-3600000) at dbm0 (-90 to 3)."""
        self.command(f"tone {_index(line) + 1} {_number(hz, 'the frequency', 20, 3800)} "
                     f"{_whole(ms, 'the length', 1, 3600000)} {_number(dbm0, 'the level', -90, 3)}")

    def network_tone(self, line: int, name: str) -> None:
        """The network's tone of the line's profile: "dial", "ringback",
        "busy", "congestion", or "off"."""
        self.command(f"tone {_index(line) + 1} {_choice(name, 'the network tone', _NETWORK_TONES)}")

    def noise(self, line: int, dbm0: Optional[float]) -> None:
        """Line noise at dbm0 (-90 to 0); None: none."""
        level = "off" if dbm0 is None else _number(dbm0, "the noise level", -90, 0)
        self.command(f"noise {_index(line) + 1} {level}")

    def play_far_end(self, line: int, path: PathLike) -> None:
        """Far-end audio from any file libsndfile reads (the box's own
        playback is play())."""
        text = os.fsdecode(path)
        if "\0" in text:
            raise ValueError("embedded null byte in the path")
        self.command(f"play {_index(line) + 1} {_word(os.path.abspath(text))}")

    def profile(self, line: int, name: Optional[str] = None) -> str:
        """Sets the line's country ("cn", "us", "uk", "de", "nl") when name is
        given; answers the line's profile."""
        if name is None:
            return self.command(f"profile {_index(line) + 1}").strip()
        self.command(f"profile {_index(line) + 1} {_choice(name, 'the profile', _PROFILES)}")
        return name

    def loss(self, line: int, db: float) -> None:
        """The far end's audio reaches the line db dB down (-20 to 120)."""
        self.command(f"loss {_index(line) + 1} {_number(db, 'the loss', -20, 120)}")

    # --- the driver interface ---

    def advance(self, ms: int) -> None:
        """Moves the virtual clock ms milliseconds forward."""
        self._check(self._lib.QzBox_Advance(_integer(ms, "ms")), "the box is not open on the virtual clock")

    def set_start_time(self, seconds_since_epoch: int) -> None:
        self._check(self._lib.QzBox_SetStartTime(_integer(seconds_since_epoch, "the start time", _INT64)),
                    "the real clock follows the machine's time")

    def command(self, line: str) -> str:
        """Runs one line of the control protocol (as qzline sends it); the
        reply after "OK". BoxError with the box's sentence when refused."""
        reply = self._command(line)
        if not reply.startswith("OK"):
            raise BoxError(reply[4:] if reply.startswith("ERR ") else reply)
        return reply[3:]

    def command_ok(self, line: str) -> bool:
        return self._command(line).startswith("OK")

    def socket_path(self) -> Optional[str]:
        """The control socket's path, or None when the box serves none."""
        buffer = ctypes.create_string_buffer(4096)
        if not self._lib.QzBox_SocketPath(buffer, len(buffer)):
            return None
        return os.fsdecode(buffer.value)

    def _command(self, line: str) -> str:
        """The whole reply. The library cuts a reply to its buffer without
        saying so: one that fills the buffer is taken as cut, and a query is
        asked again with a larger one; any other command has run, so that
        its reply cannot be had whole: BoxError."""
        sent = _line_text(line)
        words = line.split(None, 1)
        query = bool(words) and words[0] in _QUERIES
        for size in _REPLY_SIZES:
            buffer = ctypes.create_string_buffer(size)
            self._lib.QzBox_Command(sent, buffer, size)
            reply = buffer.value
            if len(reply) < size - 1:
                return reply.decode("utf-8", errors="replace")
            if not query:
                break
        raise BoxError(f"the box's reply to {words[0] if words else line!r} is longer than {size - 1} bytes")

    @staticmethod
    def _check(answer: int, sentence: str) -> bool:
        if not answer:
            raise BoxError(sentence)
        return True
