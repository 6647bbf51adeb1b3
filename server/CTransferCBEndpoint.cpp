/*
 * Turns the calls an engine makes during a transfer into catalogue writes, item table entries and
 * a result code the engine reads back. A clip enters through addMovieClip or addMovieClipEx, moves
 * on with clipProgress and revisedClipLength, and ends in clipComplete or transferError; each
 * status is written to the catalogue before the matching entry goes to m_items. Progress replies
 * also carry the cancel and stop answers, which cancelling and the table's own lookups supply.
 * m_items may be null, so it is tested before each use.
 */
#include "CTransferCBEndpoint.h"

#include <algorithm>
#include <iterator>

#include "CBrowseCfg.h"
#include "CHalvexDB.h"
#include "CHalvexDBMovieCache.h"
#include "CTNMovie.h"
#include "CTransItems.h"
#include "CatalogueLog.h"
#include "CatalogueReads.h"
#include "MovieDeletion.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnErrorStrings.h"

using namespace halvexServer;
using tnUtils::Strings::ToLower;

namespace {

constexpr const wchar_t* kCallbackModule = L"Transform Callback";

constexpr std::int32_t kClipStatusFailed = 1;
constexpr std::int32_t kClipStatusPending = 2;
constexpr std::int32_t kClipStatusComplete = 4;
constexpr std::int32_t kClipStatusRecording = 6;
constexpr std::int32_t kClipStatusParsing = 8;
constexpr std::int32_t kStatusCompleteIntelligent = 11;
// A source path shorter than this names no movie worth looking up.
constexpr std::size_t kShortestSourcePath = 10;

// The catalogue status of each engine phase from 1 on; other phases are 0.
struct PhaseStatus {
    std::int32_t phase;
    std::int32_t status;
};
// Rows are matched by the phase value and not by position, so their order is free. Phase 2 gives
// 8, the parsing status, and phase 8 gives 4, the complete status; phase 0 or 12 has no row and
// gives 0.
constexpr PhaseStatus kPhaseStatuses[] = {
    {1, 2}, {2, 8}, {3, 9}, {4, 12}, {5, 3}, {6, 15}, {7, 14}, {8, 4}, {9, 16}, {10, 17}, {11, 18},
};
// The recording phase of a revised length.
constexpr std::int32_t kRecordingPhase = 5;

template <typename... Args>
void callbackLog(char level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(level, kCallbackModule, format, args...);
}

unsigned callbackHex(tnResult code) { return static_cast<unsigned>(code); }

const wchar_t* codeText(tnResult code) { return tnErrorStrings::getInstance().getText(code); }

}  // namespace

// The endpoint shares ownership of the item table, so the table lives at least as long as the
// endpoint does. m_clients is a plain pointer that is not owned and must outlive the endpoint.
CTransferCBEndpoint::CTransferCBEndpoint(std::uint16_t port, std::wstring engineText,
                                         const CTransferServer::Environment& environment)
    : tnTransferCBServer(port, std::move(engineText)),
      m_clients(environment.clients),
      m_items(environment.items),
      m_relocateClip(environment.relocateClip) {}

// The receiver has to stop here and not in the base destructor: its thread calls the overrides of
// this class, and they use m_items and m_relocateClip, which are gone once this destructor has
// finished.
CTransferCBEndpoint::~CTransferCBEndpoint() { stopReceiver(); }

// Checks the recording case before the table, because phase 5 has two meanings: it gives 6 for a
// revised length and 3, from the table, for ordinary progress.
std::int32_t CTransferCBEndpoint::statusOfPhase(std::int32_t phase, bool recording) {
    if (recording && phase == kRecordingPhase) return kClipStatusRecording;
    const auto found = std::find_if(std::begin(kPhaseStatuses), std::end(kPhaseStatuses),
                                    [&](const PhaseStatus& row) { return row.phase == phase; });
    return found == std::end(kPhaseStatuses) ? 0 : found->status;
}

// Clears out first, so callers can test the flag without looking at the result. Clip id 0 asks
// about the whole movie, another id about that clip's own item.
tnResult CTransferCBEndpoint::cancelling(std::int32_t movieId, std::int32_t clipId, bool& out) {
    out = false;
    if (!m_items) return TN_E_FAIL;
    return clipId == 0 ? m_items->IsMovieCancelling(movieId, out) : m_items->IsClipCancelling(movieId, clipId, out);
}

