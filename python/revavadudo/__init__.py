# SPDX-License-Identifier: Apache-2.0
"""The virtual two-line telephone recording box, over ctypes.

Box (lines 1 and 2) wraps the library's 17 entry points and its driver
interface; load() chooses the library: an explicit path, else
$REVAVADUDO_LIBRARY, else the loader's normal search."""

from ._library import load, loaded_from
from .box import (CODE_PAGE, LOG_DEBUG, LOG_WARN, Box, BoxError, CallerId, PathLike, convert,
                  set_log_handler)

__all__ = ["Box", "BoxError", "CallerId", "CODE_PAGE", "LOG_DEBUG", "LOG_WARN", "PathLike", "convert",
           "load", "loaded_from", "set_log_handler"]
__version__ = "0.1.0"
