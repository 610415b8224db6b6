#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Converts recordings of the box's format (8 kHz mono IMA ADPCM) to 16-bit PCM
# WAV through Qz_ConvertRecordFileToWavFile, each in a fresh process as an
# application does (api_convert), and prints each figure as a ratio against a
# reference timed in the same rounds, in turn with it:
# - every length against `cp` of the converted file (the same bytes written
#   again: the floor), goal <= 1.5;
# - one second also against `sox in.wav -b 16 -e signed out.wav`, goal <= 1.0.
# Files are made in a temporary folder inside the one given with -d (default:
# the build folder, so on the checkout's disk, not tmpfs), removed at the end;
# the line "working in" names its file system. Before
# each timed command the disk is synced and the command writes a new file,
# so that no run pays for the one before it. Short lengths are timed as
# many conversions in a row, each to a file of its own.
#
# usage: bench/media/convert_vs_sox.sh [-b BUILD_DIR] [-n RUNS] [-d FOLDER] [LENGTH ...]
#   LENGTH: a number of seconds, minutes or hours (1s, 1m, 1h, 10h);
#   default: 1s 1m 1h 10h. RUNS: timed rounds per length (default 5).
#   Ten hours takes about 0.75 GB of input and output at a time.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/default
runs=5
parent=
while getopts b:n:d: opt; do
    case $opt in
    b) build=$OPTARG ;;
    n) runs=$OPTARG ;;
    d) parent=$OPTARG ;;
    *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
lengths=("$@")
[ ${#lengths[@]} -gt 0 ] || lengths=(1s 1m 1h 10h)
bin="$build/bin"
for tool in media_make_recording api_convert; do
    if [ ! -x "$bin/$tool" ]; then
        echo "Build $tool first: cmake --build $build --target media_make_recording api_convert" >&2
        exit 1
    fi
done
command -v sox >/dev/null || { echo "sox is missing (scripts/setup.sh installs it)" >&2; exit 1; }

seconds_of() {
    case $1 in
    *s) echo $((${1%s})) ;;
    *m) echo $((${1%m} * 60)) ;;
    *h) echo $((${1%h} * 3600)) ;;
    *) echo "not a length: $1 (say 1s, 1m, 1h or 10h)" >&2 && exit 2 ;;
    esac
}

work=$(mktemp -d -p "${parent:-$build}" convert-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "working in $work, on $(df --output=fstype "$work" | tail -n 1)"

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / (b > 0 ? b : 0.001)}'; }

# timed REPEATS NAME COMMAND...: syncs, then runs COMMAND REPEATS times, each
# with @OUT@ replaced by a new file's path, and prints the seconds taken,
# wall and CPU (user and system, children included); the files are then
# removed.
timed() {
    local repeats=$1 name=$2 k
    shift 2
    local -a outs=()
    for ((k = 0; k < repeats; k++)); do outs+=("$work/$name.$k.wav"); done
    sync
    local TIMEFORMAT='%3R %3U %3S' figures
    figures=$({ time for out in "${outs[@]}"; do "${@/@OUT@/$out}" >/dev/null 2>&1; done; } 2>&1)
    rm -f "$work/$name".*.wav
    awk '{printf "%.3f %.3f", $1, $2 + $3}' <<<"$figures"
}

# line LABEL GOAL BOX... -- REFERENCE...: the medians, and the median of
# the ratios round by round with their range (the machine's speed drifts
# less within a round than across rounds).
line() {
    local label=$1 goal=$2 bw=() bc=() rw=() rc=() side=box
    shift 2
    for v in "$@"; do
        [ "$v" = -- ] && side=ref && continue
        read -r w c <<<"$v"
        if [ $side = box ]; then bw+=("$w") bc+=("$c"); else rw+=("$w") rc+=("$c"); fi
    done
    local wr=() cr=() i
    for i in "${!bw[@]}"; do
        wr+=("$(ratio "${bw[$i]}" "${rw[$i]}")") cr+=("$(ratio "${bc[$i]}" "${rc[$i]}")")
    done
    range() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%s-%s", lo, hi}'; }
    printf '  %-8s wall %sx (%s; goal <= %s), cpu %sx (%s); medians: box %s s, reference %s s wall, %s s and %s s cpu\n' \
        "$label" "$(median "${wr[@]}")" "$(range "${wr[@]}")" "$goal" "$(median "${cr[@]}")" "$(range "${cr[@]}")" \
        "$(median "${bw[@]}")" "$(median "${rw[@]}")" "$(median "${bc[@]}")" "$(median "${rc[@]}")"
}

for length in "${lengths[@]}"; do
    secs=$(seconds_of "$length")
    rec="$work/rec.wav"
    "$bin/media_make_recording" "$rec" "$secs"
    "$bin/api_convert" "$rec" "$work/converted.wav"
    in=$(stat -c %s "$rec") out=$(stat -c %s "$work/converted.wav")
    need=$((in + 4 * out + (64 << 20)))
    free=$(($(df --output=avail -B1 "$work" | tail -n 1)))
    if [ "$need" -gt "$free" ]; then
        echo "$length: needs $((need >> 20)) MiB free beside $work, has $((free >> 20)) MiB: skipped" >&2
        rm -f "$rec" "$work/converted.wav"
        continue
    fi
    # About 64 MB written per timed sample, 1 to 200 conversions.
    repeats=$(((64 << 20) / out))
    [ "$repeats" -ge 1 ] || repeats=1
    [ "$repeats" -le 200 ] || repeats=200
    box=() copies=() soxes=()
    for ((i = 0; i < runs; i++)); do
        box+=("$(timed "$repeats" box "$bin/api_convert" "$rec" @OUT@)")
        copies+=("$(timed "$repeats" copy cp "$work/converted.wav" @OUT@)")
        if [ "$secs" -eq 1 ]; then
            soxes+=("$(timed "$repeats" sox sox "$rec" -b 16 -e signed @OUT@)")
        fi
    done
    echo "$length: $in bytes in, $out bytes out; medians of $runs rounds of $repeats conversion(s)"
    line "$length/cp" 1.5 "${box[@]}" -- "${copies[@]}"
    [ "$secs" -ne 1 ] || line "$length/sox" 1.0 "${box[@]}" -- "${soxes[@]}"
    rm -f "$rec" "$work/converted.wav"
done
