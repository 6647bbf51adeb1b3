#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "StringUtilities.h"

// A text field of a fixed size in the records that travel between modules and
// processes: Size UTF-16 code units including the terminator, so at most
// Size - 1 units (a character beyond U+FFFF takes two). Whatever is put in is
// cut to fit, never inside such a character, so a record never holds a text
// its readers (the message protocol, the job files) would refuse.
template <std::size_t Size>
class tnFixedText {
public:
    static_assert(Size > 1, "a fixed text holds at least one character");
    static constexpr std::size_t kMaxChars = Size - 1;  // UTF-16 units

    tnFixedText() = default;
    explicit tnFixedText(std::wstring_view text) { assign(text); }

    tnFixedText& operator=(std::wstring_view text) { return assign(text); }
    tnFixedText& operator=(const std::wstring& text) { return assign(text); }
    tnFixedText& operator=(const wchar_t* text) { return assign(text ? std::wstring_view(text) : std::wstring_view()); }

    // Cut at the first terminator, as a terminated field is read, and then to
    // the field's size.
    tnFixedText& assign(std::wstring_view text) {
        text = text.substr(0, text.find(L'\0'));
        std::size_t units = 0;
        std::size_t kept = 0;
        for (; kept < text.size(); ++kept) {
            units += tnUtils::Strings::Utf16Length(text.substr(kept, 1));
            if (units > kMaxChars) break;
        }
        m_text.assign(text.substr(0, kept));
        return *this;
    }

    const std::wstring& str() const { return m_text; }
    operator const std::wstring&() const { return m_text; }
    const wchar_t* c_str() const { return m_text.c_str(); }
    bool empty() const { return m_text.empty(); }
    std::size_t size() const { return m_text.size(); }
    void clear() { m_text.clear(); }

    // What log lines show of the field.
    const std::wstring& formatText() const { return m_text; }

    bool operator==(const tnFixedText& other) const { return m_text == other.m_text; }
    bool operator==(std::wstring_view other) const { return m_text == other; }
    bool operator==(const wchar_t* other) const { return m_text == std::wstring_view(other ? other : L""); }

private:
    std::wstring m_text;
};
