#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Settings of an INI file: "[section]" lines followed by "key=value" lines.
// Section and key names compare without regard to case unless a lookup asks
// for the exact name; the first of a repeated section or key wins. Blanks
// around names and values are dropped, and one pair of double quotes around a
// value too. Lines starting with ';' and lines of no known form are ignored.
// A value keeps at most kMaxValueLength characters, as the fixed buffers of
// the profile functions the system was written against held.
namespace halvex::platform {

class ProfileFile {
public:
    static constexpr std::size_t kMaxValueLength = 259;

    // How a lookup compares section and key names.
    enum class NameMatch { anyCase, exactCase };

    ProfileFile() = default;
    // The file at a path of the system's form (mapped to the native path);
    // a missing or unreadable file reads as one with no settings.
    static ProfileFile load(const std::wstring& path);
    // The same on the file's text (UTF-8).
    static ProfileFile fromText(std::string_view text);

    // The value, or none when the section or the key is not there. A key
    // present with nothing after '=' gives an empty value. Without regard to
    // case, sections whose names differ only in case are one section; with
    // the exact case each is a section of its own.
    std::optional<std::wstring> value(std::wstring_view section, std::wstring_view key,
                                      NameMatch match = NameMatch::anyCase) const;
    // The value, or the default when it is not there.
    std::wstring value(std::wstring_view section, std::wstring_view key, std::wstring_view fallback) const;
    bool hasSection(std::wstring_view section, NameMatch match = NameMatch::anyCase) const;

    // Every section name as the file first spells it, in file order: names
    // that differ only in case are listed apart.
    std::vector<std::wstring> sectionNames() const;
    // The keys of a section as the file first spells them, in file order,
    // each once by the same comparison.
    std::vector<std::wstring> keyNames(std::wstring_view section, NameMatch match = NameMatch::anyCase) const;

private:
    struct Entry {
        std::size_t section;
        std::wstring key;
        std::wstring value;
    };
    bool inSection(const Entry& entry, std::wstring_view section, NameMatch match) const;

    // Distinct by the exact name, in the order of their first header.
    std::vector<std::wstring> m_sections;
    // In file order, each with the index of its section.
    std::vector<Entry> m_entries;
};

}  // namespace halvex::platform
