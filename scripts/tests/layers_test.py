#!/usr/bin/env python3
"""Tests of scripts/layers.py, run by ctest:

    python3 layers_test.py [TARGETS_FILE]

Each case builds a small tree of units in a temporary folder and runs the
script on it. With HALVEX_LAYERS_REAL=1 the repository's own tree is checked
too, against its docs/architecture.md and the build's target list
TARGETS_FILE (halvex_write_target_list) when given.
"""
import contextlib
import importlib.util
import io
import os
import subprocess
import sys
import tempfile
import shutil
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "layers.py")
# The script is loaded as a module; its bytecode stays out of the source tree.
sys.dont_write_bytecode = True
_spec = importlib.util.spec_from_file_location("layers", SCRIPT)
layers = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(layers)
REPO = os.path.dirname(os.path.dirname(HERE))
TARGETS_FILE = None

TABLE = """
# bottom first
base          :
media         : base
app           : media
future        : app
testing       : base              [test]
testing/media : testing media     [test]
"""

# The clean tree every case starts from: each unit includes only what it may.
FILES = {
    "base/Base.h": "#pragma once\n#include <vector>\n",
    "base/Base.cpp": '#include "Base.h"\n#include "generated/Version.h"\n',
    "base/tests/BaseFake.h": '#include "Base.h"\n',
    "base/tests/BaseTest.cpp": '#include "BaseFake.h"\n#include "../Base.h"\n#include "testing/Support.h"\n',
    "media/Media.h": '#include "Base.h"\n',
    "media/Media.cpp": '#include "Media.h"\n',
    "media/tests/MediaTest.cpp": '#include "Media.h"\n#include "sub/Helper.h"\n#include "MediaFake.h"\n',
    "media/tests/sub/Helper.h": '#include "Support.h"\n',
    "media/fuzz/MediaFuzz.cpp": '#include "sub/Helper.h"\n',
    "app/App.cpp": '#include "media/Media.h"\n',
    "testing/Support.h": '#include "Base.h"\n',
    "testing/media/MediaFake.h": '#include "Media.h"\n#include "Support.h"\n',
    # Not any unit's: the top folder, the tools, and the skipped folders.
    "Probe.cpp": '#include "Media.h"\n',
    "scripts/Tool.cpp": "",
    "third_party/lib/Lib.cpp": '#include "Media.h"\n',
    "build-asan/Generated.cpp": "",
    ".git/x.cpp": "",
}

# name, files added or replaced, expected exit status, texts the output must
# hold, texts it must not.
INCLUDE_CASES = [
    ("a clean tree passes", {}, 0, ["clean"], []),
    ("an upward include in production code",
     {"base/Base.cpp": '#include "Base.h"\n#include "Media.h"\n'}, 1,
     ["base/Base.cpp:2: base includes media/Media.h of media"], []),
    ("an upward include by a relative path",
     {"base/tests/BaseTest.cpp": '#include "../Base.h"\n#include "../../media/Media.h"\n'}, 1,
     ["base/tests/BaseTest.cpp:2: base includes media/Media.h of media"], []),
    ("a test including another unit's tests folder",
     {"media/tests/MediaTest.cpp": '#include "Media.h"\n\n#include "BaseFake.h"\n'}, 1,
     ["media/tests/MediaTest.cpp:3: media includes base/tests/BaseFake.h of base"], []),
    ("a fuzz target including another unit's tests folder",
     {"app/fuzz/AppFuzz.cpp": '#include "sub/Helper.h"\n'}, 1,
     ["app/fuzz/AppFuzz.cpp:1: app includes media/tests/sub/Helper.h of media"], []),
    ("production code including its own tests folder",
     {"media/Media.cpp": '#include "sub/Helper.h"\n'}, 1,
     ["media/Media.cpp:1: media includes media/tests/sub/Helper.h of media"], []),
    ("test support needing more than the unit has",
     {"base/tests/BaseTest.cpp": '#include "MediaFake.h"\n'}, 1,
     ["base/tests/BaseTest.cpp:1: base includes testing/media/MediaFake.h of testing/media"], []),
    ("test support in production code",
     {"app/App.cpp": '#include "Support.h"\n'}, 1,
     ["app/App.cpp:1: app includes testing/Support.h of testing"], []),
    ("test support including a unit it does not name",
     {"testing/Support.h": '#include "Media.h"\n'}, 1,
     ["testing/Support.h:1: testing includes media/Media.h of media"], []),
    ("a header in two units resolves to the allowed one",
     {"media/Config.h": "", "app/Config.h": "", "media/Media.cpp": '#include "Config.h"\n'}, 0, [], []),
    ("a header in two units neither allowed names both",
     {"media/Config.h": "", "app/Config.h": "", "base/Base.cpp": '#include "Config.h"\n'}, 1,
     ["base/Base.cpp:1: base includes Config.h of app or media (candidates: app/Config.h, media/Config.h)"],
     []),
    ("a header in the includer's own unit and in one above",
     {"base/Config.h": "", "app/Config.h": "", "base/Base.cpp": '#include "Config.h"\n'}, 0, [], []),
    ("a written folder part must match",
     {"app/sub/Media.h": "", "base/Base.cpp": '#include "sub/Media.h"\n'}, 1,
     ["base includes app/sub/Media.h of app"], ["media/Media.h"]),
    ("a file in no unit",
     {"tools/Tool.cpp": '#include "Media.h"\n'}, 1, ["tools/Tool.cpp: in no unit"], ["tools/Tool.cpp:1"]),
]

