#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then every test
# again under AddressSanitizer + UndefinedBehaviorSanitizer, the box's tests
# under ThreadSanitizer, and the conversion fuzzer for a bounded time.
# Stages can be named to run only those: scripts/test.sh default asan tsan fuzz
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
jobs=$(nproc)

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(default asan tsan fuzz)

for stage in "${stages[@]}"; do
    case "$stage" in
    default|asan|tsan)
        echo "== $stage: configure and build"
        cmake --preset "$stage" >/dev/null
        cmake --build --preset "$stage" -j "$jobs"
        echo "== $stage: test"
        ctest --preset "$stage" -j "$jobs"
        ;;
    fuzz)
        if [ -x scripts/fuzz.sh ]; then
            echo "== fuzz"
            scripts/fuzz.sh
        fi
        ;;
    *)
        echo "Unknown stage '$stage'; the stages are default, asan, tsan and fuzz." >&2
        exit 2
        ;;
    esac
done