// The insert supplies clipId, and the status write and the table entry depend on it. A failed
// insert therefore returns before either, and no clip is announced.
tnResult CTransferCBEndpoint::addMovieClip(std::int32_t movieId, std::int32_t videoType, std::int32_t& clipId,
                                           const std::wstring& clipName, std::uint32_t duration,
                                           std::uint32_t bytesPerFrame, std::uint32_t startTimecode) {
    CHalvexDB::Slot slot;
    const int failed =
        CHalvexDB::AddMovieClip(slot, movieId, videoType, clipId, clipName, L"", duration,
                                static_cast<std::int32_t>(bytesPerFrame), startTimecode, 0, nullptr, false);
    if (failed != 0) return TN_E_FAIL;
    CHalvexDB::UpdateClipStatus(movieId, clipId, kClipStatusPending, 0);
    serverLog(kLogDebug, L"Added new clip <%d> to movie <%d> (%s)", clipId, movieId, clipName);
    if (m_items) m_items->ClipCreated(movieId, clipId, engineText());
    return TN_S_OK;
}

// Records the progress, then answers with the state of the transfer, so an engine that keeps
// reporting learns of a cancel or stop without asking separately. A cancel wins over a stop when
// both hold.
tnResult CTransferCBEndpoint::clipProgress(std::int32_t movieId, std::int32_t clipId, std::int16_t moviePercent,
                                           std::int16_t clipPercent, std::int64_t firstCount, std::int64_t secondCount,
                                           std::uint32_t rate, std::int32_t phase) {
    serverLog(kLogDebug, L"Transfer clip progress - movie %d, %d%%, clip %d, %d%%, %I64d, %I64d, %d KB/s, %d", movieId,
              moviePercent, clipId, clipPercent, firstCount, secondCount, rate, phase);
    if (clipId > 0) {
        CHalvexDB::UpdateClipStatus(movieId, clipId, statusOfPhase(phase, false), 0);
        if (m_items)
            m_items->ClipProgress(movieId, clipId, moviePercent, clipPercent, firstCount, secondCount,
                                  static_cast<std::int32_t>(rate), phase, engineText());
    }
    bool cancelled = false;
    const tnResult found = cancelling(movieId, 0, cancelled);
    if (cancelled) return kTransferCancelled;
    if (clipId == 0 || !m_items) return found;
    bool stopped = false;
    const tnResult clipFound = m_items->IsClipStopped(movieId, clipId, stopped);
    return stopped ? kTransferStopped : clipFound;
}

// Only a cancel is answered from here; a stop reaches the engine through clipProgress,
// isMovieCancelled or isClipCancelled.
tnResult CTransferCBEndpoint::movieProgress(std::int32_t movieId, std::int32_t phase) {
    serverLog(kLogDebug, L"Transfer movie progress - movie %d, phase %d", movieId, phase);
    CHalvexDB::UpdateMovieStatus(movieId, statusOfPhase(phase, false));
    if (m_items) m_items->MovieProgress(movieId, phase);
    bool cancelled = false;
    const tnResult found = cancelling(movieId, 0, cancelled);
    return cancelled ? kTransferCancelled : found;
}

tnResult CTransferCBEndpoint::updateClipInternalName(std::int32_t movieId, std::int32_t clipId,
                                                     const std::wstring& internalName) {
    if (CHalvexDB::UpdateClipInternalName(movieId, clipId, internalName) == 0)
        serverLog(kLogDebug, L"Updated internal name of clip <%d> to <%s>", clipId, internalName);
    else
        serverLog(kLogDebug, L"Failed to update internal name of clip <%d> to <%s>", clipId, internalName);
    return TN_S_OK;
}

