#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Both windows answer --help and --version without opening a window, refuse
# what they do not take with exit 2, and qzlines checks --socket before it
# starts. A window that opened anyway is stopped by timeout (exit 124).
# Arguments: qzconsole, qzlines.
set -uo pipefail
console=$1 panel=$2
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY
failed=0

# expect STATUS PATTERN PROGRAM ARGS...: PATTERN is matched against stdout and stderr together.
expect() {
    local want=$1 pattern=$2
    shift 2
    local out status
    out=$(timeout 20 "$@" 2>&1 </dev/null)
    status=$?
    if [ "$status" -ne "$want" ] || ! grep -qE -- "$pattern" <<<"$out"; then
        echo "FAIL: $* gave $status (wanted $want) and: $out" >&2
        failed=1
    fi
}

long=/tmp/$(printf 'x%.0s' $(seq 200))/box.sock
expect 0 '^Usage: qzconsole' "$console" --help
expect 0 '^qzconsole [0-9]+\.[0-9]+\.[0-9]+$' "$console" --version
expect 2 "unknown argument '--bogus'" "$console" --bogus
expect 0 '^  --record-dir DIR ' "$console" --help
expect 2 '^qzconsole: --record-dir needs a folder' "$console" --record-dir
expect 2 '^qzconsole: --record-dir needs a folder' "$console" --record-dir=
expect 2 "unknown argument 'extra'" "$console" --record-dir /tmp extra
expect 0 '^  --socket <PATH> ' "$panel" --help
expect 0 '^qzlines [0-9]+\.[0-9]+\.[0-9]+$' "$panel" --version
expect 1 'bogus' "$panel" --bogus
expect 2 "unexpected argument 'extra'" "$panel" extra
expect 2 '^qzlines: --socket /tmp/x+/box.sock: ' "$panel" --socket "$long"
exit $failed
