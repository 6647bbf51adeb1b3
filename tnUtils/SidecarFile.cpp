#include "SidecarFile.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string_view>
#include <vector>

#include "FileAttributes.h"
#include "FileFunctions.h"
#include "NativeFile.h"
#include "StringUtilities.h"
#include "TolvernLog.h"

namespace tnUtils::Storage {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kModule[] = L"tnUtils";
constexpr auto kSyntax = std::regex_constants::ECMAScript | std::regex_constants::icase;

// The longest movie name searched for: the longest file name the file systems
// hold, as are the names of the folder scan. The matcher recurses once per
// character, so a longer outside name could run the stack out.
constexpr std::size_t kLongestMovieName = 255;

// The text as an expression that matches exactly it.
std::wstring escaped(const std::wstring& text) {
    static constexpr std::wstring_view kSpecial = L"\\^$.|?*+()[]{}";
    std::wstring out;
    for (const wchar_t c : text) {
        if (kSpecial.find(c) != std::wstring_view::npos) out.push_back(L'\\');
        out.push_back(c);
    }
    return out;
}

// \n (a digit) becomes the text of group n when that group took part in the
// match; inserted text is never scanned again. For the expression of the
// folder scan the text is escaped: a movie name is outside input, and its
// characters must match themselves, not act as an expression.
std::wstring substituteGroups(std::wstring name, const std::wsmatch& match, bool forExpression) {
    std::size_t pos = 0;
    while ((pos = name.find(L'\\', pos)) != std::wstring::npos) {
        if (pos + 1 < name.size() && name[pos + 1] >= L'0' && name[pos + 1] <= L'9') {
            const auto group = static_cast<std::size_t>(name[pos + 1] - L'0');
            if (group < match.size() && match[group].matched) {
                const std::wstring text = forExpression ? escaped(match[group].str()) : match[group].str();
                name.replace(pos, 2, text);
                pos += text.size();
                continue;
            }
        }
        ++pos;
    }
    return name;
}

// A plain file the scan may offer: not hidden (a dot name), not a folder,
// link or device, and not off-line.
bool offerable(const fs::directory_entry& entry) {
    std::error_code error;
    if (entry.path().filename().string().starts_with('.')) return false;
    if (!entry.is_regular_file(error) || entry.is_symlink(error)) return false;
    const bool offline = halvex::platform::isOffline(entry.path(), error);
    return !offline && !error;
}

// The names in the folder that match the wildcard (without case), in name order.
std::vector<std::wstring> listFolder(const std::wstring& folder, const std::wstring& wildcard) {
    std::vector<std::wstring> names;
    fs::path native;
    if (!tnUtils::detail::folderToNative(folder, native)) return names;
    const std::string pattern = tnUtils::Strings::ToNarrow(wildcard);
    std::error_code error;
    for (fs::directory_iterator it(native, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (offerable(*it) && ::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0) {
            names.push_back(tnUtils::Strings::ToWide(name));
        }
    }
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        const std::wstring la = tnUtils::Strings::ToLower(a);
        const std::wstring lb = tnUtils::Strings::ToLower(b);
        return la != lb ? la < lb : a < b;
    });
    return names;
}

std::wstring searchFolder(const std::wstring& folder, const std::wstring& pattern, const std::wstring& wildcard) {
    const std::wregex expression(pattern, kSyntax);
    std::wstring candidate;
    for (const auto& entry : listFolder(folder, wildcard)) {
        if (!std::regex_match(entry, expression)) continue;
        if (candidate.empty()) {
            candidate = entry;
        } else {
            TL_WriteLog(4, kModule, L"Ambiguous sidecar could be [%s] or [%s]", candidate, entry);
        }
    }
    if (candidate.empty()) {
        TL_WriteLog(4, kModule, L"Failed to find matching sidecar in [%s]", folder);
        return {};
    }
    TL_WriteLog(7, kModule, L"Found sidecar [%s]", folder + candidate);
    return folder + candidate;
}

}  // namespace

std::wstring FindSidecarFile(const std::wstring& movieName, const std::wstring& movieExpression,
                             const std::wstring& folder, const std::wstring& sidecarPattern,
                             const std::wstring& wildcard) {
    try {
        if (movieName.size() > kLongestMovieName) {
            TL_WriteLog(3, kModule, L"Movie file name of %u characters is too long for a sidecar search",
                        static_cast<unsigned>(movieName.size()));
            return {};
        }
        const std::wregex movie(movieExpression, kSyntax);
        std::wsmatch match;
        if (!std::regex_match(movieName, match, movie)) {
            TL_WriteLog(3, kModule, L"Movie file [%s] failed to match regular expression [%s]", movieName,
                        movieExpression);
            return {};
        }
        const std::wstring name = substituteGroups(sidecarPattern, match, false);
        TL_WriteLog(7, kModule, L"Searching for sidecar file [%s] in [%s]", name, folder);
        // A movie name is a file name: one holding a path separator (..\x)
        // would make a name outside the folder, so only the folder scan,
        // which offers the folder's own files, looks for it.
        const bool plainName = movieName.find_first_of(L"\\/") == std::wstring::npos;
        if (plainName && tnUtils::Files::FileExists(tn::Path(folder + name, tn::Path::eAuto))) {
            TL_WriteLog(7, kModule, L"Found sidecar [%s]", folder + name);
            return folder + name;
        }
        return searchFolder(folder, substituteGroups(sidecarPattern, match, true), wildcard);
    } catch (const std::regex_error&) {
        TL_WriteLog(3, kModule, L"Failed to parse sidecar regex [%s]", movieExpression);
        return {};
    }
}

// The file functions' alias retry does the same: the slash conversion it does
// first changes nothing here, as a path's text never holds a forward slash.
bool FindFileAsAliasIfNecessary(tn::Path* path) { return tnUtils::Files::FileExistsAllowingAliasSubstitution(path); }

}  // namespace tnUtils::Storage
