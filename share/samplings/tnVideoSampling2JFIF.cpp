/*
 * Builds Motion JPEG sampling descriptions from a JfifType, which supplies the ratio, variant and
 * stored width. makeJFIF leaves the heights and the display width unset, and the two functions
 * after it fill them in. They differ in where the display size comes from: the caller or the type.
 */
#include "tnVideoSampling2JFIF.h"

#include "tnAttributeKeys.h"

namespace keys = tnAttributeKeys;

namespace tnVideoSampling2 {

tnVS makeJFIF(const JfifType& type) {
    tnVS vs(L"jfif", L"jfif");
    vs.set(keys::kJfifCompressionRatio, type.compressionRatio());
    vs.set(keys::kJfifType, jfifTypeName(type.variant()));
    vs.set(keys::kBitDepth, 8);
    vs.set(keys::kStoredWidth, type.storedWidth());
    vs.set(keys::kScan, keys::kScanInterlace);
    return vs;
}

}  // namespace tnVideoSampling2

namespace tnVideoSampling {

tnVS JFIF(std::int32_t displayWidth, std::int32_t displayHeight, std::int32_t compressionRatio) {
    // The type is looked up from the display size, but the caller's own numbers are recorded as
    // the display size below; just the stored sizes come from the type.
    const JfifType type = JfifType::fromDisplay(displayWidth, displayHeight, compressionRatio);
    tnVS vs = tnVideoSampling2::makeJFIF(type);
    vs.set(keys::kDisplayWidth, displayWidth);
    vs.set(keys::kDisplayHeight, displayHeight);
    vs.set(keys::kStoredWidth, type.storedWidth());
    vs.set(keys::kStoredHeight, type.storedHeight());
    return vs;
}

tnVS JFIFForType(const JfifType& type) {
    tnVS vs = tnVideoSampling2::makeJFIF(type);
    vs.set(keys::kDisplayWidth, type.displayWidth());
    vs.set(keys::kDisplayHeight, type.displayHeight());
    vs.set(keys::kStoredWidth, type.storedWidth());
    vs.set(keys::kStoredHeight, type.storedHeight());
    return vs;
}

}  // namespace tnVideoSampling
