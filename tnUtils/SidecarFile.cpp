#include "SidecarFile.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <regex>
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

// \n (a digit) becomes the text of group n when that group took part in the
// match; inserted text is never scanned again.
std::wstring substituteGroups(std::wstring name, const std::wsmatch& match) {
    std::size_t pos = 0;
    while ((pos = name.find(L'\\', pos)) != std::wstring::npos) {
        if (pos + 1 < name.size() && name[pos + 1] >= L'0' && name[pos + 1] <= L'9') {
            const auto group = static_cast<std::size_t>(name[pos + 1] - L'0');
            if (group < match.size() && match[group].matched) {
                const std::wstring text = match[group].str();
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

std::wstring searchFolder(const std::wstring& folder, const std::wstring& name, const std::wstring& wildcard) {
    const std::wregex expression(name, kSyntax);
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
        const std::wregex movie(movieExpression, kSyntax);
        std::wsmatch match;
        if (!std::regex_match(movieName, match, movie)) {
            TL_WriteLog(3, kModule, L"Movie file [%s] failed to match regular expression [%s]", movieName,
                        movieExpression);
            return {};
        }
        const std::wstring name = substituteGroups(sidecarPattern, match);
        TL_WriteLog(7, kModule, L"Searching for sidecar file [%s] in [%s]", name, folder);
        if (tnUtils::Files::FileExists(tn::Path(folder + name, tn::Path::eAuto))) {
            TL_WriteLog(7, kModule, L"Found sidecar [%s]", folder + name);
            return folder + name;
        }
        return searchFolder(folder, name, wildcard);
    } catch (const std::regex_error&) {
        TL_WriteLog(3, kModule, L"Failed to parse sidecar regex [%s]", movieExpression);
        return {};
    }
}

// The file functions' alias retry does the same: the slash conversion it does
// first changes nothing here, as a path's text never holds a forward slash.
bool FindFileAsAliasIfNecessary(tn::Path* path) { return tnUtils::Files::FileExistsAllowingAliasSubstitution(path); }

}  // namespace tnUtils::Storage
