#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CBrowseCfg.h"
#include "CatalogueTestSupport.h"
#include "ProtocolTestSupport.h"
#include "Socket.h"
#include "TestSupport.h"
#include "tnMessageHeader.h"
#include "tnObserverCBClient.h"

// What the control server's tests share: a catalogue the sqlite3 shell makes
// from the schema fixture at a free instance, the real sync service
// (HalvexSync) running its writes, and a client's callback end of the
// python3 peer.
namespace serverTest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using catalogueTest::makeCatalogue;
using catalogueTest::sqlite;

// The sync service of the instance, alone and so primary, its delays
// shortened; false when it does not listen within 20 s.
inline bool startSync(unsigned instance, std::optional<catalogueTest::SyncService>& sync) {
    sync.emplace(instance);
    return sync->ready();
}

// A client's callback end of the python3 peer (callback-client), registered
// with the clients' registry as "client".
class CallbackPeer {
public:
    explicit CallbackPeer(CBrowseCfg& clients) {
        const auto port = tnComTest::listenOnInstance(m_listening, tnCom::kObserverCBPort);
        EXPECT_TRUE(port);
        if (!port) return;
        m_peer.emplace(
            std::vector<std::string>{"python3", tnComTest::peerScript(), "callback-client", std::to_string(*port)},
            std::vector<std::string>{}, true);
        const int accepted = m_channel->accept(m_listening, 30, false);
        EXPECT_EQ(accepted, 0);
        const std::string said = m_peer->readLine();
        EXPECT_EQ(said, "CONNECTED");
        m_connected = accepted == 0 && said == "CONNECTED";
        clients.AddObserverCallback(L"client", m_channel);
    }
    ~CallbackPeer() {
        if (m_peer) m_peer->writeLine("quit");
    }
    CallbackPeer(const CallbackPeer&) = delete;
    CallbackPeer& operator=(const CallbackPeer&) = delete;

    // False when the peer could not be started or did not connect (the
    // test has failed already).
    bool connected() const { return m_connected; }
    // The peer's next line; empty after the time-out.
    std::string readLine(int timeoutMs = 30000) { return m_peer ? m_peer->readLine(timeoutMs) : std::string(); }

    // Until the callback `last` of the movie (whose id is the first value),
    // or an empty list after the time-out.
    std::vector<std::string> callbacksUntil(const std::string& last, std::int32_t movieId) {
        std::vector<std::string> ids;
        for (std::string line; !(line = readLine(20000)).empty();) {
            std::istringstream words(line);
            std::string cb, id, body, values;
            words >> cb >> id >> body >> values;
            if (cb != "CB" || values.substr(0, values.find('|')) != std::to_string(movieId)) continue;
            ids.push_back(id);
            if (id == last) return ids;
        }
        return {};
    }

private:
    halvex::platform::Socket m_listening;
    std::optional<halvex::test::Child> m_peer;
    std::shared_ptr<tnObserverCBClient> m_channel = std::make_shared<tnObserverCBClient>();
    bool m_connected = false;
};

}  // namespace serverTest
