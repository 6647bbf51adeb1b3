#pragma once

#include <string>

#include "tnFrameRateHelper.h"

// The Hz text of a rate for log lines, which must never throw: an undefined
// rate (a caller that asked for none) reads "undefined rate".
inline std::wstring hzTextForLog(EFrameRate rate) {
    return rate == TN_FR_UNDEF ? std::wstring(L"undefined rate") : tnFrameRateHelper::toHzText(rate);
}
