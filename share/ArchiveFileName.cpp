#include "ArchiveFileName.h"

#include <cwctype>

namespace {

wchar_t archiveLower(wchar_t character) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(character))); }

// Digits are taken by value as they come: a name is never refused for a
// character that is not hexadecimal.
std::uint32_t archiveHexValue(std::wstring_view digits) {
    std::uint32_t value = 0;
    for (const wchar_t raw : digits) {
        const wchar_t character = archiveLower(raw);
        const std::uint32_t digit = character >= L'0' && character <= L'9'
                                        ? static_cast<std::uint32_t>(character - L'0')
                                        : static_cast<std::uint32_t>(character - L'a' + 10);
        value = value * 16 + digit;
    }
    return value;
}

std::int32_t archiveLevelCode(wchar_t letter) {
    switch (archiveLower(letter)) {
        case L'b':
            return 1;
        case L'c':
            return 2;
        default:
            return 0;
    }
}

// Base name, number and the first two level codes; false for a first level
// letter outside "a" to "i".
bool decodeArchiveCommon(std::wstring_view text, std::size_t marker, std::wstring& baseName, std::uint32_t& number,
                         std::int32_t& level1, std::int32_t& level2) {
    const wchar_t first = archiveLower(text[marker + 9]);
    if (first < L'a' || first > L'i') return false;
    baseName.assign(text.substr(0, marker));
    number = archiveHexValue(text.substr(marker + 3, 6));
    level1 = first - L'a';
    level2 = archiveLevelCode(text[marker + 10]);
    return true;
}

// The check digits equal the exclusive-or of every lower-cased character
// before them, taken as a byte.
bool archiveNameChecks(std::wstring_view text, std::size_t checkAt) {
    std::uint32_t sum = 0;
    for (std::size_t at = 0; at < checkAt; ++at) sum ^= static_cast<std::uint32_t>(archiveLower(text[at])) & 0xFF;
    return archiveHexValue(text.substr(checkAt, 2)) == sum;
}

}  // namespace

bool decodeArchiveFileName(std::wstring_view text, std::wstring& baseName, std::uint32_t& number, std::int32_t& level1,
                           std::int32_t& level2, std::int32_t& level3) {
    const std::size_t marker = text.rfind(L"--");
    const std::size_t dot = text.rfind(L'.');
    if (marker != std::wstring_view::npos && dot != std::wstring_view::npos && marker < dot) {
        const wchar_t form = archiveLower(text[marker + 2]);
        if (form == L'b' && dot - marker == 13) {
            level3 = 0;
            if (decodeArchiveCommon(text, marker, baseName, number, level1, level2)) return true;
        } else if (form == L'c' && dot - marker == 14) {
            if (decodeArchiveCommon(text, marker, baseName, number, level1, level2)) {
                level3 = archiveLevelCode(text[marker + 11]);
                if (archiveNameChecks(text, marker + 12)) return true;
            }
        }
    }
    baseName.assign(text.substr(0, dot == std::wstring_view::npos ? text.size() : dot));
    number = 0;
    level1 = 0;
    return false;
}