// Updates the cache first and lets its result decide whether tMovies is written at all. Failures
// are logged, and the engine is answered success in each case.
tnResult CTransferCBEndpoint::updateMovieInternalName(std::int32_t movieId, const std::wstring& internalName) {
    const tnResult cached = CHalvexDBMovieCache::Instance().UpdateMovieInternalName(movieId, internalName);
    if (tnFailed(cached)) {
        serverLog(kLogError, L"HalvexDB: Failed to UpdateMovieInternalName in cache - movie %d, err %08x", movieId,
                  callbackHex(cached));
        serverLog(kLogDebug, L"Failed to update internal name of movie <%d> to <%s>", movieId, internalName);
        return TN_S_OK;
    }
    // kUnchanged passes the failure test above, so it has to be singled out here to save a write
    // of the same name.
    if (cached != CHalvexDBMovieCache::kUnchanged) {
        CHalvexDB::Slot slot;
        const CHalvexDB::SlotUse use(slot, "CHalvexDB::UpdateMovieInternalName");
        const tnResult written =
            CHalvexDB::_executeSQL(L"update tMovies set internalID = ? where movieID = ?", {internalName, movieId});
        if (tnFailed(written))
            serverLog(kLogError, L"HalvexDB: Failed in UpdateMovieInternalName, updating tMovies. (0X%08X)\n",
                      callbackHex(written));
    }
    serverLog(kLogDebug, L"Updated internal name of movie <%d> to <%s>", movieId, internalName);
    return TN_S_OK;
}

tnResult CTransferCBEndpoint::addEssenceFile(std::int32_t, std::int32_t clipId, const std::wstring& essenceName,
                                             const std::wstring& essenceWorkspace) {
    CHalvexDB::AddEssenceFile(clipId, essenceName, essenceWorkspace);
    return TN_S_OK;
}

tnResult CTransferCBEndpoint::movieComplete(std::int32_t movieId) {
    callbackLog(kLogInfo, L"Movie completion message for MovieID %d", movieId);
    CHalvexDB::UpdateMovieStatus(movieId, kClipStatusComplete);
    if (m_items) m_items->MovieComplete(movieId);
    return TN_S_OK;
}

// A failed relocation does not hold up the completion: the result of makeRelocatable is dropped,
// and the status and the table entry follow regardless.
tnResult CTransferCBEndpoint::clipComplete(std::int32_t movieId, std::int32_t clipId, std::int16_t moviePercent,
                                           std::int64_t firstCount, bool intelligent) {
    callbackLog(kLogInfo, L"Clip completion message for MovieID %d, ClipID %d, Intell %d", movieId, clipId,
                intelligent ? 1 : 0);
    // The clients hear the clip relocatable from its completion record,
    // after its creation and progress: told now, they would hear it first.
    makeRelocatable(movieId, clipId, false);
    // makeRelocatable skips this write when the cache already counts the clip as relocatable; here
    // it is made in either case.
    CHalvexDB::UpdateClipRelocatable(movieId, clipId);
    CHalvexDB::UpdateClipStatus(movieId, clipId, intelligent ? kStatusCompleteIntelligent : kClipStatusComplete, 0);
    if (m_items) m_items->ClipComplete(movieId, clipId, moviePercent, firstCount, intelligent);
    return TN_S_OK;
}

tnResult CTransferCBEndpoint::clipRelocatable(std::int32_t movieId, std::int32_t clipId) {
    return makeRelocatable(movieId, clipId, true);
}

// Has two independent halves. The first marks the clip and tells the clients, but only when the
// cache does not yet show it as relocatable. The second looks for a workstation and relocates the
// clip, and it runs even when the mark was already there.
tnResult CTransferCBEndpoint::makeRelocatable(std::int32_t movieId, std::int32_t clipId, bool tellClients) {
    serverLog(kLogDebug, L"Transfer clip relocatable - movie %d, clip %d", movieId, clipId);
    if (!CHalvexDBMovieCache::Instance().IsClipRelocatable(movieId, clipId)) {
        CHalvexDB::UpdateClipRelocatable(movieId, clipId);
        // With an item table the news goes through it, so it keeps its place among the clip's
        // other events; m_clients is told directly only when there is no table.
        if (tellClients && m_items)
            m_items->ClipRelocatable(movieId, clipId);
        else if (tellClients && m_clients)
            m_clients->ClipRelocatable(movieId, clipId);
    }
    CHalvexDB::Slot slot;
    std::int32_t workstationId = 0;
    std::wstring workstation;
    std::int32_t volumeId = -1;
    if (CHalvexDB::GetClipRelocatedWorkstationId(slot, movieId, clipId, workstationId) != 0 || workstationId <= 0)
        return TN_S_OK;
    if (CHalvexDB::GetWorkstationName(slot, workstationId, workstation) != 0 || workstation.empty()) return TN_S_OK;
    CHalvexDB::GetVolFromClip(slot, clipId, volumeId);
    return m_relocateClip ? m_relocateClip(workstation, volumeId, movieId, clipId) : TN_S_OK;
}

