/*
 * Carries the control server's notifications to one client, and asks that client who it is. A
 * notification method takes m_lock, copies its arguments into the inherited message members and
 * calls send, which marshals those members under the method id. The members are shared by the
 * whole object, so the lock has to cover everything from the first assignment to the end of the
 * send. getClientInstanceUuid is the one method that reads a reply: under the same lock it goes
 * through askInstanceUuid, which sends, waits, receives and unmarshals. Failures in sending or
 * receiving come back as result codes, and most of them also end the connection.
 */
#include "tnObserverCBClient.h"

#include <chrono>
#include <system_error>

#include "Delays.h"
#include "Instancing.h"
#include "TolvernLog.h"
#include "tnComResults.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnMessageHeader.h"

namespace {

// How long the control server waits for a client to say who it is. The
// client answers as soon as its callback server runs; one that never does
// would otherwise hold the observer receiver, and with it every client that
// connects after it.
const tnUtils::Delays::Delay kInstanceUuidWait{L"tnCOM.InstanceUuidWait", std::chrono::milliseconds(10000)};

using CallbackLock = std::lock_guard<std::mutex>;

}  // namespace

// The base port is passed through instancePort, so that each server instance reaches its own
// callback port; the cast brings the result to the 16 bits of a port number.
tnObserverCBClient::tnObserverCBClient()
    : tnSocketBase(tnCom::kObserverCBInterface,
                   static_cast<std::uint16_t>(tnUtils::Instancing::instancePort(tnCom::kObserverCBPort)), false) {}

tnObserverCBClient::~tnObserverCBClient() = default;

// Polls the connection without waiting. The reply to the instance question is read before m_lock
// is released, so at the start of a send nothing should be waiting, and readable can only mean an
// end or unasked bytes. Call it with the lock held and never between a question and its reply,
// where it would take the answer for a departure. A connection that is already closed gives false
// and no log line.
bool tnObserverCBClient::closeIfClientGone() {
    if (!isOpen()) return false;
    bool gone = false;
    try {
        gone = waitReadable(std::chrono::milliseconds(0));
    } catch (const std::system_error&) {
        // A wait that fails is taken as a departed client too, which leads to the same close and
        // log line.
        gone = true;
    }
    if (!gone) return false;
    TL_WriteLog(4, tnLogModule().c_str(), L"(tnCOM) Observer callback client %s has left; closing the connection",
                getPeerHost());
    disconnect();
    return true;
}

// Returns a code for every failure: exceptions are caught here, so callers can tidy their members
// after it without a handler of their own. The members must be filled before the call, because the
// method id alone decides which of them are written.
tnResult tnObserverCBClient::send(std::uint16_t methodId) {
    try {
        // The result is not needed: once the connection is closed, sendPacket fails and its code
        // goes to the caller.
        closeIfClientGone();
        tnMarshalBuffer buffer;
        // The whole body is built before a byte goes out. If marshalling throws, nothing has been
        // sent, the stream is still in step and the connection stays open.
        marshalMessage(methodId, buffer);
        const tnResult sent = sendPacket(methodId, buffer);
        // A message cut off part way leaves the stream unreadable: the
        // connection goes with it, so later callbacks fail at once instead of
        // waiting on the full connection again.
        if (tnFailed(sent)) disconnect();
        return sent;
    } catch (const tnException& e) {
        return e.code();
    } catch (...) {
        return TN_E_FAIL;
    }
}

// Sends the question, waits a limited time for the reply, then reads it into m_instanceUuid. The
// lock must be held throughout, since a callback sent in between would overwrite the members and,
// through closeIfClientGone, could close the connection on seeing the reply. A failure at any step
// leaves m_instanceUuid as it was, which is empty, so the next call asks again.
tnResult tnObserverCBClient::askInstanceUuid() {
    const tnResult sent = send(MSHL_METHOD_GET_CLIENT_INSTANCE_UUID);
    if (tnFailed(sent)) return sent;
    try {
        const auto wait = kInstanceUuidWait.get();
        bool answered = false;
        try {
            answered = waitReadable(wait);
        } catch (const std::system_error&) {
            // A broken connection: the receive reports it.
            answered = true;
        }
        if (!answered) {
            // A late answer would come out of step with the next question.
            TL_WriteLog(4, tnLogModule().c_str(),
                        L"(tnCOM) No answer to MSHL_METHOD_GET_CLIENT_INSTANCE_UUID from %s within %d ms; closing "
                        L"the connection",
                        getPeerHost(), static_cast<int>(wait.count()));
            disconnect();
            return tnCom::kTimedOut;
        }
        tnMarshalBuffer buffer;
        // A reply carries the question's id plus one, so 232 is answered by 233.
        auto replyId = static_cast<std::uint16_t>(MSHL_METHOD_GET_CLIENT_INSTANCE_UUID + 1);
        const tnResult received = receivePacket(replyId, buffer);
        if (tnFailed(received)) return received;
        // Emptied first so that text left from an earlier reply cannot pass for this answer.
        m_replyText.clear();
        unmarshalMessage(replyId, buffer);
        // Stored only after the whole reply has been unmarshalled; an exception above skips this
        // line. An empty reply also gets here and returns success, but is not treated as a kept
        // answer.
        m_instanceUuid = m_replyText;
        return TN_S_OK;
    } catch (const tnException& e) {
        return e.code();
    } catch (...) {
        return TN_E_FAIL;
    }
}

