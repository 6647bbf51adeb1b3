#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Settings of an INI file: "[section]" lines followed by "key=value" lines.
// Section and key names compare without regard to case; the first of a
// repeated section or key wins. Blanks around names and values are dropped,
// and one pair of double quotes around a value too. Lines starting with ';'
// and lines of no known form are ignored. A value keeps at most
// kMaxValueLength characters, as the fixed buffers of the profile functions
// the system was written against held.
namespace halvex::platform {

class ProfileFile {
public:
    static constexpr std::size_t kMaxValueLength = 259;

    ProfileFile() = default;
    // The file at a path of the system's form (mapped to the native path);
    // a missing or unreadable file reads as one with no settings.
    static ProfileFile load(const std::wstring& path);
    // The same on the file's text (UTF-8).
    static ProfileFile fromText(std::string_view text);

    // The value, or none when the section or the key is not there. A key
    // present with nothing after '=' gives an empty value.
    std::optional<std::wstring> value(std::wstring_view section, std::wstring_view key) const;
    // The value, or the default when it is not there.
    std::wstring value(std::wstring_view section, std::wstring_view key, std::wstring_view fallback) const;
    bool hasSection(std::wstring_view section) const;

private:
    struct Entry {
        std::wstring key;
        std::wstring value;
    };
    struct Section {
        std::wstring name;
        std::vector<Entry> entries;
    };
    const Section* findSection(std::wstring_view name) const;

    std::vector<Section> m_sections;
};

}  // namespace halvex::platform
