#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes a Markdown document as a man page, for docs/protocol.md:

    md2man.py INPUT OUTPUT NAME SECTION SUMMARY

Only what our documents use: headings (# is the title, ## a section, ### a
subsection), paragraphs, "- " lists, fenced and indented code, tables, and
inline `code`, **bold**, *italic* and [links](target)."""

import re
import sys

_INLINE = re.compile(r"`([^`]+)`|\*\*(.+?)\*\*|(?<![\w*])\*([^*\s][^*]*?)\*(?![\w*])|\[([^\]]+)\]\(([^)]+)\)")


def escape(text: str, literal: bool = False) -> str:
    """Text for roff: a backslash printed as one; in literal text a hyphen
    is a minus, as typed."""
    text = text.replace("\\", "\\e")
    return text.replace("-", "\\-") if literal else text


def line_safe(text: str) -> str:
    """A line roff never takes for a request."""
    return "\\&" + text if text.startswith((".", "'")) else text


def inline(text: str) -> str:
    out, at = [], 0
    for m in _INLINE.finditer(text):
        out.append(escape(text[at:m.start()]))
        code, bold, italic, label, target = m.groups()
        if code is not None:
            out.append("\\fB" + escape(code, literal=True) + "\\fR")
        elif bold is not None:
            out.append("\\fB" + inline(bold) + "\\fR")
        elif italic is not None:
            out.append("\\fI" + inline(italic) + "\\fR")
        else:
            out.append(inline(label) + ("" if target.startswith("#") else " (" + escape(target) + ")"))
        at = m.end()
    out.append(escape(text[at:]))
    return "".join(out)


def cells(row: str) -> list:
    # A pipe inside `code` belongs to the cell.
    parts, cell, in_code = [], "", False
    for c in row.strip().strip("|"):
        if c == "`":
            in_code = not in_code
        if c == "|" and not in_code:
            parts.append(cell.strip())
            cell = ""
        else:
            cell += c
    parts.append(cell.strip())
    return parts


def convert(lines: list, name: str, section: str, summary: str) -> str:
    out = ["'\\\" t", ".\\\" SPDX-License-Identifier: Apache-2.0",
           ".\\\" Written by md2man.py from the Markdown document; do not edit.",
           f'.TH {name.upper()} {section} "" "" "revavadudo"',
           ".SH NAME", f"{name} \\- {escape(summary)}"]
    i, paragraph = 0, []

    def flush() -> None:
        if paragraph:
            out.append(".PP")
            out.extend(line_safe(inline(p)) for p in paragraph)
            paragraph.clear()

    while i < len(lines):
        line = lines[i].rstrip("\n")
        if not line.strip():
            flush()
            i += 1
        elif line.startswith("```"):
            flush()
            i += 1
            out += [".PP", ".RS 4", ".nf"]
            while i < len(lines) and not lines[i].startswith("```"):
                out.append(line_safe(escape(lines[i].rstrip("\n"), literal=True)))
                i += 1
            out += [".fi", ".RE"]
            i += 1
        elif line.startswith("    ") and not paragraph:
            out += [".PP", ".RS 4", ".nf"]
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                if not lines[i].strip() and not (i + 1 < len(lines) and lines[i + 1].startswith("    ")):
                    break
                out.append(line_safe(escape(lines[i].rstrip("\n")[4:], literal=True)))
                i += 1
            out += [".fi", ".RE"]
        elif line.startswith("#"):
            flush()
            level, title = len(line) - len(line.lstrip("#")), line.lstrip("#").strip()
            if level == 1:
                out.append(".SH DESCRIPTION")  # the title is the NAME line's summary
            elif level == 2:
                out.append(f'.SH "{inline(title).upper()}"')
            else:
                out.append(f'.SS "{inline(title)}"')
            i += 1
        elif line.startswith("|"):
            flush()
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                row = cells(lines[i])
                if not all(re.fullmatch(r":?-+:?", c) for c in row):
                    rows.append(row)
                i += 1
            width = len(rows[0])
            # Every cell a text block, so that long cells wrap; left-aligned and
            # unhyphenated, as justified text in a narrow column has holes.
            out += [".PP", ".na", ".nh", ".TS", "allbox;", " ".join(["lb"] * width), " ".join(["lx"] * width) + "."]
            for row in rows:
                row = (row + [""] * width)[:width]
                out.append("\t".join("T{\n" + line_safe(inline(c)) + "\nT}" for c in row))
            out += [".TE", ".ad", ".hy"]
        elif re.match(r"[-*] ", line):
            flush()
            item = [line[2:].strip()]
            i += 1
            while i < len(lines) and lines[i].startswith("  ") and lines[i].strip():
                item.append(lines[i].strip())
                i += 1
            out += [".IP \\(bu 2"] + [line_safe(inline(p)) for p in item]
        else:
            paragraph.append(line.strip())
            i += 1
    flush()
    return "\n".join(out) + "\n"


def main(argv: list) -> int:
    if len(argv) != 6:
        print(__doc__.splitlines()[2].strip(), file=sys.stderr)
        return 2
    source, target, name, section, summary = argv[1:]
    with open(source, encoding="utf-8") as f:
        text = convert(f.readlines(), name, section, summary)
    with open(target, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
