#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# pip installs the package offline (no build isolation, no dependencies) from
# a copy of python/, so the source tree gets no build folders; the installed
# package then imports, opens a box and offers its pytest plugin.
# Arguments: python3, the package's folder.
set -euo pipefail
python=$1 package=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$package" "$work/src"
rm -rf "$work/src/build" "$work/src"/*.egg-info
PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore \
    "$python" -m pip install -q --no-build-isolation --no-deps --target "$work/site" "$work/src"
cd "$work"
PYTHONPATH="$work/site" PYTHONDONTWRITEBYTECODE=1 "$python" - "$work/site" <<'PY'
import importlib.metadata as md
import sys

import revavadudo

assert revavadudo.__file__.startswith(sys.argv[1]), revavadudo.__file__
plugins = [e.value for e in md.entry_points(group="pytest11") if e.name == "revavadudo.pytest_plugin"]
assert plugins == ["revavadudo.pytest_plugin"], plugins
with revavadudo.Box.open(virtual_clock=True) as box:
    assert box.socket_path() is None
    box.command("offhook 2")
    assert not box.on_hook(2)
print("installed and working:", revavadudo.__version__)
PY
