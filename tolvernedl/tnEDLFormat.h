#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tnFrameRateHelper.h"

// The value forms of the EDL XML ("TolvernEDL") that its writer and readers
// share.
namespace tnEDLFormat {

// "25", "NDF" (30), "DF" (29.97), "24NDF", "24DF" (23.976), "50", "60NDF",
// "60DF"; "UNKNOWN" for any other rate, the rate's numerator choosing.
std::wstring frameRateText(EFrameRate rate);

// A UMID as 64 lower-case hexadecimal digits: bytes 0 to 15, then 19, 18, 17,
// 16, 21, 20, 23, 22, then 24 to 31.
std::wstring umidText(const std::array<std::uint8_t, 32>& umid);
// The 64 digits in order, either case; false for any other text.
bool umidFromText(const std::wstring& text, std::array<std::uint8_t, 32>& umid);

// A GUID held in its memory form as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// upper-case, its first three fields read little-endian.
std::wstring guidText(const std::array<std::uint8_t, 16>& guid);
// The same text, braces optional, either case; false for any other text.
bool guidFromText(const std::wstring& text, std::array<std::uint8_t, 16>& guid);

}  // namespace tnEDLFormat

// The rate of one of tnEDLFormat::frameRateText's texts, compared exactly
// ("df" is none); TN_FR_UNDEF for any other text.
EFrameRate edlFrameRateFromText(const std::wstring& text);
