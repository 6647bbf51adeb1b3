/*
 * Parses INI text in one pass into two lists, the section names and the entries, where an entry
 * refers to its section by index. Nothing is merged or folded while parsing: lookups scan the
 * entries in file order and apply the case rule then, so one parsed object serves both kinds of
 * comparison. Loading from a path only fetches the bytes and hands them to the text parser.
 */
#include "ProfileFile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "NativePath.h"
#include "StringUtilities.h"
#include "tnPath.h"

namespace halvex::platform {
namespace {

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The result points into the caller's text, which must outlive it. Text of blanks alone gives an
// empty view.
std::wstring_view trim(std::wstring_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool sameName(std::wstring_view a, std::wstring_view b, ProfileFile::NameMatch match) {
    if (a.size() != b.size()) return false;
    if (match == ProfileFile::NameMatch::exactCase) return a == b;
    return tnUtils::Strings::ToLower(std::wstring(a)) == tnUtils::Strings::ToLower(std::wstring(b));
}

std::wstring valueOf(std::wstring_view raw) {
    std::wstring_view text = trim(raw);
    // The length check keeps a lone quote, which is both first and last character, from counting
    // as a pair. Blanks inside the quotes stay, as trimming came before.
    if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') text = text.substr(1, text.size() - 2);
    // The limit counts what is left without the quotes, so 259 characters in quotes are kept
    // whole.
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
    // Empty until the first section header; settings before it belong to no section and are
    // dropped.
    std::optional<std::size_t> current;
    std::size_t at = 0;
    while (at <= text.size()) {
        // Either character ends a line, so "\r\n" yields an extra empty line, which is skipped
        // below.
        std::size_t end = text.find_first_of(L"\r\n", at);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring_view line = trim(std::wstring_view(text).substr(at, end - at));
        at = end + 1;
        if (line.empty() || line.front() == L';') continue;
        if (line.front() == L'[') {
            const std::size_t close = line.find(L']');
            // An unclosed header is ignored, and the settings after it still go to the section
            // before it.
            if (close == std::wstring_view::npos) continue;
            const std::wstring_view name = trim(line.substr(1, close - 1));
            auto& sections = profile.m_sections;
            const auto found = std::find(sections.begin(), sections.end(), name);
            // Taken before the append, which may invalidate the iterator. For a new name the index
            // equals the old size, the very place the name is appended at: with two sections
            // known, a third gets 2.
            current = static_cast<std::size_t>(found - sections.begin());
            if (found == sections.end()) sections.emplace_back(name);
            continue;
        }
        // The first '=' splits the line, so "a=b=c" gives key "a" and value "b=c".
        const std::size_t equals = line.find(L'=');
        if (!current || equals == std::wstring_view::npos) continue;
        // Repeated keys are all stored; the lookup makes the first one win.
        profile.m_entries.push_back(
            {*current, std::wstring(trim(line.substr(0, equals))), valueOf(line.substr(equals + 1))});
    }
    return profile;
}

bool ProfileFile::inSection(const Entry& entry, std::wstring_view section, NameMatch match) const {
    return sameName(m_sections[entry.section], section, match);
}

bool ProfileFile::hasSection(std::wstring_view section, NameMatch match) const {
    return std::any_of(m_sections.begin(), m_sections.end(),
                       [&](const std::wstring& name) { return sameName(name, section, match); });
}

std::optional<std::wstring> ProfileFile::value(std::wstring_view section, std::wstring_view key,
                                               NameMatch match) const {
    for (const Entry& entry : m_entries) {
        if (inSection(entry, section, match) && sameName(entry.key, key, match)) return entry.value;
    }
    return std::nullopt;
}

std::wstring ProfileFile::value(std::wstring_view section, std::wstring_view key, std::wstring_view fallback) const {
    // A key present with an empty value counts as found, so the fallback does not replace it.
    auto found = value(section, key);
    return found ? *found : std::wstring(fallback);
}

std::vector<std::wstring> ProfileFile::sectionNames() const { return m_sections; }

std::vector<std::wstring> ProfileFile::keyNames(std::wstring_view section, NameMatch match) const {
    std::vector<std::wstring> keys;
    for (const Entry& entry : m_entries) {
        if (!inSection(entry, section, match)) continue;
        const bool listed = std::any_of(keys.begin(), keys.end(),
                                        [&](const std::wstring& key) { return sameName(key, entry.key, match); });
        if (!listed) keys.push_back(entry.key);
    }
    return keys;
}

}  // namespace halvex::platform
