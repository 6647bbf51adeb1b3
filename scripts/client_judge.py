#!/usr/bin/python3
"""The judge of the desktop client's window, read through the accessibility
tree (AT-SPI, pyatspi), never through the client's code:

  client_judge.py dump
  client_judge.py shown SECONDS --source NAME... --tab NAME...
  client_judge.py where SECONDS source|expander|dest|tab|button TEXT
  client_judge.py status SECONDS NAME PROGRESS COMPLETE
  client_judge.py current SECONDS TAB
  client_judge.py message SECONDS TEXT

Each polls until it finds what it looks for, and gives up once what the
window shows has not changed for SECONDS.
"where" prints the centre of a source or destination row, a destination tab
or a button on the screen as "X Y" (for "expander", the point of a source
row's expand button);
"status" prints every new Remaining text of the destination row NAME until
it reads "Complete", taking a screenshot (import -window root) into PROGRESS
when it first shows the row in progress (again at its first time left) and
into COMPLETE at the end; "current" waits until TAB is the selected
destination tab; "message" prints the centre of the OK button of the
message box whose text holds TEXT.
"""
import argparse
import re
import subprocess
import sys
import time

import pyatspi

POLL = 0.25


def extents(node):
    try:
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return box.x, box.y, box.width, box.height
    except Exception:
        return 0, 0, 0, 0


def centre(node):
    x, y, w, h = extents(node)
    return x + w // 2, y + h // 2


def showing(node):
    try:
        states = node.getState()
        return states.contains(pyatspi.STATE_SHOWING) and extents(node)[2] > 0
    except Exception:
        return False


def children(node):
    try:
        count = node.childCount
    except Exception:
        return []
    found = []
    for n in range(count):
        try:
            child = node.getChildAtIndex(n)
        except Exception:
            child = None
        if child is not None:
            found.append(child)
    return found


def walk(node, depth=0):
    yield node, depth
    # A tree's cells are read through its table, not walked.
    try:
        role = node.getRole()
    except Exception:
        return
    if role in (pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TABLE):
        return
    for child in children(node):
        yield from walk(child, depth + 1)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        try:
            if app.name == "Halvex":
                return app
        except Exception:
            continue
    return None


def nodes(role):
    app = application()
    if app is None:
        return []
    return [node for node, _ in walk(app) if node.getRole() == role]


def headers(tree):
    try:
        table = tree.queryTable()
        return [table.getColumnDescription(c) or "" for c in range(table.nColumns)]
    except Exception:
        return []


def rows(tree):
    """The tree's rows as lists of (text, cell) by column, in their order."""
    try:
        table = tree.queryTable()
    except Exception:
        return []
    found = []
    for r in range(table.nRows):
        row = []
        for c in range(table.nColumns):
            cell = table.getAccessibleAt(r, c)
            row.append(((cell.name if cell is not None else "") or "", cell))
        found.append(row)
    return found


def sourceTree():
    for tree in nodes(pyatspi.ROLE_TREE):
        if showing(tree) and "Validation" in [h.strip() for h in headers(tree)]:
            return tree
    return None


def destinationTree():
    for tree in nodes(pyatspi.ROLE_TREE):
        if showing(tree) and "Remaining" in [h.strip() for h in headers(tree)]:
            return tree
    return None


def destinationTabs():
    """The page tabs below the shown destination tree."""
    tree = destinationTree()
    if tree is None:
        return []
    left, _, width, _ = extents(tree)
    for tabs in nodes(pyatspi.ROLE_PAGE_TAB_LIST):
        x, _, w, _ = extents(tabs)
        if showing(tabs) and abs(x - left) <= 2 and abs(w - width) <= 2:
            return [tab for tab in children(tabs) if tab.getRole() == pyatspi.ROLE_PAGE_TAB]
    return []


def column(tree, title):
    titles = [h.strip() for h in headers(tree)]
    return titles.index(title) if title in titles else None


def inside(cell, tree):
    """The cell is in the tree's visible part (cells carry no showing state
    of their own that can be trusted)."""
    x, y, w, h = extents(cell)
    tx, ty, tw, th = extents(tree)
    return w > 0 and h > 0 and tx <= x and x + w <= tx + tw and ty <= y and y + h <= ty + th


def rowNamed(tree, name):
    for row in rows(tree):
        if row and row[0][0] == name:
            return row
    return None


def snapshot():
    source, dest = sourceTree(), destinationTree()
    return {
        "source": [r[0][0] for r in rows(source)] if source else None,
        "dest": [[t for t, _ in r] for r in rows(dest)] if dest else None,
        "tabs": [t.name for t in destinationTabs()],
    }


def wait(seconds, look, shows=None):
    """Polls look() until it answers; gives up once what the window shows (or
    shows(), a cheaper reading of the part that matters) has not changed for
    SECONDS."""
    shows = shows or snapshot
    last, since = None, time.monotonic()
    while True:
        try:
            answer = look()
        except Exception as error:  # the tree changes under the reader
            answer = None
            print(f"client_judge: {error}", file=sys.stderr)
        if answer:
            return answer
        try:
            now = shows()
        except Exception:
            now = last
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since > seconds:
            print(f"client_judge: gave up; the window shows {last}", file=sys.stderr)
            sys.exit(1)
        time.sleep(POLL)


