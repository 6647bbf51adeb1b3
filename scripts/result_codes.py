#!/usr/bin/env python3
"""Checks that every result code, the version and the base ports are written
once: each code's value only in the result-code table
(share/base/tnResultCodeList.h, beside its one name and its text), the
version only in share/base/tnVersion.h, each base port only in
tnUtils/BasePorts.h. Everything else uses their names.

    python3 scripts/result_codes.py [--root DIR] [--quiet]

It reports, one line each:

  - table: a line of the table that is not an entry, a value or a name given
    twice, a success name (TN_S_) on a failure value or a failure name
    (TN_E_) on a success value;
  - raw code: tnCode(0x...) outside the table;
  - literal code: a hexadecimal literal equal to a code of the table (all
    but 0, 1 and 2, which are plain numbers far more often than codes);
  - unknown code: a failure-class hexadecimal literal (top bit set) that no
    entry has, where a result goes: returned, compared, checked by
    EXPECT/ASSERT, or given to a tnResult or HRESULT;
  - version: the version's text (as "/version" answers it, or its comma
    form) or its four numbers in a row outside tnVersion.h, which the
    check reads them from;
  - base port: a number among the base ports (the 16 from BasePorts.h's
    kFirstBasePort) outside BasePorts.h, in code or in a text.

Comments are not read (string literals are, for the version and the ports).
A deliberate exception (a test that pins the table's own numbers, a wire
test that must show the raw bytes) carries the comment
`// result-code literal: WHY` on its line or alone on the line before it;
lines between `// result-code literals begin: WHY` and
`// result-code literals end` are exceptions together.
Exit status 0 clean, 1 violations.
"""
import argparse
import os
import re
import sys

# The shared reader of the tree, beside this script; no compiled copy left there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import source_tree  # noqa: E402

TABLE = "share/base/tnResultCodeList.h"
VERSION_HOME = "share/base/tnVersion.h"
PORTS_HOME = "tnUtils/BasePorts.h"
# Codes that are plain numbers far more often than results.
PLAIN_VALUES = {0, 1, 2}

ENTRY = re.compile(r'^TN_RESULT_CODE\(0x([0-9A-F]{8}), (TN_([SE])_[A-Z0-9_]+), L"(?:[^"\\]|\\.)*"\)$')
MARKER = re.compile(r"//\s*result-code literal:\s*\S")
REGION_BEGIN = re.compile(r"^\s*//\s*result-code literals begin:\s*\S")
REGION_END = re.compile(r"^\s*//\s*result-code literals end\b")
RAW_CODE = re.compile(r"\btnCode\s*\(\s*0[xX]")
HEX = re.compile(r"(?<![\w.])0[xX]([0-9A-Fa-f]+)(?:[uUlL]{0,3})\b")
DECIMAL = re.compile(r"(?<![\w.])(\d+)(?:[uUlL]{0,3})\b(?!\.)")
VERSION_PART = re.compile(r"^#define TN_VERSION_(MAJOR|MINOR|RELEASE|BUILD) (\d+)$", re.M)
FIRST_PORT = re.compile(r"\bkFirstBasePort = (\w+);")
PORTS_PER_INSTANCE = re.compile(r"\bkPortsPerInstance = (\d+);")
NUMBER_IN_TEXT = re.compile(r"(?<!\d)\d{4,5}(?!\d)")
# Where a literal is a result: after return or a comparison, before a
# comparison, in a check, or given to a result variable.
RESULT_BEFORE = re.compile(r"(?:\breturn|[!=]=|\b(?:tnResult|HRESULT)\s+\w+\s*(?:=|\{)|\bcase)\s*\(?\s*$")
RESULT_AFTER = re.compile(r"^\s*\)?\s*[!=]=")
CHECK = re.compile(r"\b(?:EXPECT|ASSERT)_\w+\s*\(")


def split_source(text):
    """The code with comments blanked, the code with string and character
    literals blanked too (line structure and offsets kept), and the spans of
    the string literals."""
    code, bare, strings = [], [], []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "/" and i + 1 < n and text[i + 1] in "/*":
            if text[i + 1] == "/":
                j = text.find("\n", i)
                j = n if j < 0 else j
            else:
                j = text.find("*/", i + 2)
                j = n if j < 0 else j + 2
            blank = "".join(ch if ch == "\n" else " " for ch in text[i:j])
            code.append(blank)
            bare.append(blank)
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")
                                                        or text[i - 1] in "LuU8"):
            open_paren = text.find("(", i + 2)
            delimiter = text[i + 2:open_paren]
            j = text.find(")" + delimiter + '"', open_paren)
            j = n if j < 0 else j + len(delimiter) + 2
            code.append(text[i:j])
            bare.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            strings.append((i, j))
            i = j
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            code.append(text[i:j + 1])
            bare.append(c + " " * (j - i - 1) + (text[j] if j < n else ""))
            if c == '"':
                strings.append((i, j + 1))
            i = j + 1
        else:
            code.append(c)
            bare.append(c)
            i += 1
    return "".join(code), "".join(bare), strings


