#pragma once

#include <cstdint>
#include <string>

#include "tnVS.h"

// FFV1 lossless presets (family "ffmpeg").
namespace tnVideoSampling2 {

tnVS makeFFV1();
// The raster stored and displayed as given, at 50 Mb/s.
tnVS makeFFV1Sized(std::int32_t width, std::int32_t height, const std::wstring& scan);

}  // namespace tnVideoSampling2
