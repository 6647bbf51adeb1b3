/*
 * Finds the regular files of one folder whose names match a wildcard pattern, ignoring ASCII case.
 * findFileNames turns its pattern into a native path and hands it to findFiles, which lists the
 * folder and puts each name through matchesFilePattern and its Matcher. Only the last part of the
 * path is a pattern; the folder before it is taken literally. Problems with the folder or the path
 * give an empty or shorter list, not an error.
 */
#include "FileSearch.h"

#include <algorithm>
#include <cstddef>
#include <system_error>

#include "NativePath.h"
#include "StoredName.h"
#include "StringUtilities.h"

namespace halvex::platform {

namespace fs = std::filesystem;

namespace {

char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool onlyWildcardsFrom(std::string_view pattern, std::size_t at) {
    return pattern.find_first_not_of("*?", at) == std::string_view::npos;
}

// The matcher over (pattern position, name position), each state decided once:
// a pattern of many stars against a long name stays quadratic.
class Matcher {
public:
    Matcher(std::string_view pattern, std::string_view name)
        : m_pattern(pattern), m_name(name), m_states((pattern.size() + 1) * (name.size() + 1), kUnknown) {}

    bool match(std::size_t p, std::size_t n) {
        // One row per pattern position, with one slot more than the name has bytes for its end:
        // for "*.c" and "a.c", state (1, 2) is slot 1 * 4 + 2 = 6. The table never grows, so the
        // reference stays valid through the recursion.
        char& state = m_states[p * (m_name.size() + 1) + n];
        if (state == kUnknown) state = decide(p, n) ? kYes : kNo;
        return state == kYes;
    }

private:
    static constexpr char kUnknown = 0;
    static constexpr char kYes = 1;
    static constexpr char kNo = 2;

    bool decide(std::size_t p, std::size_t n) {
        const bool nameEnd = n == m_name.size();
        if (p == m_pattern.size()) return nameEnd;
        const char c = m_pattern[p];
        // The star either ends here or takes one more byte of the name. Each step raises p or n,
        // so no state comes to depend on itself.
        if (c == '*') return match(p + 1, n) || (!nameEnd && match(p, n + 1));
        if (c == '?') {
            if (!nameEnd && m_name[n] != '.') return match(p + 1, n + 1);
            // At a dot or the end every question mark of the run matches nothing.
            std::size_t after = p;
            while (after < m_pattern.size() && m_pattern[after] == '?') ++after;
            return match(after, n);
        }
        // A name without an extension passes for one with an empty extension: "readme." and
        // "readme.*" match "readme", but "readme.txt" does not.
        if (c == '.' && nameEnd) return onlyWildcardsFrom(m_pattern, p + 1) && match(p + 1, n);
        return !nameEnd && foldAscii(c) == foldAscii(m_name[n]) && match(p + 1, n + 1);
    }

    std::string_view m_pattern;
    std::string_view m_name;
    std::vector<char> m_states;
};

}  // namespace

bool matchesFilePattern(std::string_view pattern, std::string_view name) {
    if (pattern == "*.*") pattern = "*";
    return Matcher(pattern, name).match(0, 0);
}

std::vector<fs::path> findFiles(const fs::path& pattern) {
    std::vector<fs::path> found;
    if (!pattern.has_filename()) return found;
    const std::string wanted = pattern.filename().string();
    fs::path folder = pattern.has_parent_path() ? pattern.parent_path() : fs::path(".");
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        const auto stored = findStoredPath(folder);
        if (!stored) return found;
        folder = *stored;
    }
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Separate from the loop's error, so an entry whose kind cannot be read is skipped and the
        // listing goes on.
        std::error_code kindError;
        if (!matchesFilePattern(wanted, name) || !it->is_regular_file(kindError)) continue;
        // The results follow the pattern's form: "*.txt" gives "a.txt", not "./a.txt".
        found.push_back(pattern.has_parent_path() ? folder / name : fs::path(name));
    }
    // A directory listing has no set order. This one goes by bytes, so "B" comes before "a".
    std::sort(found.begin(), found.end(),
              [](const fs::path& x, const fs::path& y) { return x.filename().string() < y.filename().string(); });
    return found;
}

std::vector<std::wstring> findFileNames(const tn::Path& pattern) {
    std::error_code error;
    const fs::path native = nativePath(pattern, error);
    std::vector<std::wstring> names;
    if (error) return names;
    for (const fs::path& file : findFiles(native)) names.push_back(tnUtils::Strings::ToWide(file.filename().string()));
    return names;
}

}  // namespace halvex::platform
