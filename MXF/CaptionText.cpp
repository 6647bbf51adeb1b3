/*
 * Reads caption files into memory and breaks them into pieces for their parsers. A reader loads
 * the whole file with readFile, cuts it with splitLines and takes timecodes and hexadecimal digits
 * from the lines. The lines are views into the loaded text, so that text must outlive them and
 * stay unchanged.
 */
#include "CaptionText.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "NativePath.h"
#include "tnByteCursor.h"
#include "tnPath.h"

namespace tnCaptionText {

bool readFile(const std::wstring& path, std::string& text, int& error) {
    std::error_code mapping;
    const std::filesystem::path native = halvex::platform::nativePath(tn::Path(path, tn::Path::eFile), mapping);
    if (mapping) {
        error = mapping.value();
        return false;
    }
    std::ifstream in(native, std::ios::binary);
    if (!in) {
        // The stream itself gives no reason, so errno is used, with ENOENT standing in when it is
        // 0.
        error = errno ? errno : ENOENT;
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = EIO;
        return false;
    }
    return true;
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    tn::ByteCursor in(text.data(), text.size(), TN_E_FAIL);
    std::size_t start = 0;
    while (!in.atEnd()) {
        const std::size_t at = in.position();
        const std::uint8_t c = in.u8();
        if (c == '\r' || c == '\n') {
            lines.push_back(text.substr(start, at - start));
            start = in.position();
        }
    }
    // Only a last line without a line end is added here; "a\n" gives one line, not two.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool readTimecode(std::string_view text, std::string_view separators, std::uint32_t values[4]) {
    if (text.size() < 11) return false;
    for (int field = 0; field < 4; ++field) {
        const std::size_t at = static_cast<std::size_t>(field) * 3;
        if (!isDigit(text[at]) || !isDigit(text[at + 1])) return false;
        values[field] = static_cast<std::uint32_t>((text[at] - '0') * 10 + (text[at + 1] - '0'));
        // The fourth value has no separator after it, and in a text of 11 characters at + 2 would
        // lie past the end. For example, "01:02:03;04" gives 1, 2, 3 and 4 when ';' is among the
        // separators.
        if (field == 3) break;
        const char separator = text[at + 2];
        const std::string_view allowed = field == 2 ? separators : std::string_view(":");
        if (allowed.find(separator) == std::string_view::npos) return false;
    }
    return true;
}

}  // namespace tnCaptionText
