#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "tnResult.h"

class CBrowseCfg;

// Starting transfers for clients. A start request is checked and answered on
// the connection's receiver thread: both servers on line, transfer groups
// that may meet, a movie of the same name on the destination volume settled.
// Its initialisation (the transfer record, the catalogue rows, the queued
// job) then runs on a thread of its own, one initialisation at a time in the
// whole process, so the client never waits for it.
namespace halvexObserver {

constexpr tnResult kDestVolumeServerOffline = TN_E_SERVER_OFFLINE_DEST;
constexpr tnResult kSourceMovieServerOffline = TN_E_SERVER_OFFLINE_SOURCE;
constexpr tnResult kTransferGroupUnknown = TN_E_DB_TRANSFER_GROUP;
constexpr tnResult kSameNameMovie = TN_E_DB_RETRY_NOT_PERMITTED;
constexpr tnResult kImpossibleTransferGroups = TN_E_TRANSFER_GROUPS_CLASH;

// What a client asks to transfer: the source movie, or one clip of it, to a
// folder below the destination volume. An in point or a duration of -1 keeps
// the timecodes out of the destination name; an empty new name takes the
// source's.
struct TransferStartRequest {
    std::wstring workstation;
    std::int32_t destVolumeId = 0;
    std::int32_t srcMovieId = 0;
    std::int32_t clipId = -1;
    std::wstring relativeDestPath;
    std::int32_t inPoint = -1;
    std::int32_t duration = -1;
    std::wstring newMovieName;
    std::wstring parentName;
    std::int32_t urnType = 0;
};

// The checks and the start: 0 with the new movie's id, or the refusal with
// -1. A destination folder that is absolute or climbs out of the volume
// ("..") is refused with E_FAIL before anything else. A movie of the same
// name is replaced when the destination server allows it (its deletion
// through the clients' registry), else may only be a failed transfer to try
// again; a refusal there tells the asset-management plug-ins. A client's
// start is a first attempt; the control server's resubmission of a transfer
// that failed on the network gives the attempts made so far.
tnResult StartTransferEx(CBrowseCfg& clients, const TransferStartRequest& request, std::int32_t& newMovieId,
                         std::int32_t retryCount = 0);

// The initialisation's own copy of a started request: the request with the
// destination name as its new name, whether a movie of that name was deleted
// for it, and the new movie's id.
struct TransferInitRequest {
    TransferStartRequest start;
    bool replace = false;
    std::int32_t newMovieId = 0;
    // The retry count: always 0 from a client.
    std::int32_t flag = 0;
};

// The body of an initialisation thread: under the process's one
// initialisation lock, the configuration's transfer queue initialises the
// transfer. Its result (failures are logged only: the clients hear of them
// through the transfer item table).
tnResult ProcessInitTransfer(std::unique_ptr<TransferInitRequest> request);

// Waits until no initialisation thread runs, at most the time given: false
// when one still does. For shutdown and tests, which must not take away the
// catalogue an initialisation still works on.
bool waitForTransferInitialisations(std::chrono::milliseconds timeout);

// The "Transfer Failed" notice to the asset-management plug-ins (when any is
// loaded) of a transfer refused before it was queued: both servers' records
// from their volumes, the source's file the name given, the destination's
// server and volume names and the code's text. Failures are logged only.
void sendTransferFailedNotice(CBrowseCfg& clients, std::int32_t srcVolumeId, const std::wstring& sourceName,
                              std::int32_t destVolumeId, tnResult code);

}  // namespace halvexObserver
