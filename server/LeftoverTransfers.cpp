#include "LeftoverTransfers.h"

#include <filesystem>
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
#include "tnEssenceFile.h"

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
        const fs::path root = destinationFolder(other, {});
        if (!root.empty() && halvex::platform::sameFile(root, folder)) return true;
    }
    return false;
}

// What the transfer may have written under its own name: a reported file, the
// movie's name, or its name with a media file's extension.
bool leftByTransfer(const std::wstring& entry, const CHalvexDB::UnfinishedTransfer& transfer,
                    const std::set<std::wstring>& reported) {
    if (reported.count(entry) != 0 || entry == transfer.name) return true;
    const std::size_t dot = entry.rfind(L'.');
    return dot != std::wstring::npos && entry.substr(0, dot) == transfer.name &&
           essenceKindFromExtension(entry) != tnEssenceKindUnknown;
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
    if (folder.empty() || transfer.name.empty()) return;
    std::set<std::wstring> reported;
    for (const std::wstring& file : transfer.files) reported.insert(tn::Path::file(file).components().fileName());
    const bool keepNamed = rootOfAnotherVolume(folder, transfer.volumeId);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (!entry.is_regular_file(error)) continue;
        const std::wstring name = tnUtils::Strings::ToWide(entry.path().filename().string());
        // A temporary name is ".<name>.part" (tnEssenceFile::temporaryPathOf).
        const bool temporary = name.size() > 6 && name.front() == L'.' && name.ends_with(L".part");
        if (temporary ? leftByTransfer(name.substr(1, name.size() - 6), transfer, reported)
                      : !keepNamed && leftByTransfer(name, transfer, reported))
            removeLeft(entry.path());
    }
}

}  // namespace

void clearUnfinishedTransfers(const std::vector<CHalvexDB::UnfinishedTransfer>& unfinished, CBrowseCfg& clients) {
    for (const CHalvexDB::UnfinishedTransfer& transfer : unfinished) {
        clearFolder(destinationFolder(transfer.volumeId, transfer.relativeDestPath), transfer);
        clients.TellNewClientsMovieFailed(transfer.movieId, CServerCfg::kInterruptedByRestart);
    }
}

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
    const fs::path folder = halvex::platform::nativePath(job.dest.transferFolder(), error);
    if (!error) clearFolder(folder, transfer);
}
