# SPDX-License-Identifier: Apache-2.0
"""pytest fixtures: each test gets a box of its own on the virtual clock.

Such a box takes no lock and serves no socket, so tests run beside each other
and beside any real box of the user's.

The library is the one named by --revavadudo-library PATH, else by
$REVAVADUDO_LIBRARY, else by the ini key revavadudo_library (a path relative
to the ini file's folder), else the loader's search."""

from __future__ import annotations

import os
from typing import Iterator, Optional, Tuple

import pytest

from . import _library
from .box import Box

_OPTION = "--revavadudo-library"
_INI = "revavadudo_library"


def pytest_addoption(parser: pytest.Parser) -> None:
    parser.getgroup("revavadudo").addoption(
        _OPTION, metavar="PATH", default=None,
        help="libReVavadUdo.so for the virtual_box fixture (before $REVAVADUDO_LIBRARY and the ini key)")
    parser.addini(_INI, default="",
                  help="libReVavadUdo.so for the virtual_box fixture, relative to the ini file's folder")


def _named(config: pytest.Config) -> Optional[Tuple[str, str]]:
    """The library's path and what named it, when the option or the ini key
    does; $REVAVADUDO_LIBRARY and the loader's search are load()'s own."""
    given = config.getoption(_OPTION)
    if given:
        return os.path.abspath(os.path.expanduser(given)), _OPTION
    ini = config.getini(_INI)
    if ini and not os.environ.get("REVAVADUDO_LIBRARY"):
        base = os.path.dirname(str(config.inipath)) if config.inipath else str(config.rootpath)
        return os.path.join(base, os.path.expanduser(ini)), f"the ini key {_INI}"
    return None


def pytest_configure(config: pytest.Config) -> None:
    """Loads the library named for this run at once, so that the whole
    session (the fixture and any Box of a test's own) uses it, and a wrong
    path stops the run before any test."""
    named = _named(config)
    if named is None:
        return
    path, named_by = named
    if not os.path.isfile(path):
        raise pytest.UsageError(f"{named_by} names {path}, which is not a file")
    try:
        _library.load(path)
    except (OSError, RuntimeError) as e:
        raise pytest.UsageError(f"{named_by} names {path}, which does not load: {e}") from None


@pytest.fixture
def virtual_box(monkeypatch: pytest.MonkeyPatch) -> Iterator[Box]:
    """An open box on the virtual clock; released after the test."""
    monkeypatch.delenv("REVAVADUDO_SOCKET", raising=False)
    box = Box.open(virtual_clock=True)
    try:
        yield box
    finally:
        box.release()
        box._lib.QzBox_SetVirtualClock(0)