TABLE_CASES = [
    ("a unit naming a later one", "base : media\nmedia :\n", "'base' names 'media', which is not on an earlier line"),
    ("a unit listed twice", "base :\nbase :\n", "'base' is listed already on line"),
    ("production naming test support", "testing : [test]\nbase : testing\n",
     "production unit 'base' names test-support unit 'testing'"),
    ("a line without a colon", "base media\n", "not 'unit : units it uses [test]'"),
    ("the benchmarks named by a unit", "bench :\nbase : bench\n", "'base' names 'bench', which nothing may use"),
]

TARGETS = {
    "baseLib": ("STATIC_LIBRARY", "base", "base/Base.cpp", "fmt::fmt;uuid", "fmt::fmt;uuid"),
    "mediaLib": ("STATIC_LIBRARY", "media", "media/Media.cpp", "baseLib;::@(dir);baseLib;::@",
                 "baseLib;$<LINK_ONLY:Boost::serialization>"),
    "mediaFakes": ("STATIC_LIBRARY", "media", "media/tests/Fakes.cpp", "mediaLib", ""),
    "media_tests": ("EXECUTABLE", "media", "media/tests/MediaTest.cpp",
                    "halvexTestMain;mediaLib;mediaFakes;GTest::gtest", ""),
    "app": ("EXECUTABLE", "app", "app/App.cpp", "mediaLib;-Wl,--as-needed", ""),
    # Sources batched in the build folder: known as tests by the name.
    "app_tests": ("EXECUTABLE", "app", "", "mediaLib;halvexTestMain", ""),
    "halvexTestMain": ("STATIC_LIBRARY", "testing", "testing/Main.cpp", "baseLib;GTest::gtest", ""),
    "pch": ("STATIC_LIBRARY", ".", "cmake/Pch.cpp", "fmt::fmt", ""),
}

# name, targets replaced, expected exit status, texts the output must hold.
LINK_CASES = [
    ("the build's links pass", {}, 0, ["8 targets"]),
    ("an upward link", {"baseLib": ("STATIC_LIBRARY", "base", "base/Base.cpp", "uuid;mediaLib", "")}, 1,
     ["LINK baseLib (base) -> mediaLib (media)"]),
    ("an upward link in a feature expression",
     {"baseLib": ("STATIC_LIBRARY", "base", "base/Base.cpp", "",
                  "$<LINK_LIBRARY:WHOLE_ARCHIVE,mediaLib>")}, 1,
     ["LINK baseLib (base) -> mediaLib (media)"]),
    ("an upward link under a condition",
     {"baseLib": ("STATIC_LIBRARY", "base", "base/Base.cpp", "$<$<CXX_COMPILER_ID:GNU>:mediaLib>", "")}, 1,
     ["LINK baseLib (base) -> mediaLib (media)"]),
    ("an upward link given from another folder",
     {"baseLib": ("STATIC_LIBRARY", "base", "base/Base.cpp", "::@(dir);mediaLib::@(0x5612);::@", "")}, 1,
     ["LINK baseLib (base) -> mediaLib (media)"]),
    ("tests linking another unit's test library",
     {"app_tests": ("EXECUTABLE", "app", "", "mediaLib;mediaFakes", "")}, 1,
     ["LINK app_tests (app) -> mediaFakes (media)"]),
    ("production linking test support",
     {"app": ("EXECUTABLE", "app", "app/App.cpp", "halvexTestMain", "")}, 1,
     ["LINK app (app) -> halvexTestMain (testing)"]),
]