tnResult CTransferCBEndpoint::movieCancelled(std::int32_t movieId) {
    callbackLog(kLogInfo, L"Movie cancelled message for MovieID %d", movieId);
    if (m_items) m_items->MovieCancelled(movieId);
    CHalvexDB::Slot slot;
    CHalvexDB::DelMovie(slot, movieId);
    return TN_S_OK;
}

tnResult CTransferCBEndpoint::getServerHandles(std::int32_t serverId, std::uint32_t& handles) {
    CHalvexDB::Slot slot;
    const CHalvexDB::SlotUse use(slot, "CHalvexDB::GetHandles");
    // Without a row (or the columns) the values the record holds go back.
    catalogue::readRows(slot, L"select handle, bridge from tServers where serverID=?;", {serverId},
                        [&](const CatalogueStatement& row) {
                            // The bridge goes into the upper 16 bits and the handle into the lower
                            // 16: handle 5 and bridge 2 give 0x00020005. The masks keep a negative
                            // or oversized column from spilling into the other half.
                            handles = static_cast<std::uint32_t>(row.int32(1) & 0xFFFF) << 16 |
                                      static_cast<std::uint32_t>(row.int32(0) & 0xFFFF);
                        });
    return TN_S_OK;
}

tnResult CTransferCBEndpoint::revisedClipLength(std::int32_t movieId, std::int32_t clipId, std::uint32_t duration,
                                                std::int32_t phase) {
    serverLog(kLogDebug, L"Got a revised length for movieid <%d>, clipd <%d> %d frames", movieId, clipId, duration);
    CHalvexDB::UpdateClipStatus(movieId, clipId, statusOfPhase(phase, true), 0);
    if (m_items) m_items->ClipRevisedLength(movieId, clipId, static_cast<std::int32_t>(duration), phase);
    return TN_S_OK;
}

// Also called directly by the queue, on an endpoint with port 0, when no engine can take a job.
// That call passes clip 0 and deletingMovie true, so it takes the movie branch and may delete the
// movie.
tnResult CTransferCBEndpoint::transferError(std::int32_t movieId, std::int32_t clipId, bool deletingMovie,
                                            std::int32_t errorCode) {
    auto& cache = CHalvexDBMovieCache::Instance();
    const bool cached = cache.hasMovie(movieId);
    // A transfer of the whole movie names no clip (-1, as its start request
    // did): its failure is the movie's, or the movie would never show failed.
    if (clipId > 0) {
        serverLog(kLogNotice,
                  L"Got a transfer error message for movie %d, clip %d, err = 0x%08x (%s), isDeletingMovie = %d",
                  movieId, clipId, callbackHex(errorCode), codeText(errorCode), deletingMovie ? 1 : 0);
        if (cache.hasClip(movieId, clipId)) CHalvexDB::UpdateClipStatus(movieId, clipId, kClipStatusFailed, errorCode);
        if (m_items) m_items->ClipFailed(movieId, clipId, errorCode);
    } else {
        serverLog(kLogNotice, L"Got a transfer error message for movie %d, err = 0x%08x (%s), isDeletingMovie = %d",
                  movieId, callbackHex(errorCode), codeText(errorCode), deletingMovie ? 1 : 0);
        CHalvexDB::UpdateMovieStatus(movieId, kClipStatusFailed);
        if (m_items) m_items->MovieFailed(movieId, errorCode, deletingMovie);
    }
    // Deletion comes last, after the failure is in the catalogue and the table, and is skipped for
    // a movie that was not in the cache on entry.
    if (deletingMovie && cached) {
        CHalvexDB::Slot slot;
        CHalvexDB::DelMovie(slot, movieId);
    }
    return TN_S_OK;
}

