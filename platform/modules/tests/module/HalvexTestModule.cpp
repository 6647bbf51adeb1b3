// A module for the loader's tests: one export with C linkage.
extern "C" __attribute__((visibility("default"))) int halvexTestModuleAnswer() { return 42; }