def write_tree(root, files, table):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    os.makedirs(os.path.join(root, "docs"), exist_ok=True)
    with open(os.path.join(root, "docs", "architecture.md"), "w") as f:
        f.write("# Architecture\n\nThe order:\n\n```layers\n" + textwrap.dedent(table) + "```\n\n```\nnot: it\n```\n")


def write_targets(path, targets):
    with open(path, "w") as f:
        for name, fields in targets.items():
            f.write("\t".join((name,) + fields) + "\n")


def run_script(*args):
    """The script's exit status and output, run in this process: a case
    takes milliseconds instead of a python start."""
    output = io.StringIO()
    with contextlib.redirect_stdout(output), contextlib.redirect_stderr(output):
        code = layers.main(list(args))
    return code, output.getvalue()


class LayersScript(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.addCleanup(self.temp.cleanup)

    def tree(self, name, files=None, table=TABLE):
        root = os.path.join(self.temp.name, name.replace(" ", "-").replace("'", ""))
        write_tree(root, dict(FILES, **(files or {})), table)
        return root

    def assertRun(self, args, status, present=(), absent=()):
        code, output = run_script(*args)
        self.assertEqual(code, status, f"exit status of layers.py {' '.join(args)}:\n{output}")
        for text in present:
            self.assertIn(text, output, f"missing from the output:\n{output}")
        for text in absent:
            self.assertNotIn(text, output, f"unexpected in the output:\n{output}")
        return output

    def test_includes(self):
        for name, files, status, present, absent in INCLUDE_CASES:
            with self.subTest(name):
                self.assertRun(["--root", self.tree(name, files)], status, present, absent)

    def test_each_violation_is_one_line_before_the_count(self):
        root = self.tree("two", {"base/Base.cpp": '#include "Media.h"\n#include "App.h"\n', "app/App.h": ""})
        output = self.assertRun(["--root", root], 1)
        self.assertEqual(output.splitlines(), [
            "base/Base.cpp:1: base includes media/Media.h of media",
            "base/Base.cpp:2: base includes app/App.h of app",
            "layers: 2 violations: 2 includes, 0 links, 0 files in no unit"])
        quiet = self.assertRun(["--root", root, "--quiet"], 1)
        self.assertEqual(len(quiet.splitlines()), 2, quiet)

    def test_malformed_tables(self):
        for name, table, message in TABLE_CASES:
            with self.subTest(name):
                self.assertRun(["--root", self.tree(name, table=table)], 2, [message])
        empty = self.tree("no block")
        os.remove(os.path.join(empty, "docs", "architecture.md"))
        self.assertRun(["--root", empty], 2, ["architecture.md"])

    def test_another_doc(self):
        root = self.tree("doc")
        other = os.path.join(self.temp.name, "other.md")
        with open(other, "w") as f:
            f.write("```layers\nbase :\nmedia :\napp : media\ntesting : base [test]\n"
                    "testing/media : testing media [test]\n```\n")
        self.assertRun(["--root", root, "--doc", other], 1, ["media/Media.h:1: media includes base/Base.h of base"])

    def test_links(self):
        root = self.tree("links")
        for name, replaced, status, present in LINK_CASES:
            with self.subTest(name):
                targets = os.path.join(self.temp.name, "targets.txt")
                write_targets(targets, dict(TARGETS, **replaced))
                self.assertRun(["--root", root, "--targets", targets], status, present)

    def test_reach(self):
        # Every link is allowed by the table, yet the host's program reaches
        # the base through the media library: the rule forbids it.
        table = TABLE + "host : media\n"
        root = os.path.join(self.temp.name, "reach")
        write_tree(root, FILES, table)
        with open(os.path.join(root, "docs", "architecture.md"), "a") as f:
            f.write("```reach\nhostProgram : media\nmissingProgram : base\n```\n")
        targets = dict(TARGETS, hostLib=("STATIC_LIBRARY", "host", "host/Host.cpp", "fmt::fmt", ""),
                       hostProgram=("EXECUTABLE", "host", "host/Main.cpp", "hostLib", ""))
        path = os.path.join(self.temp.name, "reach-targets.txt")
        write_targets(path, targets)
        self.assertRun(["--root", root, "--targets", path], 0, ["clean"])
        targets["hostLib"] = ("STATIC_LIBRARY", "host", "host/Host.cpp", "mediaLib", "")
        write_targets(path, targets)
        self.assertRun(["--root", root, "--targets", path], 1,
                       ["REACH hostProgram -> mediaLib (media) through hostProgram -> hostLib -> mediaLib"],
                       ["baseLib (base)", "missingProgram"])
        # A rule naming no unit of the table is a malformed table.
        with open(os.path.join(root, "docs", "architecture.md"), "a") as f:
            f.write("```reach\nhostProgram : nowhere\n```\n")
        self.assertRun(["--root", root, "--targets", path], 2, ["'nowhere' is no unit of the layer table"])

    def test_harness_and_test_only_units(self):
        # The harness needs more than base has, yet every test may use it;
        # media's tests may use app's peer, its production code may not.
        table = """
        base          :
        media         : base
        app           : media
        testing       : media             [harness]
        peer          : base
        tool          : app               tests: peer
        """
        files = {"testing/Support.h": '#include "Media.h"\n', "peer/Peer.h": "",
                 "tool/tests/ToolTest.cpp": '#include "Peer.h"\n#include "Support.h"\n',
                 "testing/media/MediaFake.h": ""}
        self.assertRun(["--root", self.tree("harness", files, table)], 0, ["clean"])
        production = dict(files, **{"tool/Tool.cpp": '#include "Peer.h"\n'})
        self.assertRun(["--root", self.tree("peer in production", production, table)], 1,
                       ["tool/Tool.cpp:1: tool includes peer/Peer.h of peer"])
        later = table.replace("tool          : app               tests: peer",
                              "tool          : app               tests: late\n        late :")
        self.assertRun(["--root", self.tree("late peer", files, later)], 2,
                       ["'tool' names 'late', which is not on an earlier line"])

    def test_explain_and_graph(self):
        root = self.tree("views")
        self.assertRun(["--root", root, "--explain", "app"], 0,
                       ["may use: base media", "its tests may also use: testing testing/media",
                        "used by: future"])
        self.assertRun(["--root", root, "--explain", "base"], 0, ["its tests may also use: testing\n"])
        self.assertRun(["--root", root, "--explain", "nowhere"], 2)
        graph = self.assertRun(["--root", root, "--print-graph"], 0)
        self.assertRegex(graph, r"L2 +app +-> media\n")
        self.assertRegex(graph, r"future +-> app +\(no code yet\)")


def copy_sources(root, copy):
    """The tree's sources and documents (what the check reads) copied under
    copy. Files come and go in a working tree while the tests run (an editor's
    or the formatter's temporary file, a checkout): one gone before it is
    copied is left out instead of failing the copy."""
    for folder, folders, names in os.walk(root):
        folders[:] = [n for n in folders if not layers.skipped_folder(n)]
        target = os.path.join(copy, os.path.relpath(folder, root))
        os.makedirs(target, exist_ok=True)
        for name in names:
            if not name.endswith((".h", ".cpp", ".md")):
                continue
            try:
                shutil.copy2(os.path.join(folder, name), os.path.join(target, name))
            except FileNotFoundError:
                pass


def check_real_tree(targets_file):
    """The repository's own tree keeps its written order."""
    args = ["--root", REPO] + (["--targets", targets_file] if targets_file else [])
    done = subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True, check=False)
    code, output = done.returncode, done.stdout + done.stderr
    if code != 0:
        raise AssertionError(f"layers.py {' '.join(args)} exited {code}:\n{output}")


