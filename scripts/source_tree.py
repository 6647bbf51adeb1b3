"""The C and C++ sources a tree check reads, shared by scripts/throw_sites.py
and scripts/result_codes.py."""
import os
import subprocess
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c", ".cc")


def sources(root, suffixes=SOURCE_SUFFIXES):
    """The tracked sources (git ls-files; every file under root when it is not
    a git tree), as paths relative to root with forward slashes."""
    try:
        listed = subprocess.run(["git", "ls-files", "-z"], cwd=root, check=True, capture_output=True).stdout
        names = [name for name in listed.decode().split("\0") if name]
    except (OSError, subprocess.CalledProcessError):
        names = []
        for folder, _, files in os.walk(root):
            for name in files:
                names.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return sorted(name for name in names if name.endswith(suffixes))


def report(root, check, name, quiet, suffixes=SOURCE_SUFFIXES):
    """Runs check(path, text) -> [(line, kind, what)] over every source,
    prints one line per violation and a count, and gives the exit status:
    0 clean, 1 violations."""
    count = 0
    checked = 0
    for path in sources(root, suffixes):
        full = os.path.join(root, path)
        if not os.path.isfile(full):
            continue
        with open(full, encoding="utf-8", errors="replace") as f:
            text = f.read()
        checked += 1
        for line, kind, what in check(path, text):
            print(f"{path}:{line}: {kind}: {what}")
            count += 1
    if not quiet:
        print(f"{name}: {count} violations in {checked} sources", file=sys.stderr if count else sys.stdout)
    return 1 if count else 0
