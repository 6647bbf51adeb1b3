#pragma once

#include <string>

#include "tnFrameRateHelper.h"

// The Hz text of a rate for log lines, which must never throw: an undefined
// rate (a caller that asked for none) reads "undefined rate".
inline std::wstring hzTextForLog(EFrameRate rate) {
    return tnFrameRateHelper::framesPerSecond(rate) == 0 ? std::wstring(L"undefined rate")
                                                          : tnFrameRateHelper::toHzText(rate);
}

// The plain text of a rate ("25", "29.97") for log lines, on the same terms.
inline std::wstring rateTextForLog(EFrameRate rate) {
    return tnFrameRateHelper::framesPerSecond(rate) == 0 ? std::wstring(L"undefined rate")
                                                          : tnFrameRateHelper::toText(rate);
}
