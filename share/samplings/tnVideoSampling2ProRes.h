#pragma once

#include <cstdint>
#include <string>

#include "tnVS.h"

// ProRes presets. The quality is "proxy", "lt", "normal", "hq" or "4444" in
// any case; the text is stored as given. A stored width of 720 makes the SD
// brand, where 4444 does not exist.
namespace tnVideoSampling2 {

tnVS makeProRes(const std::wstring& quality, const std::wstring& scan, std::int32_t storedWidth,
                std::int32_t displayHeight, std::int32_t displayWidth);
tnVS makeProResWithBitRate(const std::wstring& quality, const std::wstring& scan, std::int32_t storedHeight,
                           std::int32_t storedWidth, std::int32_t displayHeight, std::int32_t displayWidth,
                           std::int32_t bitRate);

}  // namespace tnVideoSampling2
