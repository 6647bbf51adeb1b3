#pragma once

#include <string>

#include "tnFrameRateHelper.h"

// Texts of rates for log lines, which must never throw: an undefined rate (a
// caller that asked for none) reads "undefined rate", a number that is none of
// the known rates (read from a file or a message) "rate <n>".
inline std::wstring unknownRateTextForLog(EFrameRate rate) {
    return rate == TN_FR_UNDEF ? std::wstring(L"undefined rate") : L"rate " + std::to_wstring(static_cast<int>(rate));
}

// "25 Hz", "29.97 Hz".
inline std::wstring hzTextForLog(EFrameRate rate) {
    return tnFrameRateHelper::framesPerSecond(rate) == 0 ? unknownRateTextForLog(rate)
                                                         : tnFrameRateHelper::toHzText(rate);
}

// The plain text of a rate ("25", "29.97").
inline std::wstring rateTextForLog(EFrameRate rate) {
    return tnFrameRateHelper::framesPerSecond(rate) == 0 ? unknownRateTextForLog(rate)
                                                         : tnFrameRateHelper::toText(rate);
}
