#!/usr/bin/env python3
"""Checks that failures are raised one way, with true positions: every
exception records the file and line the build gives the throw (TN_THROW and
its family in share/base/tnException.h, or a tn::ThrowSite a helper takes
from its caller), and nothing catches a bare integer.

    python3 scripts/throw_sites.py [--root DIR] [--quiet]

Over the tracked C and C++ sources (git ls-files; every source under DIR
when it is not a git tree), it reports:

  - raw site: __FILE__ outside the macro headers, or __LINE__ handed to a
    call (a throw that names its own position instead of the macro);
  - hand-written site: an exception made from a literal or a constant file
    name and a line number ("JFIF", 132), a position that need not exist;
  - integer catch: a catch clause of an integer type (result codes travel
    as tnException inside a layer; nothing throws a bare integer).

Kinds that by definition record no position keep the empty file and line 0
(L"", 0). One line per violation, then a count; exit status 0 clean, 1
violations.
"""
import argparse
import os
import re
import sys

# The shared reader of the tree, beside this script; no compiled copy left there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import source_tree  # noqa: E402

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c")

# The macro headers: the only places that may name __FILE__, and hand it on.
MACRO_HEADERS = {
    "share/base/tnException.h",
    "share/attributes/tnRequire.h",
    "logging/TolvernLog.h",
    "testing/fuzz/FuzzSupport.h",
}

# Positions the system's stored logs and handlers know by their fixed site.
FIXED_SITES = {
    # tnUnsetValueException's default form: "tnUtils/UtilValue", line 58.
    ("share/base/tnException.h", "tnUtils/UtilValue"),
    # The exception class's own tests build one from a file and a line.
    ("share/tests/ExceptionTest.cpp", "core/x.cpp"),
    ("share/tests/ExceptionTest.cpp", "tnEssenceFile.cpp"),
    ("share/tests/ExceptionTest.cpp", "x.cpp"),
}

# __FILE__, with the __LINE__ that follows it when there is one (one site).
RAW_FILE = re.compile(r"\b__FILE__\b(?:\s*,\s*__LINE__\b)?")
# __LINE__ as an argument of a call: `f(x, __LINE__, ...)`, `f(__LINE__)`.
RAW_LINE = re.compile(r"[(,]\s*__LINE__\s*[,)]")
# An exception (a kind's name ends in Exception, or the system's other
# thrown values) made from a file name written out and a line number.
HAND_WRITTEN = re.compile(
    r"\b(?:\w*Exception\w*|tnCancelled|tnMobExists|tnMediaParseFailed|tnInitMobsFailed)\s*(?:\w+\s*)?[({]\s*"
    r"(L?\"(?P<name>[^\"]*)\"|(?P<constant>k[A-Z]\w*))\s*,\s*(?:-?\d+|__LINE__|line)\s*,")
INTEGER_CATCH = re.compile(
    r"\bcatch\s*\(\s*(?:const\s+)?(?:volatile\s+)?(?:unsigned\s+|signed\s+)?"
    r"(?:long\s+long|long|int|short|char|HRESULT|tnResult|DWORD|ULONG|LONG|std::u?int(?:8|16|32|64)_t|u?int(?:8|16|32|64)_t|"
    r"std::size_t|size_t)\b")


def strip_comments(text):
    """The text with comments blanked (line structure kept) and string
    literals kept: the patterns read the literals."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "/" and i + 1 < n and text[i + 1] == "/":
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif c == "/" and i + 1 < n and text[i + 1] == "*":
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def check_text(path, text):
    """Violations of one source as (line, kind, what)."""
    found = []
    code = strip_comments(text)
    if path not in MACRO_HEADERS:
        named = []
        for m in RAW_FILE.finditer(code):
            found.append((line_of(code, m.start()), "raw site", "__FILE__ outside the throw macros"))
            named.append(m.span())
        for m in RAW_LINE.finditer(code):
            if any(start <= m.start() < end for start, end in named):
                continue
            found.append((line_of(code, m.start()), "raw site", "__LINE__ handed to a call"))
    for m in HAND_WRITTEN.finditer(code):
        name = m.group("name")
        if name == "" or (path, name) in FIXED_SITES:
            continue
        what = f'"{name}"' if name is not None else m.group("constant")
        found.append((line_of(code, m.start()), "hand-written site", f"an exception made at {what}"))
    for m in INTEGER_CATCH.finditer(code):
        found.append((line_of(code, m.start()), "integer catch", m.group(0).strip()))
    return sorted(set(found))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--quiet", action="store_true", help="no count line")
    args = parser.parse_args(argv)
    return source_tree.report(args.root, check_text, "throw_sites", args.quiet, SOURCE_SUFFIXES)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
