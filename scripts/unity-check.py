#!/usr/bin/env python3
"""Lists the names that two sources of one unity batch both define at file level.

A batch is one translation unit: where two of its sources define the same
file-local name, the compiler mostly refuses it, but an overload of another
source can also be chosen silently (a helper taking a number picked over one
taking a list, for a call written with braces). This reads the batch files of
a build folder and prints every name defined at the top level of more than one
source of a batch, so such a pair can be parted (HALVEX_UNITY_ALONE in
cmake/Halvex.cmake) or renamed. The reading is textual and errs on the side of
listing: names in different named namespaces are listed too.

    python3 scripts/unity-check.py [BUILD_DIR]      (default: build)
"""
import collections
import glob
import os
import re
import sys

ALIAS = re.compile(r"(?:namespace|using) (\w+) = (.*);")
TYPE = re.compile(r"(?:template\s*<[^>]*>\s*)?(?:struct|class|enum class|enum|union)\s+(\w+)(?!.*;\s*$)")
DEFINITION = re.compile(
    r"(?:static\s+|inline\s+|constexpr\s+|const\s+|thread_local\s+|\[\[\w+\]\]\s+)*"
    r"[\w:<>,\s\*&]+?[\s\*&](\w+)\s*(\(|\{|=|\[)")
NOT_NAMES = {"main", "operator", "if", "for", "while", "return", "TEST", "TEST_F", "TEST_P", "INSTANTIATE_TEST_SUITE_P"}


def topLevelNames(path):
    """Names defined by lines that start at the first column: what the
    project's style puts at namespace scope."""
    names = {}
    with open(path, errors="replace") as source:
        for line in source:
            line = line.rstrip("\n")
            if not line or line[0] in " \t#/}{" or line.startswith("using namespace"):
                continue
            alias = ALIAS.match(line)
            if alias:
                names[alias.group(1)] = ("alias", alias.group(2))
                continue
            kind = TYPE.match(line)
            if kind:
                names[kind.group(1)] = ("definition", line)
                continue
            definition = DEFINITION.match(line)
            if definition:
                head = line.split("(")[0].split("=")[0].split()
                if head and "::" in head[-1]:
                    continue  # a member of a class defined elsewhere
                if definition.group(1) not in NOT_NAMES:
                    names[definition.group(1)] = ("definition", line)
    return names


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    found = 0
    for batch in sorted(glob.glob(os.path.join(build, "**", "unity", "*", "batch*.cpp"), recursive=True)):
        with open(batch) as text:
            members = [os.path.normpath(os.path.join(os.path.dirname(batch), line.split('"')[1]))
                       for line in text if line.startswith("#include")]
        defined = collections.defaultdict(list)
        for member in members:
            for name, what in topLevelNames(member).items():
                defined[name].append((member, what))
        for name, places in sorted(defined.items()):
            if len(places) < 2:
                continue
            # The same alias declared twice is allowed.
            if all(kind == "alias" for _, (kind, _) in places) and len({target for _, (_, target) in places}) == 1:
                continue
            found += 1
            print(f"{os.path.relpath(batch, build)}: {name}: " + ", ".join(os.path.relpath(p) for p, _ in places))
    print(f"unity-check: {found} names defined by more than one source of a batch")


if __name__ == "__main__":
    main()
