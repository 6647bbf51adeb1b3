#!/usr/bin/env python3
"""Checks that every unit of the tree includes and links only what stands
below it in the one layer order written in docs/architecture.md.

    python3 scripts/layers.py [--root DIR] [--doc FILE] [--targets FILE] [--quiet]
    python3 scripts/layers.py --print-graph
    python3 scripts/layers.py --explain UNIT

The order is the fenced code block with the info string `layers`, one unit
per line, the bottom of the stack first:

    unit/folder  : units it may include and link   [test]   tests: more units

After "tests:", units that only the unit's tests and fuzz targets may use
besides (a test's own peer, say).

A unit may name only units on earlier lines; `[test]` marks test support
(folders under testing/), `[harness]` the test harness every test may use
whatever its level (the test main, temporary folders, outside tools). Every source file belongs to the unit whose folder
is the longest prefix of its path. Production code includes headers of its
allowed set (itself and everything it names, transitively); a unit's tests/
and fuzz/ folders may also include each other and the test-support units
that need no more than the unit has, never another unit's tests/ or fuzz/.
--targets names the target list the build writes (halvex_write_target_list
in cmake/HalvexTargets.cmake); its direct link items are checked by the same
rules. Given it, the fenced block with the info string `reach` is checked
too: one program or module per line and the units its whole link closure
must never reach (a unit standing for its sub-units as well):

    HalvexSrvr   : core MXF

Exit status: 0 clean, 1 violations, 2 a malformed table or target list.
"""
import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c")
TEST_FOLDERS = {"tests", "fuzz"}
# Files here are the build's and the tools' own, not any library's.
UNOWNED_FOLDERS = {"cmake", "scripts", "docs"}
# Benchmarks measure the libraries; nothing may build on them.
BENCH = "bench"
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"\n]+)"', re.M)
FENCE = re.compile(r"^[ \t]*(```+|~~~+)[ \t]*(\S*)")
TABLE_LINE = re.compile(r"^([^\s:]+)\s*:\s*(.*?)\s*$")

PRODUCTION, TESTS, SUPPORT = "production", "tests", "test support"


class TableError(Exception):
    pass


def skipped_folder(name):
    return name == ".git" or name == "third_party" or name.startswith("build")


# ---------------------------------------------------------------- the table

class Unit:
    def __init__(self, name, uses, test, line, harness=False, test_uses=()):
        self.name = name
        self.uses = uses
        self.test_uses = list(test_uses)
        self.test = test or harness
        self.harness = harness
        self.line = line
        self.allowed = {name}
        self.test_allowed = set()


class Table:
    """The units in their written order and what each may use."""

    def __init__(self, units):
        self.units = units
        self.by_name = {unit.name: unit for unit in units}
        for unit in units:
            for used in unit.uses:
                unit.allowed |= self.by_name[used].allowed
            for used in unit.test_uses:
                unit.test_allowed |= self.by_name[used].allowed
        self.test_units = [u for u in units if u.test]
        self.reach = []

    def eligible_support(self, name):
        """The test-support units the test code of `name` may use: those that
        need nothing of production the unit may not use itself."""
        allowed = self.by_name[name].allowed
        return {t.name for t in self.test_units
                if t.harness or {a for a in t.allowed if not self.by_name[a].test} <= allowed}

    def unit_of(self, path):
        """The unit holding a root-relative file, and the path's part below
        the unit's folder."""
        parts = path.split("/")
        for n in range(len(parts) - 1, 0, -1):
            name = "/".join(parts[:n])
            if name in self.by_name:
                return name, parts[n:]
        return None, parts

    def unit_of_folder(self, folder):
        return self.unit_of(folder + "/")[0] if folder else None


