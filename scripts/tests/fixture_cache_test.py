#!/usr/bin/env python3
"""Tests of scripts/fixture-cache.py, run by ctest:

    python3 fixture_cache_test.py FIXTURE_MAKER

FIXTURE_MAKER is the test support's halvex-fixture-maker, which makes a
fixture through the tests' own cache: both must share its folders.
"""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixture-cache.py")
FIXTURE_MAKER = None

# The command the cache runs: writes a file named by its first argument into
# the folder given last, and counts its runs in the file named second.
MAKER = """
import sys
name, runs, out = sys.argv[1:4]
with open(runs, "a") as f: f.write("run\\n")
with open(f"{out}/{name}", "w") as f: f.write("made " + name)
if name == "fail": sys.exit(3)
"""


class FixtureCacheScript(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.addCleanup(self.temp.cleanup)
        self.root = self.temp.name
        self.cache = os.path.join(self.root, "cache")
        self.runs = os.path.join(self.root, "runs")
        self.key = os.path.join(self.root, "make.sh")
        with open(self.key, "w") as f:
            f.write("one version of the maker\n")
        self.maker = os.path.join(self.root, "maker.py")
        with open(self.maker, "w") as f:
            f.write(MAKER)

    def make(self, output, name="black", cache=None):
        env = dict(os.environ, HALVEX_FIXTURE_CACHE=cache or self.cache)
        return subprocess.run([sys.executable, SCRIPT, output, self.key, "--",
                               sys.executable, self.maker, name, self.runs],
                              env=env, cwd=self.root, check=False).returncode

    def run_count(self):
        if not os.path.exists(self.runs):
            return 0
        with open(self.runs) as f:
            return len(f.readlines())

    def read(self, path):
        with open(path) as f:
            return f.read()

    def test_a_second_clone_copies_what_the_first_made(self):
        first, second = (os.path.join(self.root, n, "bin") for n in ("clone1", "clone2"))
        self.assertEqual(self.make(first), 0)
        self.assertEqual(self.make(second), 0)
        self.assertEqual(self.run_count(), 1)
        self.assertEqual(self.read(os.path.join(second, "black")), "made black")

    def test_a_changed_key_file_makes_the_media_again(self):
        self.assertEqual(self.make(os.path.join(self.root, "a")), 0)
        with open(self.key, "a") as f:
            f.write("another frame\n")
        self.assertEqual(self.make(os.path.join(self.root, "b")), 0)
        self.assertEqual(self.run_count(), 2)

    def test_a_failed_run_fails_and_keeps_nothing(self):
        self.assertEqual(self.make(os.path.join(self.root, "a"), "fail"), 3)
        self.assertEqual(self.make(os.path.join(self.root, "b"), "fail"), 3)
        self.assertEqual(self.run_count(), 2)
        self.assertFalse(os.path.exists(os.path.join(self.root, "b", "fail")))
        kept = [n for _, _, files in os.walk(self.cache) for n in files if not n.endswith(".lock")]
        self.assertEqual(kept, [])

    def test_off_makes_into_the_output_folder(self):
        output = os.path.join(self.root, "out")
        self.assertEqual(self.make(output, cache="off"), 0)
        self.assertEqual(self.make(output, cache="off"), 0)
        self.assertEqual(self.run_count(), 2)
        self.assertEqual(self.read(os.path.join(output, "black")), "made black")
        self.assertFalse(os.path.exists(self.cache))

    def test_shares_the_folder_of_the_tests_cache(self):
        env = dict(os.environ, HALVEX_FIXTURE_CACHE=self.cache)
        made = subprocess.run([FIXTURE_MAKER, os.path.join(self.root, "tone.wav"), "-f", "lavfi",
                               "-i", "sine=r=8000:d=0.01"], env=env, check=False)
        self.assertEqual(made.returncode, 0)
        self.assertEqual(self.make(os.path.join(self.root, "out")), 0)
        folders = [n for n in os.listdir(self.cache) if n.startswith("ffmpeg-")]
        self.assertEqual(len(folders), 1, folders)
        names = os.listdir(os.path.join(self.cache, folders[0]))
        self.assertTrue(any(n.endswith(".wav") for n in names), names)
        self.assertTrue(any(n.endswith(".tar") for n in names), names)


if __name__ == "__main__":
    FIXTURE_MAKER = sys.argv.pop(1)
    unittest.main()