def read_table(text):
    """The table's entries {value: name} and its violations as (line, what)."""
    entries, names, found = {}, {}, []
    for number, line in enumerate(text.splitlines(), 1):
        stripped = line.strip()
        if not stripped or stripped.startswith(("//", "#")):
            continue
        m = ENTRY.match(stripped)
        if not m:
            found.append((number, f"not an entry: {stripped}"))
            continue
        value, name, kind = int(m.group(1), 16), m.group(2), m.group(3)
        if value in entries:
            found.append((number, f"0x{value:08X} given twice ({entries[value]}, {name})"))
        if name in names:
            found.append((number, f"{name} given twice"))
        failure = value >= 0x80000000
        if failure != (kind == "E"):
            found.append((number, f"{name} names a {'failure' if failure else 'success'} code 0x{value:08X}"))
        entries.setdefault(value, name)
        names.setdefault(name, value)
    return entries, found


class Homes:
    """The version's numbers and the base ports, as their homes write them."""

    def __init__(self, version, ports):
        major, minor, release, build = version
        self.ports = ports
        self.version = re.compile(
            rf"(?<![\d.]){major}\.{minor}\.{release}\.{build}(?!\d)|"
            rf"\b{major}\s*,\s*{minor}\s*,\s*{release}\s*,\s*{build}\b")


def read_homes(version_text, ports_text):
    """The Homes of tnVersion.h's and BasePorts.h's texts, or a text saying
    what of them could not be read."""
    parts = dict(VERSION_PART.findall(version_text))
    if len(parts) != 4:
        return "the version's four TN_VERSION_ numbers are not all defined"
    first = FIRST_PORT.search(ports_text)
    count = PORTS_PER_INSTANCE.search(ports_text)
    if not first or not count:
        return "kFirstBasePort or kPortsPerInstance is not defined"
    value = first.group(1)
    if not value.isdigit():
        named = re.search(rf"\b{value} = (\d+);", ports_text)
        if not named:
            return f"kFirstBasePort's {value} is not defined"
        value = named.group(1)
    start = int(value)
    return Homes(tuple(parts[k] for k in ("MAJOR", "MINOR", "RELEASE", "BUILD")),
                 range(start, start + int(count.group(1))))


def marked_lines(text):
    """Lines a marker comment covers: its own, and the next when the comment
    stands alone."""
    lines = text.splitlines()
    covered = set()
    region = False
    for number, line in enumerate(lines, 1):
        if REGION_BEGIN.match(line):
            region = True
        if region:
            covered.add(number)
            if REGION_END.match(line):
                region = False
        elif MARKER.search(line):
            covered.add(number)
            if line.strip().startswith("//"):
                covered.add(number + 1)
    return covered


def in_result_place(bare, start, end):
    line_start = bare.rfind("\n", 0, start) + 1
    line_end = bare.find("\n", end)
    line_end = len(bare) if line_end < 0 else line_end
    before, after = bare[line_start:start], bare[end:line_end]
    return bool(RESULT_BEFORE.search(before) or RESULT_AFTER.match(after) or CHECK.search(before))


def check_text(path, text, codes, homes):
    """Violations of one source as (line, kind, what)."""
    found = []
    code, bare, strings = split_source(text)
    covered = marked_lines(text)

    def line_of(offset):
        return text.count("\n", 0, offset) + 1

    def report(offset, kind, what):
        line = line_of(offset)
        if line not in covered:
            found.append((line, kind, what))

    if path != TABLE:
        raw = set()
        for m in RAW_CODE.finditer(bare):
            report(m.start(), "raw code", "tnCode(0x...) outside the table: use the code's name")
            raw.add(m.end() - 2)
        for m in HEX.finditer(bare):
            if m.start() in raw:
                continue
            value = int(m.group(1), 16)
            if value in codes and value not in PLAIN_VALUES and len(m.group(1)) >= 6:
                report(m.start(), "literal code", f"{m.group(0)} is {codes[value]}")
            elif (value not in codes and value >> 28 == 0x8 and len(m.group(1)) == 8
                  and in_result_place(bare, m.start(), m.end())):
                report(m.start(), "unknown code", f"{m.group(0)} is no code of the table: add it there with its text")
    if path != VERSION_HOME:
        for m in homes.version.finditer(code):
            report(m.start(), "version", f"'{m.group(0)}': use tnVersion.h")
    if path != PORTS_HOME:
        for m in DECIMAL.finditer(bare):
            if int(m.group(1)) in homes.ports:
                report(m.start(), "base port", f"{m.group(1)}: use BasePorts.h")
        for start, end in strings:
            for number in NUMBER_IN_TEXT.finditer(text, start, end):
                if int(number.group(0)) in homes.ports:
                    report(number.start(), "base port", f"{number.group(0)} in a text: use BasePorts.h")
    return sorted(set(found))


def read_file(root, path):
    full = os.path.join(root, path)
    if not os.path.isfile(full):
        return None
    with open(full, encoding="utf-8", errors="replace") as f:
        return f.read()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--quiet", action="store_true", help="no count line")
    args = parser.parse_args(argv)
    texts = {path: read_file(args.root, path) for path in (TABLE, VERSION_HOME, PORTS_HOME)}
    for path, text in texts.items():
        if text is None:
            print(f"{path}: missing")
            return 1
    codes, table_found = read_table(texts[TABLE])
    homes = read_homes(texts[VERSION_HOME], texts[PORTS_HOME])
    if isinstance(homes, str):
        print(f"{VERSION_HOME}, {PORTS_HOME}: {homes}")
        return 1
    for line, what in table_found:
        print(f"{TABLE}:{line}: table: {what}")
    status = source_tree.report(args.root, lambda path, text: check_text(path, text, codes, homes), "result_codes",
                                args.quiet)
    return 1 if table_found else status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