def read_blocks(doc_path, info):
    """The numbered lines of every fenced block of the given info string."""
    try:
        with open(doc_path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise TableError(f"{doc_path}: {e.strerror}")
    entries = []
    fence = None
    found = False
    for number, line in enumerate(text.splitlines(), 1):
        opening = FENCE.match(line)
        if fence is None:
            if opening:
                fence = opening.group(1)
                in_block = opening.group(2) == info
                found = found or in_block
            continue
        if opening and opening.group(1).startswith(fence) and not opening.group(2):
            fence = None
            continue
        if in_block:
            entries.append((number, line))
    return found, entries


def read_table(doc_path):
    found, entries = read_blocks(doc_path, "layers")
    if not found:
        raise TableError(f"{doc_path}: no ```layers block")
    table = parse_table(entries, doc_path)
    table.reach = parse_reach(read_blocks(doc_path, "reach")[1], doc_path, table)
    return table


def parse_reach(entries, doc_path, table):
    """The ```reach block: `target : units` lines, each naming a program or
    module and the units (with their sub-units) its whole link closure must
    never reach."""
    rules = []
    problems = []
    for number, line in join_continuations(entries):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        match = TABLE_LINE.match(line)
        where = f"{doc_path}:{number}"
        if not match or not match.group(2).split():
            problems.append(f"{where}: not 'target : units it never reaches': {line}")
            continue
        target, units = match.group(1), match.group(2).split()
        for unit in units:
            if unit not in table.by_name and not any(n.startswith(unit + "/") for n in table.by_name):
                problems.append(f"{where}: '{unit}' is no unit of the layer table")
        rules.append((target, units))
    if problems:
        raise TableError("\n".join(problems))
    return rules


def join_continuations(entries):
    """An indented line carries on the entry above it."""
    joined = []
    for number, line in entries:
        text = line.split("#", 1)[0]
        if text[:1] in (" ", "\t") and text.strip() and joined:
            joined[-1] = (joined[-1][0], joined[-1][1] + " " + text.strip())
        else:
            joined.append((number, text))
    return joined


def parse_table(entries, doc_path):
    units = []
    seen = {}
    problems = []
    for number, line in join_continuations(entries):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        where = f"{doc_path}:{number}"
        match = TABLE_LINE.match(line)
        if not match:
            problems.append(f"{where}: not 'unit : units it uses [test]': {line}")
            continue
        name, rest = match.groups()
        words = rest.split()
        harness = "[harness]" in words
        test = "[test]" in words or harness
        test_uses = []
        if "tests:" in words:
            at = words.index("tests:")
            test_uses = [w for w in words[at + 1:] if w not in ("[test]", "[harness]")]
            words = words[:at] + [w for w in words[at + 1:] if w in ("[test]", "[harness]")]
        uses = [w for w in words if w not in ("[test]", "[harness]")]
        if any(part in ("", ".", "..") for part in name.split("/")):
            problems.append(f"{where}: '{name}' is not a folder relative to the root")
        if name in seen:
            problems.append(f"{where}: '{name}' is listed already on line {seen[name].line}")
            continue
        for used in uses + test_uses:
            if used == name:
                problems.append(f"{where}: '{name}' names itself")
            elif used not in seen:
                problems.append(f"{where}: '{name}' names '{used}', which is not on an earlier line")
            elif used == BENCH:
                problems.append(f"{where}: '{name}' names '{BENCH}', which nothing may use")
            elif seen[used].test and not test:
                problems.append(f"{where}: production unit '{name}' names test-support unit '{used}'")
        unit = Unit(name, [u for u in uses if u in seen and u != name], test, number, harness,
                    [u for u in test_uses if u in seen and u != name])
        seen[name] = unit
        units.append(unit)
    if problems:
        raise TableError("\n".join(problems))
    if not units:
        raise TableError(f"{doc_path}: the layers block lists no unit")
    return Table(units)


# ---------------------------------------------------------------- the rules

def kind_of(table, unit, below):
    """Whether a file (or target) is production, test code or test support,
    from its unit and the folders below the unit's folder."""
    if table.by_name[unit].test:
        return SUPPORT
    if any(part in TEST_FOLDERS for part in below[:-1]):
        return TESTS
    return PRODUCTION


def may_use(table, unit, kind, used_unit, used_kind, support):
    """Whether code of `kind` in `unit` may include or link what lies in
    `used_unit` as `used_kind`. `support` caches the eligible test support."""
    if kind == TESTS:
        if used_unit == unit:
            return True
        if used_kind == TESTS:
            return False
        if used_unit in table.by_name[unit].allowed or used_unit in table.by_name[unit].test_allowed:
            return True
        if unit not in support:
            support[unit] = table.eligible_support(unit)
        return used_unit in support[unit]
    # Production code builds on no test folder, not even its own.
    return used_kind != TESTS and used_unit in table.by_name[unit].allowed


# ---------------------------------------------------------------- the files

def walk_tree(root):
    """Every file under the root outside the skipped folders, root-relative."""
    files = []
    for folder, dirs, names in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not skipped_folder(d))
        relative = os.path.relpath(folder, root)
        prefix = "" if relative == "." else relative.replace(os.sep, "/") + "/"
        files.extend(prefix + n for n in sorted(names))
    return files


