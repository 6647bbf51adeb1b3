/*
 * Answers questions about the known frame rates from one table of exact fractions, texts and
 * nominal whole rates. Lookups by rate go through find, which yields null for a rate without a
 * row; the numeric functions turn that into 0, while the text functions use findOrThrow and raise
 * an exception. defaultGopLength keeps its own array, and toEFrameRate searches the table by value
 * instead.
 */
#include "tnFrameRateHelper.h"

#include <cmath>

#include "tnException.h"

namespace {

struct RateRow {
    EFrameRate rate;
    std::uint32_t numerator;
    std::uint32_t denominator;
    const wchar_t* text;
    // The base for counting timecode: the nominal rate, 30 for 30000/1001, not the truncated
    // quotient 29.
    std::uint32_t framesPerSecond;
};

// In the order toEFrameRate tests them.
constexpr RateRow kRates[] = {
    {TN_FR_25, 25, 1, L"25", 25},
    {TN_FR_30, 30, 1, L"30", 30},
    {TN_FR_29_97, 30000, 1001, L"29.97", 30},
    {TN_FR_24, 24, 1, L"24", 24},
    {TN_FR_23_976, 24000, 1001, L"23.976", 24},
    {TN_FR_50, 50, 1, L"50", 50},
    {TN_FR_60, 60, 1, L"60", 60},
    {TN_FR_59_94, 60000, 1001, L"59.94", 60},
};

const RateRow* find(EFrameRate rate) {
    for (const auto& row : kRates) {
        if (row.rate == rate) return &row;
    }
    return nullptr;
}

const RateRow& findOrThrow(EFrameRate rate) {
    if (const RateRow* row = find(rate)) return *row;
    TN_THROW(tnException, L"Unexpected EFrameRate " + std::to_wstring(static_cast<std::int32_t>(rate)),
             TN_E_INVALID_PARAMETERS);
}

}  // namespace

namespace tnFrameRateHelper {

void toRational(EFrameRate rate, std::uint32_t& numerator, std::uint32_t& denominator) {
    const RateRow* row = find(rate);
    numerator = row ? row->numerator : 0;
    denominator = row ? row->denominator : 0;
}

std::wstring toText(EFrameRate rate) { return findOrThrow(rate).text; }

std::wstring toHzText(EFrameRate rate) {
    const RateRow& row = findOrThrow(rate);
    std::wstring text = std::to_wstring(row.numerator / row.denominator);
    // At 30000/1001 the quotient in thousandths is 29970, so the fraction is 970 and the loop
    // below trims it to 97, giving "29.97 Hz".
    std::uint32_t fraction =
        static_cast<std::uint32_t>((static_cast<std::uint64_t>(row.numerator) * 1000 / row.denominator) % 1000);
    while (fraction != 0 && fraction % 10 == 0) fraction /= 10;
    if (fraction != 0) text += L"." + std::to_wstring(fraction);
    return text + L" Hz";
}

std::uint32_t framesPerSecond(EFrameRate rate) {
    const RateRow* row = find(rate);
    return row ? row->framesPerSecond : 0;
}

bool isDropFrameRate(EFrameRate rate) { return rate == TN_FR_29_97 || rate == TN_FR_59_94; }

std::uint32_t framesPerMinute(EFrameRate rate) {
    const RateRow* row = find(rate);
    // Multiplying before dividing matters: 30000 * 60 / 1001 is 1798, while the truncated 29 * 60
    // would be 1740.
    return row ? row->numerator * 60 / row->denominator : 0;
}

bool isFractional(EFrameRate rate) {
    const RateRow* row = find(rate);
    return row != nullptr && row->denominator == 1001;
}

std::int32_t defaultGopLength(std::int32_t rateIndex) {
    // 0 to 7 are the rates 25, 30, 29.97, 24, 23.976, 50, 60, 59.94 minus one.
    constexpr std::int32_t kLengths[] = {12, 15, 15, 12, 15, 12, 15, 15};
    // An undefined rate arrives as -1 from defaultGopLengthOf, so the lower bound is tested too.
    return rateIndex >= 0 && rateIndex < 8 ? kLengths[rateIndex] : 12;
}

}  // namespace tnFrameRateHelper

bool toEFrameRate(float framesPerSecond, EFrameRate& rate) {
    for (const auto& row : kRates) {
        const double exact = static_cast<double>(row.numerator) / row.denominator;
        // The closest neighbours, 23.976 and 24, lie about 0.024 apart, more than twice the
        // tolerance, so at most one row can match; 23.98 gives TN_FR_23_976.
        if (std::fabs(static_cast<double>(framesPerSecond) - exact) < 0.01) {
            rate = row.rate;
            return true;
        }
    }
    rate = TN_FR_UNDEF;
    return false;
}
