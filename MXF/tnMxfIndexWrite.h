#pragma once

#include <cstdint>

#include "UtilValue.h"

// One index entry of a long-GOP picture, held until the rest of its GOP is
// stored and its temporal offset is known. A slice offset of 0 means the
// slice does not exist.
struct tnMxfIndexCacheEntry {
    std::uint64_t streamOffset = 0;
    // Stored order within the GOP (0 for its first picture).
    std::uint16_t gopPosition = 0;
    // Display order within the GOP.
    std::int16_t temporalReference = 0;
    std::int16_t keyFrameOffset = 0;
    std::uint8_t flags = 0;
    std::uint32_t thirdSliceOffset = 0;
    std::uint8_t withSystemItem = 0;
    std::uint32_t firstSliceOffset = 0;
    std::uint32_t secondSliceOffset = 0;
    tnUtils::UtilValue<std::int8_t> temporalOffset;
    // Set once the entry's own display position has been matched to a stored one.
    bool matched = false;
    std::uint32_t reserved = 0;
};

// The elements of one edit unit, for its delta entries. Sizes are whole KLV
// sizes; 0 means the element's size varies.
struct tnMxfDeltaLayout {
    std::uint32_t systemItemSize = 0;
    std::uint32_t mainElementSize = 0;
    std::uint32_t trailingElementSize = 0;
    std::uint8_t trailingElementCount = 0;
    std::uint8_t leadingElementCount = 0;
    std::uint32_t leadingElementSize = 0;
};
