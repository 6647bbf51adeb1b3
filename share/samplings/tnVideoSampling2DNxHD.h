#pragma once

#include <cstdint>

#include "tnVS.h"

// DNxHD and DNxHR presets by resolution id. The DNxHR ids 1270 to 1274 take
// any raster and any bit rate.
namespace tnVideoSampling2 {

tnVS makeDNxHD(std::int32_t resolutionId);
// The bit rate must be one of the DNxHD rates, unless the id is DNxHR.
tnVS makeDNxHDWithBitRate(std::int32_t bitRate, std::int32_t resolutionId);
// The id's preset with the given raster, stored and displayed.
tnVS makeDNxHDSized(std::int32_t resolutionId, std::int32_t width, std::int32_t height);

}  // namespace tnVideoSampling2
