#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BasePorts.h"
#include "CBrowseCfg.h"
#include "CapturedLog.h"
#include "CatalogueTestSupport.h"
#include "Delays.h"
#include "Heartbeat.h"
#include "Instancing.h"
#include "NamedEvent.h"
#include "ProtocolTestSupport.h"
#include "Registry.h"
#include "ServerTestSupport.h"
#include "TolvernLog.h"
#include "tnMessageHeader.h"

// The control server program HalvexSrvr, run as the sync service runs it, on
// a catalogue the sqlite3 shell made with the real sync service; and its
// heartbeat thread in this process, beating to a client's callback end of
// the python3 peer.

using namespace std::chrono_literals;
using halvex::platform::NamedEvent;
using halvex::platform::ResetMode;

namespace {

std::string serverProgram() { return (halvex::test::buildBin() / "HalvexSrvr").string(); }

std::string eventName(const std::string& what) { return what + "-" + std::to_string(::getpid()); }

// The callback id and the values of a line of the peer's callback-client.
std::string callbackOf(const std::string& line) {
    const auto body = line.find(' ', 3);
    const auto values = line.find(' ', body + 1);
    if (line.rfind("CB ", 0) != 0 || body == std::string::npos || values == std::string::npos) return line;
    return line.substr(0, body) + " " + line.substr(values + 1);
}

}  // namespace

TEST(ServerProgramLine, AnOptionWithoutItsValueEndsTheProgramWithItsLine) {
    const struct {
        const char* option;
        const char* line;
    } cases[] = {
        {"-logfile", "Expected file path after -logfile"},
        {"-loglevel", "Expected number after -loglevel"},
        {"-quiteventname", "Expected event name after -quiteventname"},
        {"-instance", "Expected number after -instance"},
        {"-waitsynctimeout", "Expected number after -waitsynctimeout"},
    };
    for (const auto& c : cases) {
        const auto result = halvex::test::run({serverProgram(), "-nologservice", "-NoLogConsole", c.option});
        EXPECT_EQ(result.exitCode, 1) << c.option;
        EXPECT_EQ(result.err, std::string(c.line) + "\n") << c.option;
        EXPECT_EQ(result.out, "Not logging to service\nNot loggin to console\n") << c.option;
    }
}

