#!/usr/bin/env python3
"""Tests of scripts/result_codes.py, run by ctest:

    python3 result_codes_test.py

Each case checks one source text against a small table; with
HALVEX_RESULT_CODES_REAL=1 the repository's own tree is checked too.
"""
import contextlib
import importlib.util
import io
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "result_codes.py")
sys.dont_write_bytecode = True
_spec = importlib.util.spec_from_file_location("result_codes", SCRIPT)
result_codes = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(result_codes)
REPO = os.path.dirname(os.path.dirname(HERE))

TABLE = """// Facility 0x000: general results.
TN_RESULT_CODE(0x80004005, TN_E_FAIL, L"Unexpected failure")
TN_RESULT_CODE(0x00000000, TN_S_OK, L"OK")
TN_RESULT_CODE(0x00000001, TN_S_TIMEOUT, L"Timed out")
TN_RESULT_CODE(0x80E06034, TN_E_READ, L"Failed to read.")
TN_RESULT_CODE(0x00E08012, TN_S_PRECHARGE, L"Pre-charge video frame (MPEG)")
"""
CODES, _ = result_codes.read_table(TABLE)
# Homes of a version and base ports of their own: the check reads them there.
VERSION_HOME = """#define TN_VERSION_MAJOR 1
#define TN_VERSION_MINOR 2
#define TN_VERSION_RELEASE 3
#define TN_VERSION_BUILD 45
inline constexpr char kText[] = "1.2.3.45";
"""
PORTS_HOME = """inline constexpr std::uint16_t kObserverBasePort = 50100;
inline constexpr std::uint16_t kControlHttpBasePort = 50112;
inline constexpr unsigned kPortsPerInstance = 16;
inline constexpr unsigned kFirstBasePort = kObserverBasePort;
"""
HOMES = result_codes.read_homes(VERSION_HOME, PORTS_HOME)

# (name, path, source, kinds of the violations found)
CASES = [
    ("names", "a/A.cpp", "if (r == TN_E_READ) return TN_S_PRECHARGE;\nEXPECT_EQ(f(), TN_E_FAIL);\n", []),
    ("a raw code", "a/A.cpp", "return tnCode(0x80E06034);\n", ["raw code"]),
    ("a raw code of no entry", "a/tests/T.cpp", "table.add(tnCode(0x8FF06001), L\"x\");\n", ["raw code"]),
    ("a table value anywhere", "a/A.cpp",
     "return 0x80E06034;\nif (r == 0x80e06034u) {}\nFailureCase{\"x\", 0x00E08012},\nconst long k = 0x80004005L;\n",
     ["literal code"] * 4),
    ("a success code in short form", "a/A.cpp", "status = 0xE08012;\n", ["literal code"]),
    ("an unknown failure code where a result goes", "a/A.cpp",
     "return 0x80E0FFAB;\nEXPECT_EQ(r, 0x8FD00000);\nif (0x81A06099 == r) {}\ntnResult r = 0x80C0FFFF;\n",
     ["unknown code"] * 4),
    ("hexadecimal data", "a/A.cpp",
     "const std::uint32_t kMask = 0x80000000;\nreturn value & 0x7FFFFFFF;\nEXPECT_EQ(crc, 0xDEADBEEF);\n"
     "key[0] = 0x060E2B34;\nif (x == 0xFFFFFFFF) {}\nif (flags == 0x00000001) {}\n", []),
    ("texts and comments", "a/A.cpp",
     "// 0x80E06034 once the read fails; tnCode(0x80E06034)\n/* return 0x80E06034; */\n"
     "log(\"refused (0x80E06034)\");\n", []),
    ("a marked exception", "a/tests/T.cpp",
     "EXPECT_EQ(TN_E_READ, tnCode(0x80E06034));  // result-code literal: the table's number\n"
     "// result-code literal: the wire shows the raw number\n{0x80E06034, L\"Failed to read.\"},\n", []),
    ("a marker without a reason", "a/tests/T.cpp", "return tnCode(0x80E06034);  // result-code literal:\n",
     ["raw code"]),
    ("a marker covers only its lines", "a/tests/T.cpp",
     "// result-code literal: pinned\nreturn TN_E_READ;\nreturn tnCode(0x80E06034);\n", ["raw code"]),
    ("a marked region", "a/tests/T.cpp",
     "// result-code literals begin: the published numbers\n{0x80E06034, L\"Failed to read.\"},\n"
     "{0x00E08012, L\"Pre-charge\"},\n// result-code literals end\nreturn tnCode(0x80E06034);\n", ["raw code"]),
    ("a region without a reason", "a/tests/T.cpp",
     "// result-code literals begin:\n{0x80E06034, L\"Failed to read.\"},\n// result-code literals end\n",
     ["literal code"]),
    ("the table itself", "share/base/tnResultCodeList.h", TABLE, []),
    ("the version", "a/A.cpp",
     'constexpr const char* kVersion = "1.2.3.45";\nid.versionString = L"1, 2, 3, 45";\nproduct = {1, 2, 3, 45, 1};\n',
     ["version"] * 3),
    ("the version's home", "share/base/tnVersion.h", VERSION_HOME, []),
    ("other versions", "a/A.cpp", 'v = "1.2.3.46";\nv = {1, 2, 4, 45};\nv = "11.2.3.450";\n', []),
    ("base ports", "a/A.cpp",
     "constexpr unsigned kPort = 50112;\nconnect(L\"127.0.0.1:50104\");\ninstancePort(50100, 1);\n"
     "EXPECT_EQ(port, 50115u);\n",
     ["base port"] * 4),
    ("other ports and numbers", "a/A.cpp",
     "EXPECT_EQ(port, 50116);\nEXPECT_EQ(port, 50099u);\nconst int n = 501000;\nlog(\"port 50132\");\n"
     "double d = 50100.5;\n// port 50100 of the instance\n", []),
    ("the ports' home", "tnUtils/BasePorts.h", PORTS_HOME, []),
]

