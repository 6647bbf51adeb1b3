#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The name of a restored archive segment: base name, "--", a form letter
// ("b" or "c"), six hexadecimal digits of segment number, two (form "b") or
// three letters of level codes and, in form "c", two hexadecimal digits that
// check the name, then the extension. "clip--b00001Fab99.tar" is segment 31
// of "clip". True for a marker that decodes (and checks); otherwise false,
// with the base name the text before its last "." and the codes 0.
bool decodeArchiveFileName(std::wstring_view text, std::wstring& baseName, std::uint32_t& number, std::int32_t& level1,
                           std::int32_t& level2, std::int32_t& level3);
