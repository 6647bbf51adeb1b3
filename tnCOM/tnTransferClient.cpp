/*
 * Drives one transfer engine over a socket, one request at a time, and reports each outcome as a
 * tnResult. The methods with arguments to send put them into members under m_callLock, release it,
 * and pass a request id to call(), which holds the same lock for the whole exchange. Replies land
 * in members too and are copied out under the lock. For the requests that run a transfer, call()
 * also supplies watchSilence(), which ends the wait when the engine's callbacks stop.
 */
#include "tnTransferClient.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "Delays.h"
#include "Registry.h"
#include "TolvernLog.h"
#include "tnComResults.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnMessageHeader.h"
#include "tnRequestTransaction.h"

namespace {

// How often a watched wait looks at the engine's last callback.
const tnUtils::Delays::Delay kSilencePoll{L"TransferClient.SilencePoll", std::chrono::milliseconds(5000)};
// How long one connection attempt may take: an engine host that drops the
// attempt instead of refusing it fails as a refusal does, in the time the
// platform's own connect would give up.
const tnUtils::Delays::Delay kConnectWait{L"TransferClient.ConnectWait", std::chrono::milliseconds(21000)};

constexpr const wchar_t* kServerKey = L"Software\\Tolvern\\Halvex\\Server";
constexpr const wchar_t* kTimeoutValue = L"Transfer Engine Timeout";

template <typename... Args>
void log7(const wchar_t* format, const Args&... args) {
    TL_WriteLog(7, tnLogModule().c_str(), format, args...);
}

// Applies the global delay scale to whole seconds: 600 at a scale of 0.01 becomes 6000 ms. The
// floor of 1 ms keeps a setting of 0, or a very small scale, from giving a zero time-out.
std::chrono::milliseconds scaledSeconds(std::int64_t seconds) {
    const double ms = std::round(static_cast<double>(seconds) * 1000.0 * tnUtils::Delays::scale());
    return std::chrono::milliseconds(std::max<std::int64_t>(1, static_cast<std::int64_t>(ms)));
}

}  // namespace

tnTransferClient::tnTransferClient(std::uint16_t port)
    : tnSocketBase(tnCom::kTransferInterface, port, false), m_timeout(scaledSeconds(kDefaultTimeoutSeconds)) {
    setConnectWait(kConnectWait.get());
}

tnTransferClient::~tnTransferClient() = default;

// Taking the call lock makes this wait until a call in progress ends, so the pointer cannot change
// under watchSilence(), which reads it without locking.
void tnTransferClient::linkSilenceWatch(std::shared_ptr<const tnCom::ActivityTime> lastActivity) {
    std::lock_guard hold(m_callLock);
    m_lastActivity = std::move(lastActivity);
}

tnResult tnTransferClient::Init(const std::wstring& pluginName, std::uint8_t logLevel) {
    {
        std::lock_guard hold(m_callLock);
        m_requestPluginName = pluginName;
        m_logLevel = logLevel;
        // Reset first, so a repeated Init whose registry read fails falls back to the default
        // instead of keeping the earlier setting.
        m_timeoutSeconds = kDefaultTimeoutSeconds;
        try {
            // Only a DWORD counts: a value of another type leaves 600.
            m_timeoutSeconds =
                static_cast<std::int32_t>(tnUtils::Registry::ReadLocalMachineDWORDValue(kServerKey, kTimeoutValue));
            log7(L"Transfer engine timeout configured as %ld seconds.", static_cast<long>(m_timeoutSeconds));
        } catch (const tnException&) {}
        m_timeout = scaledSeconds(m_timeoutSeconds);
    }
    // The block above has released m_callLock by now: call() locks it again, and one thread must
    // not lock a std::mutex twice.
    return call(MSHL_METHOD_TRANSFER_INIT, false);
}

tnResult tnTransferClient::Transform(EMovieType movieType, std::int32_t sourceMovieId, std::int32_t clipSelector,
                                     std::int32_t destinationMovieId, SrvrParam& source, SrvrParam& destination,
                                     bool allowMixed) {
    {
        std::lock_guard hold(m_callLock);
        m_movieType = movieType;
        m_sourceMovieId = sourceMovieId;
        m_clipSelector = clipSelector;
        m_destinationMovieId = destinationMovieId;
        m_source = source;
        m_destination = destination;
        m_allowMixed = allowMixed;
    }
    return call(MSHL_METHOD_TRANSFORM, true);
}

tnResult tnTransferClient::getTransferVersion(std::int32_t& version) {
    const tnResult result = call(MSHL_METHOD_GET_TRANSFER_VERSION, false);
    log7(L"TransferClient: Sent MSHL_METHOD_GET_TRANSFER_VERSION (returned 0x%x)", static_cast<unsigned>(result));
    std::lock_guard hold(m_callLock);
    version = m_version;
    return result;
}

tnResult tnTransferClient::GetResults(ResultLines& lines) {
    const tnResult result = call(MSHL_METHOD_GET_TRANSFER_REULTS, false);
    log7(L"TransferClient: Sent MSHL_METHOD_GET_TRANSFER_REULTS (returned 0x%x)", static_cast<unsigned>(result));
    std::lock_guard hold(m_callLock);
    lines = m_resultLines;
    return result;
}

tnResult tnTransferClient::Transform_XML(std::vector<std::uint8_t>& jobXml) {
    log7(L"Preparing to marshal and send Transform_XML to the transfer engine(approx size of payload = %d)",
         static_cast<int>(jobXml.size()));
    tnResult result = TN_S_OK;
    {
        std::lock_guard hold(m_callLock);
        // Only the address is kept, so the caller's vector must live until the call returns. The
        // pointer is cleared afterwards so that it cannot dangle.
        m_jobXml = &jobXml;
    }
    result = call(MSHL_METHOD_TRANSFORM_XML, true);
    {
        std::lock_guard hold(m_callLock);
        m_jobXml = nullptr;
    }
    log7(L"Transform_XML completed");
    return result;
}

tnResult tnTransferClient::call(std::uint16_t methodId, bool watched) {
    std::lock_guard hold(m_callLock);
    std::function<tnResult()> watch;
    // Without a linked activity time the function stays empty, so watchSilence() can count on
    // m_lastActivity being set.
    if (watched && m_lastActivity) watch = [this] { return watchSilence(); };
    return tnCom::requestTransaction(*this, *this, methodId, m_result, tnCom::ReplyCheck::kNone, watch);
}

// Alternates short waits for the reply with a look at the last callback's time. With 600 s allowed
// and a look every 5 s, exactly 600 s of silence still passes because the test is strict; the look
// at 605 s gives up.
tnResult tnTransferClient::watchSilence() {
    for (;;) {
        bool readable = false;
        try {
            readable = waitReadable(kSilencePoll.get());
        } catch (const std::system_error&) {
            log7(L"Transfer aborting - Halvex Engine socket error.");
            return tnCom::kReceiveFailed;
        }
        // Tested before the silence, so a reply that has arrived wins however old the last
        // callback is.
        if (readable) return TN_S_OK;
        if (tnCom::activityNow() - m_lastActivity->load() > m_timeout.count()) {
            log7(L"Transfer aborting - nothing heard from the Halvex Engine in %ld seconds.",
                 static_cast<long>(m_timeoutSeconds));
            return kEngineSilent;
        }
    }
}
