#pragma once

#include <array>
#include <cstdint>

#include "tnFrameRateHelper.h"

// An AAF identifier as the AAF files store it: Data1, Data2, Data3, Data4.
struct tnAafAuid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    bool operator==(const tnAafAuid& other) const = default;
};

// The codec type number (tnVideoSamplingHelper::codecTypeName) of a picture
// descriptor of an AAF file: by its resolution identifier, else by its
// compression label, else by its frame size in bytes; 0 when none tells.
int aafCodecType(std::int32_t resolutionId, std::int32_t frameBytes, const tnAafAuid& compression, EFrameRate rate);
