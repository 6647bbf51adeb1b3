/*
 * Runs the client update of CBrowseCfg over a table of transfer items and checks which callbacks
 * two connected clients read, and in which order. Most of the tests record changes in a
 * CTransItems, run single cycles with updateClientsOnce, then send a custom event as an end marker
 * and read each client up to it. Items that reached a final state must be gone from the table
 * after the cycle that reports them, which GetItemText shows. Two tests differ: one has no clients
 * and counts plug-in calls, the other runs the real thread on the shared table.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <list>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "CBrowseCfg.h"
#include "CTransItems.h"
#include "ProtocolTestSupport.h"
#include "TestSupport.h"
#include "tnComResults.h"
#include "tnMAMLoader.h"
#include "tnObserverCBClient.h"

// The client-update thread against real callback channels, each served by a
// client's callback end in the python3 peer (mode callback-client), which
// prints every callback it reads as "CB <id> <body> <items>".

using namespace tnComTest;

namespace {

// One client: its callback end in the peer and the server's channel to it.
struct Client {
    // Empty until SetUp knows the port to pass to the process; it stays empty if SetUp stops
    // early, so TearDown tests it first.
    std::optional<halvex::test::Child> peer;
    std::shared_ptr<tnObserverCBClient> channel = std::make_shared<tnObserverCBClient>();

    // "<id> <items>" of the next callback.
    std::string next() {
        std::istringstream in(peer->readLine());
        std::string word, id, body, items;
        in >> word >> id >> body;
        // The body field is read and dropped. The rest of the line is taken whole because items
        // may hold spaces: "CB 207 5 1|3" becomes "207 1|3".
        std::getline(in >> std::ws, items);
        EXPECT_EQ(word, "CB");
        return id + " " + items;
    }
};

class ClientUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        TNCOM_NEED_PYTHON();
        const auto port = listenOnInstance(m_listening, tnCom::kObserverCBPort);
        ASSERT_TRUE(port);
        // Each peer is started and accepted before the next one starts, so a channel and a peer in
        // the same Client are two ends of one connection.
        for (auto& client : m_clients) {
            client.peer.emplace(
                std::vector<std::string>{"python3", peerScript(), "callback-client", std::to_string(*port)},
                std::vector<std::string>{}, true);
            ASSERT_EQ(client.channel->accept(m_listening, 30, false), 0);
            ASSERT_EQ(client.peer->readLine(), "CONNECTED");
        }
        m_registry.AddObserverCallback(L"uuid-a", m_clients[0].channel);
        m_registry.AddObserverCallback(L"uuid-b", m_clients[1].channel);
    }
    void TearDown() override {
        for (auto& client : m_clients) {
            if (client.peer) client.peer->writeLine("quit");
        }
    }

    // The callbacks the client reads until (and with) the marker, a custom
    // event sent after the cycle.
    std::vector<std::string> received(Client& client) {
        std::vector<std::string> out;
        // 231 is the id of the marker's custom event. Only the start of the line is compared, and
        // the marker is read but not returned.
        for (std::string line = client.next(); line.rfind("231 ", 0) != 0; line = client.next()) out.push_back(line);
        return out;
    }
    // Custom events go only to clients registered for them, hence the two registrations. The
    // marker uses the same channels as the cycle's callbacks, so it arrives after them.
    void sendMarker() {
        std::int32_t out = 0;
        m_registry.RegisterClientForCustomEvents(L"uuid-a", L"mark");
        m_registry.RegisterClientForCustomEvents(L"uuid-b", L"mark");
        m_registry.CustomEvent(L"mark", L"end", out);
    }

    halvex::platform::Socket m_listening;
    Client m_clients[2];
    CBrowseCfg m_registry;
    // Private to one test and passed to updateClientsOnce; the thread test uses
    // CTransItems::Instance() instead.
    CTransItems m_table;
};

const std::string kFailed = std::to_string(TN_E_EDL_SOURCE_SERVERS);

}  // namespace

TEST_F(ClientUpdate, EveryPhaseRecordBecomesItsCallbackInTableOrder) {
    CTransItems& t = m_table;
    t.MovieCreated(1);
    // Recorded after the creation, yet its callback, 229, is expected ahead of the creation's 212.
    t.SetNonTransferPhase(1, 1, 6);
    t.MovieProgress(1, 3);
    t.ClipCreated(1, 11, L"engine");
    t.ClipProgress(1, 11, 10, 20, 30, 40, 50, 3, L"");
    t.ClipRevisedLength(1, 11, 250, 4);
    t.MovieCreated(2);
    t.MovieFailed(2, TN_E_EDL_SOURCE_SERVERS, true);
    // Clip 21 was never created: its failure alone makes the item, so the clients hear 222 without
    // a 223 before it.
    t.ClipFailed(2, 21, TN_E_EDL_SOURCE_SERVERS);
    t.MovieCreated(3);
    t.CancelMovie(3);
    t.MovieCreated(4);
    t.MovieProgress(4, 3);
    t.StopMovie(4);
    t.ClipCreated(4, 41, L"");
    t.StopClip(4, 41);
    t.MovieCreated(5);
    t.MovieComplete(5);
    t.MovieCreated(6);
    t.MovieCancelled(6);
    t.MovieCreated(7);
    // Clip 0 stands for the movie's own item, so this adds none. The ten items are seven movies
    // and the clips 11, 21 and 41, and 10 times 500 ms gives the 5000 below.
    t.ClipRevisedLength(7, 0, 99, 2);
    // Ten items: half a second each before the next cycle.
    EXPECT_EQ(m_registry.updateClientsOnce(t, 1000), 5000);
    sendMarker();
    const std::vector<std::string> expected = {
        "229 1|1|6",
        "212 1",
        "207 1|3",
        "223 1|11",
        "206 1|11|10|20|30|40|50|3",
        "210 1|11|250|4",
        // A movie's end follows its clips' records.
        "212 2",
        "222 2|21|" + kFailed,
        "218 2|" + kFailed + "|1",
        "212 3",
        "213 3",
        // A stopping movie's progress and its stop say nothing.
        "212 4",
        "223 4|41",
        "227 4|41",
        "212 5",
        "228 5",
        "212 6",
        "225 6",
        "212 7",
        "210 7|0|99|2",
    };
    for (auto& client : m_clients) EXPECT_EQ(received(client), expected);
    // The final items have left the table; the others stay.
    std::wstring text;
    // GetItemText answers 0 while the item is in the table. Movie 3 stays because CancelMovie is
    // only a request; movie 6, reported as cancelled, leaves.
    for (const auto& [movie, clip, left] : std::vector<std::tuple<int, int, bool>>{
             {1, 0, true}, {1, 11, true}, {2, 0, false}, {2, 21, false}, {3, 0, true}, {5, 0, false}, {6, 0, false}}) {
        EXPECT_EQ(m_table.GetItemText(movie, clip, text) == 0, left) << movie << "," << clip;
    }
}

// A transfer that ran within one cycle: the movie is created first and
// complete last, its clip's records between; the next movie's follow.
TEST_F(ClientUpdate, AMovieThatEndsInTheCycleOfItsClipsEndsAfterThem) {
    m_table.MovieCreated(1);
    m_table.MovieProgress(1, 2);
    m_table.ClipCreated(1, 11, L"");
    m_table.ClipProgress(1, 11, 100, 100, 25, 25, 9, 5, L"");
    m_table.ClipComplete(1, 11, 100, 25, true);
    m_table.MovieComplete(1);
    m_table.MovieCreated(2);
    m_registry.updateClientsOnce(m_table, 1000);
    sendMarker();
    for (auto& client : m_clients) {
        EXPECT_EQ(received(client),
                  (std::vector<std::string>{"212 1", "207 1|2", "223 1|11", "206 1|11|100|100|25|25|9|5", "221 1|11",
                                            "224 1|11|100|25|1", "228 1", "212 2"}));
    }
}

TEST_F(ClientUpdate, TheWaitGrowsWithTheItemsOfTheLastCycleWithChanges) {
    for (int movie = 1; movie <= 4; ++movie) m_table.MovieCreated(movie);
    // The second argument is the current wait in milliseconds. Four changed items give 4 times
    // 500, and the next call hands that 2000 back in and gets it returned.
    EXPECT_EQ(m_registry.updateClientsOnce(m_table, 1000), 2000);
    // Nothing changed: nothing is sent and the wait stays.
    EXPECT_EQ(m_registry.updateClientsOnce(m_table, 2000), 2000);
    m_table.MovieProgress(2, 1);
    // Only movie 2 changed, though four movies are in the table. Half a second for one item would
    // be 500, but 1000 is expected: the wait does not drop below a second here.
    EXPECT_EQ(m_registry.updateClientsOnce(m_table, 2000), 1000);
    sendMarker();
    for (auto& client : m_clients) {
        EXPECT_EQ(received(client), (std::vector<std::string>{"212 1", "212 2", "212 3", "212 4", "207 2|1"}));
    }
}

TEST_F(ClientUpdate, AClipCompletionIsRelocatableThenCompleteAndLeavesTheTable) {
    // No movie 8 is created, so the clients hear of the clip alone, without a 212.
    m_table.ClipCreated(8, 81, L"");
    m_registry.updateClientsOnce(m_table, 1000);
    // This one record gives two callbacks, 221 and then 224.
    m_table.ClipComplete(8, 81, 100, 9000, true);
    m_registry.updateClientsOnce(m_table, 1000);
    sendMarker();
    for (auto& client : m_clients) {
        EXPECT_EQ(received(client), (std::vector<std::string>{"223 8|81", "221 8|81", "224 8|81|100|9000|1"}));
    }
    std::wstring text;
    // tnCode(2) is the answer for an item that is not in the table.
    EXPECT_EQ(m_table.GetItemText(8, 81, text), tnCode(2));
}

// The engine says a clip is relocatable as soon as it made it: a client
// still hears the movie and the clip created first.
TEST_F(ClientUpdate, AClipRelocatableBeforeItCompletesIsToldAfterItsCreation) {
    m_table.MovieCreated(1);
    m_table.ClipCreated(1, 11, L"");
    // Recorded before the progress, but sent after it: 206 comes first, then 221.
    m_table.ClipRelocatable(1, 11);
    m_table.ClipProgress(1, 11, 50, 50, 12, 12, 9, 5, L"");
    m_table.ClipCreated(1, 12, L"");
    m_registry.updateClientsOnce(m_table, 1000);
    // ClipRelocatable and ClipComplete each give a 221 and the two are not merged, so a client
    // must accept the same 221 twice.
    m_table.ClipRelocatable(1, 12);
    m_table.ClipComplete(1, 12, 100, 25, true);
    m_registry.updateClientsOnce(m_table, 1000);
    sendMarker();
    for (auto& client : m_clients) {
        EXPECT_EQ(received(client),
                  (std::vector<std::string>{"212 1", "223 1|11", "206 1|11|50|50|12|12|9|5", "221 1|11", "223 1|12",
                                            "221 1|12", "221 1|12", "224 1|12|100|25|1"}));
    }
}

TEST_F(ClientUpdate, AClientFailingItsFirstCallbackIsDroppedAndTheNextGetsTheWholeCycle) {
    m_clients[0].peer->writeLine("close");
    // Waiting for CLOSED makes sure that the cycle's first callback to this client meets a closed
    // connection.
    ASSERT_EQ(m_clients[0].peer->readLine(), "CLOSED");
    m_table.MovieCreated(1);
    m_table.MovieProgress(1, 2);
    m_table.MovieCreated(2);
    m_table.MovieComplete(2);
    m_registry.updateClientsOnce(m_table, 1000);
    EXPECT_FALSE(m_registry.HasObserverCallback(L"uuid-a"));
    std::list<std::wstring> dead;
    m_registry.GetDeadConnectionUUIDs(dead);
    EXPECT_EQ(dead, std::list<std::wstring>{L"uuid-a"});
    sendMarker();
    EXPECT_EQ(received(m_clients[1]), (std::vector<std::string>{"212 1", "207 1|2", "212 2", "228 2"}));
    std::wstring text;
    // A finished movie leaves the table even though one of the clients never heard of its end.
    EXPECT_EQ(m_table.GetItemText(2, 0, text), tnCode(2));
}

TEST(ClientUpdateAlone, WithoutClientsFinalItemsLeaveAndAMovieIsTransferredOnce) {
    const auto record = halvex::test::freshDir("update-mam") / "calls.txt";
    ::setenv("HALVEX_MAM_TEST_RECORD", record.c_str(), 1);
    {
        // Declared first, so it is destroyed after the registry and the plug-in pointer obtained
        // from it.
        tnMAMLoader loader;
        CBrowseCfg registry;
        std::shared_ptr<IMamPluginBase> plugin(loader.getMAMPlugin(L"mamRecorder"));
        ASSERT_TRUE(plugin);
        registry.addMAMPlugin(plugin);
        TransferParams params;
        params.movieID = 3;
        ASSERT_EQ(registry.PendingTransfer(MAMTransferRecord(params)), 0);

        CTransItems table;
        table.MovieCreated(3);
        table.MovieProgress(3, 6);
        table.ClipCreated(3, 31, L"");
        table.ClipFailed(3, 31, TN_E_FAIL);
        registry.updateClientsOnce(table, 1000);
        // Another record of the engine's last phase for the same movie.
        table.MovieProgress(3, 5);
        // Going back to phase 5 makes this a new change to phase 6, not a repeat of the same
        // value; the plug-in must still be told only once.
        table.MovieProgress(3, 6);
        registry.updateClientsOnce(table, 1000);
        std::wstring text;
        EXPECT_EQ(table.GetItemText(3, 31, text), tnCode(2));
        // The failed clip has left, but phase 6 is not an end for the movie: it stays until
        // MovieComplete.
        EXPECT_EQ(table.GetItemText(3, 0, text), 0);
        table.MovieComplete(3);
        registry.updateClientsOnce(table, 1000);
        EXPECT_EQ(table.GetItemText(3, 0, text), tnCode(2));
    }
    ::unsetenv("HALVEX_MAM_TEST_RECORD");
    std::ifstream in(record);
    int transferred = 0;
    // The comparison adds 1 for a matching line and 0 for others.
    for (std::string line; std::getline(in, line);) transferred += line.find("movieTransferred 3") != std::string::npos;
    EXPECT_EQ(transferred, 1);
}

TEST_F(ClientUpdate, TheThreadSendsTheTablesChangesUntilStopped) {
    // Done before and after the test, so that items in the shared table do not pass between tests.
    CTransItems::_forgetInstance();
    const auto table = CTransItems::Instance();
    ASSERT_TRUE(table);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(m_registry.StartClientUpdate(), 0);
    // A second start, like the second stop below, must be harmless.
    EXPECT_EQ(m_registry.StartClientUpdate(), 0);
    table->MovieCreated(12);
    // Reading here before the stop makes sure the thread has sent the change to both clients.
    for (auto& client : m_clients) EXPECT_EQ(client.next(), "212 12");
    m_registry.StopClientUpdate();
    m_registry.StopClientUpdate();
    // The bound covers the stops too: they must not sit out a long wait between cycles.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(m_registry.clientUpdateExitCode(), 0);
    CTransItems::_forgetInstance();
}
