#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "Event.h"
#include "JoinedThreads.h"

class tnTransferClient;
class tnTransferCBServer;

// The engine hosts the queue gives no job while they cannot be reached, each
// by its slot's host text exactly as stored (case and port included). A host
// put into quarantine gets a test thread that tries it every 30 s
// ("TransferServer.QuarantineTestWait") with the connections of the transfer
// that failed, which it shares, and releases it 5 s
// ("TransferServer.QuarantineReleaseWait") after it answered.
//
// Test threads stop cooperatively: stop() sets the stop event, which ends
// their waits and their connection retries, and joins them, so none outlives
// the quarantine or what it uses. The host set has its own lock, taken
// inside the queue's lock, never the other way round.
class EngineQuarantine {
public:
    EngineQuarantine();
    // Stops and joins the test threads.
    ~EngineQuarantine();
    EngineQuarantine(const EngineQuarantine&) = delete;
    EngineQuarantine& operator=(const EngineQuarantine&) = delete;

    bool isQuarantined(const std::wstring& host) const;
    // True when this call put the host into quarantine (and started its test
    // thread); false when it was in quarantine already.
    bool quarantineHost(const std::wstring& host, std::shared_ptr<tnTransferClient> client,
                        std::shared_ptr<tnTransferCBServer> callbacks);
    // True when the host was in quarantine.
    bool releaseHost(const std::wstring& host);
    void stop();

private:
    void test(const std::wstring& host, const std::shared_ptr<tnTransferClient>& client,
              const std::shared_ptr<tnTransferCBServer>& callbacks);

    mutable std::mutex m_lock;
    std::set<std::wstring> m_hosts;
    halvex::platform::Event m_stop;
    JoinedThreads m_testers;
};
