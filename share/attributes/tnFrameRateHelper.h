#pragma once

#include <cstdint>
#include <string>

// The eight video frame rates the system knows. Stored as a 32-bit integer in
// jobs, EDLs and messages, so the values never change.
enum EFrameRate : std::int32_t {
    TN_FR_UNDEF = 0,
    TN_FR_25 = 1,
    TN_FR_30 = 2,
    TN_FR_29_97 = 3,
    TN_FR_24 = 4,
    TN_FR_23_976 = 5,
    TN_FR_50 = 6,
    TN_FR_60 = 7,
    TN_FR_59_94 = 8,
};

namespace tnFrameRateHelper {

// Numerator and denominator; both 0 for an undefined rate.
void toRational(EFrameRate rate, std::uint32_t& numerator, std::uint32_t& denominator);
// "25", "29.97"...; throws tnException 0x80E06007 for an undefined rate.
std::wstring toText(EFrameRate rate);
// "25 Hz", "29.97 Hz"...; throws like toText.
std::wstring toHzText(EFrameRate rate);
// Whole frames per second (30 for 29.97); 0 for an undefined rate.
std::uint32_t framesPerSecond(EFrameRate rate);
// True for the rates whose timecode counts drop-frame (29.97 and 59.94).
bool isDropFrameRate(EFrameRate rate);
// Whole frames in one minute, rounded down (1798 at 29.97); 0 for an undefined rate.
std::uint32_t framesPerMinute(EFrameRate rate);
// True for the rates whose denominator is 1001 (29.97, 23.976 and 59.94).
bool isFractional(EFrameRate rate);
// The default Long-GOP length, taking the rate minus one (0 to 7): 12 at 25,
// 24 and 50 frames/s, 15 at the others. Any other argument (an undefined
// rate) gives 12.
std::int32_t defaultGopLength(std::int32_t rateIndex);
// The same, taking the rate itself.
inline std::int32_t defaultGopLengthOf(EFrameRate rate) {
    return defaultGopLength(static_cast<std::int32_t>(rate) - 1);
}

}  // namespace tnFrameRateHelper

// The first known rate within 0.01 of a measured rate; false (and rate 0) when none is.
bool toEFrameRate(float framesPerSecond, EFrameRate& rate);