// Unlike the progress calls this ignores failed lookups: with no item table the flags stay false
// and the engine gets TN_S_OK, where clipProgress would give E_FAIL.
tnResult CTransferCBEndpoint::isMovieCancelled(std::int32_t movieId) {
    bool cancelled = false;
    cancelling(movieId, 0, cancelled);
    if (cancelled) return kTransferCancelled;
    bool stopped = false;
    if (m_items) m_items->IsMovieStopped(movieId, stopped);
    return stopped ? kTransferStopped : TN_S_OK;
}

tnResult CTransferCBEndpoint::isClipCancelled(std::int32_t movieId, std::int32_t clipId) {
    bool cancelled = false;
    cancelling(movieId, clipId, cancelled);
    if (cancelled) return kTransferCancelled;
    bool stopped = false;
    if (m_items) m_items->IsClipStopped(movieId, clipId, stopped);
    return stopped ? kTransferStopped : TN_S_OK;
}

// Finds a candidate in the catalogue and then confirms that its files exist, since a row can
// outlive the files it describes. The caller owns the returned record and may change it, as
// addMovieClipEx does.
std::unique_ptr<CTNMovieClip> CTransferCBEndpoint::intelligentSource(std::int32_t parentMovieId, std::int32_t movieId,
                                                                     std::uint32_t startTimecode,
                                                                     std::uint32_t duration) {
    CHalvexDB::Slot slot;
    auto candidate = CHalvexDB::FindSupersetMovieClip(
        slot, parentMovieId, movieId, static_cast<std::int32_t>(startTimecode), static_cast<std::int32_t>(duration));
    if (!candidate) return nullptr;
    bool exists = false;
    if (tnFailed(halvexObserver::MovieExists(candidate->m_movieID, exists)) || !exists) {
        serverLog(kLogInfo,
                  L"Found possible source for Intelligent Transfer in database but actual files were missing");
        return nullptr;
    }
    serverLog(kLogInfo, L"\"%s\" is possible source for Intelligent Transfer", candidate->m_name);
    return candidate;
}

// Adds a clip either as a copy of an earlier one that intelligentSource finds or as a plain new
// clip. A copy returns its media objects and internal name; a plain clip leaves both empty, as
// they are cleared at the start.
tnResult CTransferCBEndpoint::addMovieClipEx(std::int32_t parentMovieId, std::int32_t movieId,
                                             const std::wstring& clipName, std::uint32_t bytesPerFrame,
                                             const std::wstring& sourcePath, std::uint32_t& startTimecode,
                                             std::uint32_t& duration, std::int32_t& clipId,
                                             MediaObjectList& mediaObjects, std::wstring& internalName) {
    mediaObjects.clear();
    internalName.clear();
    CHalvexDB::Slot slot;
    std::int32_t parent = parentMovieId;
    // The path is consulted only when the engine named no parent, and a path of nine characters or
    // fewer is not looked up.
    if (parent == 0 && sourcePath.size() >= kShortestSourcePath)
        parent = CHalvexDB::GetMovieIDFromPath(slot, sourcePath);

    tnResult added = TN_E_FAIL;
    if (auto source = parent != 0 ? intelligentSource(parent, movieId, startTimecode, duration) : nullptr) {
        // The found record is turned into the new clip's: before the insert it must carry the new
        // movie's id, and that movie's volume when the cache has it. If the movie is not cached,
        // the source's volume stays.
        source->m_movieID = movieId;
        std::unique_ptr<CTNMovie> movie;
        if (CHalvexDB::GetCachedMovie(movieId, movie) == 0 && movie) source->m_volumeID = movie->m_volumeID;
        added = CHalvexDB::AddMovieClipEx(slot, *source);
        if (!tnFailed(added)) {
            // The engine gets the source's stretch back, which can be longer than the one it asked
            // for: a request for start 1000 and length 100, met by a source with start 900 and
            // length 400, returns 900 and 400.
            startTimecode = static_cast<std::uint32_t>(source->m_startTimecode);
            duration = static_cast<std::uint32_t>(source->m_duration);
            clipId = source->GetId();
            internalName = source->m_internalName;
            CHalvexDB::GetMovieClipMediaObjects(slot, clipId, mediaObjects);
        }
    } else {
        const std::wstring edlClipUid = m_lookupText;
        added = CHalvexDB::AddMovieClip(slot, movieId, 0, clipId, clipName, L"", duration,
                                        static_cast<std::int32_t>(bytesPerFrame), startTimecode, parent, &edlClipUid,
                                        false) == 0
                    ? TN_S_OK
                    : TN_E_FAIL;
    }
    if (tnFailed(added)) {
        serverLog(kLogDebug, L"Failed to add new clip to movie <%d>", movieId);
        return TN_E_FAIL;
    }
    CHalvexDB::UpdateClipStatus(movieId, clipId, kClipStatusParsing, 0);
    serverLog(kLogDebug, L"Added new clip <%d> to movie <%d> (%s)", clipId, movieId, clipName);
    if (m_items) m_items->ClipCreated(movieId, clipId, engineText());
    return TN_S_OK;
}

