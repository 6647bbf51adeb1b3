#pragma once

#include <cstdint>
#include <string>

#include "tnVS.h"

// JPEG 2000 profiles of "j2k profile".
enum tnJ2kProfile : std::int32_t {
    kJ2kUnspecified = 0,
    kJ2kDefault = 1,
    kJ2kLossless = 2,
    kJ2kDci2K = 3,
    kJ2kDci4K = 4,
    kJ2kDCinema = 5,
};

namespace tnVideoSampling2 {

// A stored size of 0 or the wildcard takes the display size; a lossless
// sampling has no bit rate; the bit depth is left open.
tnVS makeJ2K(const std::wstring& scan, std::int32_t displayWidth, std::int32_t displayHeight, std::int32_t storedWidth,
             std::int32_t storedHeight, std::int32_t profile, std::int32_t bitRate);

}  // namespace tnVideoSampling2
