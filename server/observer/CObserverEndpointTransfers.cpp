/*
 * Answers the requests that start, stop and reorder transfers or read an item's text, doing little
 * itself beyond routing. The three start calls narrow into one request structure handed to
 * StartTransferEx, stops go through the CTransItems instance, and reordering goes to the pending
 * queue of the current configuration. The configuration, queue and items are fetched anew for each
 * request and may be absent, which becomes a result code rather than an exception.
 */
#include <memory>

#include "CHalvexCfg.h"
#include "CHalvexDB.h"
#include "CObserverEndpoint.h"
#include "CTNMovie.h"
#include "CTransItems.h"
#include "CatalogueLog.h"
#include "ObserverQueries.h"
#include "TransferRequests.h"

// The rows of the transfer requests: starting, stopping and reordering
// transfers, and the transfer items' texts.

using namespace halvexServer;
using namespace halvexObserver;

namespace {

constexpr tnResult kNoTransferItem = 2;

// The configuration's transfer queue asked; without a configuration
// TN_E_SERVER_CONFIGURATION, without a queue (then nothing is pending) the code given.
template <typename Ask>
tnResult askQueue(tnResult notPending, Ask&& ask) {
    // The local shared pointer keeps the configuration alive until ask returns; the queue is a raw
    // pointer reached through it and must not be kept beyond the call.
    const std::shared_ptr<CHalvexCfg> config = configuration();
    if (!config) return TN_E_SERVER_CONFIGURATION;
    CServerCfg::TransferManager* queue = config->serverCfg().transferManager();
    return queue ? ask(*queue) : notPending;
}

// The item of the movie (clip 0) or of one clip set to stopping, for the
// running engine to see at its next poll.
tnResult stopTransfer(std::int32_t movieId, std::int32_t clipId) {
    std::unique_ptr<CTNMovie> movie;
    // The movie is fetched only to prove that the id is known; its contents are not used. An
    // unknown id and an absent configuration give the same TN_E_FAIL.
    if (CHalvexDB::GetCachedMovie(movieId, movie) != 0 || !configuration()) return TN_E_FAIL;
    const auto items = CTransItems::Instance();
    if (!items) return TN_E_FAIL;
    // Clip 0 selects the whole movie, so a stopClipTransfer request with clip 0 acts just like
    // stopMovieTransfer.
    if (clipId == 0)
        items->StopMovie(movieId);
    else
        items->StopClip(movieId, clipId);
    serverLog(kLogNotice, L"Stopped item currently transferring");
    // Success means the stop was handed over, not that the transfer has ended: the engine notices
    // it at a later poll.
    return TN_S_OK;
}

}  // namespace

tnResult CObserverEndpoint::startTransfer(const std::wstring& workstation, std::int32_t volumeId, std::int32_t movieId,
                                          const std::wstring& relativeDestPath, std::int32_t inPoint,
                                          std::int32_t duration, std::int32_t& newMovieId) {
    return startTransferEx(workstation, volumeId, movieId, relativeDestPath, inPoint, duration, L"", L"", 0,
                           newMovieId);
}

tnResult CObserverEndpoint::startTransferEx(const std::wstring& workstation, std::int32_t volumeId,
                                            std::int32_t movieId, const std::wstring& relativeDestPath,
                                            std::int32_t inPoint, std::int32_t duration,
                                            const std::wstring& newMovieName, const std::wstring& parentName,
                                            std::int32_t urnType, std::int32_t& newMovieId) {
    // Clip -1 stands for the whole movie here, unlike the stop requests, where 0 does.
    return startTransferAs02Clip(workstation, volumeId, movieId, -1, relativeDestPath, inPoint, duration, newMovieName,
                                 parentName, urnType, newMovieId);
}

tnResult CObserverEndpoint::startTransferAs02Clip(const std::wstring& workstation, std::int32_t volumeId,
                                                  std::int32_t movieId, std::int32_t clipId,
                                                  const std::wstring& relativeDestPath, std::int32_t inPoint,
                                                  std::int32_t duration, const std::wstring& newMovieName,
                                                  const std::wstring& parentName, std::int32_t urnType,
                                                  std::int32_t& newMovieId) {
    TransferStartRequest request;
    request.workstation = workstation;
    request.destVolumeId = volumeId;
    request.srcMovieId = movieId;
    request.clipId = clipId;
    request.relativeDestPath = relativeDestPath;
    request.inPoint = inPoint;
    request.duration = duration;
    request.newMovieName = newMovieName;
    request.parentName = parentName;
    request.urnType = urnType;
    // The registry is dereferenced unchecked, so the endpoint must have been constructed with a
    // non-null one.
    return StartTransferEx(*m_clients, request, newMovieId);
}

// Cancelling is DELETE_MOVIE's: it cancels a queued or running transfer
// before it deletes.
tnResult CObserverEndpoint::cancelTransfer(std::int32_t, std::int32_t) { return TN_E_FAIL; }

tnResult CObserverEndpoint::stopMovieTransfer(std::int32_t movieId) { return stopTransfer(movieId, 0); }

tnResult CObserverEndpoint::stopClipTransfer(std::int32_t movieId, std::int32_t clipId) {
    return stopTransfer(movieId, clipId);
}

tnResult CObserverEndpoint::prioritiseMovie(std::int32_t movieId, std::uint8_t priority) {
    return askQueue(TN_E_PRIORITY_CHANGE, [&](CServerCfg::TransferManager& queue) {
        // The byte is reduced to a yes or no: 1 and 200 have the same effect, and only 0 passes
        // false.
        return queue.SetPendingPriority(movieId, priority != 0);
    });
}

tnResult CObserverEndpoint::rankMovies(std::int32_t movieId, bool above, std::int32_t otherMovieId) {
    // Without a queue nothing is waiting to be moved, so the answer is the code for an order that
    // can no longer change.
    return askQueue(TN_E_ORDER_CHANGE_STARTED, [&](CServerCfg::TransferManager& queue) {
        return queue.MovePendingTransfer(movieId, above, otherMovieId);
    });
}

tnResult CObserverEndpoint::getTransferItemText(std::int32_t movieId, std::int32_t clipId, std::wstring& text) {
    // Cleared first so that a caller reusing its string sees no earlier item's text when there is
    // no items instance.
    text.clear();
    const auto items = CTransItems::Instance();
    return items ? items->GetItemText(movieId, clipId, text) : kNoTransferItem;
}