tnResult CTransferCBEndpoint::revisedClipVideoType(std::int32_t movieId, std::int32_t clipId, std::int32_t videoType) {
    serverLog(kLogDebug, L"Got a revised vid type for movieid <%d>, clipd <%d> of type %d", movieId, clipId, videoType);
    CHalvexDB::Slot slot;
    CHalvexDB::UpdateClipVidType(slot, movieId, clipId, videoType);
    return TN_S_OK;
}

tnResult CTransferCBEndpoint::updateMediaObject(const MediaObjectEntry& mediaObject) {
    CHalvexDB::Slot slot;
    if (CHalvexDB::AddMovieClipMediaObject(slot, mediaObject.m_clipID, mediaObject.m_objectType,
                                           mediaObject.m_trackNumber, mediaObject.m_fileName) == 0)
        return TN_S_OK;
    serverLog(kLogDebug, L"Failed to update Media Object on clip <%d> <%s>", mediaObject.m_clipID,
              mediaObject.m_fileName);
    return TN_E_FAIL;
}

// startTimecode and duration work both ways: they are compared with the cached clips first and
// then overwritten with the values of the match. Without a cached movie or a match the outputs
// stay as they came in.
tnResult CTransferCBEndpoint::getClipMediaObject(std::int32_t movieId, const std::wstring& clipName,
                                                 const std::wstring& edlClipUid, std::int32_t& clipId,
                                                 std::uint32_t& clipStatus, std::uint32_t& startTimecode,
                                                 std::uint32_t& duration, MediaObjectList& mediaObjects,
                                                 std::wstring& internalName) {
    std::unique_ptr<CTNMovie> movie;
    if (CHalvexDB::GetCachedMovie(movieId, movie) != 0 || !movie) return TN_E_FAIL;
    const std::wstring name = ToLower(clipName);
    const std::wstring uid = ToLower(edlClipUid);
    const auto& clips = movie->m_clips;
    // Name and EDL id must agree apart from case. A pending clip then matches whatever its
    // stretch; another needs the same start and length, so a complete clip at 1000 for 100 does
    // not match a request for 1000 and 120. The first match wins.
    const auto found = std::find_if(clips.begin(), clips.end(), [&](const CTNMovieClip* clip) {
        return ToLower(clip->m_name) == name && ToLower(clip->m_edlClipID) == uid &&
               (clip->m_status == kClipStatusPending ||
                (clip->m_startTimecode == startTimecode && clip->m_duration == duration));
    });
    if (found == clips.end()) return TN_E_FAIL;
    const CTNMovieClip& clip = **found;
    clipId = clip.GetId();
    clipStatus = clip.m_status;
    startTimecode = static_cast<std::uint32_t>(clip.m_startTimecode);
    duration = static_cast<std::uint32_t>(clip.m_duration);
    internalName = clip.m_internalName;
    CHalvexDB::Slot slot;
    CHalvexDB::GetMovieClipMediaObjects(slot, clipId, mediaObjects);
    return TN_S_OK;
}

// The phase goes to the item table only; the catalogue status stays as it is.
tnResult CTransferCBEndpoint::setNonTransferPhase(std::int32_t movieId, bool nonTransferFlag, std::int16_t phase) {
    if (m_items) m_items->SetNonTransferPhase(movieId, nonTransferFlag ? 1 : 0, phase);
    return TN_S_OK;
}

tnResult CTransferCBEndpoint::sendTransferStatistics(std::int32_t, const std::wstring&) { return TN_S_OK; }
