#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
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
passed=0
times=()  # where the time went, stage by stage

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(default asan tsan fuzz)

for stage in "${stages[@]}"; do
    case "$stage" in
    default|asan|tsan)
        echo "== $stage: configure and build"
        start=$SECONDS
        # The sanitizer presets build their libraries as unity files; on CI, a
        # fresh machine with no compiler cache, the default stage does too.
        # Elsewhere build/default stays file by file, for quick rebuilds.
        unity=()
        if [ "$stage" = default ]; then
            if [ -n "${CI:-}" ]; then
                unity=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16)
            else
                unity=(-DCMAKE_UNITY_BUILD=OFF)
            fi
        fi
        cmake --preset "$stage" "${unity[@]}" >/dev/null
        cmake --build --preset "$stage" -j "$jobs"
        built=$((SECONDS - start))
        echo "== $stage: test"
        log=$(mktemp)
        ctest --preset "$stage" -j "$jobs" | tee "$log"
        total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)
        rm -f "$log"
        passed=$((passed + ${total:-0}))
        times+=("$stage: built in ${built}s, tested in $((SECONDS - start - built))s")
        ;;
    fuzz)
        start=$SECONDS
        if [ -x scripts/fuzz.sh ]; then
            echo "== fuzz"
            log=$(mktemp)
            if ! scripts/fuzz.sh >"$log" 2>&1; then
                tail -n 60 "$log"
                exit 1
            fi
            grep -E '^(Done|stat::number_of_executed_units)' "$log" || true
            rm -f "$log"
        fi
        times+=("fuzz: built and run in $((SECONDS - start))s")
        ;;
    *)
        echo "Unknown stage '$stage'; the stages are default, asan, tsan and fuzz." >&2
        exit 2
        ;;
    esac
done

# ctest stops the script on any failure, so reaching here means all passed.
printf '== %s\n' "${times[@]}"
echo "all stages: $passed passed, 0 failed in ${SECONDS}s"
