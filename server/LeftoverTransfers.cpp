/*
 * Deletes the files that a transfer which did not finish may have left in its destination folder.
 * Both entry points end in clearFolder(): one takes records of unfinished transfers and also tells
 * the clients that the movie failed, the other builds such a record from a job. Files are chosen
 * by name alone, so the matching rules decide what is lost and should be widened with care.
 */
#include "LeftoverTransfers.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include "CBrowseCfg.h"
#include "CServer.h"
#include "CServerCfg.h"
#include "CSrvrParam.h"
#include "CTNMovie.h"
#include "CatalogueLog.h"
#include "FileAttributes.h"
#include "FileInfo.h"
#include "NativePath.h"
#include "StringUtilities.h"
#include "TemporaryName.h"

using namespace halvexServer;
namespace fs = std::filesystem;

namespace {

// The native folder a transfer to the volume writes into; empty when there
// is none.
fs::path destinationFolder(std::int32_t volumeId, const std::wstring& relativePath) {
    CHalvexDB::Slot slot;
    std::shared_ptr<CServer> server;
    if (CHalvexDB::GetServerFromVol(slot, volumeId, server) != 0 || !server) return {};
    const SrvrParam destination = CSrvrParam(server.get(), volumeId, relativePath).toSrvrParam();
    std::error_code error;
    fs::path folder = halvex::platform::nativePath(destination.transferFolder(), error);
    return error ? fs::path() : folder;
}

// True when the folder is the root of a volume other than the transfer's.
bool rootOfAnotherVolume(const fs::path& folder, std::int32_t volumeId) {
    for (const std::int32_t other : CHalvexDB::getAllVolumesIds()) {
        if (other == volumeId) continue;
        // An empty relative path gives the volume's own root; a volume without a server gives an
        // empty path and is passed over.
        const fs::path root = destinationFolder(other, {});
        if (!root.empty() && halvex::platform::sameFile(root, folder)) return true;
    }
    return false;
}

// The extensions of the files the destination writers make of a movie.
constexpr const wchar_t* kMovieExtensions[] = {L".mov", L".mp4", L".mxf",  L".gxf", L".mpg", L".m2t",
                                               L".wav", L".aif", L".aiff", L".dv",  L".avi"};

// What the transfer may have written under its own name: a reported file, the
// movie's name, or its name with a movie file's extension.
bool leftByTransfer(const std::wstring& entry, const CHalvexDB::UnfinishedTransfer& transfer,
                    const std::set<std::wstring>& reported) {
    if (reported.count(entry) != 0 || entry == transfer.name) return true;
    // The last dot splits the name. For a transfer named "Clip", "Clip.MOV" matches, "Clip.txt"
    // fails on the extension, and "Clip.v2.mov" is kept because its stem is "Clip.v2". Case is
    // ignored in the extension but not in the stem.
    const std::size_t dot = entry.rfind(L'.');
    if (dot == std::wstring::npos || entry.substr(0, dot) != transfer.name) return false;
    const std::wstring extension = tnUtils::Strings::ToLower(entry.substr(dot));
    return std::any_of(std::begin(kMovieExtensions), std::end(kMovieExtensions),
                       [&](const wchar_t* known) { return extension == known; });
}

void removeLeft(const fs::path& file) {
    std::error_code error;
    if (halvex::platform::deleteFile(file, error)) {
        serverLog(kLogInfo, L"Removed \"%s\", left by an unfinished transfer", tnUtils::Strings::ToWide(file.string()));
    } else if (error != std::errc::no_such_file_or_directory) {
        serverLog(kLogWarning, L"Failed to remove \"%s\", left by an unfinished transfer (error %d)",
                  tnUtils::Strings::ToWide(file.string()), error.value());
    }
}

void clearFolder(const fs::path& folder, const CHalvexDB::UnfinishedTransfer& transfer) {
    // An empty transfer name would equal the empty stem of an entry called ".mov", so nothing is
    // matched without a name.
    if (folder.empty() || transfer.name.empty()) return;
    std::set<std::wstring> reported;
    // Reduced to bare file names, because they are compared with the entries of this one folder.
    for (const std::wstring& file : transfer.files) reported.insert(tn::Path::file(file).components().fileName());
    // In another volume's root, a plainly named movie may belong to that volume, so there only
    // temporaries are removed.
    const bool keepNamed = rootOfAnotherVolume(folder, transfer.volumeId);
    std::error_code error;
    // A folder that cannot be opened gives an empty range, and nothing is deleted. Subfolders are
    // not entered.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (!entry.is_regular_file(error)) continue;
        const std::string entryName = entry.path().filename().string();
        const std::string temporary = halvex::platform::nameOfTemporary(entryName);
        // A temporary is judged by the name it stands for, whatever keepNamed says; other files
        // are judged by their own name, and only if keepNamed is false.
        if (!temporary.empty() ? leftByTransfer(tnUtils::Strings::ToWide(temporary), transfer, reported)
                               : !keepNamed && leftByTransfer(tnUtils::Strings::ToWide(entryName), transfer, reported))
            removeLeft(entry.path());
    }
}

}  // namespace

void clearUnfinishedTransfers(const std::vector<CHalvexDB::UnfinishedTransfer>& unfinished, CBrowseCfg& clients) {
    for (const CHalvexDB::UnfinishedTransfer& transfer : unfinished) {
        // Without a destination folder nothing is deleted, but the clients are still told about
        // the failure.
        clearFolder(destinationFolder(transfer.volumeId, transfer.relativeDestPath), transfer);
        clients.TellNewClientsMovieFailed(transfer.movieId, CServerCfg::kInterruptedByRestart);
    }
}

// Collects the names from the job, the cached movie and its essence files. A source that yields
// nothing just shortens the list, and matching by the movie's name still works.
void removeTransferLeftovers(const TransferParams& job) {
    CHalvexDB::UnfinishedTransfer transfer;
    transfer.movieId = job.movieID;
    transfer.volumeId = job.dest.m_volumeID;
    transfer.name = job.dest.file.str();
    std::unique_ptr<CTNMovie> movie;
    if (CHalvexDB::GetCachedMovie(job.movieID, movie) == 0 && movie && !movie->m_internalName.empty())
        transfer.files.push_back(movie->m_internalName);
    CHalvexDB::Slot slot;
    std::multimap<std::int32_t, std::wstring> essence;
    std::wstring workspace;
    if (CHalvexDB::GetMovieEssenceFiles(slot, job.movieID, essence, workspace)) {
        for (auto& [clip, name] : essence) transfer.files.push_back(std::move(name));
    }
    std::error_code error;
    // The job carries its own destination, so no server has to be looked up from the volume as in
    // destinationFolder().
    const fs::path folder = halvex::platform::nativePath(job.dest.transferFolder(), error);
    if (!error) clearFolder(folder, transfer);
}