TEST(ServerProgramLine, TheQuitEventWhileTheSyncServiceIsAwaitedEndsItWithZero) {
    const std::string name = eventName("server-quit");
    auto quit = NamedEvent::create(tnUtils::Strings::ToWide(name), ResetMode::Manual);
    // No sync service listens at the instance: the program keeps trying.
    const unsigned instance = tnComTest::freeSyncInstance(tnComTest::firstInstance());
    halvex::test::Child server(
        std::vector<std::string>{serverProgram(), "-nologservice", "-nologconsole", "-quiteventname", name, "-instance",
                                 std::to_string(instance), "-waitsynctimeout", "60"},
        std::vector<std::string>{"HALVEX_DELAY_SCALE=0.01"});
    EXPECT_EQ(server.readLine(), "Not logging to service");
    EXPECT_EQ(server.readLine(), "Not loggin to console");
    EXPECT_EQ(server.readLine(), "Quit-event's name " + name);
    std::this_thread::sleep_for(300ms);
    const auto start = std::chrono::steady_clock::now();
    quit.set();
    EXPECT_EQ(server.wait(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(ServerProgramLine, ANamedQuitEventThatIsNotThereEndsItWithOne) {
    const auto result =
        halvex::test::run({serverProgram(), "-nologservice", "-quiteventname", eventName("nobody-made-this")});
    EXPECT_EQ(result.exitCode, 1);
    const std::string said = result.out + result.err;
    EXPECT_NE(said.find("OpenEvent \"" + eventName("nobody-made-this") + "\" failed"), std::string::npos) << said;
}

namespace {

// A catalogue with a folder server and the sync service on it.
class ServerProgram : public catalogueTest::CatalogueFixture {
protected:
    void SetUp() override {
        CatalogueFixture::SetUp();
        if (IsSkipped()) return;
        std::filesystem::create_directories(m_folder / "A");
        sql("INSERT INTO tServerType VALUES (1, 'GenericFileServer');"
            "INSERT INTO tServers (serverid, servertype, typemask, isvisible, isBrowsable, displayname,"
            " ServerAttributes, transferGroup, maxSrcTransfers, maxDestTransfers) VALUES"
            " (1, 1, 3, 1, 1, 'Folder A', '', 0, 1, 1);"
            "INSERT INTO tVolumes VALUES (1, 1, 'A', '" +
            (m_folder / "A").string() +
            "', NULL);"
            "INSERT INTO tTransEngines (halvexhost, transferGroup) VALUES ('127.0.0.1', 0);");
        m_sync.emplace(m_instance);
        ASSERT_TRUE(m_sync->ready());
        m_log = m_folder / "control.log";
    }
    void TearDown() override {
        m_sync.reset();
        CatalogueFixture::TearDown();
    }

    // The program as the sync service starts it, with its quit event.
    halvex::test::Child start(const std::string& quitName, const char* logLevel = "7") {
        return halvex::test::Child(
            std::vector<std::string>{serverProgram(), "-quiteventname", quitName, "-instance",
                                     std::to_string(m_instance), "-nologservice", "-loglevel", logLevel,
                                     "-nologconsole", "-logfile", m_log.string(), "-nobonjour"},
            std::vector<std::string>{"HALVEX_DELAY_SCALE=0.01"});
    }
    bool logSays(const std::string& piece, std::chrono::milliseconds timeout = 20s) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (halvex::test::readFile(m_log).find(piece) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // Whether the receiver listens within 20 s on its request port and, with
    // callbacks, on its callback port too.
    bool receiverListens(bool callbacks) const {
        const auto listens = [&](unsigned base) {
            return !tnComTest::portFree(tnUtils::Instancing::instancePort(base, m_instance));
        };
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!listens(tnCom::kObserverPort) || (callbacks && !listens(tnCom::kObserverCBPort))) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // A desktop client's session (the python3 peer) through the sync service.
    halvex::test::Child desktopClient() const {
        return halvex::test::Child(
            std::vector<std::string>{
                "python3", tnComTest::peerScript(), "observer-session",
                std::to_string(tnUtils::Instancing::instancePort(tnCom::kClientSyncPort, m_instance)), "DESK"},
            std::vector<std::string>{}, true);
    }

    std::optional<catalogueTest::SyncService> m_sync;
    std::filesystem::path m_log;
};

}  // namespace

TEST_F(ServerProgram, TheQuitEventOrASignalShutsItDownWithZero) {
    const struct {
        const char* name;
        int signal;
    } cases[] = {{"named event", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_log);
        const std::string name = eventName(std::string("control-quit-") + std::to_string(c.signal));
        auto quit = NamedEvent::create(tnUtils::Strings::ToWide(name), ResetMode::Manual);
        auto server = start(name);
        EXPECT_TRUE(server.waitForLine("Bonjour will be disabled"));
        ASSERT_TRUE(logSays("Successfully configured.")) << halvex::test::readFile(m_log);
        if (c.signal != 0)
            server.signal(c.signal);
        else
            quit.set();
        EXPECT_EQ(server.wait(), 0);
        const std::string log = halvex::test::readFile(m_log);
        for (const char* line :
             {"********* Starting Halvex Server *********", "Establish connection to local Sync's database",
              "Interrupted - Exiting...", "Sending final server-is-closing-down heartbeat", "Exit code = 0"})
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        EXPECT_EQ(log.find("Bonjour not available"), std::string::npos) << "nothing to announce with -nobonjour";
    }
}

// A desktop client's session (the python3 peer) finds the control server
// through the sync service and registers; the level the command line gave
// holds through the start-up, the heartbeats then apply the machine's (7
// without a setting), and the last callback the client gets is the closing
// heartbeat.
TEST_F(ServerProgram, TheCommandLinesLevelHoldsUntilTheFirstHeartbeatAndTheClientHearsTheLastOne) {
    TNCOM_NEED_PYTHON();
    const std::string name = eventName("control-quit-beats");
    auto quit = NamedEvent::create(tnUtils::Strings::ToWide(name), ResetMode::Manual);
    auto server = start(name, "3");
    // The receiver listens once the workers run, on both its ports: the
    // session connects to each.
    ASSERT_TRUE(receiverListens(true)) << "the receiver did not listen";
    halvex::test::Child client = desktopClient();
    ASSERT_TRUE(client.waitForLine("REPLY 197 0x00000000"));
    ASSERT_TRUE(client.writeLine("await 214 20"));
    ASSERT_TRUE(client.waitForLine("AWAITED 214"));
    ASSERT_TRUE(logSays(" debug ")) << "the first beat applies level 7";
    quit.set();
    EXPECT_EQ(server.wait(), 0);
    std::string last;
    for (std::string line; (line = client.readLine()) != "ENDED" && !line.empty();)
        if (line.rfind("CB ", 0) == 0) last = callbackOf(line);
    EXPECT_EQ(last, "CB 214 1");
    client.writeLine("quit");
    const std::string log = halvex::test::readFile(m_log);
    EXPECT_EQ(log.find("********* Starting Halvex Server *********"), std::string::npos)
        << "a notice of the start-up, above level 3";
    EXPECT_NE(log.find("Interrupted - Exiting..."), std::string::npos);
}

// A control server killed mid-transfer leaves the transfer's row unfinished
// and, in its destination folder, what the engine wrote: the next start fails
// the transfer (the row kept, so its id is never given out again), removes
// what it left, under its own name or a temporary one, and a client that
// registers hears the movie failed.
TEST_F(ServerProgram, ATransferAnEarlierRunLeftIsFailedAndWhatItLeftRemoved) {
    TNCOM_NEED_PYTHON();
    const std::filesystem::path folder = m_folder / "B";
    std::filesystem::create_directories(folder);
    sql("INSERT INTO tServers (serverid, servertype, typemask, isvisible, isBrowsable, displayname,"
        " ServerAttributes, transferGroup, maxSrcTransfers, maxDestTransfers) VALUES"
        " (2, 1, 2, 1, 0, 'Folder B', '', 0, 1, 1);"
        "INSERT INTO tVolumes VALUES (2, 2, 'B', '" +
        folder.string() +
        "', NULL);"
        "INSERT INTO tMovies VALUES (50, 2, 'left', '', 0, 0, 100, 0, 1, 0, 0, 0, 0, 0),"
        " (51, 2, 'done', 'done.mov', 0, 0, 100, 0, 1, 0, 0, 0, 0, 0);"
        "INSERT INTO tMovieClips (clipid, movieid, volumeid, name, internalid, duration, videotype, status)"
        " VALUES (500, 50, 2, 'left', '', 100, 1, 3), (510, 51, 2, 'done', 'done.mov', 100, 1, 4);"
        "INSERT INTO tTransMovies VALUES (NULL, 50, 7, 'DESK', 3, 0, 0, 1, 0, 0, '', -1),"
        " (NULL, 51, 7, 'DESK', 4, 0, 0, 1, 0, 0, '', -1);");
    for (const char* file : {"left.mov", ".left.mxf.part", "done.mov", "left2.mov", "notes.txt"})
        halvex::test::writeFile(folder / file, file);
    const std::string name = eventName("control-quit-left");
    auto quit = NamedEvent::create(tnUtils::Strings::ToWide(name), ResetMode::Manual);
    auto server = start(name);
    ASSERT_TRUE(logSays("Successfully configured.")) << halvex::test::readFile(m_log);
    ASSERT_TRUE(receiverListens(false)) << "the receiver did not listen";
    halvex::test::Child client = desktopClient();
    // The notice comes on the callback connection and the reply on the
    // request one, so the client may print either first.
    std::vector<std::string> heard;
    bool replied = false;
    for (std::string line; (!replied || heard.empty()) && !(line = client.readLine()).empty();) {
        if (line == "REPLY 197 0x00000000")
            replied = true;
        else if (line.rfind("CB ", 0) == 0)
            heard.push_back(callbackOf(line));
    }
    EXPECT_TRUE(replied) << "no reply to the registration";
    // The code as the wire and the catalogue give it: signed.
    const std::string code = std::to_string(static_cast<std::int32_t>(TN_E_TRANSFER_INTERRUPTED_BY_RESTART));
    EXPECT_EQ(heard, std::vector<std::string>{"CB 218 50|" + code + "|0"});
    client.writeLine("quit");
    quit.set();
    EXPECT_EQ(server.wait(), 0);

    EXPECT_EQ(sql("SELECT group_concat(movieid || ':' || status) FROM (SELECT * FROM tTransMovies ORDER BY movieid)"),
              "50:1,51:4\n");
    EXPECT_EQ(sql("SELECT group_concat(clipid || ':' || status || ':' || ifnull(errorCode, '')) FROM "
                  "(SELECT * FROM tMovieClips ORDER BY clipid)"),
              "500:1:" + code + ",510:4:\n");
    EXPECT_EQ(sql("SELECT group_concat(movieid) FROM (SELECT movieid FROM tMovies ORDER BY movieid)"), "50,51\n")
        << "its id stays taken";
    std::set<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) kept.insert(entry.path().filename());
    EXPECT_EQ(kept, (std::set<std::string>{"done.mov", "left2.mov", "notes.txt"}));
}

TEST_F(ServerProgram, WithoutArgumentsItReadsItsConfigurationThenSaysItNeedsTheSyncService) {
    // The program alone is instance 0: only where that instance is free.
    for (const unsigned port : {unsigned{tnCom::kDatabasePort}, unsigned{tnCom::kSyncPeersPort},
                                unsigned{tnCom::kClientSyncPort}, unsigned{tnUtils::Instancing::kSyncHttpBasePort}})
        if (!tnComTest::portFree(port)) GTEST_SKIP() << "instance 0 is in use on this machine";
    // Instance 0's catalogue is the setting's file itself.
    std::filesystem::copy_file(m_file, m_folder / "Halvex.db");
    catalogueTest::SyncService zero(0);
    ASSERT_TRUE(zero.ready());
    const auto result = halvex::test::run({serverProgram()});
    EXPECT_EQ(result.exitCode, 1);
    const std::string said = result.out + result.err;
    EXPECT_NE(said.find("Halvex Server should be launched by HalvexSync - exiting"), std::string::npos) << said;
    EXPECT_NE(said.find("Establish connection to local Sync's database"), std::string::npos)
        << "the sync service was reached first";
}

namespace {

class Heartbeat : public ::testing::Test {
protected:
    void SetUp() override {
        TNCOM_NEED_PYTHON();
        m_client.emplace(m_clients);
        ASSERT_TRUE(m_client->connected());
        tnUtils::Delays::set(L"HalvexServer.HeartbeatInterval", 200ms);
    }
    void TearDown() override {
        tnUtils::Delays::reset(L"HalvexServer.HeartbeatInterval");
        TL_ConfigChanged(5);
        m_client.reset();
    }

    bool levelBecomes(int level) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (TL_GetLogLevel() != level) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    CBrowseCfg m_clients;
    std::optional<serverTest::CallbackPeer> m_client;
};

}  // namespace

TEST_F(Heartbeat, BeatsApplyTheMachinesLogLevelAndTheLastOneSaysTheServerCloses) {
    // A level given on the command line holds until the first beat, which
    // applies the machine's setting, or 7 without one.
    TL_ConfigChanged(3);
    halvex::platform::Event stop(ResetMode::Manual);
    std::thread beating([&] { EXPECT_EQ(heartbeatThread(stop, m_clients), 0); });
    EXPECT_EQ(TL_GetLogLevel(), 3);
    EXPECT_EQ(callbackOf(m_client->readLine()), "CB 214 0");
    EXPECT_TRUE(levelBecomes(7));
    tnUtils::Registry::WriteLocalMachineValue(L"Software\\Tolvern\\Halvex", L"Halvex Logging Level", 4u);
    EXPECT_TRUE(levelBecomes(4));
    stop.set();
    beating.join();
    // The last line is the closing beat.
    std::string last;
    for (std::string line; !(line = m_client->readLine(1000)).empty();) last = line;
    EXPECT_EQ(callbackOf(last), "CB 214 1");
}
