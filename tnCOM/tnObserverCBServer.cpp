/*
 * Receives the control server's callbacks in the client and turns them into events for one sink.
 * For a message, dispatch unmarshals the body into the inherited members, and handleCallback logs
 * it and calls the operation that belongs to the method id. The operation packs its arguments into
 * a message number, a wParam and a payload, which post hands to the sink on the calling thread.
 * The question for the client's instance id takes a separate path through answerInstanceId, which
 * sends a reply. The sink is the state shared with other threads and is guarded by m_sinkLock,
 * which is not held while the sink runs.
 */
#include "tnObserverCBServer.h"

#include <utility>

#include "Instancing.h"
#include "TolvernLog.h"
#include "tnClientInstanceId.h"
#include "tnComResults.h"
#include "tnLogModule.h"
#include "tnMarshalFailure.h"
#include "tnMessageHeader.h"

using namespace tnCom;

namespace {

// Gives the callback log lines one level and module name, so that the cases in handleCallback
// supply just the format and its values.
template <typename... Args>
void received(const wchar_t* format, const Args&... args) {
    TL_WriteLog(7, tnLogModule().c_str(), format, args...);
}

}  // namespace

// The instance id is copied into a const member, so it can be read from any thread without a lock
// and stays the same for the life of the object.
tnObserverCBServer::tnObserverCBServer()
    : tnSocketServer(kObserverCBInterface,
                     static_cast<std::uint16_t>(tnUtils::Instancing::instancePort(kObserverCBPort))),
      m_clientInstanceId(clientInstanceId()) {}

// The receiver has to stop here, while this class is still whole. It calls the dispatch override
// and uses m_sink, and both would be gone by the time the base class destructor ran.
tnObserverCBServer::~tnObserverCBServer() { stopReceiver(); }

// A post that is already under way works on its own copy of the old sink, so the old sink can
// still be called once after this returns. Whatever the old sink refers to must live long enough
// for that.
void tnObserverCBServer::setEventSink(ObserverEventSink sink) {
    std::lock_guard hold(m_sinkLock);
    m_sink = std::move(sink);
}

// Takes a callable instead of a finished payload, so that lists and records are not copied when
// nobody listens. The callable runs before post returns, which is why the operations may capture
// their arguments by reference.
template <typename MakePayload>
void tnObserverCBServer::post(std::uint32_t message, std::int64_t wParam, MakePayload makePayload) {
    ObserverEventSink sink;
    {
        std::lock_guard hold(m_sinkLock);
        // The copy lets the lock go before the call. The sink may then call setEventSink itself
        // without a deadlock, and a slow sink does not hold up a thread that wants to replace it.
        sink = m_sink;
    }
    if (!sink) return;
    sink(ObserverEvent{message, wParam, ObserverPayload(makePayload())});
}

namespace {

// For the messages whose second value is a plain number.
auto number(std::int64_t value) {
    // The parameter widens every argument to 64 bits, so a clip id, a state and a progress all
    // arrive as the same payload type: number(5) gives a callable that returns 5 as std::int64_t.
    // The value is captured by copy because the callable outlives this call.
    return [value] { return value; };
}

}  // namespace

// The lambda returns by value, so the event gets its own copy of the list. handleCallback relies
// on this when it clears m_movies straight afterwards.
tnResult tnObserverCBServer::addedMovies(std::int32_t serverId, const MovieList& movies) {
    post(kAddedMoviesMessage, serverId, [&] { return movies; });
    return TN_S_OK;
}

tnResult tnObserverCBServer::deletedMovies(std::int32_t serverId, const MovieList& movies) {
    post(kDeletedMoviesMessage, serverId, [&] { return movies; });
    return TN_S_OK;
}

