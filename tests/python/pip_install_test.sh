#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# pip installs the package offline (no build isolation, no dependencies) from
# a copy of python/, which it leaves exactly as it was (no build/, no
# *.egg-info); the installed package then imports, opens a box and offers its
# pytest plugin.
# Arguments: python3, the package's folder.
set -euo pipefail
python=$1 package=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$package" "$work/src"
find "$work/src" -name __pycache__ -prune -exec rm -rf {} +
listing() { (cd "$work/src" && find . -printf '%p %s %T@\n' | sort); }
listing >"$work/before.txt"
PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore \
    "$python" -m pip install -q --no-build-isolation --no-deps --target "$work/site" "$work/src"
listing >"$work/after.txt"
diff "$work/before.txt" "$work/after.txt" >&2 || { echo "FAIL: pip changed the source folder" >&2; exit 1; }
installed=$(cd "$work/site" && echo *)
[ "$installed" = "revavadudo revavadudo-0.1.0.dist-info" ] || { echo "FAIL: pip installed $installed" >&2; exit 1; }
[ -f "$work/site/revavadudo/py.typed" ] || { echo "FAIL: no py.typed" >&2; exit 1; }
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
