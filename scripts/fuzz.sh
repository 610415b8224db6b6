#!/usr/bin/env bash
# Builds the conversion fuzzer with clang (libFuzzer, ASan, UBSan) and runs
# it for a bounded time from a small seed corpus of generated WAV files.
# FUZZ_SECONDS sets the time (default 60); extra arguments go to libFuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/fuzz-media
seconds=${FUZZ_SECONDS:-60}

cmake -S fuzz/media -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)"

seeds="$build/seeds"
corpus="$build/corpus"
mkdir -p "$seeds" "$corpus"
if [ -z "$(ls -A "$seeds")" ]; then
    synth=(synth 0.05 sine 440)
    sox -n -r 8000 -c 1 -e ima-adpcm "$seeds/ima.wav" "${synth[@]}"
    sox -n -r 8000 -c 1 -e signed -b 16 "$seeds/pcm16.wav" "${synth[@]}"
    sox -n -r 8000 -c 1 -e unsigned -b 8 "$seeds/pcm8.wav" "${synth[@]}"
    sox -n -r 8000 -c 1 -e a-law "$seeds/alaw.wav" "${synth[@]}"
    sox -n -r 8000 -c 1 -e u-law "$seeds/ulaw.wav" "${synth[@]}"
    sox -n -r 8000 -c 1 -e gsm-full-rate "$seeds/gsm.wav" "${synth[@]}"
    sox -n -r 11025 -c 2 -e ms-adpcm "$seeds/msadpcm.wav" "${synth[@]}"
    sox -n -r 16000 -c 2 -e signed -b 16 "$seeds/stereo16k.wav" "${synth[@]}"
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
"$build/media_convert_fuzz" "$corpus" "$seeds" -max_total_time="$seconds" -max_len=16384 \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$@"
