#include "ProfileFile.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "NativePath.h"
#include "StringUtilities.h"
#include "tnPath.h"

namespace halvex::platform {
namespace {

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::wstring_view trim(std::wstring_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool sameName(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() &&
           tnUtils::Strings::ToLower(std::wstring(a)) == tnUtils::Strings::ToLower(std::wstring(b));
}

std::wstring valueOf(std::wstring_view raw) {
    std::wstring_view text = trim(raw);
    if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') text = text.substr(1, text.size() - 2);
    return std::wstring(text.substr(0, ProfileFile::kMaxValueLength));
}

}  // namespace

ProfileFile ProfileFile::load(const std::wstring& path) {
    std::error_code mapping;
    const std::filesystem::path native = nativePath(tn::Path(path, tn::Path::eFile), mapping);
    if (mapping) return {};
    std::ifstream in(native, std::ios::binary);
    if (!in) return {};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return fromText(text);
}

ProfileFile ProfileFile::fromText(std::string_view bytes) {
    ProfileFile profile;
    const std::wstring text = tnUtils::Strings::ToWide(bytes);
    Section* current = nullptr;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find_first_of(L"\r\n", at);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring_view line = trim(std::wstring_view(text).substr(at, end - at));
        at = end + 1;
        if (line.empty() || line.front() == L';') continue;
        if (line.front() == L'[') {
            const std::size_t close = line.find(L']');
            if (close == std::wstring_view::npos) continue;
            const std::wstring_view name = trim(line.substr(1, close - 1));
            current = const_cast<Section*>(profile.findSection(name));
            if (!current) current = &profile.m_sections.emplace_back(Section{std::wstring(name), {}});
            continue;
        }
        const std::size_t equals = line.find(L'=');
        if (!current || equals == std::wstring_view::npos) continue;
        current->entries.push_back({std::wstring(trim(line.substr(0, equals))), valueOf(line.substr(equals + 1))});
    }
    return profile;
}

const ProfileFile::Section* ProfileFile::findSection(std::wstring_view name) const {
    for (const Section& section : m_sections) {
        if (sameName(section.name, name)) return &section;
    }
    return nullptr;
}

bool ProfileFile::hasSection(std::wstring_view section) const { return findSection(section) != nullptr; }

std::optional<std::wstring> ProfileFile::value(std::wstring_view section, std::wstring_view key) const {
    const Section* found = findSection(section);
    if (!found) return std::nullopt;
    for (const Entry& entry : found->entries) {
        if (sameName(entry.key, key)) return entry.value;
    }
    return std::nullopt;
}

std::wstring ProfileFile::value(std::wstring_view section, std::wstring_view key, std::wstring_view fallback) const {
    auto found = value(section, key);
    return found ? *found : std::wstring(fallback);
}

}  // namespace halvex::platform
