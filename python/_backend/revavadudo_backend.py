# SPDX-License-Identifier: Apache-2.0
"""setuptools' build backend, run on a copy of the source.

pip builds in the source folder, and setuptools leaves build/ and
revavadudo.egg-info there, in a checkout that should stay clean. Building
from a copy in a temporary folder leaves the source as it was. An editable
install must point at the source itself, so it is not copied."""

from __future__ import annotations

import contextlib
import os
import shutil
import tempfile
from typing import Any, Dict, Iterator, List, Optional

from setuptools import build_meta as _setuptools  # type: ignore[import]  # no hints

ConfigSettings = Optional[Dict[str, Any]]


@contextlib.contextmanager
def _in_a_copy() -> Iterator[None]:
    source = os.getcwd()
    with tempfile.TemporaryDirectory(prefix="revavadudo-build-") as folder:
        copy = os.path.join(folder, "source")
        shutil.copytree(source, copy, symlinks=True,
                        ignore=shutil.ignore_patterns("build", "dist", "*.egg-info", "__pycache__"))
        os.chdir(copy)
        try:
            yield
        finally:
            os.chdir(source)


def _absolute(folder: Optional[str]) -> Optional[str]:
    return None if folder is None else os.path.abspath(folder)


def get_requires_for_build_wheel(config_settings: ConfigSettings = None) -> List[str]:
    with _in_a_copy():
        return list(_setuptools.get_requires_for_build_wheel(config_settings))


def get_requires_for_build_sdist(config_settings: ConfigSettings = None) -> List[str]:
    with _in_a_copy():
        return list(_setuptools.get_requires_for_build_sdist(config_settings))


def prepare_metadata_for_build_wheel(metadata_directory: str, config_settings: ConfigSettings = None) -> str:
    metadata_directory = os.path.abspath(metadata_directory)
    with _in_a_copy():
        return str(_setuptools.prepare_metadata_for_build_wheel(metadata_directory, config_settings))


def build_wheel(wheel_directory: str, config_settings: ConfigSettings = None,
                metadata_directory: Optional[str] = None) -> str:
    wheel_directory = os.path.abspath(wheel_directory)
    metadata_directory = _absolute(metadata_directory)
    with _in_a_copy():
        return str(_setuptools.build_wheel(wheel_directory, config_settings, metadata_directory))


def build_sdist(sdist_directory: str, config_settings: ConfigSettings = None) -> str:
    sdist_directory = os.path.abspath(sdist_directory)
    with _in_a_copy():
        return str(_setuptools.build_sdist(sdist_directory, config_settings))


# An editable install points at the source itself: setuptools' own hooks.
for _name in ("get_requires_for_build_editable", "prepare_metadata_for_build_editable", "build_editable"):
    if hasattr(_setuptools, _name):
        globals()[_name] = getattr(_setuptools, _name)
