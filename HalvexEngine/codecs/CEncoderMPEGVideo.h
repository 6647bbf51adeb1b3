#pragma once

#include <cstdint>

// The engine's MPEG-2 video encoder wrapper. Only what the transfer set-up
// asks of it before a codec exists is here: the GOP its encoder is given.
class CEncoderMPEGVideo {
public:
    // Frames in a GOP for a frame-rate index (the frame-rate value minus 1):
    // 12 for the 25- and 24-based rates, 15 for the 30-based ones and 23.976;
    // 12 for an index the encoder does not know.
    static std::int32_t gopLength(std::int32_t frameRateIndex);
};
