/*
 * Swaps refused characters one for one in a copy: "~a:b~" becomes "-a-b~".
 */
#include "LegalFileName.h"

#include <cstdint>
#include <string_view>

std::wstring legalFileName(const std::wstring& text) {
    static constexpr std::wstring_view kRefused = L"\\/:*?<>|\"";
    std::wstring out = text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const wchar_t c = out[i];
        // Where wchar_t is signed, the cast keeps a negative value from counting as a control
        // character.
        const bool control = static_cast<std::uint32_t>(c) < 32;
        if (control || kRefused.find(c) != std::wstring_view::npos || (i == 0 && c == L'~')) out[i] = L'-';
    }
    return out;
}
