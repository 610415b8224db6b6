#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Regenerates docs/walkthrough.png: the end-to-end walkthrough test runs
# `qzline demo` against the console and the real box, presses the buttons the
# demo asks for, and saves the window once the caller's identity and the
# dialled keys are in the log (about 15 s into the demo; the test itself takes
# about 70 s). Usage: scripts/walkthrough-picture.sh [build-folder]
# (default: the default preset's folder, configured and set up here).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ge 1 ]; then
    build=$1
else
    scripts/setup.sh
    cmake --preset default >/dev/null
    build=build/default
fi
cmake --build "$build" --target e2e_tests qzline qzconsole
QT_QPA_PLATFORM=offscreen QZ_WALKTHROUGH_PNG="$PWD/docs/walkthrough.png" \
    "$build/bin/e2e_tests" --gtest_filter='Walkthrough.*'
