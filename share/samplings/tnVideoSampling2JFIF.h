#pragma once

#include <cstdint>

#include "JfifType.h"
#include "tnVS.h"

// JFIF (Motion JPEG) presets, named by compression ratio. The table lookups
// fail with tnException 0x80E06061 (JfifType.h).
namespace tnVideoSampling2 {

// Ratio, variant, 8 bits, interlaced, the type's stored width.
tnVS makeJFIF(const JfifType& type);

}  // namespace tnVideoSampling2

namespace tnVideoSampling {

// The JFIF sampling of a display raster and ratio: display sizes as given,
// stored sizes those of the type.
tnVS JFIF(std::int32_t displayWidth, std::int32_t displayHeight, std::int32_t compressionRatio);
// All four sizes from the type.
tnVS JFIFForType(const JfifType& type);

}  // namespace tnVideoSampling
