#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds and runs the console's figures: start-up to first paint, peak memory,
# and CPU with all five polls running for 10 s.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/default}
cmake --build "$build" --target console_bench
export QT_QPA_PLATFORM=offscreen
# Qt only warns without it, once per process.
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
"$build/bin/console_bench" startup 20
"$build/bin/console_bench" cpu 10
