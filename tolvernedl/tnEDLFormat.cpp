/*
 * Turns frame rates, UMIDs and GUIDs into the texts of the EDL XML and back. The writers pick
 * bytes through the order tables; the readers check the length first, fill a local array and
 * assign it at the end, so a refused text leaves the caller's value as it was. guidFromText undoes
 * guidText, since both use kGuidOrder, but umidFromText stores the digits in text order, so bytes
 * 16 to 23 of umidText's output come back rearranged.
 */
#include "tnEDLFormat.h"

#include <cwchar>

namespace tnEDLFormat {

namespace {

struct RateText {
    EFrameRate rate;
    const wchar_t* text;
};

// Used for reading only; frameRateText has its own switch, so a new rate has to be added in both
// places.
constexpr RateText kRateTexts[] = {
    {TN_FR_25, L"25"},       {TN_FR_30, L"NDF"}, {TN_FR_29_97, L"DF"}, {TN_FR_24, L"24NDF"},
    {TN_FR_23_976, L"24DF"}, {TN_FR_50, L"50"},  {TN_FR_60, L"60NDF"}, {TN_FR_59_94, L"60DF"},
};

// The byte of the UMID written at each place of its text.
constexpr std::uint8_t kUmidOrder[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                         19, 18, 17, 16, 21, 20, 23, 22, 24, 25, 26, 27, 28, 29, 30, 31};
// The byte of the GUID's memory form at each place of its text.
constexpr std::uint8_t kGuidOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

int hexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// Reads two characters without a bounds check, so callers verify the text's length beforehand.
bool hexByte(const std::wstring& text, std::size_t at, std::uint8_t& out) {
    const int high = hexDigit(text[at]);
    const int low = hexDigit(text[at + 1]);
    if (high < 0 || low < 0) return false;
    out = static_cast<std::uint8_t>(high << 4 | low);
    return true;
}

}  // namespace

std::wstring frameRateText(EFrameRate rate) {
    // Zeros that stay unset end in the default branch as "UNKNOWN".
    std::uint32_t numerator = 0, denominator = 0;
    tnFrameRateHelper::toRational(rate, numerator, denominator);
    // Brings a rate such as 30000/1001 to 30; its denominator then selects "DF" over "NDF".
    if (numerator > 1000) numerator /= 1000;
    const bool drop = rate == TN_FR_29_97 || rate == TN_FR_59_94 || denominator == 1001;
    switch (numerator) {
        case 24:
            return drop ? L"24DF" : L"24NDF";
        case 25:
            return L"25";
        case 30:
            return drop ? L"DF" : L"NDF";
        case 50:
            return L"50";
        case 60:
            return drop ? L"60DF" : L"60NDF";
        default:
            return L"UNKNOWN";
    }
}

std::wstring umidText(const std::array<std::uint8_t, 32>& umid) {
    std::wstring text;
    for (std::uint8_t index : kUmidOrder) {
        wchar_t pair[3];
        std::swprintf(pair, 3, L"%02x", umid[index]);
        text += pair;
    }
    return text;
}

bool umidFromText(const std::wstring& text, std::array<std::uint8_t, 32>& umid) {
    if (text.size() != 64) return false;
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < 32; ++i) {
        if (!hexByte(text, 2 * i, out[i])) return false;
    }
    umid = out;
    return true;
}

std::wstring guidText(const std::array<std::uint8_t, 16>& guid) {
    std::wstring text = L"{";
    for (std::size_t i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += L'-';
        wchar_t pair[3];
        // Memory bytes 78 56 34 12 at the start print as 12345678.
        std::swprintf(pair, 3, L"%02X", guid[kGuidOrder[i]]);
        text += pair;
    }
    return text + L"}";
}

bool guidFromText(const std::wstring& text, std::array<std::uint8_t, 16>& guid) {
    std::wstring digits = text;
    // Braces are removed only as a pair; a single one leaves 37 characters, which the next check
    // refuses.
    if (digits.size() == 38 && digits.front() == L'{' && digits.back() == L'}') digits = digits.substr(1, 36);
    if (digits.size() != 36) return false;
    std::array<std::uint8_t, 16> out{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            // Steps over each dash: 32 digits and 4 dashes use up exactly the 36 characters.
            if (digits[at++] != L'-') return false;
        }
        if (!hexByte(digits, at, out[kGuidOrder[i]])) return false;
        at += 2;
    }
    guid = out;
    return true;
}

}  // namespace tnEDLFormat

EFrameRate edlFrameRateFromText(const std::wstring& text) {
    for (const auto& entry : tnEDLFormat::kRateTexts) {
        if (text == entry.text) return entry.rate;
    }
    // "UNKNOWN" is not in the table either, so it reads back as undefined.
    return TN_FR_UNDEF;
}
