/*
 * Declares the notifications a server pushes to its client, as an abstract class with callback
 * ids, one pure virtual operation per callback and a shared block of members for their arguments.
 * The sending end fills the block and marshals it under the callback's id; the receiving end
 * marshals the same members back out and passes them to the matching operation. Since all
 * callbacks share the block, one message has to be dealt with completely before the next is
 * marshalled through the same object.
 */
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "CatalogueRecords.h"
#include "ServerTypes.h"
#include "tnMarshalHalvex.h"
#include "tnResult.h"

// The observer callback conversation (interface 0x2000): how the control
// server tells a client what changes. The client opens the connection and
// serves it; the control server sends one-way callbacks over it and asks for
// the client's identity with MSHL_METHOD_GET_CLIENT_INSTANCE_UUID, the one
// callback that is answered. One operation per callback, in the interface's
// order; the marshal operation binds both ends.
class tnObserverCB : public tnMarshalHalvex {
public:
    // These numbers overlap those of tnObserver: 202 is ADDED_MOVIES here but
    // GET_FIRST_SRC_MOVIES_V2 there, so an id means something only together with its interface.
    // Odd and even ids are both callbacks, so parity does not mark a reply. Keep 233 free, because
    // marshal uses it for the answer to 232.
    enum Method : std::uint16_t {
        MSHL_METHOD_ADDED_MOVIES = 202,
        MSHL_METHOD_DELETED_MOVIES = 204,
        MSHL_METHOD_CLIP_UPDATE = 206,
        MSHL_METHOD_MOVIE_UPDATE = 207,
        MSHL_METHOD_SERVER_UPDATE = 208,
        MSHL_METHOD_CLIP_UPDATE_TWR = 210,
        MSHL_METHOD_MOVIE_CREATED = 212,
        MSHL_METHOD_MOVIE_CANCELLING = 213,
        MSHL_METHOD_SEND_HEARTBEAT = 214,
        MSHL_METHOD_UPDATE_PENDING_TRANSFER_PRIORITIES = 216,
        MSHL_METHOD_MOVIE_FAILED = 218,
        MSHL_METHOD_CLIP_RELOCATED = 219,
        MSHL_METHOD_CLIP_RELOCATABLE = 221,
        MSHL_METHOD_CLIP_FAILED = 222,
        MSHL_METHOD_CLIP_CREATED = 223,
        MSHL_METHOD_CLIP_COMPLETE = 224,
        MSHL_METHOD_MOVIE_CANCELLED = 225,
        MSHL_METHOD_MOVIE_DELETING = 226,
        MSHL_METHOD_CLIP_STOPPING = 227,
        MSHL_METHOD_MOVIE_COMPLETE = 228,
        MSHL_METHOD_MOVIE_SET_NON_TRANSFER_PHASE = 229,
        MSHL_METHOD_MOVIE_SET_PROGRESS = 230,
        MSHL_METHOD_CUSTOM_EVENT = 231,
        MSHL_METHOD_GET_CLIENT_INSTANCE_UUID = 232,
    };
    using MovieList = std::deque<MovieInfo>;
    using PriorityList = std::deque<PendingTransferPriority>;

    // An id without a case moves nothing and raises no error here, so a new callback needs its own
    // case as well as an enumerator and an operation.
    void marshal(std::uint16_t methodId, tnMarshalBuffer& buffer) override;

