#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "tnObserverCB.h"
#include "tnObserverEvents.h"
#include "tnSocketServer.h"

// The client's end of the observer callback conversation. The client
// connects it to the control server's host (port 60773 of its instance),
// sets the event sink and then starts the receiver; from then on each
// callback becomes one event handed to the sink, in arrival order, and the
// control server's identity question is answered with the client instance
// id. Before a sink is set, callbacks are logged and dropped.
//
// An unknown callback ends the receiver with 0x81407009 and closes the
// connection; so does a malformed body, with its marshalling code.
class tnObserverCBServer : public tnObserverCB, public tnSocketServer {
public:
    // Copies the process's client instance id.
    tnObserverCBServer();
    ~tnObserverCBServer() override;

    // Safe from any thread; an empty sink stops the events.
    void setEventSink(tnCom::ObserverEventSink sink);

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
    // Logged only.
    tnResult customEvent(const std::wstring& type, const std::wstring& data) override;
    tnResult getClientInstanceUuid(std::wstring& instanceId) override;

protected:
    void dispatch(std::uint16_t methodId, tnMarshalBuffer& body) override;

private:
    // Hands the event to the sink; the record is made only when there is one.
    template <typename MakePayload>
    void post(std::uint32_t message, std::int64_t wParam, MakePayload makePayload);
    // Logs the callback's line and calls its operation; false for an id that is no callback.
    bool handleCallback(std::uint16_t methodId);
    void answerInstanceId();

    std::mutex m_sinkLock;
    tnCom::ObserverEventSink m_sink;
    const std::wstring m_clientInstanceId;
};
