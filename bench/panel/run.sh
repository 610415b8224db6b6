#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds and runs the panel's figures: start-up to first paint against a bare
# Qt window, the panel's CPU with both lines' meters and spectrograms running,
# and what a levels subscriber costs the box.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/default}
cmake --build "$build" --target panel_bench
export QT_QPA_PLATFORM=offscreen
# Qt only warns without it, once per process.
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
"$build/bin/panel_bench" startup 30
"$build/bin/panel_bench" cpu 10
"$build/bin/panel_bench" boxcost 10