class Resolver:
    """Finds the file an #include "name" means: beside the including file,
    else any file of the tree under that name, as every library folder is on
    the include path."""

    def __init__(self, root, files):
        self.root = root
        self.files = set(files)
        self.by_base = {}
        for path in files:
            self.by_base.setdefault(path.rsplit("/", 1)[-1], []).append(path)
        self.folders = sorted({p.rsplit("/", 1)[0] if "/" in p else "" for p in files})

    def candidates(self, includer, name):
        folder = includer.rsplit("/", 1)[0] if "/" in includer else ""
        beside = os.path.normpath(os.path.join(folder, name)).replace(os.sep, "/")
        if beside in self.files:
            return [beside]
        if not beside.startswith("../") and os.path.isfile(os.path.join(self.root, beside)):
            return []  # in a skipped folder: not ours
        parts = name.split("/")
        if ".." in parts or "." in parts:
            found = set()
            for f in self.folders:
                path = os.path.normpath(os.path.join(f, name)).replace(os.sep, "/")
                if path in self.files:
                    found.add(path)
            return sorted(found)
        tail = "/" + name
        return [p for p in self.by_base.get(parts[-1], ()) if p == name or p.endswith(tail)]


def check_files(root, table, files):
    """Reports of files in no unit and of includes across the order."""
    resolver = Resolver(root, files)
    unowned = []
    includes = []
    support = {}
    for path in files:
        if not path.endswith(SOURCE_SUFFIXES):
            continue
        unit, below = table.unit_of(path)
        if unit is None:
            if "/" in path and path.split("/", 1)[0] not in UNOWNED_FOLDERS:
                unowned.append(f"{path}: in no unit of the layer table")
            continue
        kind = kind_of(table, unit, below)
        with open(os.path.join(root, path), "rb") as f:
            text = f.read().decode("utf-8", "replace")
        line, counted = 1, 0
        for match in INCLUDE.finditer(text):
            line += text.count("\n", counted, match.start())
            counted = match.start()
            name = match.group(1)
            found = []
            for candidate in resolver.candidates(path, name):
                used_unit, used_below = table.unit_of(candidate)
                if used_unit is not None:
                    found.append((candidate, used_unit, kind_of(table, used_unit, used_below)))
            if not found:
                continue
            allowed = [c for c in found if may_use(table, unit, kind, c[1], c[2], support)]
            if allowed:
                continue
            if len(found) == 1:
                includes.append(f"{path}:{line}: {unit} includes {found[0][0]} of {found[0][1]}")
            else:
                owners = " or ".join(sorted({c[1] for c in found}))
                listed = ", ".join(c[0] for c in found)
                includes.append(f"{path}:{line}: {unit} includes {name} of {owners} (candidates: {listed})")
    return unowned, includes


# ---------------------------------------------------------------- the links

class Target:
    def __init__(self, name, type, source_dir, sources, links):
        self.name = name
        self.type = type
        self.source_dir = source_dir
        self.sources = sources
        self.links = links


def split_list(text):
    """A CMake list, keeping the separators inside generator expressions."""
    items, depth, start = [], 0, 0
    i = 0
    while i < len(text):
        if text.startswith("$<", i):
            depth += 1
            i += 2
            continue
        c = text[i]
        if c == ">" and depth:
            depth -= 1
        elif c == ";" and not depth:
            items.append(text[start:i])
            start = i + 1
        i += 1
    items.append(text[start:])
    return [item for item in items if item]


