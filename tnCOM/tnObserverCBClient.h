#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "tnObserverCB.h"
#include "tnSocketBase.h"

// The control server's end of one client's callback connection (interface
// 0x2000, port 60773 of the instance): the observer receiver accepts the
// client's connection into it, asks the client's instance id and hands it to
// the browse configuration, which calls it whenever its clients must hear of a
// change. Each callback is one message that nobody answers: the call returns
// when it is sent, with 0 or the socket's failure (logged by the socket
// layer, never thrown).
//
// A client sends nothing unasked, so bytes or an end waiting on the
// connection before a callback mean the client has gone: the connection is
// closed and the callback fails with 0x81407005.
//
// getClientInstanceUuid asks the client once (232, answered by 233) and keeps
// a non-empty answer; an empty or failed answer is asked again next time. A
// client silent for the delay "tnCOM.InstanceUuidWait" (10 s) fails the
// question with 0x8000000B and loses the connection, so a silent client
// cannot hold the thread that asks.
//
// Calls from several threads run one at a time.
class tnObserverCBClient : public tnObserverCB, public tnSocketBase {
public:
    // Port 60773 of the current instance; not yet connected.
    tnObserverCBClient();
    ~tnObserverCBClient() override;

    tnResult addedMovies(std::int32_t serverId, const MovieList& movies) override;
    tnResult deletedMovies(std::int32_t serverId, const MovieList& movies) override;
    tnResult clipUpdate(std::int32_t movieId, std::int32_t clipId, std::int32_t movieProgress,
                        std::int32_t clipProgress, std::int64_t movieCount, std::int64_t clipCount, std::uint32_t rate,
                        std::int32_t clipState) override;
    tnResult clipUpdateTwr(std::int32_t movieId, std::int32_t clipId, std::int32_t value,
                           std::int32_t clipState) override;
    tnResult movieUpdate(std::int32_t movieId, std::int32_t movieState) override;
    tnResult serverUpdate(std::int32_t serverId, EServerStatus status) override;
    tnResult movieCreated(std::int32_t movieId) override;
    tnResult movieCancelling(std::int32_t movieId) override;
    tnResult clipStopping(std::int32_t movieId, std::int32_t clipId) override;
    tnResult movieDeleting(std::int32_t movieId) override;
    tnResult movieCancelled(std::int32_t movieId) override;
    tnResult clipCreated(std::int32_t movieId, std::int32_t clipId) override;
    tnResult sendHeartbeat(std::uint8_t heartbeat) override;
    tnResult updatePendingTransferPriorities(const PriorityList& priorities) override;
    tnResult movieFailed(std::int32_t movieId, std::int32_t errorCode, std::uint8_t flag) override;
    tnResult clipFailed(std::int32_t movieId, std::int32_t clipId, std::int32_t errorCode) override;
    tnResult clipRelocated(std::int32_t movieId, std::int32_t clipId, std::int32_t value) override;
    tnResult clipRelocatable(std::int32_t movieId, std::int32_t clipId) override;
    tnResult clipComplete(std::int32_t movieId, std::int32_t clipId, std::int32_t value, std::int64_t size,
                          std::uint8_t flag) override;
    tnResult movieComplete(std::int32_t movieId) override;
    tnResult movieSetNonTransferPhase(std::int32_t movieId, std::uint8_t flag, std::uint32_t value) override;
    tnResult movieSetProgress(std::int32_t movieId, std::int32_t progress) override;
    tnResult customEvent(const std::wstring& type, const std::wstring& data) override;
    // The client's answer, or the one kept from an earlier question; the
    // question's result (0 when none was asked).
    tnResult getClientInstanceUuid(std::wstring& instanceId) override;
    // From another thread: ends a question waiting for the client's answer,
    // and with it the connection (the question fails).
    void abandonQuestion() { wakeConnection(); }

private:
    // Sends the message from the members; called with the lock held.
    tnResult send(std::uint16_t methodId);
    tnResult askInstanceUuid();
    // Closes a connection the client has left; true when it did.
    bool closeIfClientGone();

    std::mutex m_lock;
    std::wstring m_instanceUuid;
};
