#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the conversion fuzzer with clang (libFuzzer, ASan, UBSan) and runs
# it for a bounded time from a small seed corpus of generated WAV files,
# then the SIP fuzzer (caller identity, INFO bodies, URIs, addresses, the
# password file, RTP packets) from a few written seeds. FUZZ_SECONDS sets
# the conversion's time (default 60), FUZZ_SIP_SECONDS the SIP one's
# (default 20); extra arguments go to libFuzzer.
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

# The SIP fuzzer: the first byte picks the reader (0 caller identity as
# From NUL PAI NUL RPID NUL Privacy, 2 INFO, 3 peer, 4 address, 5 password,
# 8 an a=crypto value or an offer's SDP).
sip_build=build/fuzz-sip
sip_seconds=${FUZZ_SIP_SECONDS:-20}
cmake -S fuzz/sip -B "$sip_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$sip_build" -j "$(nproc)"
sip_seeds="$sip_build/seeds"
sip_corpus="$sip_build/corpus"
mkdir -p "$sip_seeds" "$sip_corpus"
if [ -z "$(ls -A "$sip_seeds")" ]; then
    printf '\0"Alice \\"A\\"" <sip:+4930123@pbx;user=phone>;tag=1\0<tel:+1-555-0100>\0"Eve" <sip:200@h>;party=calling;screen=yes;privacy=off\0id\0<sip:anonymous@anonymous.invalid>' >"$sip_seeds/caller"
    printf '\1"\\\033[31mRed\302\233\342\200\256"' >"$sip_seeds/name"
    printf '\2\0Signal=5\r\nDuration=160\r\n' >"$sip_seeds/relay"
    printf '\3sip:200@[::1]:5062;transport=tcp' >"$sip_seeds/peer"
    printf '\4127.0.0.1:5998garbage' >"$sip_seeds/address"
    printf '\5s3cret\r\nrest\n' >"$sip_seeds/password"
    printf '\6\0\0\1\0\1\0\0\0\240\0\24\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\224\0\2\0\2\0\0\1\100\2\1\5\212\3\40' >"$sip_seeds/rtp"
    printf '\7\20#\20\20\200\20\20' >"$sip_seeds/keys"
fi
[ -e "$sip_seeds/crypto" ] ||
    printf '\0101 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^31 WSH=64' >"$sip_seeds/crypto"
[ -e "$sip_seeds/offer" ] ||
    printf '\010v=0\r\nm=audio 4000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n' >"$sip_seeds/offer"
"$sip_build/sip_fuzz" "$sip_corpus" "$sip_seeds" -max_total_time="$sip_seconds" -max_len=4096 \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$@"