def split_top(text, separator):
    """`text` cut at each `separator` outside nested generator expressions."""
    parts, depth, start, i = [], 0, 0, 0
    while i < len(text):
        if text.startswith("$<", i):
            depth += 1
            i += 2
            continue
        if text[i] == ">" and depth:
            depth -= 1
        elif text[i] == separator and not depth:
            parts.append(text[start:i])
            start = i + 1
        i += 1
    parts.append(text[start:])
    return parts


# Generator expressions whose arguments are link items themselves.
PASS_THROUGH = {"LINK_ONLY", "BUILD_INTERFACE", "BUILD_LOCAL_INTERFACE", "INSTALL_INTERFACE",
                "COMPILE_ONLY", "DEVICE_LINK", "HOST_LINK", "TARGET_NAME", "GENEX_EVAL"}
# ... and those whose first argument is a feature name.
WITH_FEATURE = {"LINK_LIBRARY", "LINK_GROUP"}
DIRECTORY_MARK = re.compile(r"::@(\([^)]*\))?$")


def link_names(item):
    """The plain names a link item can stand for: generator expressions
    unwrapped to the items they may yield, CMake's directory marks dropped."""
    if item.startswith("$<") and item.endswith(">"):
        body = item[2:-1]
        head, colon, rest = split_head(body)
        if not colon:
            return []
        if head.startswith("$<") or head in ("0", "1"):
            args = [rest]
        elif head in PASS_THROUGH:
            args = [rest]
        elif head in WITH_FEATURE:
            args = split_top(rest, ",")[1:]
        elif head == "IF":
            args = split_top(rest, ",")[1:]
        else:
            return []  # a value computed from names (TARGET_FILE...), not a link item
        names = []
        for arg in args:
            for part in split_list(arg):
                names.extend(link_names(part))
        return names
    name = DIRECTORY_MARK.sub("", item)
    if not name or name.startswith("-"):
        return []
    return [name]


def split_head(body):
    """Splits a generator expression's body at its first colon outside a
    nested expression: `NAME:args`, `$<cond>:value`."""
    depth, i = 0, 0
    while i < len(body):
        if body.startswith("$<", i):
            depth += 1
            i += 2
            continue
        if body[i] == ">":
            depth -= 1
        elif body[i] == ":" and depth == 0:
            return body[:i], ":", body[i + 1:]
        i += 1
    return body, "", ""


def read_targets(path):
    targets = {}
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise TableError(f"{path}: {e.strerror}")
    for number, line in enumerate(lines, 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) != 6:
            raise TableError(f"{path}:{number}: expected 6 tab-separated fields, found {len(fields)}")
        name, type, source_dir, sources, links, interface_links = fields
        source_dir = "" if source_dir in (".", "") else source_dir.strip("/")
        targets[name] = Target(name, type, source_dir, split_list(sources),
                               split_list(links) + split_list(interface_links))
    return targets


def target_place(table, target):
    """The unit of a target and whether it is production, test code or
    test support."""
    unit = table.unit_of_folder(target.source_dir)
    if unit is None:
        return None, None
    if table.by_name[unit].test:
        return unit, SUPPORT
    # Sources outside the tree (generated ones) say nothing of the target.
    ours = [s for s in target.sources
            if not s.startswith(("/", "../")) and not skipped_folder(s.split("/", 1)[0])]
    below_unit = [table.unit_of(s) for s in ours]
    if ours and all(u == unit and any(p in TEST_FOLDERS for p in below[:-1]) for u, below in below_unit):
        return unit, TESTS
    if target.type == "EXECUTABLE" and target.name.endswith(("_tests", "_fuzz")):
        return unit, TESTS
    return unit, PRODUCTION


def check_links(table, targets):
    reports = []
    support = {}
    places = {name: target_place(table, t) for name, t in targets.items()}
    for name in sorted(targets):
        unit, kind = places[name]
        if unit is None:
            continue
        reported = set()
        for item in targets[name].links:
            for used in link_names(item):
                if used not in targets or used in reported:
                    continue
                used_unit, used_kind = places[used]
                if used_unit is None or used_unit == unit:
                    continue
                if not may_use(table, unit, kind, used_unit, used_kind, support):
                    reported.add(used)
                    reports.append(f"LINK {name} ({unit}) -> {used} ({used_unit})")
    return reports


