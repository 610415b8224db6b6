#!/usr/bin/env bash
# Builds the console and the virtual box, then starts the console.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target qzconsole ReVavadUdo qzline
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "There is no display to open the console on; start it under a virtual one with: xvfb-run -a build/default/bin/qzconsole" >&2
    exit 1
fi
exec build/default/bin/qzconsole "$@"
