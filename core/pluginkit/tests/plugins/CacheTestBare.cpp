// A module named like a server plug-in that exports no factory.
extern "C" __attribute__((visibility("default"))) int cacheTestBareAnswer() { return 7; }
