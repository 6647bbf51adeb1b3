/*
 * Works out the full paths of a movie's essence and project files from the catalogue's bare file
 * names. PrePrepareMovie reads the names, relocations and shared clips through one database slot,
 * then asks mediaFolderForFile for each file's folder, which depends on the server's storage kind,
 * type and wrapper flag. Where media lie in numbered folders, the disk is probed for the one
 * holding the file. Names whose case differs on disk are respelled as stored, and a path that
 * cannot be matched is returned as it was built.
 */
#include "MediaFileLists.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "CHalvexDB.h"
#include "CServer.h"
#include "CTNMovie.h"
#include "CatalogueLog.h"
#include "NativePath.h"
#include "ObserverFiles.h"
#include "PrecisionTimer.h"
#include "ServerAttributes.h"
#include "StoredName.h"
#include "StringUtilities.h"
#include "tnException.h"
#include "tnPath.h"

using namespace halvexServer;

namespace halvexObserver {

namespace {

// Above this many files a workstation's media go to its next numbered folder.
constexpr int kDefaultRelocateFileLimit = 4980;
constexpr int kLastMediaFolderNumber = 9999;

bool onDisk(const std::wstring& text, bool folder) {
    // The error code overloads keep a failed conversion or lookup from throwing; either one counts
    // as not on disk. A folder must really be a directory, while the file test accepts whatever
    // exists under the name.
    std::error_code error;
    const auto native = halvex::platform::nativePath(folder ? tn::Path::folder(text) : tn::Path::file(text), error);
    if (error || native.empty()) return false;
    return folder ? std::filesystem::is_directory(native, error) : std::filesystem::exists(native, error);
}

bool isType(const CServer& server, std::initializer_list<int> types) {
    for (const int type : types)
        if (static_cast<int>(server.serverType) == type) return true;
    return false;
}

bool isStorage(const CServer& server, std::initializer_list<int> kinds) {
    for (const int kind : kinds)
        if (static_cast<int>(server.storageType) == kind) return true;
    return false;
}

// "\\host\root\" of the movie's volume on the server.
std::wstring volumeRootOf(const CServer& server, std::int32_t volumeId) {
    const CVolume* volume = server.FindVolume(volumeId);
    if (!volume) TN_THROW(tnException, L"The movie's volume is not a volume of its server", TN_E_FAIL);
    return withFolderEnd(tn::Path::folder(server.GetLogin().strHost, volume->rootPath).str());
}

// Linux names differ by case where the Windows shares of the facilities do
// not: a clip relocated into a workstation's folder lies where the client
// spelled the workstation's name, while the catalogue keeps the name as it
// was registered. Where a file is not at its path exactly, it is named as it
// lies on disk when only the case of the names below the volume root differs.
std::wstring asStoredBelow(const std::wstring& volumeRoot, const std::wstring& path) {
    // The prefix test is exact, case included. A path outside the root, or the root itself, has no
    // names to correct.
    if (path.size() <= volumeRoot.size() || path.compare(0, volumeRoot.size(), volumeRoot) != 0) return path;
    std::error_code error;
    const std::filesystem::path native = halvex::platform::nativePath(tn::Path::file(path), error);
    if (error || native.empty() || std::filesystem::exists(native, error)) return path;
    const auto stored = halvex::platform::findStoredPath(native);
    if (!stored) return path;
    // Only the spelling of each name changes, not their number: the names
    // below the root are the stored path's last ones.
    std::vector<std::wstring> below;
    // Splits the part after the root at backslashes: with root "\\host\vol\", the path
    // "\\host\vol\WS.1\a.mxf" gives "WS.1" and "a.mxf". The last name ends at the path's size,
    // which puts start one past it and ends the loop.
    for (std::size_t start = volumeRoot.size(), end; start <= path.size(); start = end + 1) {
        end = std::min(path.find(L'\\', start), path.size());
        below.push_back(path.substr(start, end - start));
    }
    std::vector<std::wstring> storedNames;
    for (const auto& name : *stored) storedNames.push_back(tnUtils::Strings::ToWide(name.string()));
    if (storedNames.size() < below.size()) return path;
    std::wstring named = volumeRoot;
    for (std::size_t i = 0; i < below.size(); ++i) {
        if (i > 0) named += L'\\';
        // Both lists are aligned at their ends because the stored path is native and has other
        // leading parts. With five stored names and two below the root, indexes 3 and 4 are taken.
        named += storedNames[storedNames.size() - below.size() + i];
    }
    return named;
}

// A folder as it is named on disk, where it is not there as named but is
// under another case of its last name (see asStoredBelow).
std::wstring asStoredFolder(const std::wstring& folder) {
    std::error_code error;
    const std::filesystem::path native = halvex::platform::nativePath(tn::Path::folder(folder), error);
    // A native path ending in a separator has no last name to look up, so such a folder is
    // returned unchanged.
    if (error || native.empty() || !native.has_filename() || std::filesystem::exists(native, error)) return folder;
    const auto stored = halvex::platform::findStoredName(native);
    const std::size_t last = folder.find_last_of(L'\\');
    if (!stored || last == std::wstring::npos) return folder;
    return folder.substr(0, last + 1) + tnUtils::Strings::ToWide(stored->filename().string());
}

bool isProjectFile(const std::wstring& fileName) {
    const std::wstring ext = tnUtils::Strings::ToLower(tn::PathSplitter(fileName, true).ext());
    return ext == L".aaf" || ext == L".xml";
}

}  // namespace

std::wstring volumeRootInWorkspace(const std::wstring& volumeRoot, const std::wstring& workspace) {
    const tn::PathSplitter parts(volumeRoot, false);
    // Without a workspace, a host or a first folder there is nothing to replace, and the root
    // stays as it is.
    if (workspace.empty() || parts.host().empty() || parts.folders().empty()) return volumeRoot;
    // The engine reports the workspace: a text that is no plain share name
    // would put the root anywhere on the host.
    if (!isPlainFileName(workspace)) {
        serverLog(kLogWarning, L"Essence workspace \"%s\" is no share name; using the volume root", workspace);
        return volumeRoot;
    }
    std::wstring root = withFolderEnd(tn::Path::folder(parts.host(), workspace).str());
    // Starts at 1 because the workspace replaces the first folder, the share: "\\host\vol\sub\"
    // with workspace "ws" becomes "\\host\ws\sub\".
    for (std::size_t i = 1; i < parts.folders().size(); ++i) root += parts.folders()[i] + L"\\";
    return root;
}

std::wstring findNumberedMediaFolder(const std::wstring& base, const std::wstring& fileName) {
    const std::wstring baseFolder = asStoredFolder(base);
    // The unnumbered folder is tried first, so a file present there wins over one of the same name
    // in a numbered folder.
    if (onDisk(baseFolder + L"\\" + fileName, false)) return baseFolder + L"\\";
    for (int n = 1; n <= kLastMediaFolderNumber; ++n) {
        const std::wstring folder = asStoredFolder(base + std::to_wstring(n));
        // The first missing number ends the search, so numbering must have no gaps. With base
        // "WS." and the file in "WS.2", folders "WS.", "WS.1" and "WS.2" are probed in turn.
        if (!onDisk(folder, true)) break;
        if (onDisk(folder + L"\\" + fileName, false)) return folder + L"\\";
    }
    // A file found nowhere still gets a path, in folder 1, whether or not that folder exists.
    // Callers cannot take the result as proof that the file is there.
    return base + L"1\\";
}

std::wstring mediaFolderForFile(const CServer& server, const std::wstring& workstation, const std::wstring& volumeRoot,
                                const std::wstring& fileName) {
    const std::wstring creating = ServerAttributes::GetAvidMediaCreatingFolder(server.serverAttributes);
    const auto limitValue = ServerAttributes::GetRelocateFileLimit(server.serverAttributes);
    // Only zero or not matters below: zero gives a fixed folder without probing the disk, and
    // other values search the numbered ones.
    const int fileLimit = limitValue.isSet() ? limitValue.get() : kDefaultRelocateFileLimit;
    const bool mxf = server.wrapperFlag != 0;

    // Storage kind is tested before server type, so the type checks further down apply only to
    // servers whose storage is none of the kinds handled first.
    if (isStorage(server, {SRVR_UNITY, 8, SRVR_PORTSERVER, SRVR_ISIS})) {
        if (workstation.empty()) return volumeRoot + creating;
        if (mxf) return findNumberedMediaFolder(volumeRoot + workstation + L".", fileName);
        return volumeRoot + workstation + L"\\";
    }
    if (isStorage(server, {SRVR_ISIS_INTERPLAY})) {
        if (fileLimit != 0) return findNumberedMediaFolder(volumeRoot + L"HalvexMedia", fileName);
        return volumeRoot + L"HalvexMedia\\";
    }
    if (isStorage(server, {SRVR_EDITSHARE})) {
        if (workstation.empty()) return volumeRoot + creating;
        if (fileLimit != 0) return findNumberedMediaFolder(volumeRoot + workstation + L"_", fileName);
        return volumeRoot + workstation + L"_1\\";
    }
    if (isType(server, {SRVR_FCP, 26})) return volumeRoot;
    if (workstation.empty()) return volumeRoot + creating;
    if (mxf) return findNumberedMediaFolder(volumeRoot, fileName);
    return volumeRoot;
}

void PrePrepareMovie(CTNMovie& movie, std::int32_t clipFilter, const CServer& server, std::vector<std::wstring>& files,
                     bool skipShared, bool skipProjectFiles) {
    PrecisionTimer timer(L"PrePrepareMovie");
    CHalvexDB::Slot slot;

    std::wstring refText;
    CHalvexDB::GetRefMoviePath(slot, refText);
    // Keeps the reference path one character short of the buffer size; a longer one is cut, not
    // refused.
    if (refText.size() >= CHalvexDB::kPathBufferChars) refText.resize(CHalvexDB::kPathBufferChars - 1);
    const std::wstring refRoot = refText.empty() ? std::wstring() : withFolderEnd(tn::Path::folder(refText).str());

    std::multimap<std::int32_t, std::wstring> essence;
    std::wstring workspace;
    if (!CHalvexDB::GetMovieEssenceFiles(slot, movie.GetId(), essence, workspace))
        TN_THROW(tnException, L"Unable to read the essence files of the movie", TN_E_FAIL);
    const std::wstring volumeRoot = volumeRootInWorkspace(volumeRootOf(server, movie.m_volumeID), workspace);

    const tn::PathSplitter name(movie.m_internalName, true);
    // Only a bare name gets a root put before it. The change stays in the caller's movie, even if
    // a later query here throws, and a name that already has a folder is left alone on another
    // call.
    if (name.host().empty() && name.drv().empty() && name.dir().empty() && !movie.m_internalName.empty()) {
        const bool underRef = isType(server, {SRVR_AVID, SRVR_FCP, 26});
        movie.m_internalName = (underRef ? refRoot : volumeRoot) + movie.m_internalName;
    }

    std::map<std::int32_t, std::int32_t> relocated;
    CHalvexDB::GetMovieRelocatedWorkstationId(slot, movie.GetId(), relocated);
    std::set<std::int32_t> shared;
    if (!CHalvexDB::WhichClipsUseSharedEssence(slot, movie.GetId(), shared))
        TN_THROW(tnException, L"Unable to determine if movie has shared essence", TN_E_FAIL);

    for (const CTNMovieClip* clip : movie.m_clips) {
        const std::int32_t clipId = clip->GetId();
        // A filter of 0 takes every clip. Paths are appended to files, which is not cleared first,
        // so a caller can gather several movies in one list.
        if (clipFilter != 0 && clipId != clipFilter) continue;
        if (skipShared && shared.count(clipId)) continue;
        std::wstring workstation;
        const auto found = relocated.find(clipId);
        // Clips without a positive workstation id keep an empty name, which mediaFolderForFile
        // treats as not relocated.
        if (found != relocated.end() && found->second > 0)
            CHalvexDB::GetWorkstationName(slot, found->second, workstation);
        const auto [first, last] = essence.equal_range(clipId);
        for (auto file = first; file != last; ++file) {
            const std::wstring& fileName = file->second;
            if (fileName.empty()) continue;
            if (!isProjectFile(fileName)) {
                const std::wstring path = mediaFolderForFile(server, workstation, volumeRoot, fileName) + fileName;
                // The spelling is checked on disk only for relocated clips, as the workstation's
                // name is the part that may differ in case.
                files.push_back(workstation.empty() ? path : asStoredBelow(volumeRoot, path));
            } else if (!skipProjectFiles) {
                // Project files are placed with no workstation even when their clip was relocated,
                // so they resolve to the folder used for media that never moved.
                files.push_back(mediaFolderForFile(server, {}, volumeRoot, fileName) + fileName);
            }
        }
    }
}

}  // namespace halvexObserver
