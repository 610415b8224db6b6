#!/usr/bin/env bash
# The SDK as a user gets it: the runtime alone holds no development file;
# both installed into a fresh prefix, a C89 program and the example are built
# against it with pkg-config and with find_package; the program finds the
# engine and the converter in lib/revavadudo, and the example runs on a box
# of its own driven by qzline, then stops on SIGINT.
# Arguments: build folder, source folder, qzline, C compiler.
set -euo pipefail
build=$1 source=$2 qzline=$3 cc=$4

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits (at most 20 s of real time: the box runs on the real clock) until
# the command succeeds.
eventually() {
    for _ in $(seq 200); do
        if "$@" >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    return 1
}

# The runtime alone: what a program that runs needs, nothing to build with.
cmake --install "$build" --prefix "$work/runtime" --component runtime >/dev/null
(cd "$work/runtime" && find . -type f -o -type l | sort) >"$work/runtime.txt"
runtime_lib=$(dirname "$(find "$work/runtime" -name 'libReVavadUdo.so.0')")
for module in libReVavadUdoEngine.so libReVavadUdoConvert.so; do
    [ -f "$runtime_lib/revavadudo/$module" ] || fail "the runtime has no revavadudo/$module: $(cat "$work/runtime.txt")"
done
[ -f "$work/runtime/share/man/man7/revavadudo-protocol.7" ] || fail "the runtime has no revavadudo-protocol(7)"
grep -Eq '/include/|\.pc$|cmake|/libReVavadUdo\.so$' "$work/runtime.txt" &&
    fail "the runtime holds development files: $(cat "$work/runtime.txt")"

cmake --install "$build" --prefix "$work/prefix" --component runtime >/dev/null
cmake --install "$build" --prefix "$work/prefix" --component development >/dev/null
[ -f "$work/prefix/include/revavadudo/qzUsbPciDll.h" ] || fail "the header is not in include/revavadudo"
[ -f "$work/prefix/include/revavadudo/QzBoxDriver.h" ] || fail "the driver header is not in include/revavadudo"
cmp -s "$work/prefix/share/doc/revavadudo/LICENSE" "$source/LICENSE" || fail "the licence is not installed"
[ -f "$work/prefix/share/doc/revavadudo/NOTICE" ] || fail "the notice is not installed"
[ -f "$work/prefix/share/doc/revavadudo/protocol.md" ] || fail "the protocol is not installed"
grep -q "^# SPDX-License-Identifier: Apache-2.0$" "$(find "$work/prefix" -name revavadudo.pc)" ||
    fail "the pkg-config file names no licence"
grep -q "^# SPDX-License-Identifier: Apache-2.0$" "$(find "$work/prefix" -name revavadudoConfig.cmake)" ||
    fail "the CMake package names no licence"
pc=$(dirname "$(find "$work/prefix" -name revavadudo.pc)")
libdir=$(realpath "$(PKG_CONFIG_PATH=$pc pkg-config --variable=libdir revavadudo)")
for module in libReVavadUdoEngine.so libReVavadUdoConvert.so; do
    [ -f "$libdir/revavadudo/$module" ] || fail "$module is not installed in the library's revavadudo folder"
    [ -e "$libdir/$module" ] && fail "$module is installed bare in $libdir"
