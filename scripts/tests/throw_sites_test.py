#!/usr/bin/env python3
"""Tests of scripts/throw_sites.py, run by ctest:

    python3 throw_sites_test.py

Each case checks one source text; with HALVEX_THROW_SITES_REAL=1 the
repository's own tree is checked too.
"""
import contextlib
import importlib.util
import io
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "throw_sites.py")
sys.dont_write_bytecode = True
_spec = importlib.util.spec_from_file_location("throw_sites", SCRIPT)
throw_sites = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(throw_sites)
REPO = os.path.dirname(os.path.dirname(HERE))

# (name, path, source, kinds of the violations found)
CASES = [
    ("the macros", "a/A.cpp",
     'TN_THROW(tnException, L"x", 1);\nTN_THROW_AT(tnParseException, path, 4, L"x", 1);\n', []),
    ("a helper's site", "a/A.cpp", "TN_THROW_FROM(site, tnException, message, code);\n", []),
    ("a raw throw", "a/A.cpp", 'throw tnException(__FILE__, __LINE__, L"x", 1);\n', ["raw site"]),
    ("a raw site over two lines", "a/A.cpp", 'throw tnParseException(path, 0,\n    __FILE__,\n    __LINE__, L"x", 1);\n',
     ["raw site"]),
    ("a line handed to a helper", "a/A.cpp", 'fail(kSource, __LINE__, L"x");\nprogressFail(__LINE__, L"x");\n',
     ["raw site", "raw site"]),
    ("a line kept for a test's own check", "a/tests/T.cpp", "const int line = __LINE__ + 2;\n", []),
    ("the macro headers", "share/base/tnException.h",
     "#define TN_THROW(Kind, m, c) throw Kind(__FILE__, __LINE__, m, c)\n", []),
    ("a written-out name", "a/A.cpp", 'throw tnException(L"JFIF", 132, L"x", 1);\n', ["hand-written site"]),
    ("a narrow one", "a/A.cpp", 'throw tnException("tnGFSReaderPlugin", 139, L"x", 1);\n', ["hand-written site"]),
    ("a constant name", "a/A.cpp", "throw tnXOBJException(kSource, 58, L\"x\", 1);\n", ["hand-written site"]),
    ("a kind made by its class", "a/A.h", ': tnException(L"TransferProgressCalculator", line, text, 1) {}\n',
     ["hand-written site"]),
    ("no position at all", "a/A.h", ': tnException(L"", 0, message, kCode) {}\n', []),
    ("the unset value's fixed site", "share/base/tnException.h",
     'tnUnsetValueException() : tnException(L"tnUtils/UtilValue", 58, L"Value not set", TN_E_FAIL) {}\n', []),
    ("the same site elsewhere", "a/A.cpp", 'throw tnException(L"tnUtils/UtilValue", 58, L"x", 1);\n',
     ["hand-written site"]),
    ("a comment", "a/A.cpp", '// throw tnException(__FILE__, __LINE__, L"x", 1);\n/* catch (long) */\n', []),
    ("integer catches", "a/A.cpp",
     "} catch (long code) {\n} catch (const std::int32_t& code) {\n} catch (unsigned long) {\n"
     "} catch (HRESULT hr) {\n} catch (tnResult r) {\n",
     ["integer catch"] * 5),
    ("other catches", "a/A.cpp", "} catch (const tnException& e) {\n} catch (...) {\n} catch (const Int& i) {\n", []),
]


class ThrowSitesScript(unittest.TestCase):
    def test_cases(self):
        for name, path, text, kinds in CASES:
            with self.subTest(name):
                found = throw_sites.check_text(path, text)
                self.assertEqual(sorted(kind for _, kind, _ in found), sorted(kinds), found)

    def test_each_violation_is_one_line_with_its_place(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "a"))
            with open(os.path.join(root, "a", "A.cpp"), "w") as f:
                f.write('int f() {\n    throw tnException(L"A", 3, L"x", 1);\n}\n')
            output = io.StringIO()
            with contextlib.redirect_stdout(output), contextlib.redirect_stderr(output):
                code = throw_sites.main(["--root", root])
            self.assertEqual(code, 1)
            self.assertEqual(output.getvalue().splitlines(), [
                'a/A.cpp:2: hand-written site: an exception made at "A"',
                "throw_sites: 1 violations in 1 sources"])

    @unittest.skipUnless(os.environ.get("HALVEX_THROW_SITES_REAL") == "1", "the tree itself: HALVEX_THROW_SITES_REAL=1")
    def test_the_tree(self):
        output = io.StringIO()
        with contextlib.redirect_stdout(output), contextlib.redirect_stderr(output):
            code = throw_sites.main(["--root", REPO])
        self.assertEqual(code, 0, output.getvalue())


if __name__ == "__main__":
    unittest.main()
