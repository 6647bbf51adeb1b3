#pragma once

#include <string>

#include "tnFrameRateHelper.h"

// The Hz text of a rate for log lines, which must never throw: an undefined
// rate (a caller that asked for none) reads "undefined rate", a number that is
// none of the known rates (read from a file or a message) "rate <n>".
inline std::wstring hzTextForLog(EFrameRate rate) {
    if (rate == TN_FR_UNDEF) return L"undefined rate";
    if (tnFrameRateHelper::framesPerSecond(rate) == 0) return L"rate " + std::to_wstring(static_cast<int>(rate));
    return tnFrameRateHelper::toHzText(rate);
}
