// Stand-in server plug-ins for the transform choice: built twice, as
// tnpTransformCopy.so (its factory makes a copy reader object for type 2) and
// tnpTransformPlain.so (it makes none). Every object is a tnEPIBase the host
// deletes.
#include <cstdint>

#include "tnEPIBase.h"

namespace {

class TransformTestCopyReader : public tnEPIBase {};

}  // namespace

extern "C" __attribute__((visibility("default"))) tnEPIBase* epiFactory(std::int32_t type) {
#ifdef TRANSFORM_TEST_COPY_READER
    if (type == tnEPIBase::kCopyReader) return new TransformTestCopyReader;
#else
    (void)type;
#endif
    return nullptr;
}
