// A stand-in server plug-in for the plug-in library cache's tests. Its
// factory makes a new object for every call, numbered 100 + type, and has
// nothing for types 1 and 3, as a plug-in without a reader or an EDL reader.
// The objects are of no interface but the root, so every typed request of
// the cache gives null.
#include "tnEPIBase.h"

namespace {

class Numbered : public tnEPIBase {
public:
    explicit Numbered(int number) : m_number(number) {}
    int m_number;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) tnEPIBase* epiFactory(int type) {
    if (type < 0 || type > 6 || type == 1 || type == 3) return nullptr;
    return new Numbered(100 + type);
}

// The number of an object this module made: the test cannot see its class.
extern "C" __attribute__((visibility("default"))) int cacheTestNumber(const tnEPIBase* object) {
    return static_cast<const Numbered*>(object)->m_number;
}