def link_paths(targets, name):
    """Every target the named one reaches through its links, each with the
    chain of targets it is reached by."""
    paths = {}
    queue = [(name, [name])]
    while queue:
        current, path = queue.pop(0)
        for item in targets[current].links:
            for used in link_names(item):
                if used in targets and used not in paths and used != name:
                    paths[used] = path + [used]
                    queue.append((used, path + [used]))
    return paths


def check_reach(table, targets):
    """Reports of programs and modules whose link closure reaches a unit
    their rule forbids; a rule's target that the build does not make is
    skipped."""
    reports = []
    for target, units in table.reach:
        if target not in targets:
            continue
        for used, path in sorted(link_paths(targets, target).items()):
            unit = table.unit_of_folder(targets[used].source_dir)
            if unit is None:
                continue
            if any(unit == u or unit.startswith(u + "/") for u in units):
                reports.append(f"REACH {target} -> {used} ({unit}) through {' -> '.join(path)}")
    return reports


# ---------------------------------------------------------------- the views

def levels(table):
    level = {}
    for unit in table.units:
        level[unit.name] = 1 + max((level[u] for u in unit.uses), default=-1)
    return level


def print_graph(root, table):
    level = levels(table)
    width = max(len(u.name) + (10 if u.test else 0) for u in table.units)
    for unit in table.units:
        label = unit.name + (" [harness]" if unit.harness else " [test]" if unit.test else "")
        absent = "" if os.path.isdir(os.path.join(root, unit.name)) else "   (no code yet)"
        uses = " ".join(unit.uses) if unit.uses else "-"
        print(f"L{level[unit.name]:<2} {label:<{width}} -> {uses}{absent}")


def explain(table, name):
    unit = table.by_name[name]
    print(f"{name}{' [test]' if unit.test else ''}")
    print("  may use: " + " ".join(u.name for u in table.units if u.name in unit.allowed and u.name != name))
    if not unit.test:
        support = table.eligible_support(name)
        print("  its tests may also use: " + (" ".join(u.name for u in table.test_units if u.name in support)
                                              or "-"))
    users = [u.name for u in table.units if name in u.allowed and u.name != name]
    print("  used by: " + (" ".join(users) or "-"))


# ---------------------------------------------------------------- the command

def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.dirname(here), help="the tree's top folder")
    parser.add_argument("--doc", help="the file holding the layers block (default: ROOT/docs/architecture.md)")
    parser.add_argument("--targets", help="the build's target list (halvex_write_target_list)")
    parser.add_argument("--quiet", action="store_true", help="print the violations only")
    parser.add_argument("--print-graph", action="store_true", help="print the units and what each names")
    parser.add_argument("--explain", metavar="UNIT", help="print what UNIT may use and what uses it")
    args = parser.parse_args(argv)

    root = os.path.abspath(args.root)
    doc = args.doc or os.path.join(root, "docs", "architecture.md")
    try:
        table = read_table(doc)
        targets = read_targets(args.targets) if args.targets else None
    except TableError as e:
        print(e, file=sys.stderr)
        return 2
    if args.print_graph:
        print_graph(root, table)
        return 0
    if args.explain:
        if args.explain.strip("/") not in table.by_name:
            print(f"{args.explain}: not a unit of the layer table", file=sys.stderr)
            return 2
        explain(table, args.explain.strip("/"))
        return 0

    files = walk_tree(root)
    unowned, includes = check_files(root, table, files)
    links = check_links(table, targets) + check_reach(table, targets) if targets is not None else []
    for report in unowned + includes + links:
        print(report)
    count = len(unowned) + len(includes) + len(links)
    if not args.quiet:
        sources = sum(1 for f in files if f.endswith(SOURCE_SUFFIXES))
        if count:
            print(f"layers: {count} violations: {len(includes)} includes, {len(links)} links, "
                  f"{len(unowned)} files in no unit")
        else:
            checked = f", {len(targets)} targets" if targets is not None else ""
            print(f"layers: clean: {sources} source files in {len(table.units)} units{checked}")
    return 1 if count else 0


if __name__ == "__main__":
    sys.exit(main())
