/*
 * Builds the paths of well-known, product and media folders, makes and deletes folders, and hands
 * browse requests to an installed handler. Paths travel as tn::Path or backslash text and are
 * turned into native paths just before the disk is touched. Of the functions that return a path,
 * only GetTolvernCommonAppDataFolder creates folders. The browse handler is state shared by all
 * threads and is guarded by browseLock. DeleteDirectory returns its error number, while the other
 * failures are thrown.
 */
#include "Storage.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "ExternalProcess.h"
#include "FileAttributes.h"
#include "KnownFolders.h"
#include "NativeFile.h"
#include "StringUtilities.h"
#include "SystemError.h"
#include "TolvernLog.h"
#include "tnException.h"
#include "tnHostAliasMap.h"

namespace tnUtils::Storage {
namespace fs = std::filesystem;
using halvex::platform::KnownFolder;
using halvex::platform::lastSystemError;
using halvex::platform::systemError;

namespace {

constexpr wchar_t kProductFolder[] = L"Tolvern\\";
constexpr wchar_t kRestoreToolsFolder[] = L"Brannock\\";
constexpr wchar_t kCommonAppDataMissing[] = L"Unable to find Common Application Data Folder";

std::uint32_t errorOf(const std::error_code& error) { return systemError(error.value()); }

tn::Path knownFolderPath(KnownFolder which, const wchar_t* failure) {
    const auto native = halvex::platform::knownFolder(which);
    if (!native) throw tnStorageException(halvex::platform::kErrorPathNotFound, failure);
    return detail::fromNative(*native, tn::Path::eAuto);
}

// The folder with the product folder and the sub-folder appended, its type
// decided from the text.
tn::Path below(tn::Path folder, const wchar_t* product, const wchar_t* subFolder) {
    tn::PathCreator& text = folder.modify(tn::Path::eAuto);
    text.append(product);
    if (subFolder) text.append(subFolder);
    return tn::Path(folder.get(), tn::Path::eAuto);
}

// Works depth first, because rmdir removes only an empty folder. The first failure ends the whole
// walk and is passed up through the recursion, so entries deleted before it stay deleted.
std::int32_t deleteTree(const fs::path& folder, bool recursive) {
    std::error_code listing;
    fs::directory_iterator entries(folder, listing);
    if (listing) return listing == std::errc::no_such_file_or_directory ? 0 : errorOf(listing);
    bool subFolder = false;
    for (; entries != fs::directory_iterator(); entries.increment(listing)) {
        const fs::path entry = entries->path();
        // A dot name sets no flag, so the rmdir at the end fails on the folder that still holds it
        // and that error is returned. In a recursive call this also stops the levels above.
        if (entry.filename().string().starts_with('.')) continue;
        std::error_code error;
        // The status is that of the entry itself, so a link to a folder is not taken for a
        // directory and goes to deleteFile instead of being descended into.
        const fs::file_status status = entries->symlink_status(error);
        if (error) return errorOf(error);
        if (fs::is_directory(status)) {
            // Without recursive, a sub-folder is remembered rather than treated as an error: the
            // remaining files are still deleted, the folder stays, and the result is 0.
            subFolder = subFolder || !recursive;
            if (!recursive) continue;
            if (const std::int32_t failed = deleteTree(entry, true)) return failed;
            continue;
        }
        if (!fs::is_symlink(status) && !halvex::platform::clearReadOnly(entry, error)) return errorOf(error);
        if (!halvex::platform::deleteFile(entry, error)) return errorOf(error);
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if it were
    // finished. Only this check tells a broken listing from a complete one.
    if (listing) return errorOf(listing);
    if (subFolder) return 0;
    return ::rmdir(folder.c_str()) == 0 ? 0 : static_cast<std::int32_t>(lastSystemError());
}

// The lock and the handler are function statics, made on first use, so a handler can be installed
// even while other static objects are being initialized.
std::mutex& browseLock() {
    static std::mutex lock;
    return lock;
}

BrowseHandler& browseHandler() {
    static BrowseHandler handler;
    return handler;
}

std::optional<std::wstring> browse(const BrowseRequest& request) {
    BrowseHandler handler;
    {
        // The handler is copied under the lock and called after its release. A dialog can stay
        // open for long, and a handler that called SetBrowseHandler with the lock held would
        // deadlock.
        std::lock_guard guard(browseLock());
        handler = browseHandler();
    }
    return handler ? handler(request) : std::nullopt;
}

}  // namespace

tn::Path GetProgramFileFolder() {
    return knownFolderPath(KnownFolder::ProgramFiles, L"Unable to find Program Files folder");
}

tn::Path GetTolvernCommonAppDataFolder(const wchar_t* subFolder) {
    const tn::Path folder =
        below(knownFolderPath(KnownFolder::ProgramData, kCommonAppDataMissing), kProductFolder, subFolder);
    fs::path native;
    std::error_code error;
    // A failed conversion leaves its cause in errno, so both branches end in the same error code
    // and one throw. Folders that already exist are no error for create_directories.
    if (!detail::folderToNative(folder.components().folder(), native)) {
        error.assign(errno, std::generic_category());
    } else {
        fs::create_directories(native, error);
    }
    if (error) throw tnStorageException(errorOf(error), kCommonAppDataMissing);
    return folder;
}

tn::Path GetKXRCommonAppDataFolder(const wchar_t* subFolder) {
    return below(knownFolderPath(KnownFolder::ProgramData, kCommonAppDataMissing), kRestoreToolsFolder, subFolder);
}

tn::Path getUsersAppData(const wchar_t* subFolder) {
    return below(knownFolderPath(KnownFolder::RoamingAppData, L"Unable to find Application Data Folder"),
                 kProductFolder, subFolder);
}

void MakeDirectory(const tn::Path& folder) {
    fs::path native;
    // There is no existence check beforehand: mkdir is tried and EEXIST accepted, so a folder that
    // another process makes at the same moment causes no failure.
    if (detail::toNative(folder, native) && (::mkdir(native.c_str(), 0777) == 0 || errno == EEXIST)) return;
    throw tnCreateFolderException(lastSystemError(), folder.str());
}

// Goes from the root down, since MakeDirectory makes a single level and needs the parent to exist.
void MakeDirectoryIterative(const tn::Path& path) {
    const tn::PathSplitter& parts = path.components();
    std::vector<std::wstring> names = parts.folders();
    // The last name of a folder path may have been split off as a file name; it is still a folder
    // to make.
    if (path.type() == tn::Path::eFolder && !parts.fileName().empty()) names.push_back(parts.fileName());
    tn::Path level(parts.root(), tn::Path::eFolder);
    std::size_t next = 0;
    // With a host, the first name is the share, which is appended but not made. For
    // \\host\share\a\b the loop makes \\host\share\a and then \\host\share\a\b; for \\host\share
    // it makes nothing.
    if (!parts.host().empty() && !names.empty()) level.modify(tn::Path::eFolder).append(names[next++]);
    for (; next < names.size(); ++next) {
        level.modify(tn::Path::eFolder).append(names[next]);
        TL_WriteLog(7, L"tnUtils", L"Creating Folder [%s]", level);
        MakeDirectory(level);
    }
}

std::int32_t DeleteDirectory(const std::wstring& folder, bool recursive) {
    fs::path native;
    if (!detail::folderToNative(folder, native)) return static_cast<std::int32_t>(lastSystemError());
    return deleteTree(native, recursive);
}

tn::Path GetHalvexMediaPath() {
    const std::wstring name = tnUtils::Process::GetComputerNameW();
    // This failure is a tnException, so handlers of tnStorageException do not catch it.
    if (name.empty()) {
        TN_THROW(tnException, L"Failed to determine computer name when getting HalvexMedia path", TN_E_FAIL);
    }
    return tn::Path::folder(name, L"HalvexMedia\\");
}

tn::Path GetReferenceMoviesPath() {
    tn::Path path = GetHalvexMediaPath();
    path.modify(tn::Path::eFolder).append(L"ReferenceMovies\\");
    return path;
}

tn::Path GetLocalHalvexMediaPath() { return tn::Path::folder(L"C:\\HalvexMedia\\"); }

tn::Path GetLocalReferenceMoviesPath() { return tn::Path::folder(L"C:\\HalvexMedia\\ReferenceMovies\\"); }

// An empty function removes the handler. A browse that has already copied the old one still runs
// it, so whatever that handler refers to must outlive the call.
void SetBrowseHandler(BrowseHandler handler) {
    std::lock_guard guard(browseLock());
    browseHandler() = std::move(handler);
}

bool BrowseForFolder(const std::wstring& startHost, const std::wstring& title, std::wstring* folder,
                     void* ownerWindow) {
    BrowseRequest request{BrowseRequest::Kind::Folder, {}, title, ownerWindow};
    const std::wstring host = tnUtils::Strings::TrimSlashes(startHost);
    // The test is on the untrimmed text: an empty start host means the whole network, while one
    // made only of slashes trims to nothing and throws. The host is checked before the handler is
    // asked to show anything.
    if (!startHost.empty()) {
        request.root = L"\\\\" + host;
        if (host.empty() || !tnHostAliasMap::resolves(tnUtils::Strings::ToNarrow(host))) {
            throw tnBadHostException(halvex::platform::kErrorBadNetPath, request.root);
        }
    }
    const auto chosen = browse(request);
    if (!chosen) return false;
    *folder = tnUtils::Strings::ToBackslashes(*chosen);
    // Callers can append a name directly: a choice of //host/media comes back as \\host\media\.
    if (folder->empty() || folder->back() != L'\\') folder->push_back(L'\\');
    return true;
}

bool BrowseForComputer(const std::wstring& title, std::wstring* computer, void* ownerWindow) {
    auto chosen = browse({BrowseRequest::Kind::Computer, {}, title, ownerWindow});
    if (!chosen) return false;
    *computer = *chosen;
    return true;
}

}  // namespace tnUtils::Storage
