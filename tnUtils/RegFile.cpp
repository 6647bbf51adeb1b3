#include "RegFile.h"

#include <fmt/format.h>

#include "StringUtilities.h"
#include "tnByteCursor.h"

namespace tnUtils::Registry {

namespace {

using halvex::platform::RegType;
using halvex::platform::RegValue;
using Strings::ToUtf8;

constexpr std::wstring_view kBlanks = L" \t\r";
constexpr std::wstring_view kHexDigits = L"0123456789abcdefABCDEF";

bool survivesUtf8(std::wstring_view text) { return Strings::ToWide(ToUtf8(text)) == text; }

bool holdsLineBreak(std::wstring_view text) { return text.find_first_of(L"\r\n") != std::wstring_view::npos; }

// ---------------------------------------------------------------------------
// Writing

// A backslash is doubled only where it would otherwise read as an escape:
// before a backslash or a double quote, or before the closing quote.
std::string quotedName(std::wstring_view name) {
    std::wstring quoted = L"\"";
    for (std::size_t i = 0; i < name.size(); ++i) {
        const wchar_t c = name[i];
        const bool escapesNext = i + 1 == name.size() || name[i + 1] == L'\\' || name[i + 1] == L'"';
        if (c == L'"' || (c == L'\\' && escapesNext)) quoted += L'\\';
        quoted += c;
    }
    return ToUtf8(quoted + L"\"");
}

std::string hexBytes(const std::vector<std::uint8_t>& bytes) { return fmt::format("{:02x}", fmt::join(bytes, ",")); }

// The quoted form carries a text value only when reading it back gives the very
// same bytes and the text stays on one line.
std::optional<std::wstring> quotableText(const RegValue& value) {
    if (value.type != RegType::String) return std::nullopt;
    auto text = value.asString();
    if (!text || RegValue::fromString(*text) != value || holdsLineBreak(*text) || !survivesUtf8(*text)) {
        return std::nullopt;
    }
    return text;
}

std::string valueData(const RegValue& value) {
    if (auto text = quotableText(value)) return "\"" + ToUtf8(*text) + "\"";
    if (auto number = value.asDword()) return fmt::format("dword:{:08x}", *number);
    if (value.type == RegType::Binary) return "hex:" + hexBytes(value.data);
    return fmt::format("hex({:x}):", static_cast<std::uint32_t>(value.type)) + hexBytes(value.data);
}

// ---------------------------------------------------------------------------
// Reading

struct Line {
    std::size_t number;
    std::wstring text;  // trimmed
    bool decoded;       // false: not valid in the file's encoding
};

std::wstring trimmed(std::wstring_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::wstring_view::npos) return {};
    return std::wstring(text.substr(first, text.find_last_not_of(kBlanks) - first + 1));
}

// The file's lines, each decoded on its own so a bad one spoils only itself.
std::vector<Line> splitLines(std::string_view bytes) {
    std::vector<Line> lines;
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        bytes.remove_prefix(2);
        tn::ByteCursor cursor(bytes.data(), bytes.size(), TN_E_FAIL);
        std::u16string units;
        while (cursor.has(2)) units.push_back(static_cast<char16_t>(cursor.le16()));
        const bool oddByte = bytes.size() % 2 != 0;
        std::u16string_view rest(units);
        while (!rest.empty() || oddByte) {
            const auto end = rest.find(u'\n');
            const std::u16string_view unit = rest.substr(0, end);
            const std::wstring text = Strings::FromUtf16(unit);
            const bool last = end == std::u16string_view::npos;
            lines.push_back({lines.size() + 1, trimmed(text), Strings::ToUtf16(text) == unit && !(last && oddByte)});
            if (last) break;
            rest.remove_prefix(end + 1);
        }
        return lines;
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        const std::string_view raw = bytes.substr(0, end);
        const std::wstring text = Strings::ToWide(raw);
        lines.push_back({lines.size() + 1, trimmed(text), ToUtf8(text) == raw});
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<std::uint8_t> hexByte(wchar_t high, wchar_t low) {
    if (kHexDigits.find(high) == std::wstring_view::npos || kHexDigits.find(low) == std::wstring_view::npos) {
        return std::nullopt;
    }
    const auto digit = [](wchar_t c) { return c <= L'9' ? c - L'0' : (c | 0x20) - L'a' + 10; };
    return static_cast<std::uint8_t>(digit(high) * 16 + digit(low));
}

// Pairs of hexadecimal digits separated by commas (blanks after a comma, as a
// continued line leaves them, are allowed); nothing else.
std::optional<std::vector<std::uint8_t>> parseHexBytes(std::wstring_view text) {
    std::vector<std::uint8_t> bytes;
    while (!text.empty()) {
        if (text.size() < 2) return std::nullopt;
        const auto byte = hexByte(text[0], text[1]);
        if (!byte) return std::nullopt;
        bytes.push_back(*byte);
        text.remove_prefix(2);
        if (text.empty()) break;
        if (text[0] != L',') return std::nullopt;
        text.remove_prefix(1);
        text.remove_prefix(std::min(text.size(), text.find_first_not_of(L" \t")));
        if (text.empty()) return std::nullopt;  // a comma ends nothing
    }
    return bytes;
}

// One to eight hexadecimal digits.
std::optional<std::uint32_t> parseHexNumber(std::wstring_view digits) {
    if (digits.empty() || digits.size() > 8 || digits.find_first_not_of(kHexDigits) != std::wstring_view::npos) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(std::stoul(std::wstring(digits), nullptr, 16));
}

// The list's characters up to and including the empty string that ends it.
std::optional<RegValue> parseMultiString(std::wstring_view hex) {
    auto bytes = parseHexBytes(hex);
    if (!bytes || bytes->size() % 2 != 0) return std::nullopt;
    for (std::size_t i = 0; i < bytes->size(); i += 2) {
        const bool nul = (*bytes)[i] == 0 && (*bytes)[i + 1] == 0;
        const bool previousNul = i == 0 || ((*bytes)[i - 2] == 0 && (*bytes)[i - 1] == 0);
        if (nul && previousNul) {
            bytes->resize(i + 2);
            break;
        }
    }
    return RegValue::fromBinary(std::move(*bytes), RegType::MultiString);
}

// hex(<type>): for any other type.
std::optional<RegValue> parseTypedHex(std::wstring_view data) {
    const auto close = data.find(L"):");
    if (close == std::wstring_view::npos) return std::nullopt;
    const auto type = parseHexNumber(data.substr(4, close - 4));
    if (!type) return std::nullopt;
    const std::wstring_view hex = data.substr(close + 2);
    if (*type == static_cast<std::uint32_t>(RegType::MultiString)) return parseMultiString(hex);
    auto bytes = parseHexBytes(hex);
    if (!bytes) return std::nullopt;
    return RegValue::fromBinary(std::move(*bytes), static_cast<RegType>(*type));
}

std::optional<RegValue> parseData(std::wstring_view data) {
    if (data.starts_with(L"dword:")) {
        const auto number = parseHexNumber(data.substr(6));
        return number ? std::optional(RegValue::fromDword(*number)) : std::nullopt;
    }
    if (data.starts_with(L"hex:")) {
        auto bytes = parseHexBytes(data.substr(4));
        return bytes ? std::optional(RegValue::fromBinary(std::move(*bytes))) : std::nullopt;
    }
    if (data.starts_with(L"hex(")) return parseTypedHex(data);
    if (data.size() >= 2 && data.front() == L'"' && data.back() == L'"') {
        return RegValue::fromString(data.substr(1, data.size() - 2));
    }
    return std::nullopt;
}

// Where the name of a "name"=data line ends: read with its escapes, or as
// earlier versions wrote it (everything between the opening quote and the quote
// before the first "="). Each gives the name and the data after the "=".
using NameAndData = std::pair<std::wstring, std::wstring_view>;

std::optional<NameAndData> escapedName(std::wstring_view line) {
    std::wstring name;
    for (std::size_t i = 1; i < line.size(); ++i) {
        const wchar_t c = line[i];
        if (c == L'\\' && i + 1 < line.size() && (line[i + 1] == L'\\' || line[i + 1] == L'"')) {
            name += line[++i];
        } else if (c == L'"') {
            if (i + 1 < line.size() && line[i + 1] == L'=') return NameAndData(std::move(name), line.substr(i + 2));
            return std::nullopt;
        } else {
            name += c;
        }
    }
    return std::nullopt;
}

std::optional<NameAndData> unescapedName(std::wstring_view line) {
    const auto equals = line.find(L'=');
    if (equals == std::wstring_view::npos || equals < 2 || line[equals - 1] != L'"') return std::nullopt;
    return NameAndData(line.substr(1, equals - 2), line.substr(equals + 1));
}

// "name"=data, or @=data for the default value. The name is read with its
// escapes where that gives a value, else as earlier versions wrote it.
std::optional<std::pair<std::wstring, RegValue>> parseValueLine(std::wstring_view line) {
    if (line.starts_with(L"@=")) {
        auto value = parseData(line.substr(2));
        if (value) return std::make_pair(std::wstring(), std::move(*value));
        return std::nullopt;
    }
    if (!line.starts_with(L'"')) return std::nullopt;
    for (const auto& named : {escapedName(line), unescapedName(line)}) {
        // A name no file can carry back (a CR inside the line) is no name of a file.
        if (!named || holdsLineBreak(named->first)) continue;
        if (auto value = parseData(named->second)) return std::make_pair(named->first, std::move(*value));
    }
    return std::nullopt;
}

bool isHexValueLine(std::wstring_view line) {
    const auto equals = line.find(L'=');
    return equals != std::wstring_view::npos && line.substr(equals + 1).starts_with(L"hex");
}

}  // namespace

std::optional<std::string> regFileValueLine(std::wstring_view name, const RegValue& value) {
    if (holdsLineBreak(name)) return std::nullopt;
    std::string line = quotedName(name) + "=" + valueData(value);
    // Whatever the line cannot carry shows as a line that reads back otherwise.
    const auto back = parseValueLine(trimmed(Strings::ToWide(line)));
    if (!back || back->first != name || back->second != value) return std::nullopt;
    return line;
}

bool regFileCarriesKeyName(std::wstring_view name) { return !holdsLineBreak(name) && survivesUtf8(name); }

std::vector<RegFileSection> parseRegFile(std::string_view bytes) {
    std::vector<RegFileSection> sections;
    const std::vector<Line> lines = splitLines(bytes);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.text.starts_with(L'[')) {
            const bool named = line.decoded && line.text.size() >= 2 && line.text.back() == L']' &&
                               regFileCarriesKeyName(std::wstring_view(line.text).substr(1, line.text.size() - 2));
            RegFileSection& section = sections.emplace_back();
            if (named) section.name = line.text.substr(1, line.text.size() - 2);
            section.line = line.number;
            section.nameRead = named;
            continue;
        }
        if (sections.empty() || !sections.back().nameRead) continue;
        RegFileSection& section = sections.back();
        if (line.decoded && (line.text.empty() || line.text.starts_with(L';'))) continue;
        // A hexadecimal list ending in a backslash goes on in the next line
        // (never into the next section).
        std::wstring text = line.text;
        bool decoded = line.decoded;
        while (decoded && text.ends_with(L'\\') && isHexValueLine(text) && i + 1 < lines.size() &&
               !lines[i + 1].text.starts_with(L'[')) {
            text.pop_back();
            text += lines[++i].text;
            decoded = lines[i].decoded;
        }
        auto value = decoded ? parseValueLine(text) : std::nullopt;
        if (value) {
            section.values.push_back(std::move(*value));
        } else {
            section.refused.push_back(line.number);
        }
    }
    return sections;
}

}  // namespace tnUtils::Registry
