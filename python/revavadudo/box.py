"""The box of this process, lines 1 and 2 (the C interface's 0 and 1)."""

import ctypes
import os

from . import _library

CODE_PAGE = "gb18030"  # code page 936 as the box handles it
_KEYS = "0123456789*#ABCD"

LOG_WARN = 1
LOG_DEBUG = 2


class BoxError(Exception):
    """The box refused a command; the message says which."""


class CallerId:
    """One received caller identity: time "MM-DD HH:MM", number and name."""

    __slots__ = ("time", "number", "name")

    def __init__(self, time, number, name):
        self.time, self.number, self.name = time, number, name

    def __eq__(self, other):
        return isinstance(other, CallerId) and (self.time, self.number, self.name) == (
            other.time, other.number, other.name)

    def __repr__(self):
        return f"CallerId({self.time!r}, {self.number!r}, {self.name!r})"


def _index(line):
    if line not in (1, 2):
        raise ValueError("the line must be 1 or 2")
    return line - 1


def _path(path):
    return os.fsdecode(path).encode(CODE_PAGE)


def _text(raw):
    return raw.split(b"\0", 1)[0].decode(CODE_PAGE, errors="replace")


_log_handler = None  # kept alive while the library may call it


def set_log_handler(handler):
    """Sends the library's messages to handler(level, message) in place of
    stderr; None restores stderr. $REVAVADUDO_LOG still chooses which."""
    global _log_handler
    lib = _library.load()
    if handler is None:
        lib.QzBox_SetLogHandler(None, None)
        _log_handler = None
        return
    def forward(level, message, _user):
        handler(level, message.decode("utf-8", errors="replace"))
    callback = _library.LOG_HANDLER(forward)
    lib.QzBox_SetLogHandler(ctypes.cast(callback, ctypes.c_void_p), None)
    _log_handler = callback


def convert(source, destination):
    """A recording (or any WAV playback takes) into 16-bit PCM, 8 kHz mono.
    Works whether or not the box is open."""
    if not _library.load().Qz_ConvertRecordFileToWavFile(_path(source), _path(destination)):
        raise BoxError(f"cannot convert {os.fsdecode(source)} into {os.fsdecode(destination)}")


class Box:
    """The process's box. One process holds one box: open() on an open box
    keeps its state. Start commands raise BoxError when the box answers 0."""

    def __init__(self, library=None):
        self._lib = _library.load(library)

    @classmethod
    def open(cls, virtual_clock=False, start_time=None, library=None):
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

    def release(self):
        """Closes the box; True when it was open."""
        return bool(self._lib.Qz_ReleaseCard())

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.release()

    def is_open(self):
        return self.command_ok("status")

    # --- the lines, as a program sees them ---

    def on_hook(self, line):
        return bool(self._lib.Qz_PhoneIsPickUp(0, _index(line)))

    def ringing(self, line):
        return bool(self._lib.Qz_PhoneIsRing(0, _index(line)))

    def arm_keys(self, line):
        self._check(self._lib.Qz_ReadyReceiveDtmf(0, _index(line)), f"cannot arm key reception on line {line}")

    def take_key(self, line):
        """The oldest key received ('0'-'9', '*', '#', 'A'-'D'), or None."""
        code = self._lib.Qz_GetDtmfStr(0, _index(line))
        return None if code == 255 else _KEYS[code]

    def keys(self, line):
        """Every key waiting, oldest first."""
        out = []
        while (key := self.take_key(line)) is not None:
            out.append(key)
        return out

    def arm_caller_id(self, line):
        self._check(self._lib.Qz_ReadyReceiveCid(0, _index(line)),
                    f"cannot arm caller-ID reception on line {line}")

    def take_caller_id(self, line):
        """The next caller identity received, or None."""
        time, number, name = (ctypes.create_string_buffer(n) for n in (16, 32, 32))
        if not self._lib.Qz_GetCidStr(0, _index(line), time, number, name):
            return None
        return CallerId(_text(time.raw), _text(number.raw), _text(name.raw))

    def silent_for(self, line, tenths):
        """True when the line stayed below -60 dBm0 for tenths x 100 ms."""
        return bool(self._lib.Qz_CheckSilenceDelay(0, _index(line), tenths))

    def play(self, line, path, loop=False):
        self._check(self._lib.Qz_StartPlayFile(0, _index(line), _path(path), 1 if loop else 0),
                    f"cannot play {os.fsdecode(path)} on line {line}")

    def stop_playing(self, line):
        return bool(self._lib.Qz_StopPlayFile(0, _index(line)))

    def playing(self, line):
        return not self._lib.Qz_CheckPlayFileEnd(0, _index(line))

    def record(self, line, path):
        self._check(self._lib.Qz_StartRecordFile(0, _index(line), _path(path)),
                    f"cannot record line {line} into {os.fsdecode(path)}")

    def stop_recording(self, line):
        """Finishes the recording; False when it was cut short."""
        return bool(self._lib.Qz_StopRecordFile(0, _index(line)))

    def listen(self, line):
        self._check(self._lib.Qz_StartListenLine(0, _index(line)), f"cannot listen to line {line}")

    def stop_listening(self):
        return bool(self._lib.Qz_StopListenLine())

    convert = staticmethod(convert)

    # --- the driver interface ---

    def advance(self, ms):
        """Moves the virtual clock ms milliseconds forward."""
        self._check(self._lib.QzBox_Advance(int(ms)), "the box is not open on the virtual clock")

    def set_start_time(self, seconds_since_epoch):
        self._check(self._lib.QzBox_SetStartTime(int(seconds_since_epoch)),
                    "the real clock follows the machine's time")

    def command(self, line):
        """Runs one line of the control protocol (as qzline sends it); the
        reply after "OK". BoxError with the box's sentence when refused."""
        reply = self._command(line)
        if not reply.startswith("OK"):
            raise BoxError(reply[4:] if reply.startswith("ERR ") else reply)
        return reply[3:]

    def command_ok(self, line):
        return self._command(line).startswith("OK")

    def socket_path(self):
        """The control socket's path, or None when the box serves none."""
        buffer = ctypes.create_string_buffer(4096)
        if not self._lib.QzBox_SocketPath(buffer, len(buffer)):
            return None
        return os.fsdecode(buffer.value)

    def _command(self, line):
        buffer = ctypes.create_string_buffer(4096)
        self._lib.QzBox_Command(line.encode("utf-8"), buffer, len(buffer))
        return buffer.value.decode("utf-8", errors="replace")

    @staticmethod
    def _check(answer, sentence):
        if not answer:
            raise BoxError(sentence)