// The lock is held while the question is out, so callbacks from other threads can be delayed by up
// to the full wait. abandonQuestion does not take this lock, which is what lets it interrupt the
// wait. On failure instanceId is set to an empty text, not left alone.
tnResult tnObserverCBClient::getClientInstanceUuid(std::wstring& instanceId) {
    CallbackLock hold(m_lock);
    const tnResult result = m_instanceUuid.empty() ? askInstanceUuid() : TN_S_OK;
    instanceId = m_instanceUuid;
    return result;
}

// The list is copied into m_movies for marshalling and cleared afterwards, so a long list is not
// held until the next callback. As send does not throw, the clearing happens after a failed send
// as well.
tnResult tnObserverCBClient::addedMovies(std::int32_t serverId, const MovieList& movies) {
    CallbackLock hold(m_lock);
    m_serverId = serverId;
    m_movies = movies;
    const tnResult result = send(MSHL_METHOD_ADDED_MOVIES);
    m_movies.clear();
    return result;
}

// Uses the same two members as addedMovies; the method id alone tells the client which of the two
// changes happened.
tnResult tnObserverCBClient::deletedMovies(std::int32_t serverId, const MovieList& movies) {
    CallbackLock hold(m_lock);
    m_serverId = serverId;
    m_movies = movies;
    const tnResult result = send(MSHL_METHOD_DELETED_MOVIES);
    m_movies.clear();
    return result;
}

// Sets eight members for one message. m_movieProgress is also used by movieSetProgress, and the
// ids by most callbacks, so a value is valid only for the send made under the same lock.
tnResult tnObserverCBClient::clipUpdate(std::int32_t movieId, std::int32_t clipId, std::int32_t movieProgress,
                                        std::int32_t clipProgress, std::int64_t movieCount, std::int64_t clipCount,
                                        std::uint32_t rate, std::int32_t clipState) {
    CallbackLock hold(m_lock);
    m_movieId = movieId;
    m_clipId = clipId;
    m_movieProgress = movieProgress;
    m_clipProgress = clipProgress;
    m_movieCount = movieCount;
    m_clipCount = clipCount;
    m_rate = rate;
    m_clipState = clipState;
    return send(MSHL_METHOD_CLIP_UPDATE);
}

tnResult tnObserverCBClient::clipUpdateTwr(std::int32_t movieId, std::int32_t clipId, std::int32_t value,
                                           std::int32_t clipState) {
    CallbackLock hold(m_lock);
    m_movieId = movieId;
    m_clipId = clipId;
    m_updateValue = value;
    m_clipState = clipState;
    return send(MSHL_METHOD_CLIP_UPDATE_TWR);
}

tnResult tnObserverCBClient::movieUpdate(std::int32_t movieId, std::int32_t movieState) {
    CallbackLock hold(m_lock);
    m_movieId = movieId;
    m_movieState = movieState;
    return send(MSHL_METHOD_MOVIE_UPDATE);
}

tnResult tnObserverCBClient::serverUpdate(std::int32_t serverId, EServerStatus status) {
    CallbackLock hold(m_lock);
    m_serverId = serverId;
    m_serverStatus = status;
    return send(MSHL_METHOD_SERVER_UPDATE);
}

tnResult tnObserverCBClient::movieCreated(std::int32_t movieId) {
    CallbackLock hold(m_lock);
    m_movieId = movieId;
    return send(MSHL_METHOD_MOVIE_CREATED);
}

tnResult tnObserverCBClient::movieCancelling(std::int32_t movieId) {
    CallbackLock hold(m_lock);
    m_movieId = movieId;
    return send(MSHL_METHOD_MOVIE_CANCELLING);
}

