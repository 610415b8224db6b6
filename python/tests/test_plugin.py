# SPDX-License-Identifier: Apache-2.0
"""The pytest plugin finds the library from --revavadudo-library, else
$REVAVADUDO_LIBRARY, else the ini key revavadudo_library (relative to the ini
file), and a path that is wrong stops the run before any test, naming what
gave it. Each case is a pytest run of its own, as a process loads one
library."""

import os
import sys

import pytest

# Taken before pytester moves into its folder.
_BUILT = os.path.realpath(os.environ["REVAVADUDO_LIBRARY"])

_TEST = """
import os
import revavadudo

def test_uses_the_library(virtual_box):
    virtual_box.offhook(1)
    assert not virtual_box.on_hook(1)
    assert revavadudo.loaded_from() == os.environ["EXPECTED_LIBRARY"]
"""


@pytest.fixture
def run(pytester, monkeypatch):
    built = _BUILT
    monkeypatch.delenv("REVAVADUDO_LIBRARY")
    monkeypatch.setenv("EXPECTED_LIBRARY", built)
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join(sys.path))
    monkeypatch.setenv("PYTHONDONTWRITEBYTECODE", "1")
    # The library reached through a folder link, as an ini file beside the
    # tests would name it: its engine is found beside it there too.
    (pytester.path / "lib").symlink_to(os.path.dirname(built), target_is_directory=True)
    pytester.makepyfile(test_it=_TEST)

    def run(*args, ini=None, env=None):
        if ini is not None:
            pytester.makeini(f"[pytest]\nrevavadudo_library = {ini}\n")
        for name, value in (env or {}).items():
            monkeypatch.setenv(name, value)
        return pytester.runpytest_subprocess("-p", "revavadudo.pytest_plugin", "-p", "no:cacheprovider", *args)
    return run, built


@pytest.mark.parametrize("how", ["option", "option=", "option over variable and ini", "variable over ini",
                                 "ini, relative", "ini, absolute"])
def test_the_library_is_found(run, how):
    run, built = run
    if how == "option":
        result = run("--revavadudo-library", "lib/" + os.path.basename(built))
    elif how == "option=":
        result = run(f"--revavadudo-library={built}")
    elif how == "option over variable and ini":
        result = run(f"--revavadudo-library={built}", ini="nowhere/lib.so",
                     env={"REVAVADUDO_LIBRARY": "/nonexistent/libReVavadUdo.so"})
    elif how == "variable over ini":
        result = run(ini="nowhere/lib.so", env={"REVAVADUDO_LIBRARY": built})
    elif how == "ini, relative":
        result = run(ini="lib/" + os.path.basename(built))
    else:
        result = run(ini=built)
    result.assert_outcomes(passed=1)


@pytest.mark.parametrize("how, said", [
    ("option", "--revavadudo-library names {folder}/nowhere.so, which is not a file"),
    ("ini", "the ini key revavadudo_library names {folder}/nowhere.so, which is not a file"),
    ("not a library", "--revavadudo-library names {folder}/test_it.py, which does not load:"),
])
def test_a_wrong_path_stops_the_run_naming_what_gave_it(run, pytester, how, said):
    run, _ = run
    if how == "option":
        result = run("--revavadudo-library=nowhere.so")
    elif how == "ini":
        result = run(ini="nowhere.so")
    else:
        result = run("--revavadudo-library=test_it.py")
    assert result.ret == pytest.ExitCode.USAGE_ERROR
    assert said.format(folder=pytester.path) in result.stderr.str()
