/*
 * Describes FFV1 video as 10-bit; the sized maker extends the plain one, using one width and one
 * height for both the stored and the displayed picture.
 */
#include "tnVideoSampling2FFV1.h"

#include "tnAttributeKeys.h"

namespace tnVideoSampling2 {

namespace keys = tnAttributeKeys;

tnVS makeFFV1() {
    tnVS vs(L"ffmpeg", L"ffv1");
    vs.set(keys::kBitDepth, 10);
    return vs;
}

tnVS makeFFV1Sized(std::int32_t width, std::int32_t height, const std::wstring& scan) {
    tnVS vs = makeFFV1();
    vs.set(keys::kDisplayWidth, width);
    vs.set(keys::kStoredWidth, width);
    vs.set(keys::kDisplayHeight, height);
    vs.set(keys::kStoredHeight, height);
    vs.set(keys::kBitRate, 50000000);
    vs.set(keys::kScan, scan);
    return vs;
}

}  // namespace tnVideoSampling2
