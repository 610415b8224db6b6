# SPDX-License-Identifier: Apache-2.0
"""pytest fixtures: each test gets a box of its own on the virtual clock.

Such a box takes no lock and serves no socket, so tests run beside each other
and beside any real box of the user's."""

from typing import Iterator

import pytest

from .box import Box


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
