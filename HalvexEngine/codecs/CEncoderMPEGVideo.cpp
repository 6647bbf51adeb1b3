#include "CEncoderMPEGVideo.h"

#include <array>

std::int32_t CEncoderMPEGVideo::gopLength(std::int32_t frameRateIndex) {
    // 25, 30, 29.97, 24, 23.976, 50, 60, 59.94.
    static constexpr std::array<std::int32_t, 8> kGopByRate{12, 15, 15, 12, 15, 12, 15, 15};
    if (frameRateIndex < 0 || frameRateIndex >= static_cast<std::int32_t>(kGopByRate.size())) return 12;
    return kGopByRate[static_cast<std::size_t>(frameRateIndex)];
}
