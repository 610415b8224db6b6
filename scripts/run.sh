#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the console, the virtual box and the line panel, then opens the panel
# (in the background) beside the console, so that both halves of a call are in
# front of you; press 启动硬件 in the console and the panel connects by itself.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run
cmake --preset run >/dev/null
# Everything the run preset has, so that `cmake --install build/run` finds the man page too.
cmake --build --preset run
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "There is no display to open the console on; start it under a virtual one with: xvfb-run -a build/run/bin/qzconsole (Debian package xvfb)" >&2
    exit 1
fi
build/run/bin/qzlines &
panel=$!
# The panel goes when the console does.
trap 'kill "$panel" 2>/dev/null || true' EXIT
build/run/bin/qzconsole "$@"
