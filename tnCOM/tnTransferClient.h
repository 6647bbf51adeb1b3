#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tnActivityTime.h"
#include "tnSocketBase.h"
#include "tnTransfer.h"

// The control server's end of the engine request conversation (interface
// 0x3000): it connects to an engine's request port (the port of the engine
// slot's host text, 60774 when it names none, with no instance offset) and
// drives one transfer. One call at a time: each sends its request and reads
// the reply (the request's id plus one) into the members, all under the
// call lock, so a reply always belongs to the request just sent. Nothing is
// thrown: a call's result is the reply's result, the socket's or the
// marshalling's failure, or E_FAIL.
//
// The requests that run the transfer itself (302, 304) watch the engine
// while they wait: once the silence watch is linked to the last-activity
// time of the transfer's callback endpoint, a wait gives up with TN_E_ENGINE_CONNECTION_LOST
// when the engine has sent no callback for longer than the transform
// time-out. The engine's progress callbacks keep a long transfer going. The
// time-out is the machine setting "Transfer Engine Timeout" (a DWORD of
// seconds), 600 s without one, shortened like the program's fixed delays by
// HALVEX_DELAY_SCALE.
class tnTransferClient : public tnTransfer, public tnSocketBase {
public:
    static constexpr std::int32_t kDefaultTimeoutSeconds = 600;
    // "Lost Connection to Transfer Engine."
    static constexpr tnResult kEngineSilent = TN_E_ENGINE_CONNECTION_LOST;

    explicit tnTransferClient(std::uint16_t port);
    ~tnTransferClient() override;

    // Reads the transform time-out, then sends 300 (no watch).
    tnResult Init(const std::wstring& pluginName, std::uint8_t logLevel) override;
    // 302, watched.
    tnResult Transform(EMovieType movieType, std::int32_t sourceMovieId, std::int32_t clipSelector,
                       std::int32_t destinationMovieId, SrvrParam& source, SrvrParam& destination,
                       bool allowMixed) override;
    // 306 (no watch).
    tnResult getTransferVersion(std::int32_t& version) override;
    // 308 (no watch).
    tnResult GetResults(ResultLines& lines) override;
    // 304 with the job file's bytes, watched.
    tnResult Transform_XML(std::vector<std::uint8_t>& jobXml);

    // Links the silence watch to the callback endpoint's last-activity time;
    // a request sent before waits without a time-out.
    void linkSilenceWatch(std::shared_ptr<const tnCom::ActivityTime> lastActivity);
    // The time-out Init read (600 s, scaled, before).
    std::chrono::milliseconds transformTimeout() const { return m_timeout; }
    // From another thread: ends the wait of a call in progress at once (the
    // connection is shut down) so that its thread can stop.
    void abort() { wakeConnection(); }

private:
    tnResult call(std::uint16_t methodId, bool watched);
    // 0 when the reply has come, TN_E_ENGINE_CONNECTION_LOST after the silence, TN_E_COM_RECEIVE
    // when the wait fails.
    tnResult watchSilence();

    std::mutex m_callLock;
    std::shared_ptr<const tnCom::ActivityTime> m_lastActivity;
    std::chrono::milliseconds m_timeout;
    std::int32_t m_timeoutSeconds = kDefaultTimeoutSeconds;
};
