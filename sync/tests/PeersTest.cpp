/*
 * Elects a primary among the sync services of one cluster and follows the primary's database
 * writes to its backup. A cluster test starts the peer first where it needs one, since the peer's
 * port goes into the server list, then writes the catalogue and starts the service. Writes enter
 * through a real database client, and the tests compare the lines the peer prints with the rows
 * sqlite finds in the file. The tests outside the fixture call the status, the take-over check and
 * the name matching directly, with no node running.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CapturedLog.h"
#include "SyncTestSupport.h"
#include "tnDBClient.h"

// A whole sync service in this process (its election, its peer threads and
// its endpoints) with the python3 peer as another sync service of its
// cluster, which prints what it is sent.

using namespace syncTest;

namespace {

// True once the condition holds; false when it did not within the time.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = 10s) {
    // The steady clock keeps the wait right when the system time is changed. The condition is
    // tested before the deadline, so one that already holds succeeds even with a timeout of zero.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Holds one service and, after startBackup(), one peer. The order matters: startBackup() before
// backupName(), and both before startNode(), which writes the list the service reads.
class SyncCluster : public ::testing::Test {
protected:
    void SetUp() override {
        SYNC_NEED_TOOLS();
        // The instance decides the ports, so a free one is sought before the node is built on it.
        m_instance = freeInstance(tnComTest::firstInstance());
        m_node.emplace(m_instance);
    }
    // Stops the service while the peer and the shortened delays still exist. Left to the
    // destructors, m_backup would go before m_node, as it is declared after it, and the service
    // would lose its peer while still running.
    void TearDown() override { m_node.reset(); }

    // The python3 peer as the other sync service, on an instance above ours.
    void startBackup() {
        // The search begins one above our own instance, so the two services cannot end up on the
        // same one.
        m_backup.emplace(std::vector<std::string>{"sync-backup", std::to_string(freeInstance(m_instance + 1))});
        m_backupPort = m_backup->portLine();
    }
    // Holds port 0 until startBackup() has read the real one from the peer.
    std::string backupName() const { return "127.0.0.1:" + std::to_string(m_backupPort); }
    void startNode(const std::vector<std::string>& list) {
        // The file has to be there before the start: a service without one waits for a primary to
        // send it and holds no election.
        makeCatalogue(m_node->file(), list);
        m_node->start();
    }
    bool becomesPrimary() {
        return waitUntil([&] { return m_node->service().status.role() == SyncRedundancyStatus::kPrimary; });
    }
    std::wstring databaseAddress() const { return tnComTest::loopback(m_node->port(tnCom::kDatabasePort)); }

    // The statements the backup printed, in order, until it printed count of them.
    std::vector<std::string> forwarded(std::size_t count) {
        std::vector<std::string> statements;
        while (statements.size() < count) {
            const std::string line = m_backup->line();
            if (line.empty()) break;
            if (line.starts_with("SQL ")) statements.push_back(line.substr(4));
            if (line.starts_with("BATCH ")) {
                // "BATCH 2 A|B" leaves "2 A|B" here. Reading n takes the 2 and getline keeps "
                // A|B", so start is 1 to step over the space. The first '|' is at 2 and gives "A";
                // the second search finds none, and substr then runs to the end and gives "B". The
                // split relies on statements that hold no '|' themselves.
                std::istringstream words(line.substr(6));
                std::size_t n = 0;
                words >> n;
                std::string rest;
                std::getline(words, rest);
                std::string::size_type start = 1;
                for (std::size_t i = 0; i < n; ++i) {
                    const auto end = rest.find('|', start);
                    statements.push_back(rest.substr(start, end - start));
                    start = end + 1;
                }
            }
        }
        return statements;
    }

    // Declared first, so the short delays apply before a node is made and are restored after the
    // other members are gone. Eleven election polls of 20 ms come to 220 ms, far inside the ten
    // seconds waitUntil() allows.
    ShortDelays m_delays{{L"HalvexSync.ElectionPoll", 20ms},    {L"HalvexSync.NegotiationInterval", 50ms},
                         {L"HalvexSync.PeerBackOffStep", 20ms}, {L"HalvexSync.PeerBackOffLimit", 100ms},
                         {L"HalvexSync.AcceptPoll", 50ms},      {L"HalvexSync.SupervisionWait", 50ms},
                         {L"HalvexSync.ThreadReapWait", 50ms}};
    unsigned m_instance = 0;
    std::optional<SyncNode> m_node;
    std::optional<Peer> m_backup;
    unsigned m_backupPort = 0;
};

// The name goes in unquoted, so it must hold no apostrophe. The ordering test cuts the name out
// again by the "('" before it and the "')" that ends the statement, so a change of this form must
// be made there too.
std::wstring insert(const std::string& name) {
    return wide("INSERT INTO tWorkstations (name) VALUES ('" + name + "')");
}

}  // namespace

TEST_F(SyncCluster, AServiceAloneInItsListIsPrimaryAtOnceAndTellsClientsSo) {
    halvex::test::CapturedLog log;
    startNode({listedName(m_instance)});
    ASSERT_TRUE(becomesPrimary());
    EXPECT_TRUE(log.contains("I am only Sync configured in this cluster so I will be Primary"));
    // No wait was announced, so the role came from being alone and not from a wait that ran out.
    EXPECT_TRUE(log.linesWith("We're expecting other Syncs").empty());
    ASSERT_TRUE(m_node->waitUntilListening());
    Peer asker({"sync-client", std::to_string(tnCom::kClientSyncInterface),
                std::to_string(m_node->port(tnCom::kClientSyncPort))});
    ASSERT_EQ(asker.line(), "CONNECTED");
    // Asked on the client port, the service answers with its observer port.
    EXPECT_EQ(asker.request("104").second,
              "VALUES 105 " + fullHostName() + ":" + std::to_string(m_node->port(tnCom::kObserverPort)) + "|0");
}

TEST_F(SyncCluster, AServiceWhosePeersNeverAnswerTakesTheRoleAfterElevenPolls) {
    halvex::test::CapturedLog log;
    // Nobody answers at the second name, so the service has a peer to wait for but no one to
    // negotiate with.
    startNode({listedName(m_instance), silentPeer(m_instance + 1)});
    ASSERT_TRUE(becomesPrimary());
    EXPECT_TRUE(
        log.contains("We're expecting other Syncs in cluster (our peers), so wait for them then work out who "
                     "is Primary..."));
    // Being primary alone would not show how the role was reached; this line tells the wait that
    // ran out from the shortcut for a service alone in its list.
    EXPECT_TRUE(log.contains("Waited long enough for an existing Primary to connect, it didn't so I will be Primary"));
}

TEST_F(SyncCluster, AListedBackupGetsEveryWriteInTheOrderItRanHere) {
    startBackup();
    startNode({listedName(m_instance), backupName()});
    // It asks to be connected back, then negotiates; the backup answers Secondary.
    EXPECT_EQ(m_backup->next("RECIPROCAL"),
              "RECIPROCAL " + fullHostName() + ":" + std::to_string(m_node->port(tnCom::kSyncPeersPort)));
    EXPECT_TRUE(m_backup->next("NEGOTIATE").starts_with("NEGOTIATE "));
    ASSERT_TRUE(becomesPrimary());
    ASSERT_TRUE(m_node->waitUntilListening());

    // Three control server connections write at once: single statements and transactions.
    constexpr int kWriters = 3;
    constexpr int kRounds = 8;
    std::vector<std::thread> writers;
    // The writers count their failures and the main thread checks the sum after the joins. A fatal
    // assertion in a writer would leave only its lambda, and the test would run on.
    std::atomic<int> failures{0};
    for (int w = 0; w < kWriters; ++w) {
        // The number is captured by value, because the loop changes w while the thread runs.
        writers.emplace_back([&, w] {
            // One client for each thread, so the writes arrive over separate connections and
            // compete inside the service.
            tnDBClient client;
            if (client.connect(databaseAddress()) != 0) {
                ++failures;
                return;
            }
            for (int i = 0; i < kRounds; ++i) {
                const std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
                if (client.executeSql(insert(name)) != 0) ++failures;
                client.beginTransaction();
                // The results inside the transaction are not looked at; the commit's result stands
                // for the whole of it.
                client.executeSql(insert(name + "a"));
                client.executeSql(insert(name + "b"));
                if (client.commitTransaction() != 0) ++failures;
            }
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(failures.load(), 0);

    // Each round makes one single insert and two in a transaction: 3 writers * 8 rounds * 3 = 72
    // statements.
    const auto statements = forwarded(kWriters * kRounds * 3);
    std::vector<std::string> forwardedNames;
    for (const auto& statement : statements) {
        // The quote in the search passes over the column list "(name)". For "('w0-1a')" alone,
        // open is 0 and the size 9, so 9 - 0 - 4 = 5 characters from index 2 give "w0-1a".
        const auto open = statement.find("('");
        forwardedNames.push_back(statement.substr(open + 2, statement.size() - open - 4));
    }
    std::vector<std::string> stored;
    // How the writers interleave differs from run to run, so the expected order is read from the
    // database, taking rising ids as the order of the inserts.
    std::istringstream rows(sqlite(m_node->file(), "SELECT name FROM tWorkstations ORDER BY WorkstationID"));
    for (std::string row; std::getline(rows, row);) stored.push_back(row);
    // Checked first, since two lists that lack the same rows would still compare equal.
    ASSERT_EQ(stored.size(), static_cast<std::size_t>(kWriters * kRounds * 3));
    EXPECT_EQ(forwardedNames, stored);
}

TEST_F(SyncCluster, ABackupThatMissesAWriteIsDroppedWhileTheWriteStillSucceeds) {
    halvex::test::CapturedLog log;
    startBackup();
    startNode({listedName(m_instance), backupName()});
    ASSERT_TRUE(becomesPrimary());
    ASSERT_TRUE(m_node->waitUntilListening());
    tnDBClient client;
    ASSERT_EQ(client.connect(databaseAddress()), 0);
    // Takes the line of the first connection, so the RECIPROCAL awaited after the close has to
    // come from the second.
    ASSERT_FALSE(m_backup->next("RECIPROCAL").empty());

    // From here the peer answers a forwarded write with an error code, although it still prints
    // the statement.
    m_backup->command("result 100 0x80806016");
    // The client sees success: the write is done in our own file, and a backup's refusal is not
    // passed back to it.
    EXPECT_EQ(client.executeSql(insert("missed")), 0);
    EXPECT_EQ(m_backup->next("SQL"), "SQL " + utf8(insert("missed")));
    // Its connection is closed, then made again and negotiated: the backup
    // learns it must copy the database anew.
    EXPECT_EQ(m_backup->next("CLOSED"), "CLOSED");
    EXPECT_FALSE(m_backup->next("RECIPROCAL").empty());
    EXPECT_FALSE(m_backup->next("NEGOTIATE").empty());
    EXPECT_EQ(log.linesWith("did not take a forwarded write (0x80806016)").size(), 1u);

    EXPECT_EQ(client.executeSql(insert("next")), 0);
    // The new write goes out over the renewed connection. The missed one is not sent ahead of it;
    // it stays in our file, where both rows are found.
    EXPECT_EQ(m_backup->next("SQL"), "SQL " + utf8(insert("next")));
    EXPECT_EQ(sqlite(m_node->file(), "SELECT name FROM tWorkstations ORDER BY WorkstationID"), "missed\nnext\n");
}

// The descriptors of this process open on the file.
int openHandlesOn(const fs::path& file) {
    int count = 0;
    // The error codes keep odd entries from throwing. Descriptors can close during the walk, and
    // those of sockets and pipes link to names that are no files; such an entry compares as not
    // equivalent and is not counted. Files are compared by identity, so another spelling of the
    // path still matches.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        if (fs::equivalent(fs::read_symlink(entry.path(), unreadable), file, unreadable)) ++count;
    }
    return count;
}

TEST_F(SyncCluster, TheWritesMadeWhileABackupCopiesReachItInOrderAfterItsLastChunk) {
    startBackup();
    startNode({listedName(m_instance), backupName()});
    ASSERT_TRUE(becomesPrimary());
    ASSERT_TRUE(m_node->waitUntilListening());
    tnDBClient client;
    ASSERT_EQ(client.connect(databaseAddress()), 0);
    // Stored and forwarded before the copy begins, so it belongs to the snapshot, and its SQL line
    // is out of the way.
    ASSERT_EQ(client.executeSql(insert("before")), 0);
    ASSERT_EQ(m_backup->next("SQL"), "SQL " + utf8(insert("before")));

    // The backup copies over its own connection, as a new backup does.
    m_backup->send("link " + std::to_string(m_node->port(tnCom::kSyncPeersPort)) + " " + backupName());
    ASSERT_FALSE(m_backup->next("LINKED").empty());
    const fs::path copy = halvex::test::freshDir("copy") / "copy.db";
    m_backup->send("copy-begin " + copy.string());
    ASSERT_EQ(m_backup->next("START"), "START 0");
    // The copy is a snapshot: the catalogue stays open through one handle only.
    EXPECT_EQ(openHandlesOn(m_node->file()), 1);
    // Written meanwhile, without waiting for the copy.
    ASSERT_EQ(client.executeSql(insert("during1")), 0);
    client.beginTransaction();
    client.executeSql(insert("during2"));
    client.executeSql(insert("during3"));
    ASSERT_EQ(client.commitTransaction(), 0);

    m_backup->send("copy-finish");
    std::vector<std::string> lines;
    // An empty line also ends the loop, so a silent peer cannot hang the test. SQL and BATCH lines
    // are kept beside the chunks so that a write sent too early shows up in the wrong place.
    for (std::string line; (line = m_backup->line()).size() && !line.starts_with("END");) {
        if (line.starts_with("CHUNK ") || line.starts_with("SQL ") || line.starts_with("BATCH ")) lines.push_back(line);
    }
    // After the last chunk, before the end is answered, in the order they
    // ran (in one transaction).
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[lines.size() - 2].ends_with(" 38")) << lines[lines.size() - 2];
    // A single insert and a transaction of two, made separately, arrive joined as one batch of
    // three.
    EXPECT_EQ(lines.back(),
              "BATCH 3 " + utf8(insert("during1")) + "|" + utf8(insert("during2")) + "|" + utf8(insert("during3")));
    // The copied file lacks the three later rows, so the batch is the backup's only source for
    // them, and applying it does not insert them twice.
    EXPECT_EQ(sqlite(copy, "SELECT name FROM tWorkstations ORDER BY WorkstationID"), "before\n");
    // Then the writes reach it as they run.
    ASSERT_EQ(client.executeSql(insert("after")), 0);
    EXPECT_EQ(m_backup->next("SQL"), "SQL " + utf8(insert("after")));
}

TEST_F(SyncCluster, ABackupThatFollowsALivePrimaryStaysOneWhenAnotherBackupNegotiates) {
    // The python3 peer is the primary, with a database to copy.
    startBackup();
    m_backup->command("role 1");
    const fs::path primaryFile = halvex::test::freshDir("primary") / "Primary.db";
    // Both files list the same two services, so the list does not change when the copy replaces
    // ours.
    makeCatalogue(primaryFile, {listedName(m_instance), backupName()});
    m_backup->command("file " + primaryFile.string());
    startNode({listedName(m_instance), backupName()});
    ASSERT_TRUE(waitUntil([&] { return m_node->service().status.role() == SyncRedundancyStatus::kSecondary; }));
    m_backup->send("link " + std::to_string(m_node->port(tnCom::kSyncPeersPort)) + " " + backupName());
    ASSERT_FALSE(m_backup->next("LINKED").empty());
    // The role alone is too early a sign, as it is taken before the copy has arrived. Both the
    // current database and the live primary are needed before another backup's negotiation tests
    // anything.
    ASSERT_TRUE(waitUntil([&] {
        return m_node->service().status.databaseState() == SyncRedundancyStatus::kCurrent &&
               m_node->service().peers->knowsLivePrimary();
    }));

    // A backup whose database is older: alone, the two would settle on this one.
    Peer other({"sync-client", std::to_string(tnCom::kSyncPeersInterface),
                std::to_string(m_node->port(tnCom::kSyncPeersPort))});
    ASSERT_EQ(other.line(), "CONNECTED");
    const auto reply = other.request("110 1 2");
    EXPECT_TRUE(reply.second.ends_with("|2|0")) << reply.second;
    // Read after the reply, when the negotiation has been dealt with.
    EXPECT_EQ(m_node->service().status.role(), SyncRedundancyStatus::kSecondary);
}

TEST_F(SyncCluster, ANameListedSeveralTimesHasOnePeerThread) {
    startBackup();
    // Five entries: this service, one empty, and three that lead to the same peer, two of them
    // spelled alike and one through localhost.
    startNode({listedName(m_instance), backupName(), "localhost:" + std::to_string(m_backupPort), "", backupName()});
    ASSERT_TRUE(becomesPrimary());
    // Three, although a single connection is made, so this number must not be read as a count of
    // connections.
    EXPECT_EQ(m_node->service().peers->peerCount(), 3);
    ASSERT_EQ(m_backup->next("ACCEPTED"), "ACCEPTED");
    // Several negotiations later, still the one connection.
    for (int i = 0; i < 4; ++i) ASSERT_FALSE(m_backup->next("NEGOTIATE").empty());
    // Stopped before the last look, so no connection can still be on its way when the 500 ms run
    // out without a line.
    m_node->stop();
    EXPECT_EQ(m_backup->next("ACCEPTED", 500), "");
}

TEST(SyncTakeOver, OnlyABackupWithACurrentDatabaseTakesThePrimaryRoleAfterItsGrace) {
    halvex::test::CapturedLog log;
    // Instance 2 gives the ports used here: 60810 for peers and 60811 for clients.
    tnUtils::Instancing::setInstance(2);
    SyncService service(tn::Path::file(L"/nonexistent/Halvex.db"), false);
    service.ownName = L"thishost:60810";
    service.peers = std::make_shared<PeerManager>(service, service.ownName);
    service.status.initialise(service.ownName, false, service.peers, nullptr);
    service.status.setRole(SyncRedundancyStatus::kSecondary);

    // Two things hold the role back in this first check, the grace that has not passed and the
    // database that is not current. The steps below lift them one at a time.
    takeOverCheck(service);
    EXPECT_EQ(service.status.role(), SyncRedundancyStatus::kSecondary);
    EXPECT_TRUE(log.contains("No outgoing connection to Primary but have incoming connection from a Primary"));

    ShortDelays grace{{L"HalvexSync.TakeOverGrace", 0ms}};
    // Lets some time pass as a backup, so that a grace of zero is surely over and only the
    // database still stands in the way.
    std::this_thread::sleep_for(2ms);
    takeOverCheck(service);
    EXPECT_EQ(service.status.role(), SyncRedundancyStatus::kSecondary);

    service.status.setDatabaseState(SyncRedundancyStatus::kCurrent);
    takeOverCheck(service);
    EXPECT_EQ(service.status.role(), SyncRedundancyStatus::kPrimary);
    EXPECT_TRUE(log.contains("No Primary found, assuming role of Primary"));
    // Recorded as the clients know it: with its client port.
    EXPECT_EQ(service.peers->primaryName(), L"thishost:60811");
    // The instance is shared by the whole process, and later tests would otherwise compute their
    // ports from 2.
    tnUtils::Instancing::setInstance(0);
}

TEST(SyncRedundancy, ARoleChangeKeepsAReceivingOrCurrentBackupAsItIs) {
    SyncRedundancyStatus status;
    status.initialise(L"me", false, nullptr, nullptr);
    // Empty while the service is no backup, so callers must check before they dereference it.
    EXPECT_FALSE(status.timeAsBackup());
    status.setRole(SyncRedundancyStatus::kSecondary);
    ASSERT_TRUE(status.timeAsBackup());
    status.setDatabaseState(SyncRedundancyStatus::kReceiving);
    std::this_thread::sleep_for(20ms);
    // Setting the role it already has must not restart the clock: the 20 ms slept above still
    // count.
    status.setRole(SyncRedundancyStatus::kSecondary);
    EXPECT_GE(*status.timeAsBackup(), 20ms);

    // A primary's copy counts as current once it needed one.
    status.setDatabaseState(SyncRedundancyStatus::kCopyNeeded);
    status.setRole(SyncRedundancyStatus::kPrimary);
    EXPECT_EQ(status.remotePrimary(), L"me");
    EXPECT_EQ(status.databaseState(), SyncRedundancyStatus::kCurrent);
    // Stepping down from primary always records the change.
    status.setRole(SyncRedundancyStatus::kSecondary);
    EXPECT_EQ(status.role(), SyncRedundancyStatus::kSecondary);
    // A new term as backup starts its own clock. Had the old one run on, the earlier sleep alone
    // would have brought it to 20 ms.
    EXPECT_LT(*status.timeAsBackup(), 20ms);
}

TEST(SyncRedundancy, ANameIsThisServiceOnlyOnThisMachineAndInstance) {
    // Ports step by 16 for each instance: 60810 at 2, 60826 at 3 and 60842 at 4. The names below
    // therefore differ from this service in the port, in the host or in neither.
    tnUtils::Instancing::setInstance(3);
    const std::string host = utf8(tnUtils::Host::GetLocalHostName());
    EXPECT_TRUE(PeerManager::isThisSyncServer(wide(host + ":60826")));
    EXPECT_TRUE(PeerManager::isThisSyncServer(L"127.0.0.1:60826"));
    // The client port of the same instance names the same service.
    EXPECT_TRUE(PeerManager::isThisSyncServer(wide(host + ":60827")));
    EXPECT_FALSE(PeerManager::isThisSyncServer(wide(host + ":60842")));
    // A name without a port means instance 0, so it is refused at instance 3 and accepted at the
    // end, once the instance is 0 again.
    EXPECT_FALSE(PeerManager::isThisSyncServer(wide(host)));
    // The port fits, so only the host decides; a name that does not resolve counts as another
    // machine.
    EXPECT_FALSE(PeerManager::isThisSyncServer(L"no-such-host.invalid:60826"));
    EXPECT_FALSE(PeerManager::isThisSyncServer(wide(host + ":80")));
    tnUtils::Instancing::setInstance(0);
    EXPECT_TRUE(PeerManager::isThisSyncServer(wide(host)));
}

TEST_F(SyncCluster, AStopWhileWaitingForADatabaseStartsNoEndpointForWrites) {
    halvex::test::CapturedLog log;
    // No catalogue at all: the service waits for a primary to copy one.
    m_node->start();
    ASSERT_TRUE(log.waitForLines("No database, waiting for a Primary to connect and sync one with us...", 1));
    const auto start = std::chrono::steady_clock::now();
    m_node->stop();
    // The wait for a primary has no end of its own here, so a stop has to break into it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(log.contains("HalvexSync finished."));
    // Neither line may appear: the stop must leave the start-up sequence and not let it go on to
    // the database endpoint without a database.
    EXPECT_TRUE(log.linesWith("Starting database thread").empty());
    EXPECT_TRUE(log.linesWith("tnDBReceiver").empty());
}
