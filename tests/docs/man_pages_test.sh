#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The man pages as man shows them: groff reads both without a warning;
# qzline(1) has a section for every command qzline --help lists, with that
# command's options and examples and no CLI11 notes; revavadudo-protocol(7)
# has every section and every command of docs/protocol.md, with no Markdown
# left in it.
# Arguments: qzline, qzline.1, revavadudo-protocol.7, protocol.md.
set -euo pipefail
qzline=$1 qzline_man=$2 protocol_man=$3 protocol_md=$4
export LC_ALL=C.UTF-8
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() {  # page, output: the page as text; any warning fails
    groff -k -t -man -ww -Tutf8 -rLL=100n "$1" 2>"$work/warnings" | col -bx >"$2"
    [ ! -s "$work/warnings" ] || fail "$1: $(cat "$work/warnings")"
}
render "$qzline_man" "$work/qzline.txt"
render "$protocol_man" "$work/protocol.txt"

# qzline(1)
for forbidden in 'Excludes' 'Needs:' ':{'; do
    ! grep -qF -- "$forbidden" "$work/qzline.txt" || fail "qzline(1) holds $forbidden"
done
[ "$(grep -c '^EXIT STATUS' "$work/qzline.txt")" = 1 ] || fail "qzline(1) has not one EXIT STATUS"
verbs=$("$qzline" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
[ "$(echo "$verbs" | wc -l)" -ge 18 ] || fail "qzline --help lists: $verbs"
for verb in $verbs; do
    # The verb's section: from its heading to the next one.
    awk -v verb="$verb" '/^   [a-z]+ / { inside = ($1 == verb) } inside' "$work/qzline.txt" >"$work/section"
    [ -s "$work/section" ] || fail "qzline(1) has no section for $verb"
    "$qzline" "$verb" --help >"$work/help"
    for option in $(grep -oE '^  (-[a-z],)?--[a-z-]+' "$work/help" | grep -v -- '--help' | sed 's/.*,//'); do
        grep -qF -- "$option" "$work/section" || fail "qzline(1): $verb has no $option"
    done
    while read -r example; do
        grep -qF -- "$example" "$work/section" || fail "qzline(1): $verb has not the example $example"
    done < <(grep '^  qzline ' "$work/help" | sed 's/^  //')
done
grep -q 'qzline ring 1 -c 2 --wait' "$work/qzline.txt" || fail "qzline(1) has no example for ring"
grep -q 'revavadudo-protocol(7)' "$work/qzline.txt" || fail "qzline(1) does not point at the protocol"

# revavadudo-protocol(7)
while read -r heading; do
    grep -qx "${heading^^}" "$work/protocol.txt" || fail "revavadudo-protocol(7) has no section $heading"
done < <(sed -n 's/^## //p' "$protocol_md")
# Each command of the table, first word and all: "ring LINE [COUNT [ON_MS OFF_MS]]".
while read -r command; do
    grep -qF -- "$command" "$work/protocol.txt" || fail "revavadudo-protocol(7) has no command $command"
done < <(sed -n '/^## Commands/,/^## /p' "$protocol_md" | grep -oE '^\| `[a-z][a-z-]* [^`]*`' | sed 's/^| `//; s/`$//' | cut -c1-22)
for markdown in '`' '**' '](' '```'; do
    ! grep -qF -- "$markdown" "$work/protocol.txt" || fail "revavadudo-protocol(7) holds Markdown: $markdown"
done
grep -qF 'call 1 bell202 1 - 123 "a\qb"' "$work/protocol.txt" || fail "a backslash did not come through"
grep -qF 'EVENT 5794.125 1 cid-sent "bell202<TAB>13800138000<TAB>张三"' "$work/protocol.txt" ||
    fail "an indented example did not come through"
echo "both man pages render cleanly and hold what they must"