tnResult tnObserverCBClient::clipStopping(std::int32_t movieId, std::int32_t clipId) {
    CallbackLock hold(m_lock);
    m_movieId = movieId;
    m_clipId = clipId;
    return send(MSHL_METHOD_CLIP_STOPPING);
}

tnResult tnObserverCBClient::movieDeleting(std::int32_t movieId) {
    CallbackLock hold(m_lock);
    m_movieId = movieId;
    return send(MSHL_METHOD_MOVIE_DELETING);
}

tnResult tnObserverCBClient::movieCancelled(std::int32_t movieId) {
    CallbackLock hold(m_lock);
    m_movieId = movieId;
    return send(MSHL_METHOD_MOVIE_CANCELLED);
}

tnResult tnObserverCBClient::clipCreated(std::int32_t movieId, std::int32_t clipId) {
    CallbackLock hold(m_lock);
    m_movieId = movieId;
    m_clipId = clipId;
    return send(MSHL_METHOD_CLIP_CREATED);
}

tnResult tnObserverCBClient::sendHeartbeat(std::uint8_t heartbeat) {
    CallbackLock hold(m_lock);
    m_heartbeat = heartbeat;
    return send(MSHL_METHOD_SEND_HEARTBEAT);
}

// Cleared after the send for the same reason as the movie lists.
tnResult tnObserverCBClient::updatePendingTransferPriorities(const PriorityList& priorities) {
    CallbackLock hold(m_lock);
    m_priorities = priorities;
    const tnResult result = send(MSHL_METHOD_UPDATE_PENDING_TRANSFER_PRIORITIES);
    m_priorities.clear();
    return result;
}

tnResult tnObserverCBClient::movieFailed(std::int32_t movieId, std::int32_t errorCode, std::uint8_t flag) {
    CallbackLock hold(m_lock);
    m_movieId = movieId;
    m_errorCode = errorCode;
    m_failureFlag = flag;
    return send(MSHL_METHOD_MOVIE_FAILED);
}

tnResult tnObserverCBClient::clipFailed(std::int32_t movieId, std::int32_t clipId, std::int32_t errorCode) {
    CallbackLock hold(m_lock);
    m_movieId = movieId;
    m_clipId = clipId;
    m_errorCode = errorCode;
    return send(MSHL_METHOD_CLIP_FAILED);
}

tnResult tnObserverCBClient::clipRelocated(std::int32_t movieId, std::int32_t clipId, std::int32_t value) {
    CallbackLock hold(m_lock);
    m_movieId = movieId;
    m_clipId = clipId;
    m_relocationValue = value;
    return send(MSHL_METHOD_CLIP_RELOCATED);
}

tnResult tnObserverCBClient::clipRelocatable(std::int32_t movieId, std::int32_t clipId) {
    CallbackLock hold(m_lock);
    m_movieId = movieId;
    m_clipId = clipId;
    return send(MSHL_METHOD_CLIP_RELOCATABLE);
}

tnResult tnObserverCBClient::clipComplete(std::int32_t movieId, std::int32_t clipId, std::int32_t value,
                                          std::int64_t size, std::uint8_t flag) {
    CallbackLock hold(m_lock);
    m_movieId = movieId;
    m_clipId = clipId;
    m_completionValue = value;
    m_size = size;
    m_completionFlag = flag;
    return send(MSHL_METHOD_CLIP_COMPLETE);
}

tnResult tnObserverCBClient::movieComplete(std::int32_t movieId) {
    CallbackLock hold(m_lock);
    m_movieId = movieId;
    return send(MSHL_METHOD_MOVIE_COMPLETE);
}

tnResult tnObserverCBClient::movieSetNonTransferPhase(std::int32_t movieId, std::uint8_t flag, std::uint32_t value) {
    CallbackLock hold(m_lock);
    m_movieId = movieId;
    m_phaseFlag = flag;
    m_phaseValue = value;
    return send(MSHL_METHOD_MOVIE_SET_NON_TRANSFER_PHASE);
}

tnResult tnObserverCBClient::movieSetProgress(std::int32_t movieId, std::int32_t progress) {
    CallbackLock hold(m_lock);
    m_movieId = movieId;
    m_movieProgress = progress;
    return send(MSHL_METHOD_MOVIE_SET_PROGRESS);
}

// The two texts are not cleared after sending and stay in the members until the next custom event
// replaces them.
tnResult tnObserverCBClient::customEvent(const std::wstring& type, const std::wstring& data) {
    CallbackLock hold(m_lock);
    m_eventType = type;
    m_eventData = data;
    return send(MSHL_METHOD_CUSTOM_EVENT);
}
