#include "RegDumper.h"

#include <fmt/format.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "NativePath.h"
#include "StringUtilities.h"
#include "TolvernLog.h"

namespace tnUtils::Registry {

namespace {

namespace fs = std::filesystem;
using halvex::platform::RegKey;
using halvex::platform::RegType;
using halvex::platform::RegValue;
using Strings::ToUtf8;

constexpr const wchar_t* kModule = L"tnUtils";
constexpr const char* kHeader = "Windows Registry Editor Version 5.00";

// The key text without the root's name: "HKEY_CURRENT_USER\Software\X" -> "Software\X".
std::wstring keyBelowRoot(const std::wstring& keyText) {
    const auto slash = keyText.find(L'\\');
    return slash == std::wstring::npos ? std::wstring() : keyText.substr(slash + 1);
}

// ---------------------------------------------------------------------------
// Dump

std::string hexBytes(const std::vector<std::uint8_t>& bytes) { return fmt::format("{:02x}", fmt::join(bytes, ",")); }

// The quoted form carries a text value only when reading it back gives the very
// same bytes and the text stays on one line.
std::optional<std::wstring> quotableText(const RegValue& value) {
    if (value.type != RegType::String) return std::nullopt;
    auto text = value.asString();
    if (!text || RegValue::fromString(*text) != value || text->find_first_of(L"\r\n") != std::wstring::npos) {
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

// A key's values, two empty lines, then each subkey's section and subtree.
// False when a subkey does not open, at whatever depth.
bool dumpKey(const RegKey& key, const std::string& prefix, std::string& out) {
    for (const auto& [name, value] : key.values()) out += "\"" + ToUtf8(name) + "\"=" + valueData(value) + "\n";
    out += "\n\n";
    for (const auto& name : key.subKeys()) {
        out += prefix + ToUtf8(name) + "]\n";
        const auto subKey = key.openSubKey(name);
        if (!subKey || !dumpKey(*subKey, prefix + ToUtf8(name) + "\\", out)) return false;
    }
    return true;
}

bool writeFile(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return !out.fail();
}

// ---------------------------------------------------------------------------
// Restore

struct Section {
    std::wstring name;
    std::vector<std::wstring> lines;
};

// UTF-8 (a byte-order mark is skipped), or UTF-16LE after its byte-order mark.
std::wstring decodeFile(const std::string& bytes) {
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        return Strings::FromUtf16LE(bytes.data() + 2, (bytes.size() - 2) & ~std::size_t{1});
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) return Strings::ToWide(std::string_view(bytes).substr(3));
    return Strings::ToWide(bytes);
}

bool isHexValueLine(const std::wstring& line) {
    const auto equals = line.find(L'=');
    return equals != std::wstring::npos && line.compare(equals + 1, 3, L"hex") == 0;
}

// Sections in file order, each with its non-empty lines, blanks and CRs
// trimmed; a hexadecimal value ending in a backslash goes on in the next line.
std::vector<Section> readSections(const std::wstring& text) {
    std::vector<Section> sections;
    std::wistringstream in(text);
    std::wstring pending;
    for (std::wstring raw; std::getline(in, raw);) {
        std::wstring line = Strings::TrimChars(raw, L" \t\r");
        if (!pending.empty()) {
            line = pending + line;
            pending.clear();
        }
        if (line.empty()) continue;
        if (line.front() == L'[') {
            const auto close = line.rfind(L']');
            sections.push_back({line.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1), {}});
        } else if (line.back() == L'\\' && isHexValueLine(line)) {
            pending = line.substr(0, line.size() - 1);
        } else if (!sections.empty()) {
            sections.back().lines.push_back(line);
        }
    }
    if (!pending.empty() && !sections.empty()) sections.back().lines.push_back(pending);
    return sections;
}

int hexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return 0;  // not a digit: counts as 0
}

// Digit pairs at 0, 3, 6 ...; the separators are not examined.
std::vector<std::uint8_t> parseHexBytes(const std::wstring& text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 3) {
        bytes.push_back(static_cast<std::uint8_t>(hexDigit(text[i]) * 16 + hexDigit(text[i + 1])));
    }
    return bytes;
}

std::optional<RegValue> parseDword(const std::wstring& digits) {
    if (digits.empty() || digits.size() > 8 || digits.find_first_not_of(L"0123456789abcdefABCDEF") != std::wstring::npos) {
        return std::nullopt;
    }
    return RegValue::fromDword(static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16)));
}