// The movie id travels twice, as wParam and inside the record, so a sink can pick out the movie
// without opening the payload.
tnResult tnObserverCBServer::clipUpdate(std::int32_t movieId, std::int32_t clipId, std::int32_t movieProgress,
                                        std::int32_t clipProgress, std::int64_t movieCount, std::int64_t clipCount,
                                        std::uint32_t rate, std::int32_t clipState) {
    post(kClipUpdateMessage, movieId, [&] {
        return ClipUpdateRecord{movieId, clipId, movieProgress, clipProgress, movieCount, clipCount, rate, clipState};
    });
    return TN_S_OK;
}

// Here wParam is 0 and the movie id is found in the record alone, unlike clipUpdate. clipRelocated
// and clipComplete are posted the same way.
tnResult tnObserverCBServer::clipUpdateTwr(std::int32_t movieId, std::int32_t clipId, std::int32_t value,
                                           std::int32_t clipState) {
    post(kClipUpdateTwrMessage, 0, [&] { return ClipStateRecord{movieId, clipId, value, clipState}; });
    return TN_S_OK;
}

tnResult tnObserverCBServer::movieUpdate(std::int32_t movieId, std::int32_t movieState) {
    post(kMovieUpdateMessage, movieId, number(movieState));
    return TN_S_OK;
}

tnResult tnObserverCBServer::serverUpdate(std::int32_t serverId, EServerStatus status) {
    post(kServerUpdateMessage, serverId, number(status));
    return TN_S_OK;
}

// An event that concerns just a movie has nothing to put in its second value, so 0 is sent as a
// filler.
tnResult tnObserverCBServer::movieCreated(std::int32_t movieId) {
    post(kMovieCreatedMessage, movieId, number(0));
    return TN_S_OK;
}

tnResult tnObserverCBServer::movieCancelling(std::int32_t movieId) {
    post(kMovieCancellingMessage, movieId, number(0));
    return TN_S_OK;
}

// With two ids, the movie goes into wParam and the clip into the payload; clipCreated and
// clipRelocatable keep the same order.
tnResult tnObserverCBServer::clipStopping(std::int32_t movieId, std::int32_t clipId) {
    post(kClipStoppingMessage, movieId, number(clipId));
    return TN_S_OK;
}

tnResult tnObserverCBServer::movieDeleting(std::int32_t movieId) {
    post(kMovieDeletingMessage, movieId, number(0));
    return TN_S_OK;
}

tnResult tnObserverCBServer::movieCancelled(std::int32_t movieId) {
    post(kMovieCancelledMessage, movieId, number(0));
    return TN_S_OK;
}

tnResult tnObserverCBServer::clipCreated(std::int32_t movieId, std::int32_t clipId) {
    post(kClipCreatedMessage, movieId, number(clipId));
    return TN_S_OK;
}

// The heartbeat value takes the wParam place that holds an id in most other events.
tnResult tnObserverCBServer::sendHeartbeat(std::uint8_t heartbeat) {
    post(kHeartbeatMessage, heartbeat, number(0));
    return TN_S_OK;
}

// Splits the list into three parallel arrays in which one index always means one movie. Two items
// with ids 7 and 9 give count 2 and movieIds 7, 9, with the flag and rank of movie 9 at index 1 of
// the other arrays. The three push_back calls must stay together to keep the arrays the same
// length. An empty list is still posted, with count 0.
tnResult tnObserverCBServer::updatePendingTransferPriorities(const PriorityList& priorities) {
    post(kPrioritiesMessage, 0, [&] {
        PrioritiesRecord record;
        record.count = static_cast<std::int32_t>(priorities.size());
        for (const auto& item : priorities) {
            record.movieIds.push_back(item.m_movieID);
            record.highPriorities.push_back(item.m_highPriority);
            record.ranks.push_back(item.m_rank);
        }
        return record;
    });
    return TN_S_OK;
}

// Shares FailureRecord with clipFailed. The clip id is 0 because the failure concerns the movie as
// a whole, and any non-zero flag becomes true.
tnResult tnObserverCBServer::movieFailed(std::int32_t movieId, std::int32_t errorCode, std::uint8_t flag) {
    post(kMovieFailedMessage, movieId, [&] { return FailureRecord{movieId, 0, errorCode, flag != 0}; });
    return TN_S_OK;
}

