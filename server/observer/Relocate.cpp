/*
 * Moves the essence files of a movie, or of one of its clips, into a workstation's folder on the
 * volume, and copies a movie's reference file onto its volume. A relocation first confirms that
 * the movie lies on the named volume, then runs under guarded, which turns a standard exception
 * into a result code once the failure step has marked the movie or clip failed. The body works out
 * source and destination folders from the server's storage layout, marks the rows relocating,
 * assigns them to the workstation, moves the files and marks them complete. When both folders are
 * the same, only the complete status is written.
 */
#include "Relocate.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include "Assets.h"
#include "CBrowseCfg.h"
#include "CHalvexDB.h"
#include "CHalvexDBMovieCache.h"
#include "CServer.h"
#include "CTNMovie.h"
#include "CTransItems.h"
#include "CatalogueLog.h"
#include "FileAttributes.h"
#include "FileMove.h"
#include "MediaFileLists.h"
#include "NativePath.h"
#include "ObserverFiles.h"
#include "ObserverQueries.h"
#include "ServerAttributes.h"
#include "ServerTypes.h"
#include "StringUtilities.h"
#include "SystemError.h"
#include "tnException.h"
#include "tnPath.h"

using namespace halvexServer;
namespace fs = std::filesystem;

namespace halvexObserver {

namespace {

// Status values written to the catalogue. A relocation goes to 17 and ends at 4, or at 1 with the
// error code; the copy of a reference file goes to 16 and then 4.
constexpr std::int32_t kFailedStatus = 1;
constexpr std::int32_t kCompleteStatus = 4;
constexpr std::int32_t kXferReferenceStatus = 16;
constexpr std::int32_t kRelocatingStatus = 17;
// The reference file is copied after the transfer (the stage flag clear):
// stage 9 while it is copied, 8 once it is there.
constexpr std::int32_t kStageAfterTransfer = 0;
constexpr std::int32_t kStageCopyingReference = 9;
constexpr std::int32_t kStageReferenceCopied = 8;

// Used when the server's attributes set no limit. A limit that is set to 0 is another case: it
// turns the numbered folders off.
constexpr int kDefaultFolderFileLimit = 4980;
// Ends with its own separator, because file names are appended to the built folder as they stand.
constexpr const wchar_t* kDefaultCreatingFolder = L"$HALVEX$\\";
constexpr const wchar_t* kSharedMediaFolder = L"HalvexMedia";

// How a kind of storage lays out the folders of its workstations.
enum class Layout {
    VolumeRoot,           // the root itself, or its numbered folders for wrapped media
    WorkstationFolder,    // <workstation>\, or <workstation>.<n>\ for wrapped media
    SharedNumbered,       // HalvexMedia<n>\ for every workstation: nothing moves
    WorkstationNumbered,  // <workstation>_<n>\.
};

struct StorageLayout {
    EServerType storage;
    Layout layout;
};

// Storage kinds missing from this table have no layout: _buildRelocatationPath then answers the
// volume folder for source and destination alike, so their files stay where they are.
constexpr StorageLayout kLayouts[] = {
    {SRVR_AVID, Layout::VolumeRoot},
    {SRVR_UNITY, Layout::WorkstationFolder},
    {SRVR_LANSHARE, Layout::WorkstationFolder},
    {SRVR_PORTSERVER, Layout::WorkstationFolder},
    {SRVR_ISIS, Layout::WorkstationFolder},
    {SRVR_ISIS_INTERPLAY, Layout::SharedNumbered},
    {SRVR_EDITSHARE, Layout::WorkstationNumbered},
};

const StorageLayout* layoutOf(const CServer& server) {
    for (const auto& entry : kLayouts)
        if (entry.storage == server.storageType) return &entry;
    return nullptr;
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring lowerExtension(const std::wstring& fileName) {
    return tnUtils::Strings::ToLower(tn::PathSplitter(fileName, true).ext());
}

// The default argument is evaluated where fail is called, so the site is taken there and not in
// this helper. Callers rely on fail never returning: they go on as if the tested condition held.
[[noreturn]] void fail(const std::wstring& message, tnResult code, const tn::ThrowSite& site = tn::ThrowSite::here()) {
    TN_THROW_FROM(site, tnException, message, code);
}

// Names come from clients and from the catalogue; one that climbs out of the
// folder it is joined to could move files anywhere the server can write.
void checkWorkstationName(const std::wstring& workstation) {
    // A separator anywhere or two dots in a row refuse the name: "a\b" and "edit..1" are refused,
    // "edit.1" passes. An empty name passes too.
    const bool separator = std::any_of(workstation.begin(), workstation.end(), isSeparator);
    if (separator || workstation.find(L"..") != std::wstring::npos)
        fail(L"RelocateEssenceFiles: workstation \"" + workstation + L"\" is no folder name", kRelocateMoveFailed);
}

// The operation only names the caller in the message; the failure code is the same for relocations
// and for the reference file.
void checkFileName(const std::wstring& name, const wchar_t* operation) {
    if (!staysBelowFolder(name))
        fail(std::wstring(operation) + L": file name \"" + name + L"\" leads out of its folder", kRelocateMoveFailed);
}

void checkFileNames(const std::vector<std::wstring>& files) {
    for (const std::wstring& name : files) checkFileName(name, L"RelocateEssenceFiles");
}

void checkFileNames(const std::multimap<std::int32_t, std::wstring>& files) {
    for (const auto& entry : files) checkFileName(entry.second, L"RelocateEssenceFiles");
}

// Throws instead of answering false, so an unknown id and a server that is off line both end the
// request through guarded's failure step.
void requireServer(std::int32_t id, std::int32_t kind, const wchar_t* message) {
    if (!_serverAvailable(id, kind)) fail(message, kRelocateServerOffline);
}

// The native form of a file path of the system's form; empty when it has none.
fs::path nativeOf(const std::wstring& text) {
    std::error_code error;
    const fs::path native = halvex::platform::nativePath(tn::Path::file(text), error);
    return error ? fs::path() : native;
}

bool fileThere(const fs::path& native) {
    std::error_code error;
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as
    // there. An empty path, which nativeOf gives for text without a native form, counts as absent.
    return !native.empty() && fs::exists(fs::symlink_status(native, error));
}

// The system's error number of an error code of the platform.
std::uint32_t errorNumber(const std::error_code& error) {
    // Codes made here with std::make_error_code are of the generic category and need translating
    // to the system's numbers; codes of other categories are logged with the value they carry.
    return error.category() == std::generic_category() ? halvex::platform::systemError(error.value())
                                                       : static_cast<std::uint32_t>(error.value());
}

struct VolumeOnDisk {
    std::shared_ptr<CServer> server;
    std::wstring root;  // "\\host\root"
};

// Gives back a volume only with both server and root filled in, so callers may dereference the
// server and build paths from the root without testing again.
VolumeOnDisk volumeOf(CHalvexDB::Slot& slot, std::int32_t volumeId, const wchar_t* operation) {
    VolumeOnDisk volume;
    CHalvexDB::GetServerFromVol(slot, volumeId, volume.server);
    CHalvexDB::GetVolumePath(slot, volumeId, volume.root);
    if (!volume.server || volume.root.empty()) {
        fail(std::wstring(operation) + L": no server and root for volume " + std::to_wstring(volumeId), TN_E_FAIL);
    }
    return volume;
}

// The volume root (without its final separator, as the folders are built
// from it) where essence rows naming a workspace lie.
std::wstring rootInWorkspace(const std::wstring& root, const std::wstring& workspace) {
    if (workspace.empty()) return root;
    std::wstring moved = volumeRootInWorkspace(withFolderEnd(root), workspace);
    // withFolderEnd and this pop_back belong together: the separator is added for the call and
    // taken off again, because foldersOf appends one itself. Leaving it on would double the
    // separator in each path.
    moved.pop_back();
    return moved;
}

struct Folders {
    std::wstring source;
    std::wstring destination;
};

// The source is the folder built for no workstation, the destination the one built for the named
// workstation. Both are worked out once per request, so its files all go to the same numbered
// folder. With an empty workstation both calls are the same, which callers treat as nothing to
// move.
Folders foldersOf(const CServer& server, const std::wstring& workstation, const std::wstring& root) {
    return {_buildRelocatationPath(server, L"", root + L"\\"),
            _buildRelocatationPath(server, workstation, root + L"\\")};
}

void requireFolder(const std::wstring& folder) {
    std::error_code error;
    const fs::path native = halvex::platform::nativePath(tn::Path::folder(folder), error);
    // exists answers false without an error for a folder that is simply absent, so the next line
    // supplies a "no such file" code for the message. The folder must be there beforehand: this
    // check makes none.
    if (!error && fs::exists(native, error)) return;
    if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
    fail(L"RelocateEssenceFiles: PathFileExists failed for \"" + folder + L"\", error \"" +
             std::to_wstring(errorNumber(error)) + L"\"",
         kRelocateNoWorkstationFolder);
}

std::int32_t workstationIdOf(CHalvexDB::Slot& slot, const std::wstring& workstation) {
    std::int32_t id = 0;
    CHalvexDB::GetWorkstationId(slot, workstation, id);
    // The id starts at 0 and 0 is taken as "not found", which keeps essence rows from being
    // assigned to a workstation the catalogue does not know.
    if (id == 0)
        fail(L"_buildRelocatationPath: GetWorkstationId failed for \"" + workstation + L"\"",
             kRelocateUnknownWorkstation);
    return id;
}

bool sameSize(const fs::path& a, const fs::path& b) {
    std::error_code errorA;
    std::error_code errorB;
    const auto sizeA = fs::file_size(a, errorA);
    const auto sizeB = fs::file_size(b, errorB);
    // A size that cannot be read makes the answer false, so sourceAlreadyThere keeps the source
    // whenever it is in doubt.
    return !errorA && !errorB && sizeA == sizeB;
}

// What a move does when the destination holds a file of that name already.
enum class WhenThere { DeleteSameSizedSource, KeepSource };

// None of the outcomes here throws, so the relocation goes on with the next file. With
// DeleteSameSizedSource, 1000 bytes on both sides deletes the source, while 1000 against 900
// leaves both files. With KeepSource the sizes are not compared. A delete that fails is only
// logged.
void sourceAlreadyThere(const std::wstring& src, const std::wstring& dst, const fs::path& from, const fs::path& to,
                        WhenThere rule) {
    if (rule == WhenThere::KeepSource) {
        serverLog(kLogWarning,
                  L"RelocateEssenceFiles: MoveFile failed to move file  \"%s\" -> \"%s\" as file already exists - "
                  L"non-error condition",
                  src, dst);
        return;
    }
    // Only a copy of the same size counts as the file moved before; anything
    // else is another file of the name, and the source is all there is of it.
    if (!sameSize(from, to)) {
        serverLog(kLogWarning,
                  L"RelocateEssenceFiles: MoveFile kept file  \"%s\" as a file of another size exists at \"%s\"", src,
                  dst);
        return;
    }
    serverLog(kLogInfo, L"RelocateEssenceFiles: MoveFile skipped file  \"%s\" -> \"%s\" as file already exists", src,
              dst);
    std::error_code error;
    if (!halvex::platform::deleteFile(from, error)) {
        serverLog(kLogWarning, L"RelocateEssenceFiles: Unable to delete \"%s\", error %u", src, errorNumber(error));
    }
}

// Moves one file without replacing another. The move itself reports a file in the way and
// sourceAlreadyThere settles that case by the rule; other errors throw and stop the remaining
// files of the request.
void moveEssenceFile(const std::wstring& src, const std::wstring& dst, WhenThere rule) {
    const fs::path from = nativeOf(src);
    const fs::path to = nativeOf(dst);
    if (!fileThere(from)) {
        // A file found only at the destination counts as moved already, so a request repeated
        // after stopping halfway can pass over the files it had finished.
        if (fileThere(to)) return;
        fail(L"RelocateEssenceFiles: Neither src file \"" + src + L"\" or dest \"" + dst + L"\" exists!",
             kRelocateMoveFailed);
    }
    // A destination without a native form is turned into an error here, so the move is never tried
    // with an empty path.
    const std::error_code error =
        to.empty() ? std::make_error_code(std::errc::no_such_device) : halvex::platform::moveFileNoReplace(from, to);
    if (!error) {
        serverLog(kLogInfo, L"RelocateEssenceFiles: MoveFile succeeded \"%s\" -> \"%s\"", src, dst);
    } else if (error == std::errc::file_exists) {
        sourceAlreadyThere(src, dst, from, to, rule);
    } else {
        fail(L"RelocateEssenceFiles: MoveFile failed, could not move file from \"" + src + L"\" to \"" + dst +
                 L"\", error " + std::to_wstring(errorNumber(error)),
             kRelocateMoveFailed);
    }
}

// The extension is lower-cased first, so ".AAF" counts as well.
bool isAafFile(const std::wstring& name) { return lowerExtension(name) == L".aaf"; }

void logFailure(const tnException& e) {
    // Codes of 0 and above are not logged, though guarded still returns them and still runs the
    // failure step for them.
    if (e.code() < 0) {
        serverLog(kLogError, L"%s(%d): %s - error 0x%x", e.file(), e.line(), e.message(),
                  static_cast<std::uint32_t>(e.code()));
    }
}

// Runs the body; a failure leaving it is logged, handed to the failure step
// and answered with its code.
template <typename Body, typename OnFailure>
tnResult guarded(Body body, OnFailure onFailure) {
    // The failure step runs before the logging, and both run inside the handler: an exception
    // thrown there is not caught here and reaches the caller. Exceptions of types outside
    // tnException and std::exception pass through as well.
    try {
        return body();
    } catch (const tnException& e) {
        onFailure(e.code());
        logFailure(e);
        return e.code();
    } catch (const std::exception& e) {
        // Other standard exceptions are wrapped so that the failure step and the log handle one
        // type; their code becomes TN_E_FAIL.
        const tnException wrapped = TN_EXCEPTION(tnException, tnUtils::Strings::ToWide(e.what()), TN_E_FAIL);
        onFailure(wrapped.code());
        logFailure(wrapped);
        return wrapped.code();
    }
}

tnResult relocateMovie(CBrowseCfg& clients, const std::wstring& workstation, std::int32_t volumeId,
                       std::int32_t movieId) {
    checkWorkstationName(workstation);
    requireServer(volumeId, kRelocateVolume, L"RelocateEssenceFiles: _serverAvailable failed for volume");
    requireServer(movieId, kRelocateMovie, L"RelocateEssenceFiles: _serverAvailable failed for movie");
    CHalvexDB::Slot slot;
    std::multimap<std::int32_t, std::wstring> files;
    std::wstring workspace;
    if (!CHalvexDB::GetMovieEssenceFiles(slot, movieId, files, workspace)) {
        fail(L"RelocateEssenceFiles: Failed to find list of movie files for movie id " + std::to_wstring(movieId),
             TN_E_FAIL);
    }
    // All names are checked before the first status is written or file moved, so one bad name
    // stops the movie with its files untouched.
    checkFileNames(files);
    const VolumeOnDisk volume = volumeOf(slot, volumeId, L"RelocateEssenceFiles");
    // The workspace named by the essence rows changes the root, and so both folders alike.
    const Folders folders = foldersOf(*volume.server, workstation, rootInWorkspace(volume.root, workspace));

    if (folders.source == folders.destination) {
        serverLog(kLogInfo, L"RelocateEssenceFiles: sSrcPath == sDestPath, no need to move files");
    } else {
        // From here on the rows change, before the folder and the workstation have been checked. A
        // failure in either check is thrown to guarded, whose failure step replaces the relocating
        // status with the failed one.
        CHalvexDB::UpdateMoviesClipsStatus(movieId, kRelocatingStatus, 0);
        requireFolder(folders.destination);
        const std::int32_t workstationId = workstationIdOf(slot, workstation);
        if (!CHalvexDB::AssignMovieEssenceFilesToWorkstation(slot, movieId, workstationId)) {
            fail(L"RelocateEssenceFiles: AssignMovieEssenceFilesToWorkstation failed, movie " +
                     std::to_wstring(movieId) + L" on volume " + std::to_wstring(volumeId) + L", workstation \"(" +
                     workstation + L"\"",
                 TN_E_FAIL);
        }
        std::int32_t notified = 0;
        // The multimap is ordered by clip id, so the files of a clip follow each other and
        // remembering the last id is enough to announce each clip once. With files 5:a.mxf,
        // 5:b.mxf and 7:c.mxf, ClipRelocated is called after a.mxf and after c.mxf. The skip comes
        // first, so a clip with nothing but .aaf files is not announced.
        for (const auto& [clipId, name] : files) {
            if (isAafFile(name)) continue;
            moveEssenceFile(folders.source + name, folders.destination + name, WhenThere::DeleteSameSizedSource);
            if (clipId == notified) continue;
            notified = clipId;
            clients.ClipRelocated(movieId, clipId, workstationId);
        }
        CHalvexDB::UpdateMoviesClipsRelocated(movieId, workstationId);
    }
    CHalvexDB::UpdateMoviesClipsStatus(movieId, kCompleteStatus, 0);
    serverLog(kLogInfo, L"RelocateEssenceFiles: Movie %d relocated (volume %d)", movieId, volumeId);
    return TN_S_OK;
}

std::wstring clipContext(std::int32_t clipId, std::int32_t volumeId, const std::wstring& workstation) {
    return L"clip " + std::to_wstring(clipId) + L" on volume " + std::to_wstring(volumeId) + L", workstation \"(" +
           workstation + L"\"";
}

// The single-clip counterpart of relocateMovie: it writes the status of this clip alone, keeps a
// source whose name is taken at the destination, and announces the clip once, after all its files
// are done.
tnResult relocateClip(CBrowseCfg& clients, const std::wstring& workstation, std::int32_t volumeId, std::int32_t movieId,
                      std::int32_t clipId) {
    checkWorkstationName(workstation);
    requireServer(volumeId, kRelocateVolume, L"RelocateEssenceFiles: _serverAvailable failed for volume");
    requireServer(clipId, kRelocateClip, L"RelocateEssenceFiles: _serverAvailable failed for clip");
    CHalvexDB::Slot slot;
    const VolumeOnDisk volume = volumeOf(slot, volumeId, L"RelocateEssenceFiles");
    const Folders folders = foldersOf(*volume.server, workstation, volume.root);

    if (folders.source == folders.destination) {
        serverLog(kLogInfo, L"RelocateEssenceFiles: sSrcPath == sDestPath, no need to move files");
    } else {
        CHalvexDB::UpdateClipStatus(movieId, clipId, kRelocatingStatus, 0);
        requireFolder(folders.destination);
        const std::int32_t workstationId = workstationIdOf(slot, workstation);
        if (!CHalvexDB::AssignEssenceFilesToWorkstation(slot, clipId, workstationId)) {
            fail(L"RelocateEssenceFiles: AssignClipToWorkstation failed, " + clipContext(clipId, volumeId, workstation),
                 TN_E_FAIL);
        }
        std::vector<std::wstring> files;
        if (!CHalvexDB::GetEssenceFiles(slot, clipId, files)) {
            fail(L"RelocateEssenceFiles: GetEssenceFiles failed, " + clipContext(clipId, volumeId, workstation),
                 TN_E_FAIL);
        }
        // The whole list is checked before the loop, so no file has moved when a bad name is
        // found.
        checkFileNames(files);
        for (const std::wstring& name : files) {
            if (isAafFile(name)) continue;
            moveEssenceFile(folders.source + name, folders.destination + name, WhenThere::KeepSource);
        }
        CHalvexDB::UpdateClipRelocated(movieId, clipId, workstationId);
        clients.ClipRelocated(movieId, clipId, workstationId);
    }
    // Reached with equal folders too: a clip that is already in place is reported complete without
    // a move or an announcement.
    CHalvexDB::UpdateClipStatus(movieId, clipId, kCompleteStatus, 0);
    serverLog(kLogInfo, L"RelocateEssenceFiles: Clip %d relocated (volume %d, movie %d)", clipId, volumeId, movieId);
    return TN_S_OK;
}

tnResult copyReferenceFile(std::int32_t volumeId, std::int32_t movieId) {
    requireServer(volumeId, kRelocateVolume, L"xferMovieRefFile: _serverAvailable failed for volume");
    CHalvexDB::Slot slot;
    const VolumeOnDisk volume = volumeOf(slot, volumeId, L"xferMovieRefFile");
    std::unique_ptr<CTNMovie> movie;
    const tnResult cached = CHalvexDBMovieCache::Instance().getMovie(movieId, movie);
    // A null movie is a failure even when the call reports success; the call's own code is kept
    // when it is negative, otherwise TN_E_FAIL stands in.
    if (cached < 0 || !movie) {
        fail(L"xferMovieRefFile: GetMovie " + std::to_wstring(movieId) + L" failed", cached < 0 ? cached : TN_E_FAIL);
    }
    // Only a movie that has a reference file needs the folder it is kept in: a
    // catalogue without that folder must not fail every other transfer.
    const std::wstring& name = movie->m_internalName;
    if (name.empty()) return TN_S_OK;
    const std::wstring extension = lowerExtension(name);
    // Only .xml and .aaf names, in either case, are reference files here. Another name, like an
    // empty one, is a success with nothing copied.
    if (extension != L".xml" && extension != L".aaf") return TN_S_OK;
    tn::Path referenceFolder;
    if (const tnResult found = CHalvexDB::GetRefMovieFolder(slot, referenceFolder); found < 0) {
        fail(L"xferMovieRefFile: GetRefMoviePath2", found);
    }
    checkFileName(name, L"xferMovieRefFile");
    // Tested before the copy because the file is recorded under the movie's first clip afterwards;
    // front() on an empty list would be undefined behaviour.
    if (movie->m_clips.empty()) {
        fail(L"xferMovieRefFile: movie " + std::to_wstring(movieId) + L" has no clip to hold its reference file",
             TN_E_FAIL);
    }
    const std::wstring src = withFolderEnd(referenceFolder.str()) + name;
    // The empty workstation selects the folder relocations take as their source, not a
    // workstation's own.
    const std::wstring dst = _buildRelocatationPath(*volume.server, L"", volume.root + L"\\") + name;

    const auto items = CTransItems::Instance();
    CHalvexDB::UpdateMovieStatus(movieId, kXferReferenceStatus);
    // The instance may be null; the copy and the catalogue statuses then go on without the stages.
    if (items) items->SetNonTransferPhase(movieId, kStageAfterTransfer, kStageCopyingReference);
    std::error_code error;
    const fs::path from = nativeOf(src);
    const fs::path to = nativeOf(dst);
    if (from.empty() || to.empty()) error = std::make_error_code(std::errc::no_such_device);
    // An existing file is overwritten, so the copy can be repeated. It is skipped when a path has
    // no native form, and both cases are reported by the one check below.
    if (!error) fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) {
        fail(L"xferMovieRefFile: CopyFile \"" + src + L"\" to \"" + dst + L"\" failed (error " +
                 std::to_wstring(errorNumber(error)) + L")",
             TN_E_FAIL);
    }
    // The row is added only once the copy has succeeded, so the catalogue does not list a file
    // that failed to arrive.
    CHalvexDB::AddEssenceFile(movie->m_clips.front()->GetId(), name, L"");
    CHalvexDB::UpdateMovieStatus(movieId, kCompleteStatus);
    if (items) items->SetNonTransferPhase(movieId, kStageAfterTransfer, kStageReferenceCopied);
    serverLog(kLogInfo, L"xferMovieRefFile: Transferred movie reference file (volume %d, movie %d)", volumeId, movieId);
    return TN_S_OK;
}

// Whether the movie (and the clip, one of its clips) lies on the volume a
// client names: the folders are the volume's, and every status written is the
// movie's, so a request naming another volume would mark a movie complete or
// failed by moves made elsewhere.
bool liesOnTheVolume(std::int32_t volumeId, std::int32_t movieId, const std::int32_t* clipId) {
    // A null clipId asks about the movie alone; otherwise the clip must also belong to that movie.
    // A catalogue that cannot be opened or asked counts as "no", and the slot is closed on each
    // path.
    CHalvexDB::Slot slot;
    std::int32_t count = 0;
    int result = CHalvexDB::_openDB(slot, "RelocateEssenceFiles");
    if (result == SQLITE_OK && clipId) {
        result = CHalvexDB::_getIntValue(slot,
                                         L"SELECT COUNT(*) FROM tMovies, tMovieClips WHERE tMovies.movieid = ? AND "
                                         L"tMovies.volumeid = ? AND tMovieClips.clipid = ? AND tMovieClips.movieid = "
                                         L"tMovies.movieid",
                                         {movieId, volumeId, *clipId}, count);
    } else if (result == SQLITE_OK) {
        result = CHalvexDB::_getIntValue(slot, L"SELECT COUNT(*) FROM tMovies WHERE movieid = ? AND volumeid = ?",
                                         {movieId, volumeId}, count);
    }
    CHalvexDB::_closeDB(slot);
    if (result == SQLITE_OK && count > 0) return true;
    serverLog(kLogError, L"RelocateEssenceFiles: movie %d%s does not lie on volume %d; nothing is changed", movieId,
              clipId ? L" with clip " + std::to_wstring(*clipId) : std::wstring(), volumeId);
    return false;
}

// Failure step of a clip relocation: the catalogue is written first, then the transfer items are
// told if there are any. Only this clip is marked, where movieFailed marks the movie and its
// clips.
void clipFailed(std::int32_t movieId, std::int32_t clipId, tnResult code) {
    CHalvexDB::UpdateClipStatus(movieId, clipId, kFailedStatus, code);
    if (const auto items = CTransItems::Instance()) items->ClipFailed(movieId, clipId, code);
}

void movieFailed(std::int32_t movieId, tnResult code) {
    CHalvexDB::UpdateMoviesClipsStatus(movieId, kFailedStatus, code);
    if (const auto items = CTransItems::Instance()) items->MovieFailed(movieId, code, false);
}

}  // namespace

// The kind says what the id stands for: a volume, a movie or a clip. An id that leads to no server
// is refused here; for a movie that is logged at debug level only, as it may have been deleted in
// the meantime.
bool _serverAvailable(std::int32_t id, std::int32_t kind) {
    CHalvexDB::Slot slot;
    const std::int32_t serverId = CHalvexDB::GetServerIDFromTypeID(slot, id, kind);
    if (serverId == -1) {
        if (kind == kRelocateMovie) {
            serverLog(kLogDebug, L"Failed to get the ServerID from the MovieID %d (movie deleted?)", id);
        } else {
            serverLog(kLogNotice, L"Failed to get the ServerID from the ID %d", id);
        }
        return false;
    }
    return isServerOnline(serverId);
}

// Builds the folder, with its final separator where the layout adds a name. Take volume folder
// "\\host\root\", workstation "EDIT1" and a folder number of 3: WorkstationFolder gives
// "\\host\root\EDIT1.3\" for wrapped media and "\\host\root\EDIT1\" otherwise, and
// WorkstationNumbered gives "\\host\root\EDIT1_3\". An empty workstation gives the creating
// folder, except under SharedNumbered, which ignores the workstation.
std::wstring _buildRelocatationPath(const CServer& server, const std::wstring& workstation,
                                    const std::wstring& volumeFolder) {
    std::wstring creating = ServerAttributes::GetAvidMediaCreatingFolder(server.serverAttributes);
    if (creating.empty()) creating = kDefaultCreatingFolder;
    const auto limitValue = ServerAttributes::GetRelocateFileLimit(server.serverAttributes);
    const int limit = limitValue.isSet() ? limitValue.get() : kDefaultFolderFileLimit;
    const bool wrapped = server.wrapperFlag != 0;
    const std::wstring& w = workstation;
    const std::wstring& v = volumeFolder;
    // The number of the prefix's folder to write into; none with numbering off.
    const auto numbered = [limit](const std::wstring& prefix) {
        // The prefix must be the exact start of the folder name, including the "." or "_" before
        // the number, since the number is looked up for that prefix.
        return limit != 0 ? get_avid_path_number(prefix, limit) : std::wstring();
    };

    const StorageLayout* layout = layoutOf(server);
    if (!layout) return v;
    switch (layout->layout) {
        case Layout::VolumeRoot:
            if (w.empty()) return v + creating;
            // Unwrapped media, and wrapped media with numbering off, go straight into the volume
            // root.
            return wrapped && limit != 0 ? v + numbered(v) + L"\\" : v;
        case Layout::WorkstationFolder:
            if (w.empty()) return v + creating;
            return wrapped ? v + w + L"." + numbered(v + w + L".") + L"\\" : v + w + L"\\";
        case Layout::SharedNumbered:
            return v + kSharedMediaFolder + numbered(v + kSharedMediaFolder) + L"\\";
        case Layout::WorkstationNumbered:
            if (w.empty()) return v + creating;
            // This layout has a number in its name even with numbering off, so a limit of 0 gives
            // the fixed folder "_1".
            return v + w + L"_" + (limit != 0 ? numbered(v + w + L"_") : L"1") + L"\\";
    }
    return v;
}

tnResult RelocateEssenceFiles(CBrowseCfg& clients, const std::wstring& workstation, std::int32_t volumeId,
                              std::int32_t movieId, std::int32_t clipId) {
    // Asked outside guarded on purpose of order: a refusal here must not run clipFailed, which
    // would mark a movie the request has no claim on as failed.
    if (!liesOnTheVolume(volumeId, movieId, &clipId)) return TN_E_FAIL;
    return guarded([&] { return relocateClip(clients, workstation, volumeId, movieId, clipId); },
                   [&](tnResult code) { clipFailed(movieId, clipId, code); });
}

tnResult RelocateEssenceFiles(CBrowseCfg& clients, const std::wstring& workstation, std::int32_t volumeId,
                              std::int32_t movieId) {
    if (!liesOnTheVolume(volumeId, movieId, nullptr)) return TN_E_FAIL;
    return guarded([&] { return relocateMovie(clients, workstation, volumeId, movieId); },
                   [&](tnResult code) { movieFailed(movieId, code); });
}

tnResult xferMovieRefFile(std::int32_t serverType, std::int32_t volumeId, std::int32_t movieId) {
    // For these two server types there is nothing to copy, and success is returned before the
    // catalogue is asked.
    if (serverType == SRVR_ISIS_INTERPLAY || serverType == SRVR_INTERPLAY) return TN_S_OK;
    // The failure step is empty, so a failure is logged and handed back to the caller as the
    // result code.
    return guarded([&] { return copyReferenceFile(volumeId, movieId); }, [](tnResult) {});
}

}  // namespace halvexObserver