// The list's characters up to and including the empty string that ends it.
RegValue parseMultiString(const std::wstring& hex) {
    std::vector<std::uint8_t> bytes = parseHexBytes(hex);
    bytes.resize(bytes.size() & ~std::size_t{1});
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const bool nul = bytes[i] == 0 && bytes[i + 1] == 0;
        const bool previousNul = i == 0 || (bytes[i - 2] == 0 && bytes[i - 1] == 0);
        if (nul && previousNul) {
            bytes.resize(i + 2);
            break;
        }
    }
    return RegValue::fromBinary(std::move(bytes), RegType::MultiString);
}

// hex(<type>): for any other type.
std::optional<RegValue> parseTypedHex(const std::wstring& data) {
    const auto close = data.find(L"):");
    if (close == std::wstring::npos) return std::nullopt;
    const std::wstring type = data.substr(4, close - 4);
    if (type.empty() || type.size() > 8 || type.find_first_not_of(L"0123456789abcdefABCDEF") != std::wstring::npos) {
        return std::nullopt;
    }
    const auto number = static_cast<std::uint32_t>(std::stoul(type, nullptr, 16));
    if (number == static_cast<std::uint32_t>(RegType::MultiString)) return parseMultiString(data.substr(close + 2));
    return RegValue::fromBinary(parseHexBytes(data.substr(close + 2)), static_cast<RegType>(number));
}

std::optional<RegValue> parseData(const std::wstring& data) {
    if (data.starts_with(L"dword:")) return parseDword(data.substr(6));
    if (data.starts_with(L"hex:")) return RegValue::fromBinary(parseHexBytes(data.substr(4)));
    if (data.starts_with(L"hex(")) return parseTypedHex(data);
    if (data.starts_with(L"\"")) return RegValue::fromString(data.size() < 2 ? L"" : data.substr(1, data.size() - 2));
    return std::nullopt;
}

// "name"=data, or @=data for the default value as the registry editor writes it.
std::optional<std::pair<std::wstring, RegValue>> parseValueLine(const std::wstring& line) {
    const auto equals = line.find(L'=');
    if (equals == std::wstring::npos) return std::nullopt;
    std::wstring name;
    if (equals == 1 && line[0] == L'@') {
        name.clear();
    } else if (equals >= 2 && line[0] == L'"' && line[equals - 1] == L'"') {
        name = line.substr(1, equals - 2);
    } else {
        return std::nullopt;
    }
    auto value = parseData(line.substr(equals + 1));
    if (!value) return std::nullopt;
    return std::make_pair(std::move(name), std::move(*value));
}

}  // namespace

RegDumper::RegDumper(halvex::platform::RegRoot root, std::wstring keyText) : m_root(root), m_keyText(std::move(keyText)) {}

tnResult RegDumper::dumpRegistry(const tn::Path& file) const {
    const auto key = RegKey::open(m_root, keyBelowRoot(m_keyText));
    if (!key) {
        TL_WriteLog(3, kModule, L"Failed to open registry hive [%s]", m_keyText);
        return kDumpFailed;
    }
    const std::string prefix = "[" + ToUtf8(m_keyText) + "\\";
    std::string text = std::string(kHeader) + "\n" + prefix + "]\n";
    const bool complete = dumpKey(*key, prefix, text);
    std::error_code error;
    const fs::path native = halvex::platform::nativePath(file, error);
    if (complete && !error && writeFile(native, text)) return 0;
    if (!native.empty()) fs::remove(native, error);
    TL_WriteLog(3, kModule, L"Failed to save registry hive [%s], file deleted", m_keyText);
    return kDumpFailed;
}

tnResult RegDumper::restoreRegistry(const tn::Path& file) const {
    std::error_code error;
    const fs::path native = halvex::platform::nativePath(file, error);
    std::ifstream in(native, std::ios::binary);
    if (error || !in) return kNothingRestored;
    std::stringstream bytes;
    bytes << in.rdbuf();

    // The registry of a new user starts empty here; the base is made when missing.
    auto base = RegKey::create(m_root, keyBelowRoot(m_keyText));
    if (!base) return kNothingRestored;
    const std::wstring keyText = Strings::ToLower(m_keyText);
    tnResult result = kNothingRestored;
    for (const auto& section : readSections(decodeFile(bytes.str()))) {
        // Sections of other keys are not this dumper's to write.
        const std::wstring name = Strings::ToLower(section.name);
        if (!name.starts_with(keyText)) continue;
        if (name.size() > keyText.size() && !keyText.ends_with(L'\\') && name[keyText.size()] != L'\\') continue;
        auto key = base->createSubKey(section.name.substr(m_keyText.size()));
        if (!key) continue;
        for (const auto& line : section.lines) {
            if (auto value = parseValueLine(line)) result = key->setValue(value->first, value->second) ? 0 : TN_E_FAIL;
        }
    }
    return result;
}

}  // namespace tnUtils::Registry
