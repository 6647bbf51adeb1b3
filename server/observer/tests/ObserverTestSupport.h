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
#include "CObserverEndpoint.h"
#include "CatalogueTestSupport.h"
#include "HostName.h"
#include "Instancing.h"
#include "NativePath.h"
#include "ProtocolTestSupport.h"
#include "Registry.h"
#include "Socket.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnMessageHeader.h"

// What the observer endpoint's tests share: a catalogue made by the sqlite3
// shell from the schema fixture at a free instance, the sync service run on
// it when a test writes, a media share of this host mapped to a fresh folder,
// the recording stand-in server plug-in (type text "ObserverRecorder"), and a
// desktop client played by the python3 peer.
namespace observerTest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string utf8(const std::wstring& text) { return tnUtils::Strings::ToUtf8(text); }
inline std::wstring wide(const std::string& text) { return tnUtils::Strings::ToWide(text); }

using catalogueTest::SyncService;

class ObserverFixture : public ::testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("sqlite3");
        m_instance = tnComTest::freeSyncInstance(tnComTest::firstInstance());
        tnUtils::Instancing::setInstance(m_instance);
        m_folder = halvex::test::freshDir("observer");
        tnUtils::Registry::WriteLocalMachineValue(L"Software\\Tolvern\\Halvex\\Server", L"DBPath",
                                                  wide((m_folder / "Halvex.db").string()));
        m_file = m_folder / ("Instance" + std::to_string(m_instance)) / "Halvex.db";
        fs::create_directories(m_file.parent_path());
        sql(halvex::test::catalogueSql());
        sql("INSERT INTO tSyncServers (Server) VALUES ('" + utf8(tnUtils::Host::GetLocalHostName()) + ":" +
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
        m_sync.reset();
    }

    static std::wstring host() { return halvex::platform::localHostName(); }

    std::string sql(const std::string& statement) const {
        const auto result = halvex::test::run({"sqlite3", "-batch", m_file.string(), statement});
        EXPECT_EQ(result.exitCode, 0) << statement << "\n" << result.err;
        return result.out;
    }

    // Runs the statements with each HOST made this host's name.
    void sqlOnThisHost(std::string statements) const {
        for (std::size_t at; (at = statements.find("HOST")) != std::string::npos;)
            statements.replace(at, 4, utf8(host()));
        sql(statements);
    }

    // The sync service on the catalogue, and the catalogue layer connected to
    // it (a failure is fatal); stopped after the rest of the tear-down.
    void startSync() {
        m_sync = std::make_unique<SyncService>(m_instance);
        ASSERT_TRUE(m_sync->ready());
        CHalvexDB::Slot slot;
        CHalvexDB::_init(slot, 0, nullptr);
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
    std::unique_ptr<SyncService> m_sync;
};

// A desktop client on the endpoint's receiver, played by the python3 peer:
// each request is sent as the peer's request table makes it and the reply
// comes back as the peer prints it.
class PeerClient {
public:
    ~PeerClient() {
        if (m_peer) m_peer->writeLine("quit");
    }
    // From a fixture's SetUp (its failures are fatal): listens at a free
    // instance, starts the peer, accepts it and starts the receiver.
    void connect(CObserverEndpoint& endpoint) {
        TNCOM_NEED_PYTHON();
        const auto port = tnComTest::listenOnInstance(m_listening, tnCom::kObserverPort);
        ASSERT_TRUE(port);
        m_peer.emplace(
            std::vector<std::string>{"python3", tnComTest::peerScript(), "observer-client", std::to_string(*port)},
            std::vector<std::string>{}, true);
        ASSERT_EQ(endpoint.accept(m_listening, 30, false), 0);
        ASSERT_EQ(m_peer->readLine(), "CONNECTED");
        ASSERT_EQ(endpoint.startReceiver(), 0);
    }
    std::string request(const std::string& words) { return say("request " + words); }
    std::string detail(const std::string& words) { return say("detail " + words); }
    // A request whose reply is read later (reply), so that several clients'
    // requests can be under way at once.
    bool send(const std::string& words) { return m_peer->writeLine("request " + words); }
    std::string reply() { return m_peer->readLine(); }

private:
    std::string say(const std::string& line) {
        EXPECT_TRUE(m_peer->writeLine(line));
        return m_peer->readLine();
    }

    halvex::platform::Socket m_listening;
    std::optional<halvex::test::Child> m_peer;
};

}  // namespace observerTest
