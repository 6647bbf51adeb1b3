// The executable that makes the tests' shared precompiled header; its main is
// the test main, with no tests.