TABLE_CASES = [
    ("a good table", TABLE, []),
    ("a value twice", TABLE + 'TN_RESULT_CODE(0x80E06034, TN_E_READ_AGAIN, L"Again")\n', ["given twice"]),
    ("a name twice", TABLE + 'TN_RESULT_CODE(0x80E06035, TN_E_READ, L"Failed to write.")\n', ["given twice"]),
    ("a success name on a failure", TABLE + 'TN_RESULT_CODE(0x80E06035, TN_S_WRITE, L"Failed to write.")\n',
     ["names a failure"]),
    ("a failure name on a success", TABLE + 'TN_RESULT_CODE(0x00E08017, TN_E_POSTCHARGE, L"Postcharge")\n',
     ["names a success"]),
    ("not an entry", TABLE + "constexpr tnResult TN_E_OTHER = tnCode(0x80E06035);\n", ["not an entry"]),
    ("a lower-case value", TABLE + 'TN_RESULT_CODE(0x80e06035, TN_E_WRITE, L"Failed to write.")\n', ["not an entry"]),
]


class ResultCodesScript(unittest.TestCase):
    def test_sources(self):
        for name, path, text, kinds in CASES:
            with self.subTest(name):
                found = result_codes.check_text(path, text, CODES, HOMES)
                self.assertEqual(sorted(kind for _, kind, _ in found), sorted(kinds), found)

    def test_table(self):
        for name, text, whats in TABLE_CASES:
            with self.subTest(name):
                _, found = result_codes.read_table(text)
                self.assertEqual(len(found), len(whats), found)
                for (_, what), expected in zip(found, whats):
                    self.assertIn(expected, what)

    def test_homes_that_cannot_be_read(self):
        self.assertIn("TN_VERSION_", result_codes.read_homes(VERSION_HOME.replace("BUILD", "PATCH"), PORTS_HOME))
        self.assertIn("kPortsPerInstance", result_codes.read_homes(VERSION_HOME, PORTS_HOME.splitlines()[0]))
        self.assertIn("kObserverBasePort",
                      result_codes.read_homes(VERSION_HOME, PORTS_HOME.replace("kObserverBasePort = 50100", "")))

    def test_each_violation_is_one_line_with_its_place_and_name(self):
        with tempfile.TemporaryDirectory() as root:
            for folder in ("share/base", "tnUtils", "a"):
                os.makedirs(os.path.join(root, folder))
            for path, text in ((result_codes.TABLE, TABLE), (result_codes.VERSION_HOME, VERSION_HOME),
                               (result_codes.PORTS_HOME, PORTS_HOME)):
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            with open(os.path.join(root, "a", "A.cpp"), "w") as f:
                f.write("int f() {\n    return tnCode(0x80E06034);\n}\nbool g(tnResult r) { return r == 0x00E08012; }\n")
            output = io.StringIO()
            with contextlib.redirect_stdout(output), contextlib.redirect_stderr(output):
                code = result_codes.main(["--root", root])
            self.assertEqual(code, 1)
            self.assertEqual(output.getvalue().splitlines(), [
                "a/A.cpp:2: raw code: tnCode(0x...) outside the table: use the code's name",
                "a/A.cpp:4: literal code: 0x00E08012 is TN_S_PRECHARGE",
                "result_codes: 2 violations in 4 sources"])

    @unittest.skipUnless(os.environ.get("HALVEX_RESULT_CODES_REAL") == "1",
                         "the tree itself: HALVEX_RESULT_CODES_REAL=1")
    def test_the_tree(self):
        output = io.StringIO()
        with contextlib.redirect_stdout(output), contextlib.redirect_stderr(output):
            code = result_codes.main(["--root", REPO])
        self.assertEqual(code, 0, output.getvalue())


if __name__ == "__main__":
    unittest.main()
