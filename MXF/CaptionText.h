#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What the caption files' readers share: whole files read into memory, lines
// cut at CR and LF, and the small character tests their line forms need.
namespace tnCaptionText {

// The file's bytes; false with errno kept when it cannot be read.
bool readFile(const std::wstring& path, std::string& text, int& error);
// The lines of the text, cut at every CR and LF (so CR LF gives an empty
// line between them). The text is walked through the bounded cursor.
std::vector<std::string_view> splitLines(std::string_view text);

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isBlank(char c) { return c == ' ' || c == '\t'; }
int hexValue(char c);  // -1 when not a hexadecimal digit of either case
// True when the text at the position holds "dd:dd:dd" followed by one of the
// separators and "dd"; the four values go out.
bool readTimecode(std::string_view text, std::string_view separators, std::uint32_t values[4]);

}  // namespace tnCaptionText
