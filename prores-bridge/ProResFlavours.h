#pragma once

#include <cstdint>

// The ProRes 422 flavours the bridge encodes, and the frame sizes it promises
// for them.
struct ProResFlavour {
    std::uint32_t fourcc;
    const char* encoderProfile;  // the encoder's name for the flavour
    // Share of the heaviest flavour's worst-case bytes per macroblock.
    std::uint32_t sizeNumerator;
    std::uint32_t sizeDenominator;
};

// Null for a FourCC that is not one of the four 422 flavours.
const ProResFlavour* findProResFlavour(std::uint32_t fourcc);

struct ProResFrameSizes {
    std::int32_t maximum = 0;  // bounds every frame of the flavour and size; a multiple of 4096
    std::int32_t target = 0;   // maximum * 8 / 9
};

// Zeros for an unknown flavour, a size that is not positive, or one too large
// for the 32-bit results.
ProResFrameSizes proResFrameSizes(std::uint32_t fourcc, std::int32_t width, std::int32_t height);