class RealTree(unittest.TestCase):
    def test_the_tree_keeps_its_order(self):
        check_real_tree(TARGETS_FILE)

    def test_the_protocol_stands_below_the_media_core_and_the_plugins(self):
        # What the client, the configurator and the servers carry: the
        # written order itself keeps the protocol free of the media core,
        # the EDL code and the plug-in cache, so the tree check above holds
        # its links and includes to that. (Module loading itself it has,
        # through the samplings: the ProRes bridge is loaded by name
        # wherever ProRes sizes are asked, the client included.)
        table = layers.read_table(os.path.join(REPO, "docs", "architecture.md"))
        allowed = table.by_name["tnCOM"].allowed
        below = sorted(u for u in allowed if u.startswith(("core", "tolvernedl", "tnCOM/")))
        self.assertEqual(below, [], "the protocol may use them")

    def planted_links(self, changes):
        """The tree's check over the build's target list with some targets'
        links added to or made anew; the exit status and output."""
        if not TARGETS_FILE:
            self.skipTest("no target list given")
        targets = layers.read_targets(TARGETS_FILE)
        with tempfile.TemporaryDirectory() as temp:
            path = os.path.join(temp, "targets.txt")
            with open(TARGETS_FILE, encoding="utf-8") as f:
                lines = [line for line in f.read().splitlines() if line and not line.startswith("#")]
            kept = []
            for line in lines:
                fields = line.split("\t")
                if fields[0] in changes:
                    fields[4] = ";".join(filter(None, [fields[4], changes.pop(fields[0])[3]]))
                kept.append("\t".join(fields))
            kept += ["\t".join((name,) + fields) for name, fields in changes.items()]
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(kept) + "\n")
            self.assertTrue(targets)
            return run_script("--root", REPO, "--targets", path)

    def test_a_planted_server_link_to_the_media_core_fails(self):
        code, output = self.planted_links({"serverBrowse": ("", "", "", "coreTimeline", "")})
        self.assertEqual(code, 1, output)
        self.assertIn("LINK serverBrowse (server/browse) -> coreTimeline (core/timeline)", output)
        self.assertRegex(output, r"REACH HalvexSrvr -> coreTimeline \(core/timeline\) through HalvexSrvr -> .*serverBrowse")

    def test_a_planted_plugin_link_to_a_sibling_plugin_fails(self):
        # An archive plug-in may build on the file-server library, never on
        # the file-server plug-in's own code.
        archive = ("MODULE_LIBRARY", "archive-plugin", "archive-plugin/tnpGenericEssenceArchive.cpp",
                   "tnpGenericFileServerLibrary;tnpGenericFileServerCode", "")
        code, output = self.planted_links({"tnpGenericEssenceArchive": archive})
        self.assertEqual(code, 1, output)
        self.assertIn("LINK tnpGenericEssenceArchive (archive-plugin) -> tnpGenericFileServerCode "
                      "(tnpGenericFileServerDll)", output)
        self.assertNotIn("-> tnpGenericFileServerLibrary", output)

    def test_an_upward_include_planted_in_the_tree_fails(self):
        # A copy of the tree's sources and its table, with the essence code
        # reading an MXF header: the media core must not see the formats.
        with tempfile.TemporaryDirectory() as temp:
            copy = os.path.join(temp, "tree")
            copy_sources(REPO, copy)
            planted = os.path.join(copy, "core", "essence", "tnEssence.cpp")
            with open(planted, "a") as f:
                f.write('#include "tnMxfAttr.h"\n')
            code, output = run_script("--root", copy)
            self.assertEqual(code, 1, output)
            self.assertRegex(output, r"core/essence/tnEssence\.cpp:\d+: core/essence includes MXF/tnMxfAttr\.h of MXF")
            self.assertIn("layers: 1 violations", output)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        TARGETS_FILE = sys.argv.pop(1)
    if os.environ.get("HALVEX_LAYERS_REAL") != "1":
        del RealTree
    unittest.main()