// The clip form has no flag on the wire, so the record's last field is always false; the clip id
// tells it apart from a movie failure.
tnResult tnObserverCBServer::clipFailed(std::int32_t movieId, std::int32_t clipId, std::int32_t errorCode) {
    post(kClipFailedMessage, movieId, [&] { return FailureRecord{movieId, clipId, errorCode, false}; });
    return TN_S_OK;
}

tnResult tnObserverCBServer::clipRelocated(std::int32_t movieId, std::int32_t clipId, std::int32_t value) {
    post(kClipRelocatedMessage, 0, [&] { return RelocationRecord{movieId, clipId, value}; });
    return TN_S_OK;
}

tnResult tnObserverCBServer::clipRelocatable(std::int32_t movieId, std::int32_t clipId) {
    post(kClipRelocatableMessage, movieId, number(clipId));
    return TN_S_OK;
}

// The flag byte is reduced to a bool, so 1 and 2 both arrive as true.
tnResult tnObserverCBServer::clipComplete(std::int32_t movieId, std::int32_t clipId, std::int32_t value,
                                          std::int64_t size, std::uint8_t flag) {
    post(kClipCompleteMessage, 0, [&] { return CompletionRecord{movieId, clipId, value, size, flag != 0}; });
    return TN_S_OK;
}

tnResult tnObserverCBServer::movieComplete(std::int32_t movieId) {
    post(kMovieCompleteMessage, movieId, number(0));
    return TN_S_OK;
}

// The flag is not passed on as data; it selects which of two messages is posted. The value goes
// along in both cases, also when the phase is cleared.
tnResult tnObserverCBServer::movieSetNonTransferPhase(std::int32_t movieId, std::uint8_t flag, std::uint32_t value) {
    post(flag != 0 ? kNonTransferPhaseSetMessage : kNonTransferPhaseClearMessage, movieId, number(value));
    return TN_S_OK;
}

tnResult tnObserverCBServer::movieSetProgress(std::int32_t movieId, std::int32_t progress) {
    post(kMovieProgressMessage, movieId, number(progress));
    return TN_S_OK;
}

tnResult tnObserverCBServer::customEvent(const std::wstring&, const std::wstring&) { return TN_S_OK; }

tnResult tnObserverCBServer::getClientInstanceUuid(std::wstring& instanceId) {
    instanceId = m_clientInstanceId;
    return TN_S_OK;
}

// Unmarshalling has to come first, because handleCallback and the operations read their arguments
// from the members it fills. The instance id question is tested after the callbacks, since
// handleCallback returns false for it as it does for an unknown id.
void tnObserverCBServer::dispatch(std::uint16_t methodId, tnMarshalBuffer& body) {
    unmarshalMessage(methodId, body);
    if (handleCallback(methodId)) return;
    if (methodId == MSHL_METHOD_GET_CLIENT_INSTANCE_UUID) {
        answerInstanceId();
        return;
    }
    TL_WriteLog(3, tnLogModule().c_str(), L"ObserverCBServer: Invalid MethodID (%d)", methodId);
    TNCOM_FAIL(kWrongMethod);
}

void tnObserverCBServer::answerInstanceId() {
    received(L"ObserverCBServer: Received MSHL_METHOD_GET_CLIENT_INSTANCE_UUID");
    // m_replyText is the member from which the reply is marshalled, so it must be filled before
    // marshalMessage runs.
    getClientInstanceUuid(m_replyText);
    tnMarshalBuffer reply;
    // The reply id is the question's id plus one, 233 for 232, which is the id tnObserverCBClient
    // uses when it unmarshals the answer.
    const auto replyId = static_cast<std::uint16_t>(MSHL_METHOD_GET_CLIENT_INSTANCE_UUID + 1);
    marshalMessage(replyId, reply);
    sendPacket(replyId, reply);
}

