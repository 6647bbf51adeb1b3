/*
 * Keeps a set of unreachable engine hosts and runs one test thread for each host newly added. The
 * thread alternates between waiting and trying to connect, and removes its host from the set after
 * a success. The set is guarded by m_lock; the stop event reaches the threads without it.
 */
#include "EngineQuarantine.h"

#include <system_error>

#include "CatalogueLog.h"
#include "Delays.h"
#include "EngineConnection.h"
#include "TcpCommsHost.h"
#include "tnTransferCBServer.h"
#include "tnTransferClient.h"

using namespace halvexServer;

namespace {

const tnUtils::Delays::Delay kTestWait{L"TransferServer.QuarantineTestWait", std::chrono::milliseconds(30000)};
const tnUtils::Delays::Delay kReleaseWait{L"TransferServer.QuarantineReleaseWait", std::chrono::milliseconds(5000)};

}  // namespace

EngineQuarantine::EngineQuarantine() : m_stop(halvex::platform::ResetMode::Manual) {}

EngineQuarantine::~EngineQuarantine() { stop(); }

bool EngineQuarantine::isQuarantined(const std::wstring& host) const {
    std::lock_guard hold(m_lock);
    return m_hosts.count(host) != 0;
}

bool EngineQuarantine::quarantineHost(const std::wstring& host, std::shared_ptr<tnTransferClient> client,
                                      std::shared_ptr<tnTransferCBServer> callbacks) {
    std::lock_guard hold(m_lock);
    if (m_hosts.count(host) != 0) return false;
    serverLog(kLogNotice, L"Putting Transfer Engine Host %s into Quarantine", host);
    m_hosts.insert(host);
    try {
        // The lambda copies the shared pointers, so the connections live as long as the test needs
        // them. Starting under m_lock cannot deadlock: start() joins only threads whose body has
        // ended, and those no longer want the lock.
        m_testers.start([this, host, client, callbacks] { test(host, client, callbacks); });
    } catch (const std::system_error& e) {
        // The host stays in quarantine.
        serverLog(2, L"Failed to create Quarantine test thread [error: %d]", e.code().value());
    }
    return true;
}

bool EngineQuarantine::releaseHost(const std::wstring& host) {
    std::lock_guard hold(m_lock);
    if (m_hosts.erase(host) == 0) return false;
    serverLog(kLogNotice, L"Releasing Transfer Engine Host %s from Quarantine", host);
    return true;
}

// The event must be set before the join, or the join would wait for hosts that may not answer.
// Being manual-reset, it stays set for every tester, and a second call finds no threads left to
// join.
void EngineQuarantine::stop() {
    m_stop.set();
    m_testers.joinAll();
}

void EngineQuarantine::test(const std::wstring& host, const std::shared_ptr<tnTransferClient>& client,
                            const std::shared_ptr<tnTransferCBServer>& callbacks) {
    while (!m_stop.wait(kTestWait.get())) {
        serverLog(kLogNotice, L"Transfer Engine Quarantine (%s) : Testing ...", host);
        // Connects to the bare host, while the set keeps the full text as its key.
        const tnResult result = connectEngine(tnUtils::TcpComms::justHost(host), *client, *callbacks, &m_stop);
        // Done after failures too, so that each round starts with both connections closed.
        disconnectEngine(*client, *callbacks);
        if (result == TN_S_OK) {
            // The host's jobs wait a little longer, so that none reaches an
            // engine that is still starting.
            if (m_stop.wait(kReleaseWait.get())) break;
            serverLog(kLogNotice, L"Transfer Engine Quarantine (%s) : Available again", host);
            releaseHost(host);
            break;
        }
        serverLog(kLogNotice, L"Transfer Engine Quarantine (%s) : Still not available", host);
    }
    serverLog(kLogDebug, L"Transfer Engine Quarantine (%s) : Exiting Test Thread", host);
}
