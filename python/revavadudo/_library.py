# SPDX-License-Identifier: Apache-2.0
"""Finding libReVavadUdo.so and declaring its functions for ctypes."""

from __future__ import annotations

import ctypes
import os
import threading
from typing import Optional

_lock = threading.Lock()
_lib: Optional[ctypes.CDLL] = None
_path: Optional[str] = None

# The loader's own search: LD_LIBRARY_PATH, its cache, the system folders.
_LOADER_NAMES = ("libReVavadUdo.so.0", "libReVavadUdo.so")

_I32 = ctypes.c_int32
_STR = ctypes.c_char_p

# name: (result, argument types)
_SIGNATURES = {
    "Qz_InitialCard": (_I32, [_I32, _I32, _I32]),
    "Qz_ReleaseCard": (_I32, []),
    "Qz_PhoneIsPickUp": (_I32, [_I32, _I32]),
    "Qz_PhoneIsRing": (_I32, [_I32, _I32]),
    "Qz_ReadyReceiveDtmf": (_I32, [_I32, _I32]),
    "Qz_GetDtmfStr": (_I32, [_I32, _I32]),
    "Qz_ReadyReceiveCid": (_I32, [_I32, _I32]),
    "Qz_GetCidStr": (_I32, [_I32, _I32, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]),
    "Qz_StartPlayFile": (_I32, [_I32, _I32, _STR, _I32]),
    "Qz_StopPlayFile": (_I32, [_I32, _I32]),
    "Qz_CheckPlayFileEnd": (_I32, [_I32, _I32]),
    "Qz_StartRecordFile": (_I32, [_I32, _I32, _STR]),
    "Qz_StopRecordFile": (_I32, [_I32, _I32]),
    "Qz_StartListenLine": (_I32, [_I32, _I32]),
    "Qz_StopListenLine": (_I32, []),
    "Qz_CheckSilenceDelay": (_I32, [_I32, _I32, _I32]),
    "Qz_ConvertRecordFileToWavFile": (_I32, [_STR, _STR]),
    "QzBox_SetVirtualClock": (_I32, [_I32]),
    "QzBox_Advance": (_I32, [_I32]),
    "QzBox_SetStartTime": (_I32, [ctypes.c_int64]),
    "QzBox_Command": (_I32, [_STR, ctypes.c_void_p, ctypes.c_size_t]),
    "QzBox_SocketPath": (_I32, [ctypes.c_void_p, ctypes.c_size_t]),
    "QzBox_SetLogHandler": (None, [ctypes.c_void_p, ctypes.c_void_p]),
}

LOG_HANDLER = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p)


def _declare(lib: ctypes.CDLL) -> ctypes.CDLL:
    for name, (result, arguments) in _SIGNATURES.items():
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = arguments
    return lib


def load(path: Optional[str] = None) -> ctypes.CDLL:
    """The library, loaded once per process: from path when given, else
    $REVAVADUDO_LIBRARY, else the loader's search. A second call with another
    path raises, as one process holds one box."""
    global _lib, _path
    with _lock:
        wanted = path or os.environ.get("REVAVADUDO_LIBRARY") or None
        if _lib is not None:
            if path is not None and os.path.realpath(path) != _path:
                raise RuntimeError(f"the library is already loaded from {_path}")
            return _lib
        if wanted:
            lib = ctypes.CDLL(wanted)
            _path = os.path.realpath(wanted)
        else:
            errors = []
            for name in _LOADER_NAMES:
                try:
                    lib = ctypes.CDLL(name)
                    _path = name
                    break
                except OSError as e:
                    errors.append(str(e))
            else:
                raise OSError("libReVavadUdo.so is not found: give its path to revavadudo.load() "
                              "or in $REVAVADUDO_LIBRARY (" + "; ".join(errors) + ")")
        _lib = _declare(lib)
        return _lib


def loaded_from() -> Optional[str]:
    """Where the library was loaded from (a path, or the name the loader found)."""
    return _path