    // The callbacks, in the interface's order.
    virtual tnResult addedMovies(std::int32_t serverId, const MovieList& movies) = 0;
    virtual tnResult deletedMovies(std::int32_t serverId, const MovieList& movies) = 0;
    // The arguments follow the order in which marshal moves them, in movie and clip pairs.
    // Neighbours of the same type, such as the two progress values, can be swapped without a
    // compile error.
    virtual tnResult clipUpdate(std::int32_t movieId, std::int32_t clipId, std::int32_t movieProgress,
                                std::int32_t clipProgress, std::int64_t movieCount, std::int64_t clipCount,
                                std::uint32_t rate, std::int32_t clipState) = 0;
    virtual tnResult clipUpdateTwr(std::int32_t movieId, std::int32_t clipId, std::int32_t value,
                                   std::int32_t clipState) = 0;
    virtual tnResult movieUpdate(std::int32_t movieId, std::int32_t movieState) = 0;
    virtual tnResult serverUpdate(std::int32_t serverId, EServerStatus status) = 0;
    virtual tnResult movieCreated(std::int32_t movieId) = 0;
    virtual tnResult movieCancelling(std::int32_t movieId) = 0;
    virtual tnResult clipStopping(std::int32_t movieId, std::int32_t clipId) = 0;
    virtual tnResult movieDeleting(std::int32_t movieId) = 0;
    virtual tnResult movieCancelled(std::int32_t movieId) = 0;
    virtual tnResult clipCreated(std::int32_t movieId, std::int32_t clipId) = 0;
    // 0 a heartbeat, 1 the server is shutting down.
    virtual tnResult sendHeartbeat(std::uint8_t heartbeat) = 0;
    virtual tnResult updatePendingTransferPriorities(const PriorityList& priorities) = 0;
    // Carries a flag that clipFailed lacks, while clipFailed carries a clip id; both pass their
    // code through m_errorCode.
    virtual tnResult movieFailed(std::int32_t movieId, std::int32_t errorCode, std::uint8_t flag) = 0;
    virtual tnResult clipFailed(std::int32_t movieId, std::int32_t clipId, std::int32_t errorCode) = 0;
    virtual tnResult clipRelocated(std::int32_t movieId, std::int32_t clipId, std::int32_t value) = 0;
    virtual tnResult clipRelocatable(std::int32_t movieId, std::int32_t clipId) = 0;
    // The size is 64 bits wide, so a value such as 5,000,000,000, too big for 32 bits, arrives
    // whole. Keep that width in any code that stores it.
    virtual tnResult clipComplete(std::int32_t movieId, std::int32_t clipId, std::int32_t value, std::int64_t size,
                                  std::uint8_t flag) = 0;
    virtual tnResult movieComplete(std::int32_t movieId) = 0;
    virtual tnResult movieSetNonTransferPhase(std::int32_t movieId, std::uint8_t flag, std::uint32_t value) = 0;
    virtual tnResult movieSetProgress(std::int32_t movieId, std::int32_t progress) = 0;
    virtual tnResult customEvent(const std::wstring& type, const std::wstring& data) = 0;
    // The only operation with an output argument, in line with its being the one callback that is
    // answered.
    virtual tnResult getClientInstanceUuid(std::wstring& instanceId) = 0;

protected:
    // The parameter block, shared by every callback.
    std::int32_t m_serverId = 0;
    MovieList m_movies;
    // Moved by most of the callbacks, but not by the server, heartbeat, priority and custom event
    // ones. After one of those it still names the movie of an earlier message.
    std::int32_t m_movieId = 0;
    std::int32_t m_clipId = 0;
    // Written by both CLIP_UPDATE and MOVIE_SET_PROGRESS, so it holds whichever of the two came
    // last.
    std::int32_t m_movieProgress = 0;
    std::int32_t m_clipProgress = 0;
    // 64 bits wide, unlike the 32-bit member of the same name in tnObserver; copying from here to
    // there can lose the upper half.
    std::int64_t m_movieCount = 0;
    std::int64_t m_clipCount = 0;
    std::uint32_t m_rate = 0;
    std::int32_t m_clipState = 0;
    std::int32_t m_movieState = 0;
    std::int32_t m_updateValue = 0;
    std::int32_t m_relocationValue = 0;
    std::int32_t m_completionValue = 0;
    std::int64_t m_size = 0;
    std::uint8_t m_phaseFlag = 0;
    std::uint32_t m_phaseValue = 0;
    std::uint8_t m_heartbeat = 0;
    std::uint8_t m_failureFlag = 0;
    std::uint8_t m_completionFlag = 0;
    std::int32_t m_errorCode = 0;
    // Starts as online before any SERVER_UPDATE has been marshalled, so the initial value is no
    // evidence of a server's state.
    EServerStatus m_serverStatus = SVR_ONLINE;
    PriorityList m_priorities;
    std::wstring m_eventType;
    std::wstring m_eventData;
    // The answer to MSHL_METHOD_GET_CLIENT_INSTANCE_UUID.
    std::wstring m_replyText;
};
