/*
 * Starts a sync service inside the test process and talks to it over real sockets through a
 * separate peer program, comparing each reply both as raw hexadecimal bytes and as decoded values.
 * The shared fixture picks free ports, writes a catalogue database, starts the listeners and hands
 * out connected peers, in that order. Tests then reach behind the sockets: they set role or
 * database state directly on the running service, and read the catalogue with sqlite to see what a
 * request really changed. Replies carry the request's id plus one.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "SyncTestSupport.h"
#include "tnSyncServer.h"

// The sync service's three endpoints against the python3 peer, which reads
// and writes every body from the byte layouts alone. The service runs its
// listeners in this process; each test sets its role as it needs.

using namespace syncTest;

namespace {

// Little-endian hexadecimal of a value, as the items carry it.
std::string hexOf(std::uint64_t value, int bytes) {
    // Lowest byte first, two digits each: hexOf(0x1234, 2) gives "3412".
    std::string out;
    char pair[3];
    for (int i = 0; i < bytes; ++i) {
        // The mask keeps one byte, so two digits and the terminator fit in pair; the cast matches
        // the unsigned int that %02x expects.
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>((value >> (8 * i)) & 0xFF));
        out += pair;
    }
    return out;
}

// Seconds since 1970 as the negotiation's database time.
std::uint64_t fileTimeOf(std::int64_t unixSeconds) {
    // Counts 100 ns steps from 1601, which lies 11644473600 s before 1970. 1700000000 becomes
    // 133444736000000000, and one second more adds 10000000.
    return (static_cast<std::uint64_t>(unixSeconds) + 11644473600ull) * 10000000ull;
}

// The suites below are aliases of this one fixture, so a change here reaches all of them.
class SyncEndpoints : public ::testing::Test {
protected:
    void SetUp() override {
        SYNC_NEED_TOOLS();
        m_instance = freeInstance(tnComTest::firstInstance());
        // A port number, not an instance. The search begins one past our own instance, so the
        // listed peer is not this service.
        m_other = port(tnCom::kSyncPeersPort, freeInstance(m_instance + 1));
        m_node.emplace(m_instance);
    }
    // Ends the service while m_delays is still in force; the members go only after TearDown.
    void TearDown() override { m_node.reset(); }

    // The node's catalogue lists itself, a peer on another instance of
    // 127.0.0.1 and the any address (twice, the last at the end).
    void startNode() {
        // The catalogue has to exist before listen(), because the service answers from it. The any
        // address stands once in the middle and once at the end, so leaving it out is tried in
        // both places.
        makeCatalogue(m_node->file(),
                      {"127.0.0.1:" + std::to_string(m_other), "0.0.0.0", listedName(m_instance), "0.0.0.0"});
        listen();
    }
    void listen() {
        m_node->listen();
        // A failed ASSERT returns from this function only, not from the test that called it, and
        // needs a void return type.
        ASSERT_TRUE(m_node->waitUntilListening());
    }
    // Gives from to the peer as the address to connect from; when empty, the argument is left out.
    // The CONNECTED line is read here so that the next line a test reads belongs to its own
    // request. EXPECT is used because ASSERT cannot stand in a function that returns a value.
    Peer client(std::uint16_t interface, unsigned basePort, const std::string& from = {}) {
        std::vector<std::string> arguments{"sync-client", std::to_string(interface),
                                           std::to_string(m_node->port(basePort))};
        if (!from.empty()) arguments.push_back(from);
        Peer peer(arguments);
        EXPECT_EQ(peer.line(), "CONNECTED");
        return peer;
    }
    // Ordered by id, so the rows come in the order they were inserted, each ending in a newline;
    // an empty table gives an empty string.
    std::string names() { return sqlite(m_node->file(), "SELECT name FROM tWorkstations ORDER BY WorkstationID"); }
    // Refers into the current node, so fetch it again after m_node is replaced.
    SyncRedundancyStatus& status() { return m_node->service().status; }

    // Declared before m_node, so the shorter delay already holds when the service is built.
    ShortDelays m_delays{{L"HalvexSync.AcceptPoll", 50ms}};
    unsigned m_instance = 0;
    unsigned m_other = 0;
    std::optional<SyncNode> m_node;
};

using SyncDatabaseEndpoint = SyncEndpoints;
using SyncClientEndpoint = SyncEndpoints;
using SyncPeerEndpoint = SyncEndpoints;

}  // namespace

TEST_F(SyncDatabaseEndpoint, WritesRunHereAndAnswerTheirResults) {
    startNode();
    Peer writer = client(tnCom::kDatabaseInterface, tnCom::kDatabasePort);
    // The doubled quote is SQL's escape, so the stored name has a single one.
    auto reply = writer.request("100 \"INSERT INTO tWorkstations (name) VALUES ('O''Brien')\" 0");
    EXPECT_EQ(reply.first, "REPLY 101 160000000000");
    EXPECT_EQ(reply.second, "VALUES 101 0");
    EXPECT_EQ(names(), "O'Brien\n");

    EXPECT_EQ(writer.request("100 \"INSERT INTO tNoSuchTable VALUES (1)\" 0").second, "VALUES 101 -2139070448");
    // A transaction failing at its second statement leaves nothing of itself.
    reply = writer.request(
        "132 \"INSERT INTO tWorkstations (name) VALUES ('first')\" \"INSERT INTO tNoSuchTable VALUES (1)\" 0");
    // The last four bytes are the result, lowest first: 10 60 80 80 is 0x80806010, which is
    // -2139070448 as a signed 32-bit number.
    EXPECT_EQ(reply.first, "REPLY 133 160010608080");
    EXPECT_EQ(reply.second, "VALUES 133 -2139070448");
    EXPECT_EQ(names(), "O'Brien\n");
    // A transaction without statements succeeds.
    EXPECT_EQ(writer.request("132 0").second, "VALUES 133 0");
    EXPECT_EQ(writer
                  .request("132 \"INSERT INTO tWorkstations (name) VALUES ('a')\" "
                           "\"INSERT INTO tWorkstations (name) VALUES ('b')\" 0")
                  .second,
              "VALUES 133 0");
    EXPECT_EQ(names(), "O'Brien\na\nb\n");
    // Another id runs nothing and is answered with an empty body.
    EXPECT_EQ(writer.request("104").first, "REPLY 105 ");
}

TEST_F(SyncDatabaseEndpoint, OnlyThisMachineReachesTheWritesWhileClientsAndPeersReachTheirEndsEverywhere) {
    startNode();
    EXPECT_EQ(listeningAddress(m_node->port(tnCom::kDatabasePort)), "0100007F");
    EXPECT_EQ(listeningAddress(m_node->port(tnCom::kSyncPeersPort)), "00000000");
    EXPECT_EQ(listeningAddress(m_node->port(tnCom::kClientSyncPort)), "00000000");
}

TEST_F(SyncClientEndpoint, AnswersComeFromTheServicesOwnState) {
    startNode();
    halvex::test::CapturedLog log;
    Peer asker = client(tnCom::kClientSyncInterface, tnCom::kClientSyncPort);
    auto reply = asker.request("122");
    // 35 hexadecimal is 53, the first value of the decoded line below; the second item is the
    // result.
    EXPECT_EQ(reply.first, "REPLY 123 160035000000160000000000");
    EXPECT_EQ(reply.second, "VALUES 123 53|0");

    const std::string observerPort = std::to_string(m_node->port(tnCom::kObserverPort));
    // Before a primary is recorded: no host, only this instance's port.
    EXPECT_EQ(asker.request("104").second, "VALUES 105 :" + observerPort + "|0");
    EXPECT_EQ(asker.request("118").second, "VALUES 119 |0");
    status().setRemotePrimary(wide(fullHostName()));
    EXPECT_EQ(asker.request("104").second, "VALUES 105 " + fullHostName() + ":" + observerPort + "|0");
    const std::string addresses = asker.request("118").second;
    // The addresses depend on the machine, so only the ending is fixed here; the next check rules
    // out an empty list.
    ASSERT_TRUE(addresses.ends_with(":" + observerPort + "|0")) << addresses;
    EXPECT_NE(addresses, "VALUES 119 :" + observerPort + "|0");

    // Two names come back from four catalogue rows: both any addresses are dropped, and the
    // service itself stays in.
    EXPECT_EQ(asker.request("102").second,
              "VALUES 103 127.0.0.1:" + std::to_string(m_other) + "|" + listedName(m_instance) + "|0");
    EXPECT_EQ(asker.request("120").second, "VALUES 121 System name|0");
    reply = asker.request("124");
    Json::Value json;
    // Cuts the JSON out of the line: 11 is the length of "VALUES 125 ", and the last bar stands
    // before the result.
    std::string text = reply.second.substr(11, reply.second.rfind('|') - 11);
    // The peer prints a line break as backslash and n to keep its reply on one line; this turns
    // them back before parsing.
    for (std::size_t at; (at = text.find("\\n")) != std::string::npos;) text.replace(at, 2, "\n");
    ASSERT_TRUE(Json::Reader().parse(text, json)) << reply.second;
    // getMemberNames returns the keys sorted, so this order does not come from the catalogue.
    EXPECT_EQ(json.getMemberNames(),
              (std::vector<std::string>{"127.0.0.1:" + std::to_string(m_other), listedName(m_instance)}));
    EXPECT_EQ(json["127.0.0.1:" + std::to_string(m_other)][0].asString(), "127.0.0.1");
    // 126 has no answer: an empty reply.
    reply = asker.request("126");
    EXPECT_EQ(reply.first, "REPLY 127 ");
    EXPECT_EQ(reply.second, "VALUES 127 ?");

    asker.send("quit");
    EXPECT_TRUE(log.waitForLines("Client \"127.0.0.1\" disconnected itself, this is expected", 1));
    // Means something only after the wait above, when the connection's end has been logged.
    EXPECT_TRUE(log.linesWith("Deferred from tnCliSyncReceiver").empty());
}

TEST_F(SyncPeerEndpoint, EveryReplyHasItsLayout) {
    startNode();
    Peer peer = client(tnCom::kSyncPeersInterface, tnCom::kSyncPeersPort);
    EXPECT_EQ(peer.request("108").first, "REPLY 109 160000000000");
    auto reply = peer.request("122");
    EXPECT_EQ(reply.first, "REPLY 123 160037000000160000000000");
    EXPECT_EQ(reply.second, "VALUES 123 55|0");
    reply = peer.request("127 \"" + listedName(m_instance + 1) + "\" 0");
    EXPECT_EQ(reply.first, "REPLY 128 ");
    EXPECT_EQ(reply.second, "VALUES 128 ");
    // Reads the name back from the service's own connection object, since the empty reply to 127
    // cannot show that it was kept.
    const auto connection = m_node->service().peerListener->firstConnection();
    ASSERT_TRUE(connection);
    EXPECT_EQ(utf8(connection->reciprocalServer()), listedName(m_instance + 1));

    // The file's time, then this service's role, then the result.
    const std::int64_t seconds = 1700000000;
    fs::last_write_time(m_node->file(),
                        std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds))));
    // The peer claims a file one second older than ours; the reply must carry our time, not the
    // peer's.
    reply = peer.request("110 " + std::to_string(fileTimeOf(seconds - 1)) + " 2");
    EXPECT_EQ(reply.first, "REPLY 111 1400" + hexOf(fileTimeOf(seconds), 8) + "160001000000160000000000");

    EXPECT_EQ(peer.request("112").first, "REPLY 113 160000000000");
    // A second start before its end leaves the open copy as it is.
    EXPECT_EQ(peer.request("112").first, "REPLY 113 16000a000080");
    reply = peer.request("114");
    ASSERT_TRUE(reply.first.starts_with("REPLY 115 180000200000")) << reply.first.substr(0, 40);
    // Two digits per byte: a 6-byte head whose last four bytes, 00 20 00 00, give the length 8192,
    // then the data, then a 6-byte result.
    EXPECT_EQ(reply.first.size(), std::string("REPLY 115 ").size() + 2 * (6 + 8192 + 6));
    EXPECT_TRUE(reply.first.ends_with("160000000000"));
    EXPECT_EQ(reply.second, "VALUES 115 8192B|0");
    EXPECT_EQ(peer.request("116").first, "REPLY 117 160000000000");
    // Ending again with no copy open still succeeds.
    EXPECT_EQ(peer.request("116").first, "REPLY 117 160000000000");
    reply = peer.request("130");
    EXPECT_EQ(reply.first, "REPLY 131 ");
}

TEST_F(SyncPeerEndpoint, ACopyOfTwoFullChunksEndsWithAnEmptyOne) {
    // A catalogue of exactly four pages of 4096 bytes, listing this service.
    sqlite(m_node->file(),
           "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; CREATE TABLE tSyncServers (Server TEXT); "
           "INSERT INTO tSyncServers VALUES (" +
               sqlQuoted(listedName(m_instance)) + "); CREATE TABLE a (x); CREATE TABLE b (x);");
    // One page for the schema and one for each of the three tables. 16384 is exactly two chunks of
    // 8192, so no short chunk marks the end; another page size or table would lose this case.
    ASSERT_EQ(fs::file_size(m_node->file()), 16384u);
    listen();
    Peer peer = client(tnCom::kSyncPeersInterface, tnCom::kSyncPeersPort);
    const fs::path copy = halvex::test::freshDir("copy") / "copy.db";
    peer.send("fetch " + copy.string());
    EXPECT_EQ(peer.line(), "START 0");
    EXPECT_EQ(peer.line(), "CHUNK 8192 0");
    EXPECT_EQ(peer.line(), "CHUNK 8192 0");
    // No bytes and a nonzero result tell the peer that the copy is complete.
    EXPECT_EQ(peer.line(), "CHUNK 0 38");
    EXPECT_EQ(peer.line(), "END 0");
    // SQLite's own copy of the database: the same tables and rows.
    EXPECT_EQ(sqlite(copy, ".dump"), sqlite(m_node->file(), ".dump"));
}

// File times decide only when both sides hold the same role. A side that alone is primary stays so
// even with the earlier file, as in {P, S, -1, S} and {S, P, 1, P}. The answer is the role this
// service takes.
TEST_F(SyncPeerEndpoint, TheLaterDatabaseWinsANegotiationAndATieGoesToTheConnectingSide) {
    constexpr int U = SyncRedundancyStatus::kStatusUnknown, P = SyncRedundancyStatus::kPrimary,
                  S = SyncRedundancyStatus::kSecondary;
    struct Case {
        int peerRole;
        int mine;
        std::int64_t peerSecondsLater;  // the peer's file against ours; nullopt-like -99999: no file
        int answer;
    };
    // Far from the offsets of -1 to 1 used below, and sent as time 0, which loses to any real
    // file.
    constexpr std::int64_t kNoFile = -99999;
    const Case cases[] = {
        {P, P, -1, P}, {P, P, 0, S}, {P, P, 1, S}, {P, S, -1, S},      {P, U, -1, S}, {S, P, 1, P},
        {U, U, -1, P}, {U, U, 0, S}, {U, U, 1, S}, {S, S, kNoFile, P}, {U, P, 1, P},
    };
    const std::int64_t seconds = 1700000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "peer " << c.peerRole << " mine " << c.mine << " later " << c.peerSecondsLater);
        // Replaces the node of the case before, so no role carries over.
        m_node.emplace(m_instance);
        makeCatalogue(m_node->file(), {listedName(m_instance)});
        // Set after the catalogue is written, since writing would stamp the file anew.
        fs::last_write_time(m_node->file(),
                            std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds))));
        listen();
        // Unknown is not set, because a new service is expected to start with it.
        if (c.mine != U) status().setRole(c.mine);
        Peer peer = client(tnCom::kSyncPeersInterface, tnCom::kSyncPeersPort);
        const std::uint64_t peerTime = c.peerSecondsLater == kNoFile ? 0 : fileTimeOf(seconds + c.peerSecondsLater);
        const auto reply = peer.request("110 " + std::to_string(peerTime) + " " + std::to_string(c.peerRole));
        EXPECT_EQ(reply.second,
                  "VALUES 111 " + std::to_string(fileTimeOf(seconds)) + "|" + std::to_string(c.answer) + "|0");
        // The role must be taken on as well as answered.
        EXPECT_EQ(status().role(), c.answer);
    }
}

TEST_F(SyncPeerEndpoint, AForwardedWriteRunsOnlyOnABackupThatHoldsEveryEarlierOne) {
    startNode();
    status().setRole(SyncRedundancyStatus::kSecondary);
    Peer primary = client(tnCom::kSyncPeersInterface, tnCom::kSyncPeersPort);
    const std::string notCurrent = std::to_string(TN_E_DB_SYNC_FILES);
    // The outer quotes make the statement one argument for the peer. The name goes in unescaped,
    // so it must not hold a quote.
    const auto insert = [](const std::string& name) {
        return "\"INSERT INTO tWorkstations (name) VALUES ('" + name + "')\"";
    };
    // No copy of the primary's database yet: the primary hears of it.
    EXPECT_EQ(primary.request("100 " + insert("a") + " 0").second, "VALUES 101 " + notCurrent);
    EXPECT_EQ(primary.request("132 " + insert("a") + " 0").second, "VALUES 133 " + notCurrent);
    EXPECT_EQ(names(), "");

    // Stands in for a finished copy; the same role and connection now accept writes.
    status().setDatabaseState(SyncRedundancyStatus::kCurrent);
    EXPECT_EQ(primary.request("100 " + insert("b") + " 0").second, "VALUES 101 0");
    EXPECT_EQ(primary.request("132 " + insert("c") + " " + insert("d") + " 0").second, "VALUES 133 0");
    EXPECT_EQ(names(), "b\nc\nd\n");

    // A write that fails here leaves this copy behind the primary's.
    EXPECT_EQ(primary.request("100 \"INSERT INTO tNoSuchTable VALUES (1)\" 0").second, "VALUES 101 -2139070448");
    // One failed write closes the gate again: the valid insert of e is refused and the rows stay
    // b, c, d.
    EXPECT_EQ(status().databaseState(), SyncRedundancyStatus::kCopyNeeded);
    EXPECT_EQ(primary.request("100 " + insert("e") + " 0").second, "VALUES 101 " + notCurrent);
    EXPECT_EQ(names(), "b\nc\nd\n");
}

TEST_F(SyncPeerEndpoint, APrimaryRefusesEveryForwardedWriteWithACodeAndKeepsTheConnection) {
    startNode();
    status().setRole(SyncRedundancyStatus::kPrimary);
    Peer peer = client(tnCom::kSyncPeersInterface, tnCom::kSyncPeersPort);
    // The sender takes itself for primary too: it must not count this write as taken.
    const std::string refused = std::to_string(TN_E_PRIMARY_SERVER_UNKNOWN);
    EXPECT_EQ(peer.request("100 \"INSERT INTO tWorkstations (name) VALUES ('x')\" 0").second, "VALUES 101 " + refused);
    EXPECT_EQ(peer.request("132 \"INSERT INTO tWorkstations (name) VALUES ('y')\" 0").second, "VALUES 133 " + refused);
    // The refusal must come before the statement runs, not just change the answer.
    EXPECT_EQ(names(), "");
    // A copy may run over the same connection: it stays.
    EXPECT_EQ(peer.request("122").second, "VALUES 123 55|0");
}

TEST_F(SyncPeerEndpoint, APeerFromAnAddressOutsideTheListIsClosedUnread) {
    startNode();
    halvex::test::CapturedLog log;
    // The connection itself succeeds, so client() still sees CONNECTED; the refusal shows only at
    // the first request, as CLOSED in place of a reply.
    Peer stranger = client(tnCom::kSyncPeersInterface, tnCom::kSyncPeersPort, "127.0.0.9");
    EXPECT_EQ(stranger.request("122").first, "CLOSED");
    EXPECT_TRUE(log.waitForLines("tnSyncReceiver: Failed to accept tnSyncClient", 1));
    // A listed address is served.
    Peer listed = client(tnCom::kSyncPeersInterface, tnCom::kSyncPeersPort);
    // Shows that the listener goes on accepting after it has turned a peer away.
    EXPECT_EQ(listed.request("122").second, "VALUES 123 55|0");
}
