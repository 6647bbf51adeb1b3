/*
 * Cancels, deletes and checks movies by combining the catalogue (CHalvexDB), the transfer queue
 * and the plug-in calls of CServerRequests. DeleteMovie runs CancelTransfer first and stops there
 * if a job was queued or running; otherwise it gathers media files, asks the plug-in, and changes
 * the catalogue only after the plug-in agreed. A copy of the movie read before the cancellation
 * carries the old statuses, so a refusal can be undone. MovieExists changes no catalogue status
 * and chooses its file list by whether the server is configured as source or destination.
 */
#include "MovieDeletion.h"

#include <memory>
#include <string>
#include <vector>

#include "CBrowseCfg.h"
#include "CHalvexCfg.h"
#include "CHalvexDB.h"
#include "CServer.h"
#include "CServerRequests.h"
#include "CTNMovie.h"
#include "CatalogueLog.h"
#include "MediaFileLists.h"
#include "ObserverQueries.h"
#include "PrecisionTimer.h"
#include "tnException.h"

using namespace halvexServer;

namespace halvexObserver {

namespace {

constexpr std::int32_t kStatusCancelled = 13;
constexpr int kAs02ServerType = 25;

bool typeIn(const CServer& server, std::initializer_list<int> types) {
    for (const int type : types)
        if (static_cast<int>(server.serverType) == type) return true;
    return false;
}

bool storageIn(const CServer& server, std::initializer_list<int> kinds) {
    for (const int kind : kinds)
        if (static_cast<int>(server.storageType) == kind) return true;
    return false;
}

// Servers on editing storage, whose plug-ins need the media file list.
bool keepsMediaLists(const CServer& server) {
    // One match is enough, by server type or by storage kind, so a server of another type still
    // counts when its storage is listed.
    return typeIn(server, {SRVR_AVID, SRVR_AVIDEDITS, SRVR_FCP, SRVR_FCP_PUBLISH, 26}) ||
           storageIn(server, {SRVR_UNITY, 8, SRVR_PORTSERVER, SRVR_ISIS, SRVR_ISIS_INTERPLAY, SRVR_EDITSHARE});
}

// The same for the existence check, which leaves out the managed storage
// kind 17 when its asset manager answers instead.
bool listsForExistence(const CServer& server) {
    // Differs from keepsMediaLists in one case: storage SRVR_ISIS_INTERPLAY on a server of type
    // SRVR_INTERPLAY gives true there and false here, while the same storage under another server
    // type gives true in both.
    return typeIn(server, {SRVR_AVID, SRVR_AVIDEDITS, SRVR_FCP, SRVR_FCP_PUBLISH, 26}) ||
           storageIn(server, {SRVR_UNITY, 8, SRVR_PORTSERVER, SRVR_ISIS, SRVR_EDITSHARE}) ||
           (storageIn(server, {SRVR_ISIS_INTERPLAY}) && !typeIn(server, {SRVR_INTERPLAY}));
}

// Puts back the statuses the cancellation set (from the copy taken before
// it) when nothing was being transferred and the plug-in refused the
// deletion: the movie stays, so it must not show as cancelled.
void restoreStatuses(const CTNMovie& before, std::int32_t clipId) {
    // Mirrors what CancelTransfer wrote: with -1 the movie and all its clips were marked,
    // otherwise one clip alone, so the movie's own status is left untouched for a single clip.
    if (clipId == -1) CHalvexDB::UpdateMovieStatus(before.GetId(), before.GetTransferStatus());
    for (const CTNMovieClip* clip : before.m_clips) {
        if (clipId != -1 && clip->GetId() != clipId) continue;
        // The error code goes back together with the status, because the cancellation had set it
        // to 0.
        CHalvexDB::UpdateClipStatus(before.GetId(), clip->GetId(), static_cast<std::int32_t>(clip->m_status),
                                    static_cast<std::int32_t>(clip->m_errorCode));
    }
}

}  // namespace

// The statuses are written before the queue is asked, so they stay cancelled even when the queue
// knows no such job and the result is TN_S_OK. A caller that then keeps the movie has to put them
// back, as DeleteMovie does through restoreStatuses.
tnResult CancelTransfer(std::int32_t movieId, std::int32_t clipId) {
    std::unique_ptr<CTNMovie> movie;
    const auto config = configuration();
    // Both checks come before the first write, so kCancelNoMovie means that no status was changed.
    if (CHalvexDB::GetCachedMovie(movieId, movie) != 0 || !config) return kCancelNoMovie;

    if (clipId == -1) {
        CHalvexDB::UpdateMovieStatus(movieId, kStatusCancelled);
        CHalvexDB::UpdateMoviesClipsStatus(movieId, kStatusCancelled, 0);
    } else {
        CHalvexDB::UpdateClipStatus(movieId, clipId, kStatusCancelled, 0);
    }

    CServerCfg::TransferManager* queue = config->serverCfg().transferManager();
    // A waiting job has not begun, so the movie can leave the catalogue at once. The queue works
    // by movie, so this also happens when clipId names a single clip.
    if (queue && queue->cancelPendingJob(movieId)) {
        serverLog(kLogNotice, L"CancelTransfer: Cancelling pending transfer movie %d", movieId);
        CHalvexDB::Slot slot;
        CHalvexDB::DelMovie(slot, movieId);
        return kCancelInProgress;
    }
    // A running transfer is only told to stop here; the catalogue entry stays until the transfer's
    // end deals with it.
    if (queue && queue->cancelTransferring(movieId)) {
        serverLog(kLogNotice, L"CancelTransfer: Cancelling transferring movie %d", movieId);
        return kCancelInProgress;
    }
    return TN_S_OK;
}

tnResult DeleteMovie(CBrowseCfg& clients, std::int32_t movieId, std::int32_t clipId, bool sourceSide,
                     bool deleteMedia) {
    PrecisionTimer timer(L"DeleteMovie");
    try {
        std::unique_ptr<CTNMovie> movie;
        // Has to be read before CancelTransfer runs, since the statuses in this object are the
        // ones restoreStatuses writes back.
        if (CHalvexDB::GetCachedMovie(movieId, movie) != 0)
            TN_THROW(tnException, L"GetMovie() failed", kMovieNotCached);
        const auto config = configuration();
        if (!config) TN_THROW(tnException, L"CHalvexCfg::Instance() failed", TN_E_FAIL);

        CHalvexDB::Slot slot;
        const std::int32_t serverId = CHalvexDB::GetMovieServer(slot, movieId);
        const auto server = sourceSide ? config->GetSrcServer(serverId) : config->GetDestServer(serverId);
        if (!server) TN_THROW(tnException, L"Server not found", TN_E_FAIL);

        const tnResult cancelled = CancelTransfer(movieId, clipId);
        // Returning here keeps the plug-in from deleting files that a transfer may still be
        // writing. TN_S_OK tells the caller that the request was accepted, not that the movie is
        // gone.
        if (cancelled == kCancelInProgress) {
            serverLog(kLogDebug,
                      L"DeleteMovie: Cancel movie %d in progress, relying on cancel complete later to delete", movieId);
            return TN_S_OK;
        }

        // Copied before PrePrepareMovie, which may turn the internal name in movie into a full
        // path.
        const CTNMovie before(*movie);
        std::vector<std::wstring> files;
        if (keepsMediaLists(*server)) {
            // Called even when the media is to stay, because it also completes the movie's
            // internal name for the plug-in; only the list is dropped afterwards. Clips whose
            // essence another movie uses are left out, so that movie keeps its files.
            PrePrepareMovie(*movie, 0, *server, files, true, false);
            if (!deleteMedia) files.clear();
        }
        // Added after the list may have been cleared, so the plug-in learns which version is meant
        // even with deleteMedia false.
        if (static_cast<int>(server->serverType) == kAs02ServerType && clipId != -1) {
            const CTNMovieClip* version = nullptr;
            for (const CTNMovieClip* clip : movie->m_clips)
                if (clip->GetId() == clipId) version = clip;
            if (!version) TN_THROW(tnException, L"Delete AS-02 version failed -- clip does not exist", TN_E_FAIL);
            files.push_back(version->m_internalName);
        }

        // The plug-in goes before the catalogue: if it refuses, the movie or clip is still listed
        // and can be deleted later.
        if (!CServerRequests::DeleteMovie(*server, *movie, deleteMedia ? 1 : 0, files)) {
            serverLog(kLogDebug, L"DeleteMovie: Failed to delete movie %d from disk - maybe it is locked?", movieId);
            restoreStatuses(before, clipId);
            return kDeleteRefused;
        }

        if (clipId == -1) {
            const bool deleted = CHalvexDB::DelMovie(slot, movieId) == 0;
            serverLog(kLogDebug, L"DeleteMovie: %s to delete movie %d from the database",
                      deleted ? L"Succeeded" : L"Failed", movieId);
            if (!deleted) TN_THROW(tnException, L"DelMovie() failed", TN_E_FAIL);
            clients.Del_MovieStoreDelta(serverId, {movie.get()});
        } else {
            const bool deleted = CHalvexDB::DeleteClip(movieId, clipId) == 0;
            serverLog(kLogDebug, L"DeleteClip: %s to delete clip %d from the database",
                      deleted ? L"Succeeded" : L"Failed", clipId);
            if (!deleted) TN_THROW(tnException, L"DeleteClip() failed", TN_E_FAIL);
            // Read again after DeleteClip, since the earlier object still holds the deleted clip.
            // If this read fails the clients get no update, but the deletion still counts as done.
            std::unique_ptr<CTNMovie> changed;
            if (CHalvexDB::GetCachedMovie(movieId, changed) == 0)
                clients.Add_MovieStoreDelta(serverId, {changed.get()});
        }
        return cancelled;
    } catch (const tnException& e) {
        return e.code();
    }
}

// The result code tells whether the question could be answered, and exists holds the answer; it
// stays false on each early return.
tnResult MovieExists(std::int32_t movieId, bool& exists) {
    exists = false;
    CHalvexDB::Slot slot;
    if (!isServerOnline(CHalvexDB::GetServerIDFromTypeID(slot, movieId, 2))) {
        serverLog(kLogError, L"MovieExists failed because the server is OFFLINE.");
        return kMovieServerOffline;
    }
    const auto config = configuration();
    std::unique_ptr<CTNMovie> movie;
    if (!config || CHalvexDB::GetCachedMovie(movieId, movie) != 0) return kMovieNotCached;

    const std::int32_t serverId = CHalvexDB::GetMovieServer(slot, movieId);
    // The source configuration is tried first, and there the internal name alone serves as the
    // list, without PrePrepareMovie.
    if (const auto source = config->GetSrcServer(serverId)) {
        const std::vector<std::wstring> names{movie->m_internalName};
        exists = CServerRequests::MovieExists(*source, movie->m_internalName, movie->m_volumeID, names);
        return TN_S_OK;
    }
    const auto destination = config->GetDestServer(serverId);
    if (!destination) return kMovieNotCached;
    if (!listsForExistence(*destination)) return kExistsUnsupported;
    std::vector<std::wstring> files;
    try {
        // Shared clips are included here, unlike in DeleteMovie, because asking about a file does
        // not harm the other movie; project files (.aaf and .xml) are left out.
        PrePrepareMovie(*movie, 0, *destination, files, false, true);
    } catch (const tnException& e) {
        return e.code();
    }
    exists = CServerRequests::MovieExists(*destination, movie->m_internalName, movie->m_volumeID, files);
    return TN_S_OK;
}

}  // namespace halvexObserver
