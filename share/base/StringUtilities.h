#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

// The one home of text conversions. Wide text is std::wstring (UTF-32 here);
// the "ANSI" code page of this platform is UTF-8; wire and file formats that
// carry UTF-16 use UTF-16LE bytes made and read only by the functions below.
//
// File names on this platform are bytes, not always UTF-8 (names written by
// older tools in Latin-1). So that a listed name opens again, a byte that is
// not part of well-formed UTF-8 becomes an escape in wide text: the lone low
// surrogate U+DC00 + byte (U+DC80..U+DCFF). ToNarrow turns escapes back into
// their bytes (ToNarrow(ToWide(bytes)) == bytes for every byte string), and
// UTF-16 carries them as the lone surrogate unit, as names on the wire from
// Windows may; ToUtf8 makes text for outside readers (XML, JSON, databases,
// logs) and writes U+FFFD for them. An escape is never a byte below 0x80, so
// it can never turn into a separator, a dot or a NUL.
namespace tnUtils::Strings {

std::wstring ToLower(const std::wstring& text);
std::wstring ToLower(const wchar_t* text);
std::wstring ToUpper(std::wstring text);

// 8-bit text in the ANSI code page (UTF-8) to wide; bytes that are not UTF-8
// become escapes.
std::wstring ToWide(std::string_view text);
// Wide to the ANSI code page, the form of names, arguments and environment at
// the operating system: escapes become their bytes; any other character it
// cannot hold (a surrogate, a value beyond Unicode) becomes '_'.
std::string ToNarrow(std::wstring_view text);
// Wide to well-formed UTF-8; escapes and every other character that is not a
// Unicode scalar value become U+FFFD.
std::string ToUtf8(std::wstring_view text);

// UTF-16 in memory and as little-endian bytes. Escapes travel as their lone
// surrogate unit both ways; other unpaired surrogates read from UTF-16 become
// U+FFFD, and wide characters outside Unicode are written as U+FFFD.
std::u16string ToUtf16(std::wstring_view text);
std::wstring FromUtf16(std::u16string_view text);
std::string ToUtf16LE(std::wstring_view text);
void AppendUtf16LE(std::wstring_view text, std::vector<std::uint8_t>& out);
std::wstring FromUtf16LE(const void* bytes, std::size_t byteCount);
// How many UTF-16 code units ToUtf16 makes of the text: fields of a fixed
// width in records and on the wire count these, not wide characters.
std::size_t Utf16Length(std::wstring_view text);

// The number at the start of a text, read as the C runtime reads an int: leading
// blanks, an optional sign, decimal digits up to the first other character. A
// text without digits gives 0; a number beyond the int range saturates.
int LeadingInt(const std::wstring& text);

// Orders texts as their UTF-16 code units compare, the order in which the
// system keeps server-attribute pairs and attribute keys: characters above
// U+FFFF (surrogate pairs there) sort before U+E000..U+FFFF.
struct Utf16Less {
    using is_transparent = void;
    bool operator()(std::wstring_view left, std::wstring_view right) const;
};

std::wstring Trim(const std::wstring& text);
std::wstring TrimChars(const std::wstring& text, const std::wstring& set);
std::wstring TrimSlashes(const std::wstring& text);
std::wstring ToBackslashes(std::wstring text);

std::list<std::wstring> Split(const std::wstring& text, wchar_t separator);
std::wstring Join(const std::list<std::wstring>& items, const std::wstring& separator);

std::wstring FourCCToString(std::uint32_t fourcc);
std::list<std::wstring> BreakMultiLineString(const std::wstring& text);
std::string DecodeURL(std::string text);
// The bytes with every one but ASCII letters, digits and the kept characters
// written as %XX (upper-case hex), so the result is safe as one file name.
std::string PercentEncode(std::string_view bytes, std::string_view kept);

}  // namespace tnUtils::Strings
