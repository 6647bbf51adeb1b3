#pragma once

#include <cstdint>
#include <string>

#include "tnVS.h"

// Uncompressed 4:2:2 presets. The yuv type is the packing ("uyvy", "v210",
// "10_2_8"...) or "*" for any.
namespace tnVideoSampling2 {

// Bit depth 8, 10 or 16; an SD, HD or UHD raster.
tnVS makeYUV(std::int32_t bitDepth, const std::wstring& yuvType, const std::wstring& scan, std::int32_t storedWidth,
             std::int32_t storedHeight, std::int32_t displayWidth);
// The 8-bit form the graphics use, with stricter SD heights and the stored
// width judged by the height.
tnVS makeYUV8(const std::wstring& yuvType, const std::wstring& scan, std::int32_t storedWidth,
              std::int32_t storedHeight, std::int32_t displayWidth);

}  // namespace tnVideoSampling2
