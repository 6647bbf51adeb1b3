#include "tnVideoSampling2J2K.h"

#include "tnAttributeKeys.h"
#include "tnVideoSampling2Checks.h"

namespace tnVideoSampling2 {

namespace keys = tnAttributeKeys;

namespace {

std::int32_t storedOrDisplay(std::int32_t stored, std::int32_t display) {
    return stored == 0 || stored == W ? display : stored;
}

}  // namespace

tnVS makeJ2K(const std::wstring& scan, std::int32_t displayWidth, std::int32_t displayHeight, std::int32_t storedWidth,
             std::int32_t storedHeight, std::int32_t profile, std::int32_t bitRate) {
    tnVS vs(L"j2k", L"j2k");
    vs.set(keys::kScan, scan);
    vs.set(keys::kDisplayWidth, displayWidth);
    vs.set(keys::kDisplayHeight, displayHeight);
    vs.set(keys::kStoredWidth, storedOrDisplay(storedWidth, displayWidth));
    vs.set(keys::kStoredHeight, storedOrDisplay(storedHeight, displayHeight));
    vs.set(keys::kJ2kProfile, profile);
    if (profile != kJ2kLossless) vs.set(keys::kBitRate, bitRate);
    vs.set(keys::kBitDepth, W);
    return vs;
}

}  // namespace tnVideoSampling2
