#pragma once

#include <cstdint>

// The picture geometry an MXF CDCI descriptor declares: line map, stored,
// sampled and displayed sizes and offsets.
struct tnCdciDimensions {
    std::int64_t resolutionId = 0;
    std::int32_t videoLineMap1 = 0;
    std::int32_t videoLineMap2 = 0;
    std::int32_t storedWidth = 0;
    std::int32_t storedHeight = 0;
    std::int32_t sampledWidth = 0;
    std::int32_t sampledHeight = 0;
    std::int32_t sampledXOffset = 0;
    std::int32_t sampledYOffset = 0;
    std::int32_t displayWidth = 0;
    std::int32_t displayHeight = 0;
    std::int32_t displayXOffset = 0;
    std::int32_t displayYOffset = 0;
    std::int32_t displayF2Offset = 0;

    bool operator==(const tnCdciDimensions&) const = default;
};
