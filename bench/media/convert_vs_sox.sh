#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Converts recordings of the box's format (8 kHz mono IMA ADPCM) to 16-bit PCM
# WAV with the box and with sox, alternating, on a tmpfs where there is one, and
# prints each median beside its references and their ratios:
# - one hour: the box against `cp` of a file the size of the output (the floor)
#   and against sox;
# - one second, converted 200 times in a row: the box against sox.
# usage: bench/media/convert_vs_sox.sh [BUILD_DIR] [RUNS]   (default build/default, 5)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/default}
runs=${2:-5}
bin="$build/bin"
for tool in media_make_recording media_convert api_convert; do
    if [ ! -x "$bin/$tool" ]; then
        echo "Build $tool first: cmake --build $build --target media_make_recording media_convert api_convert" >&2
        exit 1
    fi
done
command -v sox >/dev/null || { echo "sox is missing (scripts/setup.sh installs it)" >&2; exit 1; }

parent=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && parent=/dev/shm
work=$(mktemp -d -p "$parent")
trap 'rm -rf "$work"' EXIT
echo "working in a folder on $(df --output=fstype "$work" | tail -n 1)"
"$bin/media_make_recording" "$work/hour.wav" 3600
"$bin/media_make_recording" "$work/second.wav" 1

# Milliseconds of wall time for one command.
time_ms() {
    local start end
    start=$(date +%s%N)
    "$@"
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / (b > 0 ? b : 1)}'; }
repeat() {  # repeat N COMMAND...: runs it N times
    local n=$1
    shift
    for ((k = 0; k < n; k++)); do "$@"; done
}

"$bin/media_convert" "$work/hour.wav" "$work/ours.wav"
sox "$work/hour.wav" -b 16 -e signed "$work/sox.wav"
head -c "$(stat -c %s "$work/ours.wav")" /dev/zero >"$work/floor.bin"
echo "one hour: $(stat -c %s "$work/hour.wav") bytes in, $(stat -c %s "$work/ours.wav") bytes out"

ours=() theirs=() copies=() small=() smallSox=() smallApi=()
for ((i = 0; i < runs; i++)); do
    rm -f "$work/ours.wav" "$work/sox.wav" "$work/copy.bin"
    ours+=("$(time_ms "$bin/media_convert" "$work/hour.wav" "$work/ours.wav")")
    copies+=("$(time_ms cp "$work/floor.bin" "$work/copy.bin")")
    theirs+=("$(time_ms sox "$work/hour.wav" -b 16 -e signed "$work/sox.wav")")
    small+=("$(time_ms repeat 200 "$bin/media_convert" "$work/second.wav" "$work/s1.wav")")
    smallSox+=("$(time_ms repeat 200 sox "$work/second.wav" -b 16 -e signed "$work/s2.wav")")
    smallApi+=("$(time_ms repeat 200 "$bin/api_convert" "$work/second.wav" "$work/s3.wav")")
done
o=$(median "${ours[@]}") c=$(median "${copies[@]}") s=$(median "${theirs[@]}")
so=$(median "${small[@]}") ss=$(median "${smallSox[@]}") sa=$(median "${smallApi[@]}")
echo "one hour, median of $runs: box ${o} ms, cp ${c} ms, sox ${s} ms"
echo "  box/cp = $(ratio "$o" "$c")x (target <= 1.5), sox/box = $(ratio "$s" "$o")x"
echo "one second x 200, median of $runs: box ${so} ms, sox ${ss} ms"
echo "  box/sox = $(ratio "$so" "$ss")x (target <= 1.0)"
echo "one second x 200 through Qz_ConvertRecordFileToWavFile, median of $runs: ${sa} ms"
echo "  entry point/sox = $(ratio "$sa" "$ss")x (target <= 1.0)"
