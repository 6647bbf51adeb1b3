// A stand-in server plug-in for the plug-in cache's tests: its factory hands
// out one static object per interface type (the test never frees them) and
// has nothing for type 3, as a plug-in without an EDL reader.
namespace {
int g_objects[7] = {100, 101, 102, 103, 104, 105, 106};
}

extern "C" __attribute__((visibility("default"))) void* epiFactory(int type) {
    if (type < 0 || type > 6 || type == 3) return nullptr;
    return &g_objects[type];
}
