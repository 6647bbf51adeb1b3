/*
 * Drives CBrowseServer's browse thread with scripted plug-ins and checks its exit codes, log
 * lines, client callbacks and database writes. The plain tests cover threads that end by
 * themselves, during set-up or by an exception. The BrowseWrites fixture covers threads that
 * complete a pass: environment variables tell the plug-in what to report, the peer prints the
 * statements it receives, and a marker statement shows where the pass's writes end. A test
 * therefore waits for the client's callback first, then sends the marker, and only then stops the
 * thread.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "BrowseTestSupport.h"
#include "CBrowseCfg.h"
#include "CBrowseServer.h"
#include "CHalvexDB.h"
#include "CHalvexDBMovieCache.h"
#include "CapturedLog.h"
#include "Event.h"
#include "HostName.h"
#include "Instancing.h"
#include "ProtocolTestSupport.h"
#include "Registry.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnObserverCBClient.h"

// The browse thread of a source server with stand-in server plug-ins built
// beside the test program; its clients are callback ends of the python3 peer,
// its catalogue writes go to the peer's database-write end.

using namespace tnComTest;
namespace fs = std::filesystem;

namespace {

// The server id 3 set here is the leading 3 of the callback items the tests expect, such as "3|1"
// or "3|[movie:101:...". The type picks the plug-in: RequestMissing becomes tnpRequestMissing.so.
// Volume ids count from 1, so they match volumes 1 and 2 of the seeded catalogue.
std::unique_ptr<CBrowseServer> browseServer(const std::wstring& type, int volumes) {
    auto server = std::make_unique<CBrowseServer>();
    server->SetId(3);
    server->displayName = L"Source";
    server->serverNameType = type;
    for (int i = 1; i <= volumes; ++i) {
        auto volume = std::make_unique<CVolume>();
        volume->SetId(i);
        volume->serverId = 3;
        volume->name = L"v" + std::to_wstring(i);
        volume->rootPath = L"\\media";
        server->volumes.push_back(std::move(volume));
    }
    return server;
}

// One client's callback end, registered with the registry.
struct CallbackClient {
    // The socket listens before the peer is started, since the peer gets the port as an argument
    // and connects to it. The channel is registered only after the peer has said CONNECTED, so no
    // callback can come ahead of that line and be taken for it.
    CallbackClient(CBrowseCfg& registry) {
        const auto port = listenOnInstance(listening, tnCom::kObserverCBPort);
        EXPECT_TRUE(port);
        peer.emplace(std::vector<std::string>{"python3", peerScript(), "callback-client", std::to_string(*port)},
                     std::vector<std::string>{}, true);
        EXPECT_EQ(channel->accept(listening, 30, false), 0);
        EXPECT_EQ(peer->readLine(), "CONNECTED");
        registry.AddObserverCallback(L"client", channel);
    }
    // Tells the peer to end by itself before the members, and with them the child process, are
    // destroyed.
    ~CallbackClient() { peer->writeLine("quit"); }
    // The items of the next callback of the id.
    std::string next(int id) {
        // A line reads as a word, the callback id, one more word and then the items. The first
        // three are split at white space; the rest is taken whole, because items may contain
        // spaces. An empty line leaves seen at 0, so a missing callback shows up as a wrong id.
        std::istringstream in(peer->readLine());
        std::string word, body, items;
        int seen = 0;
        in >> word >> seen >> body;
        std::getline(in >> std::ws, items);
        EXPECT_EQ(seen, id);
        return items;
    }

    // Members are destroyed in reverse order: the channel's reference goes first, then the peer,
    // and the listening socket last.
    halvex::platform::Socket listening;
    std::optional<halvex::test::Child> peer;
    std::shared_ptr<tnObserverCBClient> channel = std::make_shared<tnObserverCBClient>();
};

}  // namespace

// Each case makes the thread fail at a different point of its set-up. The stop event is never set,
// so WaitBrowseThread returns only because the thread ended on its own.
TEST(BrowseThreadEnds, EachSetUpFailureEndsTheThreadWithItsCode) {
    TNCOM_NEED_PYTHON();
    struct Case {
        const wchar_t* type;
        int volumes;
        bool stopEvent;
        int exitCode;
        const char* line;
    };
    // No volumes or no stop event gives 1, a plug-in that does not load gives 0, and one that
    // loads but cannot browse gives 2. A null line means that no log text is checked for that
    // case.
    const Case cases[] = {
        {L"RequestBrowse", 0, true, 1, nullptr},
        {L"RequestBrowse", 1, false, 1, nullptr},
        {L"RequestMissing", 1, true, 0, " Failed to Load DLL tnpRequestMissing.so - BrowseThread is now Terminating."},
        {L"RequestDeleteOnly", 1, true, 2, "BrowseThread : \"Request Test Server\" does not support browsing."},
        {L"RequestNoFactory", 1, true, 2, "Failed to get capability entry point for server tnpRequestNoFactory.so"},
        {L"RequestNoEntries", 1, true, 2,
         "BrowseThread : \"Request Test Server\" did not provide browsing entry points"},
    };
    halvex::platform::Event stop(halvex::platform::ResetMode::Manual);
    for (const auto& c : cases) {
        SCOPED_TRACE(tnUtils::Strings::ToUtf8(c.type) + " " + std::to_string(c.volumes));
        halvex::test::CapturedLog log;
        CBrowseCfg registry;
        auto server = browseServer(c.type, c.volumes);
        // Starting succeeds even without a stop event: the fault is found on the thread and comes
        // back as its exit code, not from StartBrowseThread.
        ASSERT_TRUE(server->StartBrowseThread(c.stopEvent ? &stop : nullptr, &registry));
        EXPECT_EQ(server->WaitBrowseThread(), c.exitCode);
        if (c.line) {
            EXPECT_EQ(log.linesWith(c.line).size(), 1u);
        }
        // These failures leave the server on line; only the lost volume of the next test takes it
        // off line.
        EXPECT_FALSE(server->isOffline());
        // Nothing of the plug-in stays loaded.
        EXPECT_FALSE(browseTest::moduleMapped("tnpRequestBrowse.so"));
    }
}

TEST(BrowseThreadEnds, AVolumeWithoutABrowserTakesTheServerOffLineForTheClients) {
    TNCOM_NEED_PYTHON();
    halvex::test::CapturedLog log;
    halvex::platform::Event stop(halvex::platform::ResetMode::Manual);
    CBrowseCfg registry;
    CallbackClient client(registry);
    // Its browser has no file event to wait on.
    auto server = browseServer(L"RequestBrowse", 2);
    ASSERT_TRUE(server->StartBrowseThread(&stop, &registry));
    EXPECT_EQ(server->WaitBrowseThread(), 255);
    EXPECT_TRUE(server->isOffline());
    // The notice carries the server's id 3 ahead of the bar. It is read after the thread has
    // ended, so it must have been sent before the exit.
    EXPECT_EQ(client.next(208), "3|1");
    EXPECT_EQ(log.linesWith("Failed to Create a Browser Object for server type <Request Test Server>").size(), 1u);
    EXPECT_EQ(log.linesWith("Browse thread about to exit").size(), 1u);
}

TEST(BrowseThreadEnds, AnExceptionEndsTheThreadWithOneAndGivesBackEveryReference) {
    // Both variables must be set before the thread starts, and they are cleared only after it has
    // been waited for, so the environment does not change while the plug-in may read it.
    const fs::path record = halvex::test::freshDir("browse-throws") / "calls.txt";
    ::setenv("HALVEX_SERVER_TEST_RECORD", record.c_str(), 1);
    ::setenv("HALVEX_SERVER_TEST_THROW", "1", 1);
    halvex::test::CapturedLog log;
    halvex::platform::Event stop(halvex::platform::ResetMode::Manual);
    CBrowseCfg registry;
    // Two browsers set up, then the first pass's look at volume 1 throws.
    auto server = browseServer(L"RequestScripted", 2);
    ASSERT_TRUE(server->StartBrowseThread(&stop, &registry));
    EXPECT_EQ(server->WaitBrowseThread(), 1);
    ::unsetenv("HALVEX_SERVER_TEST_THROW");
    ::unsetenv("HALVEX_SERVER_TEST_RECORD");
    const auto failed =
        log.linesWith("Server Browse [Source] Failed with tnException [0x80e06010: The volume cannot be listed] at [");
    ASSERT_EQ(failed.size(), 1u) << log.text();
    // The place named in the log is the plug-in's source file, so the exception kept its origin on
    // its way across the library boundary.
    EXPECT_NE(failed[0].find("RequestTestServer.cpp:"), std::string::npos) << failed[0];
    // The plug-in's count of its users is back at 0, so its browsers went.
    std::ifstream in(record);
    std::vector<std::string> calls;
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    // Each line holds the count before that release: 3, 2, 1, so the last call leaves 0. That
    // makes three references for two browsers. The blank at the end of each string is part of the
    // recorded line and counts in the comparison.
    EXPECT_EQ(calls, (std::vector<std::string>{"UnInit 3 ", "UnInit 2 ", "UnInit 1 "}));
    EXPECT_FALSE(browseTest::moduleMapped("tnpRequestScripted.so"));
}

namespace {

// A catalogue at the instance of the peer's database-write port, with the
// movies gone1 ... gone16 on volume 1, read into the movie cache.
class BrowseWrites : public ::testing::Test {
protected:
    // The peer comes first because it reports the port it listens on; the instance is worked out
    // from that port, and the database folder from the instance. Only then can the catalogue be
    // made where CHalvexDB will look for it. Some tests call this again between cases, so
    // everything in it must bear repeating.
    void SetUp() override {
        HALVEX_NEED_TOOLS("python3", "sqlite3");
        m_peer.emplace(
            std::vector<std::string>{"python3", peerScript(), "sync-database", std::to_string(firstInstance())},
            std::vector<std::string>{}, true);
        std::istringstream line(m_peer->readLine());
        std::string word;
        unsigned port = 0;
        line >> word >> port;
        ASSERT_EQ(word, "PORT");
        const unsigned instance = tnUtils::Instancing::instanceFromPort(port);
        tnUtils::Instancing::setInstance(instance);
        const fs::path folder = halvex::test::freshDir("browse-writes");
        tnUtils::Registry::WriteLocalMachineValue(L"Software\\Tolvern\\Halvex\\Server", L"DBPath",
                                                  tnUtils::Strings::ToWide((folder / "Halvex.db").string()));
        const fs::path file = folder / ("Instance" + std::to_string(instance)) / "Halvex.db";
        fs::create_directories(file.parent_path());
        const auto schema = halvex::test::run({"sqlite3", "-batch", file.string(), halvex::test::catalogueSql()});
        ASSERT_EQ(schema.exitCode, 0) << schema.err;
        // Volume 2 holds movies 201 to 203, the ones expected when that volume is removed. The two
        // clips, 501 and 502, both belong to movie 101 on volume 1.
        std::string seed =
            "INSERT INTO tVolumes VALUES (1, 3, 'v1', 'media', NULL), (2, 3, 'v2', 'other', NULL);\n"
            "INSERT INTO tVideoTypes VALUES (7, 'XDCAM HD 50');\n"
            "INSERT INTO tMovies VALUES (201, 2, 'a', 'a.mxf', 0, 1000, 250, 0, 1, 0, 1, 0, 0, 0),"
            " (202, 2, 'b', 'b.mxf', 0, 1000, 250, 0, 1, 0, 1, 0, 0, 0),"
            " (203, 2, 'c', 'c.mxf', 0, 1000, 250, 0, 1, 0, 1, 0, 0, 0);\n"
            // clip id, movie, volume, name, internal, created, duration, video type, bytes per frame,
            // start timecode, parent, error code, status, relocatable, relocated workstation, EDL clip id
            "INSERT INTO tMovieClips VALUES (501, 101, 1, 'c1', 'c1.mxf', 1000, 250, 7, 0, 0, 0, 0, 0, 0, 0, NULL),"
            " (502, 101, 1, 'c2', 'c2.mxf', 1000, 250, 7, 0, 0, 0, 0, 0, 0, 0, NULL);\n"
            // The source server's default destinations: volume 9 first.
            "INSERT INTO tDefaultSrcDestVols VALUES (1, 3, 9, 0), (2, 3, 8, 1);\n";
        // Movie ids are 100 + i: i = 1 gives 101 'gone1' and i = 16 gives 116 'gone16', so the
        // first deletion a script reports is always movie 101.
        for (int i = 1; i <= 16; ++i) {
            seed += "INSERT INTO tMovies VALUES (" + std::to_string(100 + i) + ", 1, 'gone" + std::to_string(i) +
                    "', 'gone" + std::to_string(i) + ".mxf', 0, 1000, 250, 0, 1, 0, 1, 0, 0, 0);\n";
        }
        const auto made = halvex::test::run({"sqlite3", "-batch", file.string(), seed});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        // The process state and the cache are dropped after the seed is in place, so that _init
        // reads the rows just written and not those of the case before.
        CHalvexDB::_forgetProcessState();
        CHalvexDBMovieCache::_forgetInstance();
        CHalvexDB::Slot slot;
        CHalvexDB::_init(slot, 0, nullptr);
    }
    void TearDown() override {
        ::unsetenv("HALVEX_SERVER_TEST_DELETE");
        // The peer is absent when SetUp ended before starting it. A test may also call TearDown
        // itself and then SetUp, whose emplace replaces the old peer.
        if (m_peer) m_peer->writeLine("quit");
        CHalvexDB::_forgetProcessState();
        CHalvexDBMovieCache::_forgetInstance();
        tnUtils::Instancing::setInstance(0);
    }

    // Every line the peer printed until the marker statement.
    std::vector<std::string> sentUntilMarker() {
        // The marker goes to the same peer as the pass's writes, so the lines read ahead of it are
        // the statements sent before it. Without it a reader could not tell a pass that wrote
        // nothing from one whose output is still to come.
        EXPECT_EQ(CHalvexDB::_executeSQL(L"select 'marker'"), 0);
        std::vector<std::string> lines;
        for (;;) {
            const std::string line = m_peer->readLine(10000);
            // An empty line ends the reading too, so a silent peer gives a short list and a failed
            // expectation instead of an endless loop.
            if (line.empty() || line.find("select 'marker'") != std::string::npos) return lines;
            if (line.rfind("SQL ", 0) == 0 || line.rfind("BATCH ", 0) == 0) lines.push_back(line);
        }
    }
    // Counts occurrences, not lines: a batch naming 'c3' twice on one line gives 2. The search
    // resumes one character after each hit.
    static std::size_t count(const std::vector<std::string>& lines, const std::string& piece) {
        std::size_t found = 0;
        for (const auto& line : lines) {
            for (std::size_t at = 0; (at = line.find(piece, at)) != std::string::npos; ++at) ++found;
        }
        return found;
    }
    // Runs the browse thread over the server's volumes until the clients
    // were told of the pass (the callback id); the callback's items.
    std::string runPass(const char* variable, const char* value, int volumes, int callback,
                        std::vector<std::string>& sent, std::int32_t autoTransfer = 0,
                        CBrowseServer::TransferStarter starter = {}) {
        ::setenv(variable, value, 1);
        halvex::platform::Event stop(halvex::platform::ResetMode::Manual);
        CBrowseCfg registry;
        CallbackClient client(registry);
        auto server = browseServer(L"RequestScripted", volumes);
        server->autoTransfer = autoTransfer;
        EXPECT_TRUE(server->StartBrowseThread(&stop, &registry, std::move(starter)));
        // The callback is the sign that the pass is over. Asking for the marker earlier could cut
        // off writes still under way, and stopping earlier could end the thread before its pass.
        const std::string items = client.next(callback);
        sent = sentUntilMarker();
        stop.set();
        EXPECT_EQ(server->WaitBrowseThread(), 0);
        ::unsetenv(variable);
        return items;
    }

    // The number of movies each batch the peer was sent deletes, until the
    // marker statement.
    std::vector<int> deletedPerBatch() {
        // Works like sentUntilMarker but keeps the batch borders. Lines that are not batches are
        // skipped, while a batch deleting no movie still adds a 0, so an empty result means that
        // no batch was sent at all.
        EXPECT_EQ(CHalvexDB::_executeSQL(L"select 'marker'"), 0);
        std::vector<int> batches;
        for (;;) {
            const std::string line = m_peer->readLine(10000);
            if (line.empty() || line.find("select 'marker'") != std::string::npos) return batches;
            if (line.rfind("BATCH ", 0) != 0) continue;
            int movies = 0;
            for (std::size_t at = 0; (at = line.find("delete from tMovies where movieid = ", at)) != std::string::npos;
                 ++at) {
                ++movies;
            }
            batches.push_back(movies);
        }
    }

    void runDeletions(const char* script, const std::vector<int>& batches, const std::string& notice);

    std::optional<halvex::test::Child> m_peer;
};

}  // namespace

// Runs the browse thread over one volume whose browser reports the
// deletions of the script; the batches it sent and the clients' notice.
void BrowseWrites::runDeletions(const char* script, const std::vector<int>& batches, const std::string& notice) {
    ::setenv("HALVEX_SERVER_TEST_DELETE", script, 1);
    halvex::platform::Event stop(halvex::platform::ResetMode::Manual);
    CBrowseCfg registry;
    CallbackClient client(registry);
    auto server = browseServer(L"RequestScripted", 1);
    ASSERT_TRUE(server->StartBrowseThread(&stop, &registry));
    const std::string items = client.next(204);
    EXPECT_NE(items.find(notice), std::string::npos) << items;
    // The vector is compared whole, so the number of batches, their sizes and their order must all
    // match.
    EXPECT_EQ(deletedPerBatch(), batches);
    stop.set();
    EXPECT_EQ(server->WaitBrowseThread(), 0);
}

// Sixteen are split 9 and 7, not 15 and 1, so the first batch is not simply filled up to the
// fifteen that the next test sees go in one.
TEST_F(BrowseWrites, SixteenDeletionsGoInTwoTransactions) { runDeletions("gone:16", {9, 7}, "3|[movie:101:gone1:"); }

TEST_F(BrowseWrites, FifteenDeletionsGoInOne) { runDeletions("gone:15", {15}, "3|[movie:101:gone1:"); }

// Neither the cache nor the catalogue knows the movie: nothing is written, and
// the clients still hear of the pass.
TEST_F(BrowseWrites, APassFindingNoMovieSendsAnEmptyNotice) { runDeletions("nobody:1", {}, "3|[]"); }

// Volume 1 stays and only volume 2 is reported gone. Exactly two statements may be sent, and their
// positions are checked: clips at index 0, movies at index 1. The size is asserted first because
// both are then read by index.
TEST_F(BrowseWrites, ARemovedVolumesMoviesGoClipsFirstAndTheClientsHearOfThemUnderTheServer) {
    std::vector<std::string> sent;
    const std::string items = runPass("HALVEX_SERVER_TEST_VOLUME_GONE", "2", 2, 204, sent);
    EXPECT_EQ(items.rfind("3|[movie:201:a:", 0), 0u) << items;
    EXPECT_NE(items.find("movie:202:b:"), std::string::npos) << items;
    EXPECT_NE(items.find("movie:203:c:"), std::string::npos) << items;
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("delete from tmovieclips where volumeid=2"), std::string::npos) << sent[0];
    EXPECT_NE(sent[1].find("delete from tmovies where volumeid=2"), std::string::npos) << sent[1];
}

// The plug-in reports movie 101 again with clips c1 and c3 but without c2, the cached clip 502.
// While the movie is recording, 502 must not be deleted; once it is finished, exactly one delete
// is expected.
TEST_F(BrowseWrites, AClipNamedAsACachedOneKeepsItsIdAndAGoneClipStaysWhileRecording) {
    struct Case {
        const char* state;
        std::size_t deletes;
    };
    for (const Case c : {Case{"recording", 0}, Case{"finished", 1}}) {
        SCOPED_TRACE(c.state);
        std::vector<std::string> sent;
        const std::string items = runPass("HALVEX_SERVER_TEST_ADD", c.state, 1, 202, sent);
        EXPECT_EQ(items.rfind("3|[movie:101:gone1:", 0), 0u) << items;
        // c1 is the cached clip 501: not added again; c3 is new.
        EXPECT_EQ(count(sent, "'c1'"), 0u);
        EXPECT_EQ(count(sent, "'c3'"), 1u);
        EXPECT_EQ(count(sent, "DELETE FROM tMovieClips WHERE clipId = 502"), c.deletes);
        // The next case needs the seeded catalogue, a fresh cache and a new peer, so the fixture
        // is taken down and set up by hand. After the last case the framework's own TearDown finds
        // a complete set-up again.
        TearDown();
        SetUp();
    }
}

// The starter stands in for the real transfer and records who asked, the destination volume and
// the movie. Between them the cases show that mode 2 takes movies that have finished, mode 1 those
// still recording and mode 0 none, and that a movie found by the first pass is left alone even in
// mode 2.
TEST_F(BrowseWrites, AMovieFoundAfterStartUpIsTransferredByTheServersModeToItsFirstDefaultDestination) {
    struct Case {
        const char* script;
        std::int32_t mode;
        bool transferred;
    };
    const Case cases[] = {
        {"finished", 2, false},                                      // found by the first pass after start-up
        {"finished-later", 2, true},                                 // no longer recording
        {"finished-later", 1, false},                                // mode 1 wants movies still recording
        {"recording-later", 1, true}, {"finished-later", 0, false},  // off
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " " + std::to_string(c.mode));
        std::vector<std::string> started;
        const auto starter = [&](const std::wstring& requester, std::int32_t volumeId, std::int32_t movieId,
                                 std::int32_t& newMovieId) {
            started.push_back(tnUtils::Strings::ToUtf8(requester) + " " + std::to_string(volumeId) + " " +
                              std::to_string(movieId));
            newMovieId = 900;
            return TN_S_OK;
        };
        std::vector<std::string> sent;
        runPass("HALVEX_SERVER_TEST_ADD", c.script, 1, 202, sent, c.mode, starter);
        // The requester is the host name cut to 16 characters. The rest, "9 101", is the first
        // default destination of server 3 in the seed, ahead of volume 8, and the movie id. The
        // list is read only after runPass has waited for the browse thread, so it needs no lock.
        const std::string host = tnUtils::Strings::ToUtf8(tnUtils::Host::GetLocalHostName().substr(0, 16));
        EXPECT_EQ(started, c.transferred ? std::vector<std::string>{host + " 9 101"} : std::vector<std::string>{});
        TearDown();
        SetUp();
    }
}
