#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CHalvexDB.h"
#include "CHalvexDBMovieCache.h"
#include "HostName.h"
#include "Instancing.h"
#include "NativePath.h"
#include "ProtocolTestSupport.h"
#include "Registry.h"
#include "Socket.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnMessageHeader.h"
#include "tnSocketServer.h"

// What the observer endpoint's tests share: a catalogue made by the sqlite3
// shell from the schema fixture at a free instance, the sync service run on
// it when a test writes, a media share of this host mapped to a fresh folder,
// and the recording stand-in server plug-in (type text "ObserverRecorder").
namespace observerTest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string utf8(const std::wstring& text) { return tnUtils::Strings::ToUtf8(text); }
inline std::wstring wide(const std::string& text) { return tnUtils::Strings::ToWide(text); }

inline bool portFree(unsigned port) {
    try {
        halvex::platform::Socket::tcp().bind({halvex::platform::Ipv4Address::any(), static_cast<std::uint16_t>(port)});
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

inline unsigned freeInstance(unsigned from) {
    for (unsigned instance = from;; ++instance) {
        bool free = true;
        for (const unsigned base : {tnCom::kObserverPort, tnCom::kObserverCBPort, tnCom::kDatabasePort,
                                    tnCom::kSyncPeersPort, tnCom::kClientSyncPort})
            free = free && portFree(tnUtils::Instancing::instancePort(base, instance));
        if (free) return instance;
    }
}

// The sync service on the catalogue, alone and so primary, its delays
// shortened; stopped with SIGTERM when the object goes (a failing test too).
class SyncService {
public:
    explicit SyncService(unsigned instance)
        : m_child(std::vector<std::string>{(halvex::test::buildBin() / "HalvexSync").string(), "-notservice",
                                           "-notspawncontrolserver", "-nologservice", "-instance",
                                           std::to_string(instance)},
                  std::vector<std::string>{"HALVEX_DELAY_SCALE=0.01"}),
          m_port(tnUtils::Instancing::instancePort(tnCom::kDatabasePort, instance)) {}
    ~SyncService() {
        m_child.signal(SIGTERM);
        m_child.wait();
    }
    bool ready(std::chrono::milliseconds timeout = 20s) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (portFree(m_port)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

private:
    halvex::test::Child m_child;
    unsigned m_port;
};

// A desktop client on the wire: the python3 peer's observer-client, accepted
// into an endpoint whose receiver then serves it.
class WireClient {
public:
    // False (with the test failed) when the peer did not connect.
    bool connect(tnSocketServer& endpoint) {
        const auto port = tnComTest::listenOnInstance(m_listening, tnCom::kObserverPort);
        EXPECT_TRUE(port);
        if (!port) return false;
        m_peer.emplace(
            std::vector<std::string>{"python3", tnComTest::peerScript(), "observer-client", std::to_string(*port)},
            std::vector<std::string>{}, true);
        EXPECT_EQ(endpoint.accept(m_listening, 30, false), 0);
        EXPECT_EQ(m_peer->readLine(), "CONNECTED");
        return endpoint.startReceiver() == 0;
    }
    ~WireClient() {
        if (m_peer) m_peer->writeLine("quit");
    }
    // "REPLY <id> <items in brief>|<result>", or "CLOSED".
    std::string request(const std::string& words) {
        EXPECT_TRUE(m_peer->writeLine("request " + words));
        return m_peer->readLine();
    }
    // Every field of the reply.
    std::string detail(const std::string& words) {
        EXPECT_TRUE(m_peer->writeLine("detail " + words));
        return m_peer->readLine();
    }

private:
    halvex::platform::Socket m_listening;
    std::optional<halvex::test::Child> m_peer;
};

class ObserverFixture : public ::testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("sqlite3");
        m_instance = freeInstance(tnComTest::firstInstance());
        tnUtils::Instancing::setInstance(m_instance);
        m_folder = halvex::test::freshDir("observer");
        tnUtils::Registry::WriteLocalMachineValue(L"Software\\Tolvern\\Halvex\\Server", L"DBPath",
                                                  wide((m_folder / "Halvex.db").string()));
        m_file = m_folder / ("Instance" + std::to_string(m_instance)) / "Halvex.db";
        fs::create_directories(m_file.parent_path());
        sql(".read " + (halvex::test::buildBin() / "catalogue.sql").string());
        sql("INSERT INTO tSyncServers VALUES ('" + utf8(tnUtils::Host::GetLocalHostName()) + ":" +
            std::to_string(tnUtils::Instancing::instancePort(tnCom::kSyncPeersPort, m_instance)) + "')");
        m_media = m_folder / "media";
        fs::create_directories(m_media);
        halvex::platform::setShareMapping(L"\\\\" + host() + L"\\media", m_media);
        m_record = m_folder / "calls.txt";
        ::setenv("HALVEX_OBSERVER_TEST_RECORD", m_record.c_str(), 1);
        ::unsetenv("HALVEX_OBSERVER_TEST_REFUSE");
        CHalvexDB::_forgetProcessState();
        CHalvexDBMovieCache::_forgetInstance();
    }
    void TearDown() override {
        CHalvexDB::_forgetProcessState();
        CHalvexDBMovieCache::_forgetInstance();
        halvex::platform::removeShareMapping(L"\\\\" + host() + L"\\media");
        ::unsetenv("HALVEX_OBSERVER_TEST_RECORD");
        tnUtils::Instancing::setInstance(0);
    }

    static std::wstring host() { return halvex::platform::localHostName(); }

    std::string sql(const std::string& statement) const {
        const auto result = halvex::test::run({"sqlite3", "-batch", m_file.string(), statement});
        EXPECT_EQ(result.exitCode, 0) << statement << "\n" << result.err;
        return result.out;
    }

    // The plug-in's calls, one line each.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::ifstream in(m_record);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    // An empty file at the path below the media folder.
    void touch(const std::string& relative) const {
        fs::create_directories((m_media / relative).parent_path());
        std::ofstream(m_media / relative) << "x";
    }

    unsigned m_instance = 0;
    fs::path m_folder;
    fs::path m_file;
    fs::path m_media;
    fs::path m_record;
};

}  // namespace observerTest