// Each case logs the members it is about to use and then calls the matching operation with them. A
// new callback needs a case here as well as an operation; without the case its id falls through to
// false, and dispatch then rejects it and ends the receiver.
bool tnObserverCBServer::handleCallback(std::uint16_t methodId) {
    switch (methodId) {
        case MSHL_METHOD_ADDED_MOVIES:
        case MSHL_METHOD_DELETED_MOVIES: {
            // The two list messages have the same body, so one branch serves both and the id picks
            // the log text and the operation.
            const bool added = methodId == MSHL_METHOD_ADDED_MOVIES;
            received(added ? L"ObserverCBServer: Received MSHL_METHOD_ADDED_MOVIES %d %d"
                           : L"ObserverCBServer: Received MSHL_METHOD_DELETED_MOVIES %d %d",
                     m_serverId, m_movies.size());
            if (added) {
                addedMovies(m_serverId, m_movies);
            } else {
                deletedMovies(m_serverId, m_movies);
            }
            // The sink already has its own copy, so the list is released now instead of staying in
            // memory until another list arrives.
            m_movies.clear();
            break;
        }
        case MSHL_METHOD_CLIP_UPDATE:
            received(L"ObserverCBServer: Received MSHL_METHOD_CLIP_UPDATE %d %d %d %d %d %d %d %d", m_movieId, m_clipId,
                     m_movieProgress, m_clipProgress, m_movieCount, m_clipCount, m_rate, m_clipState);
            clipUpdate(m_movieId, m_clipId, m_movieProgress, m_clipProgress, m_movieCount, m_clipCount, m_rate,
                       m_clipState);
            break;
        case MSHL_METHOD_CLIP_UPDATE_TWR:
            received(L"ObserverCBServer: Received MSHL_METHOD_CLIP_UPDATE_TWR %d %d %d %d", m_movieId, m_clipId,
                     m_updateValue, m_clipState);
            clipUpdateTwr(m_movieId, m_clipId, m_updateValue, m_clipState);
            break;
        case MSHL_METHOD_MOVIE_UPDATE:
            received(L"ObserverCBServer: Received MSHL_METHOD_MOVIE_UPDATE %d %d", m_movieId, m_movieState);
            movieUpdate(m_movieId, m_movieState);
            break;
        case MSHL_METHOD_SERVER_UPDATE:
            received(L"ObserverCBServer: Received MSHL_METHOD_SERVER_UPDATE %d %d", m_serverId, m_serverStatus);
            serverUpdate(m_serverId, m_serverStatus);
            break;
        case MSHL_METHOD_MOVIE_CREATED:
            received(L"ObserverCBServer: Received MSHL_METHOD_MOVIE_CREATED %d", m_movieId);
            movieCreated(m_movieId);
            break;
        case MSHL_METHOD_MOVIE_CANCELLING:
            received(L"ObserverCBServer: Received MSHL_METHOD_MOVIE_CANCELLING %d", m_movieId);
            movieCancelling(m_movieId);
            break;
        case MSHL_METHOD_CLIP_STOPPING:
            received(L"ObserverCBServer: Received MSHL_METHOD_CLIP_STOPPING %d %d", m_movieId, m_clipId);
            clipStopping(m_movieId, m_clipId);
            break;
        case MSHL_METHOD_MOVIE_DELETING:
            received(L"ObserverCBServer: Received MSHL_METHOD_MOVIE_DELETING %d", m_movieId);
            movieDeleting(m_movieId);
            break;
        case MSHL_METHOD_MOVIE_CANCELLED:
            received(L"ObserverCBServer: Received MSHL_METHOD_MOVIE_CANCELLED %d", m_movieId);
            movieCancelled(m_movieId);
            break;
        case MSHL_METHOD_CLIP_CREATED:
            received(L"ObserverCBServer: Received MSHL_METHOD_CLIP_CREATED %d %d", m_movieId, m_clipId);
            clipCreated(m_movieId, m_clipId);
            break;
        case MSHL_METHOD_SEND_HEARTBEAT:
            // std::uint8_t is a character type; widening it gives the log a plain integer to
            // format. The other flag bytes below are widened for the same reason.
            received(L"ObserverCBServer: Received MSHL_METHOD_SEND_HEARTBEAT %d", unsigned{m_heartbeat});
            sendHeartbeat(m_heartbeat);
            break;
        case MSHL_METHOD_UPDATE_PENDING_TRANSFER_PRIORITIES:
            received(L"ObserverCBServer: Received MSHL_METHOD_UPDATE_PENDING_TRANSFER_PRIORITIES %d",
                     m_priorities.size());
            updatePendingTransferPriorities(m_priorities);
            // updatePendingTransferPriorities has copied the fields it needs into its record, so
            // the list can go.
            m_priorities.clear();
            break;
        case MSHL_METHOD_MOVIE_FAILED:
            // The error code is signed on the wire and is cast so that it prints as an unsigned
            // hexadecimal value: -1 appears as 0xffffffff.
            received(L"ObserverCBServer: Received MSHL_METHOD_MOVIE_FAILED %d %d [0x%x] %d", m_movieId, m_clipId,
                     static_cast<std::uint32_t>(m_errorCode), unsigned{m_failureFlag});
            movieFailed(m_movieId, m_errorCode, m_failureFlag);
            break;
        case MSHL_METHOD_CLIP_FAILED:
            received(L"ObserverCBServer: Received MSHL_METHOD_CLIP_FAILED %d %d [0x%x]", m_movieId, m_clipId,
                     static_cast<std::uint32_t>(m_errorCode));
            clipFailed(m_movieId, m_clipId, m_errorCode);
            break;
        case MSHL_METHOD_CLIP_RELOCATED:
            received(L"ObserverCBServer: Received MSHL_METHOD_CLIP_RELOCATED %d %d %d", m_movieId, m_clipId,
                     m_relocationValue);
            clipRelocated(m_movieId, m_clipId, m_relocationValue);
            break;
        case MSHL_METHOD_CLIP_RELOCATABLE:
            received(L"ObserverCBServer: Received MSHL_METHOD_CLIP_RELOCATABLE %d %d", m_movieId, m_clipId);
            clipRelocatable(m_movieId, m_clipId);
            break;
        case MSHL_METHOD_CLIP_COMPLETE:
            received(L"ObserverCBServer: Received MSHL_METHOD_CLIP_COMPLETE %d %d %d %I64d %d", m_movieId, m_clipId,
                     m_completionValue, m_size, unsigned{m_completionFlag});
            clipComplete(m_movieId, m_clipId, m_completionValue, m_size, m_completionFlag);
            break;
        case MSHL_METHOD_MOVIE_COMPLETE:
            received(L"ObserverCBServer: Received MSHL_METHOD_MOVIE_COMPLETE %d", m_movieId);
            movieComplete(m_movieId);
            break;
        case MSHL_METHOD_MOVIE_SET_NON_TRANSFER_PHASE:
            received(L"ObserverCBServer: Received MSHL_METHOD_MOVIE_SET_NON_TRANSFER_PHASE %d %d %d", m_movieId,
                     unsigned{m_phaseFlag}, m_phaseValue);
            movieSetNonTransferPhase(m_movieId, m_phaseFlag, m_phaseValue);
            break;
        case MSHL_METHOD_MOVIE_SET_PROGRESS:
            received(L"ObserverCBServer: Received MSHL_METHOD_MOVIE_SET_PROGRESS %d %d", m_movieId, m_movieProgress);
            movieSetProgress(m_movieId, m_movieProgress);
            break;
        case MSHL_METHOD_CUSTOM_EVENT:
            // Just the type is logged. The data is passed to customEvent but does not appear in
            // the log.
            received(L"ObserverCBServer: Received MSHL_METHOD_CUSTOM_EVENT type %s", m_eventType);
            customEvent(m_eventType, m_eventData);
            break;
        default:
            // Nothing is logged here, because the id may still be the instance question; dispatch
            // decides that and logs an id that is truly unknown.
            return false;
    }
    return true;
}