def dump(_):
    app = application()
    if app is None:
        print("no application Halvex on the accessibility bus")
        return 1
    for node, depth in walk(app):
        print("  " * depth + f"[{node.getRoleName()}] {node.name!r} {extents(node)} showing={showing(node)}")
        if node.getRole() == pyatspi.ROLE_TREE:
            print("  " * depth + f"  headers {headers(node)}")
            for row in rows(node):
                print("  " * depth + "  | " + " | ".join(t for t, _ in row) + f" @{centre(row[0][1])}")
    return 0


def shown(args):
    def look():
        tree = sourceTree()
        if tree is None:
            return None
        names = [r[0][0] for r in rows(tree)]
        tabs = [t.name for t in destinationTabs()]
        if all(name in names for name in args.source) and sorted(tabs) == sorted(args.tab):
            return names, tabs
        return None

    names, tabs = wait(args.seconds, look)
    print("source rows: " + " | ".join(names))
    print("destination tabs: " + " | ".join(tabs))
    return 0


def where(args):
    def look():
        if args.kind in ("source", "expander", "dest"):
            tree = destinationTree() if args.kind == "dest" else sourceTree()
            row = rowNamed(tree, args.text) if tree else None
            if not (row and inside(row[0][1], tree)):
                return None
            if args.kind != "expander":
                return row[0][1]
            # The row's expand button, left of its cell by half an indentation.
            x, y, _, h = extents(row[0][1])
            return (x - 10, y + h // 2)
        if args.kind == "tab":
            return next((t for t in destinationTabs() if t.name == args.text), None)
        return next((b for b in nodes(pyatspi.ROLE_PUSH_BUTTON) if b.name == args.text and showing(b)), None)

    found = wait(args.seconds, look)
    print("%d %d" % (found if isinstance(found, tuple) else centre(found)))
    return 0


def inProgress(text):
    """What the Remaining column shows of a movie in progress: its status,
    or the time it has left."""
    return text == "In Progress" or re.fullmatch(r"\d\d:\d\d:\d\d", text) is not None


def status(args):
    seen = []
    # The shown destination tree and the row's Remaining cell, looked up
    # once: a short "In Progress" is only caught by quick readings.
    found = {}

    def cell():
        if "row" not in found:
            tree = destinationTree()
            rowsOfTree = rows(tree) if tree else []
            names = [r[0][0] for r in rowsOfTree]
            remaining = column(tree, "Remaining") if tree else None
            if args.name not in names or remaining is None:
                return None
            found.update(table=tree.queryTable(), row=names.index(args.name), column=remaining)
        name = found["table"].getAccessibleAt(found["row"], 0)
        if name is None or name.name != args.name:
            found.clear()  # the rows moved: look them up again
            return None
        return found["table"].getAccessibleAt(found["row"], found["column"])

    def look():
        try:
            remaining = cell()
        except Exception:
            found.clear()
            raise
        if remaining is None:
            return None
        text = remaining.name or ""
        if seen and seen[-1] == text:
            return None
        # The first reading in progress, and again at the first time left
        # (the bar has then moved).
        timeLeft = inProgress(text) and text != "In Progress"
        if inProgress(text) and (not any(inProgress(t) for t in seen) or
                                 timeLeft and not any(inProgress(t) and t != "In Progress" for t in seen)):
            subprocess.run(["import", "-window", "root", args.progress], check=True)
        seen.append(text)
        print(f"{args.name}: {text}", flush=True)
        if text == "Complete":
            subprocess.run(["import", "-window", "root", args.complete], check=True)
            return True
        return None

    wait(args.seconds, look, lambda: seen[-1] if seen else snapshot())
    if not any(inProgress(t) for t in seen):
        print(f"client_judge: {args.name} was never seen in progress", file=sys.stderr)
        return 1
    return 0


def current(args):
    # Qt marks the current tab of a tab bar focused, not selected.
    marks = (pyatspi.STATE_SELECTED, pyatspi.STATE_FOCUSED)

    def look():
        return next((t for t in destinationTabs()
                     if t.name == args.tab and any(t.getState().contains(mark) for mark in marks)), None)

    wait(args.seconds, look)
    print(f"selected tab: {args.tab}")
    return 0


def message(args):
    def look():
        app = application()
        if app is None:
            return None
        for window in children(app):
            texts = [n.name or "" for n, _ in walk(window)]
            if any(args.text in text for text in texts):
                for node, _ in walk(window):
                    if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name.replace("&", "") == "OK":
                        return node
        return None

    print("%d %d" % centre(wait(args.seconds, look)))
    return 0


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("dump").set_defaults(run=dump)
    p = commands.add_parser("shown")
    p.add_argument("seconds", type=float)
    p.add_argument("--source", nargs="*", default=[])
    p.add_argument("--tab", nargs="*", default=[])
    p.set_defaults(run=shown)
    p = commands.add_parser("where")
    p.add_argument("seconds", type=float)
    p.add_argument("kind", choices=["source", "expander", "dest", "tab", "button"])
    p.add_argument("text")
    p.set_defaults(run=where)
    p = commands.add_parser("status")
    p.add_argument("seconds", type=float)
    p.add_argument("name")
    p.add_argument("progress")
    p.add_argument("complete")
    p.set_defaults(run=status)
    p = commands.add_parser("current")
    p.add_argument("seconds", type=float)
    p.add_argument("tab")
    p.set_defaults(run=current)
    p = commands.add_parser("message")
    p.add_argument("seconds", type=float)
    p.add_argument("text")
    p.set_defaults(run=message)
    args = parser.parse_args()
    return args.run(args)


if __name__ == "__main__":
    sys.exit(main())