done
include=$(PKG_CONFIG_PATH=$pc pkg-config --variable=includedir revavadudo)
[ -f "$include/revavadudo/qzUsbPciDll.h" ] || fail "pkg-config's include folder is $include"
[ "$(PKG_CONFIG_PATH=$pc pkg-config --cflags revavadudo | sed "s/ *$//")" = "-I$include/revavadudo -I$include" ] ||
    fail "pkg-config --cflags: $(PKG_CONFIG_PATH=$pc pkg-config --cflags revavadudo)"

# A C89 program naming <revavadudo/...>, built both ways; each finds the
# engine and the converter in lib/revavadudo, and nowhere else.
# shellcheck disable=SC2046
"$cc" -std=c89 -pedantic-errors -Wall -Wextra -Werror "$source/tests/sdk/consumer/consumer.c" \
    $(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs revavadudo) -Wl,-rpath,"$libdir" \
    -o "$work/consumer_pc"
cmake -S "$source/tests/sdk/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_STANDARD=90 -DCMAKE_C_EXTENSIONS=OFF \
    -DCMAKE_C_FLAGS="-pedantic-errors -Wall -Wextra -Werror" >/dev/null
cmake --build "$work/consumer" >/dev/null
for program in "$work/consumer_pc" "$work/consumer/consumer"; do
    rm -f "$work/call.wav" "$work/call-pcm.wav"
    out=$(env -u REVAVADUDO_SOCKET "$program" record "$work/call.wav") || fail "$program record: $out"
    [ "$out" = "libReVavadUdoEngine.so $libdir/revavadudo/libReVavadUdoEngine.so" ] ||
        fail "$program: the engine came from: $out"
    out=$("$program" convert "$work/call.wav" "$work/call-pcm.wav") || fail "$program convert: $out"
    [ "$out" = "libReVavadUdoConvert.so $libdir/revavadudo/libReVavadUdoConvert.so
libReVavadUdoEngine.so none" ] || fail "$program: the converter came from: $out"
    [ "$(stat -c %s "$work/call-pcm.wav")" -gt $((44 + 2 * 8 * 500)) ] || fail "$program: the conversion is short"
done
echo "a C89 program builds on the SDK both ways and finds its modules in $libdir/revavadudo"

# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror "$source/examples/watch_lines.c" \
    $(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs revavadudo) -Wl,-rpath,"$libdir" \
    -o "$work/watch_lines_pc"

cmake -S "$source/examples" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build "$work/cmake" >/dev/null
grep -q "include/revavadudo " "$work/cmake/compile_commands.json" ||
    fail "the CMake target does not point at include/revavadudo"
grep -q "$work/prefix/include " "$work/cmake/compile_commands.json" ||
    fail "the CMake target does not point at include, for <revavadudo/...>"

for program in "$work/watch_lines_pc" "$work/cmake/watch_lines"; do
    name=$(basename "$(dirname "$program")")/$(basename "$program")
    echo "== $name"
    export REVAVADUDO_SOCKET="$work/box-$RANDOM/box.sock"
    out="$work/out.txt"
    "$program" >"$out" 2>&1 &
    pid=$!
    pids+=("$pid")
    linked=$(ldd "$program")
    [[ $linked == *"$libdir/libReVavadUdo.so"* ]] || fail "$name does not use the installed library: $linked"
    eventually "$qzline" status || fail "$name: the box did not open: $(cat "$out")"

    "$qzline" dial 1 '123#'
    "$qzline" call 2 --number 13800138000 --name 张三 --time 03151230 --count 1
    eventually grep -q "line 2 caller 03-15 12:30 13800138000 张三" "$out" ||
        fail "$name: no caller ID: $(cat "$out")"
    eventually grep -q "line 1 key #" "$out" || fail "$name: no keys: $(cat "$out")"
    keys=$(grep "^line 1 key" "$out" | tr '\n' '|')
    [ "$keys" = "line 1 key 1|line 1 key 2|line 1 key 3|line 1 key #|" ] || fail "$name: keys $keys"

    kill -INT "$pid"
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || fail "$name: exit status $status after SIGINT: $(cat "$out")"
    [ "$(tail -n 1 "$out")" = "released" ] || fail "$name: did not release: $(cat "$out")"
    "$qzline" status >/dev/null 2>&1 && fail "$name: the box is still open"
    [ -e "$REVAVADUDO_SOCKET" ] && fail "$name: the socket stayed behind"
    cat "$out"
done
echo "the SDK builds and runs with pkg-config and with find_package"
