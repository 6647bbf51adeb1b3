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
// The same without the raster checks when anySize is set: the picture of a
// scaler, of whatever size it was asked for, its stored height as given (a
// coded 1088 stays 1088).
tnVS makeYUV(std::int32_t bitDepth, const std::wstring& yuvType, const std::wstring& scan, std::int32_t storedWidth,
             std::int32_t storedHeight, std::int32_t displayWidth, bool anySize);
// Only the fixed rasters: 720 x 480 or 576; 1280, 1440 or 1920 x 720 or
// 1080; 3840 or 4096 x 2160. The row of the packing must be 128 to 24000
// bytes.
tnVS makeYUVStrict(std::int32_t bitDepth, const std::wstring& yuvType, const std::wstring& scan,
                   std::int32_t storedWidth, std::int32_t storedHeight, std::int32_t displayWidth);
// The 8-bit form the graphics use, with stricter SD heights and the stored
// width judged by the height.
tnVS makeYUV8(const std::wstring& yuvType, const std::wstring& scan, std::int32_t storedWidth,
              std::int32_t storedHeight, std::int32_t displayWidth);

}  // namespace tnVideoSampling2
