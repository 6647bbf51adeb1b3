#pragma once

#include <cstdint>
#include <span>

#include "tnTimecode.h"

// The transfer's own time code written into an IMX frame sent on as it came
// (a straight transfer): an MPEG-2 frame that begins with a sequence header
// (00 00 01 B3) gets the time code in the time_code field of its group of
// pictures header (ISO/IEC 13818-2: drop_frame_flag, hours, minutes, a marker
// bit, seconds, pictures), the GOP's closed and broken-link flags kept. A
// frame of any other start, or whose first picture comes before any GOP
// header, is left alone.
class ImxGopTimecode {
public:
    static constexpr std::uint32_t kSequenceHeader = 0x000001B3;
    static constexpr std::uint8_t kGopStart = 0xB8;
    static constexpr std::uint8_t kPictureStart = 0x00;

    // True when the frame's GOP header was written. The drop-frame flag is
    // set at 29.97 and 59.94 frames per second.
    static bool write(std::span<std::uint8_t> frame, const tnTimecode& timecode);
    // Where the time code of the frame's GOP header starts (the byte after
    // its start code), or -1 when write would leave the frame alone.
    static std::int64_t timecodeOffset(std::span<const std::uint8_t> frame);
};
