#!/usr/bin/env bash
# Converts a one-hour recording of the box's format (8 kHz mono IMA ADPCM) to
# 16-bit PCM WAV with the box and with sox, alternating, and prints the
# median time of each and their ratio (target: the box at least 2x faster).
# usage: bench/media/convert_vs_sox.sh [BUILD_DIR] [RUNS]   (default build/default, 5)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/default}
runs=${2:-5}
bin="$build/bin"
for tool in media_make_recording media_convert; do
    if [ ! -x "$bin/$tool" ]; then
        echo "Build $tool first: cmake --build $build --target media_make_recording media_convert" >&2
        exit 1
    fi
done
command -v sox >/dev/null || { echo "sox is missing (scripts/setup.sh installs it)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/media_make_recording" "$work/hour.wav" 3600
echo "recording: $(stat -c %s "$work/hour.wav") bytes, $(sox --i -d "$work/hour.wav")"

# Milliseconds of wall time for one command.
time_ms() {
    local start end
    start=$(date +%s%N)
    "$@"
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# A first run of each warms the page cache for both.
"$bin/media_convert" "$work/hour.wav" "$work/ours.wav"
sox "$work/hour.wav" -b 16 -e signed "$work/sox.wav"

ours=() theirs=()
for ((i = 0; i < runs; i++)); do
    rm -f "$work/ours.wav" "$work/sox.wav"
    ours+=("$(time_ms "$bin/media_convert" "$work/hour.wav" "$work/ours.wav")")
    theirs+=("$(time_ms sox "$work/hour.wav" -b 16 -e signed "$work/sox.wav")")
done
echo "output: $(stat -c %s "$work/ours.wav") bytes (box), $(stat -c %s "$work/sox.wav") bytes (sox)"
echo "box runs (ms): ${ours[*]}"
echo "sox runs (ms): ${theirs[*]}"
o=$(median "${ours[@]}")
s=$(median "${theirs[@]}")
echo "median: box ${o} ms, sox ${s} ms, sox/box = $(awk -v s="$s" -v o="$o" 'BEGIN {printf "%.2f", s / (o > 0 ? o : 1)}')x"
