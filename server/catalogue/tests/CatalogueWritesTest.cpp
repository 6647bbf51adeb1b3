/*
 * Checks what reaches the database when CHalvexDB is handed statements, and what its caller is
 * told when they are refused or no service answers. A transaction runs from _beginTransaction
 * through _executeSQL calls, which queue, to _endTransaction, which sends the batch and returns
 * its result. The instance number and CHalvexDB's remembered state are shared by the whole
 * process, so a test picks its instance before _init, and what it changed there is put back at the
 * end.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "CHalvexDB.h"
#include "CapturedLog.h"
#include "CatalogueTestSupport.h"
#include "Delays.h"
#include "Event.h"
#include "tnDBClient.h"

// Writes of the catalogue: connecting to the sync service at start-up, and
// statements and transactions through it. CatalogueWithSync runs the real
// sync service (HalvexSync) on the fixture's catalogue and judges what landed
// with the sqlite3 shell; CatalogueWrites meets the python3 peer's
// database-write end, which shows what travels.

using namespace catalogueTest;

namespace {

class CatalogueWithSync : public CatalogueFixture {
protected:
    void SetUp() override {
        CatalogueFixture::SetUp();
        // A skip or fatal failure in the base SetUp only leaves that function, so without this
        // check the service would be started on a catalogue that may not be there.
        if (IsSkipped() || HasFatalFailure()) return;
        m_sync = std::make_unique<SyncService>(m_instance);
        // _init connects to the service, so the service has to be ready first.
        ASSERT_TRUE(m_sync->ready());
        CHalvexDB::Slot slot;
        CHalvexDB::_init(slot, 0, nullptr);
        // Start-up hands the slot back closed; a test that needs it opens it again with _openDB.
        EXPECT_FALSE(slot.isOpen());
    }
    void TearDown() override {
        // The service was started on top of the base fixture's set-up, so it goes before that is
        // taken down.
        m_sync.reset();
        CatalogueFixture::TearDown();
    }

    std::unique_ptr<SyncService> m_sync;
};

// The python3 peer as the sync service's database-write end, at the
// instance whose port it took, which this process then uses.
class CatalogueWrites : public ::testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("python3");
        m_peer.emplace(std::vector<std::string>{"python3", tnComTest::peerScript(), "sync-database",
                                                std::to_string(tnComTest::firstInstance())},
                       std::vector<std::string>{}, true);
        // The peer's first line is "PORT" and the port it took. The instance is worked out from
        // that port, so _init below connects to this peer.
        std::istringstream line(m_peer->readLine());
        std::string word;
        unsigned port = 0;
        line >> word >> port;
        ASSERT_EQ(word, "PORT");
        // State kept from an earlier test would let _init skip the connection, as a second start
        // connects only when it must.
        CHalvexDB::_forgetProcessState();
        tnUtils::Instancing::setInstance(tnUtils::Instancing::instanceFromPort(port));
        CHalvexDB::Slot slot;
        CHalvexDB::_init(slot, 0, nullptr);
    }
    void TearDown() override {
        // TearDown runs even when SetUp was skipped, and then there is no peer to tell.
        if (m_peer) m_peer->writeLine("quit");
        CHalvexDB::_forgetProcessState();
        tnUtils::Instancing::setInstance(0);
    }
    // "SQL ..." or "BATCH ..." of the next request.
    std::string nextRequest() {
        // Each request gives two lines, and both must be read or the next call returns the wrong
        // one.
        m_peer->readLine();  // "REQ <id> <body>"
        return m_peer->readLine();
    }
    // Requests already sent must have been read with nextRequest first, or their lines are taken
    // for the answer. Waiting for "OK" means the peer has the command before the next request goes
    // out.
    void command(const std::string& line) {
        ASSERT_TRUE(m_peer->writeLine(line));
        ASSERT_EQ(m_peer->readLine(), "OK") << line;
    }

    std::optional<halvex::test::Child> m_peer;
};

}  // namespace

TEST_F(CatalogueWithSync, AStatementLandsAndItsQuoteReadsBackAsOne) {
    EXPECT_EQ(CHalvexDB::_executeSQL(L"INSERT INTO tWorkstations (WorkstationID, name) VALUES (?, ?)", {7, L"O'Brien"}),
              0);
    // The sync service answered once it had written: the row is there.
    EXPECT_EQ(sql("SELECT WorkstationID, name FROM tWorkstations"), "7|O'Brien\n");
    CHalvexDB::Slot slot;
    CHalvexDB::SlotUse use(slot, "CHalvexDB::test");
    std::wstring name;
    EXPECT_EQ(CHalvexDB::_getTextValue(slot, L"select name from tWorkstations where WorkstationID = ?", {7}, name), 0);
    EXPECT_EQ(name, L"O'Brien");
    // A failing statement reaches the caller as a failure.
    EXPECT_LT(CHalvexDB::_executeSQL(L"INSERT INTO tNoSuchTable VALUES (?)", {1}), 0);
}

TEST_F(CatalogueWithSync, ATransactionLandsWhenItEnds) {
    CHalvexDB::Slot slot;
    ASSERT_EQ(CHalvexDB::_openDB(slot, "CHalvexDB::test"), 0);
    CHalvexDB::_beginTransaction();
    // Inside a transaction 0 means the statement was queued, not written: the shell still counts
    // no rows until _endTransaction.
    EXPECT_EQ(CHalvexDB::_executeSQL(L"INSERT INTO tVideoTypes VALUES (?, ?)", {1, L"DV25"}), 0);
    EXPECT_EQ(CHalvexDB::_executeSQL(L"INSERT INTO tVideoTypes VALUES (?, ?)", {2, L"IMX 50"}), 0);
    EXPECT_EQ(sql("SELECT count(*) FROM tVideoTypes"), "0\n");
    EXPECT_EQ(CHalvexDB::_endTransaction(slot), 0);
    EXPECT_FALSE(slot.isOpen());
    EXPECT_EQ(sql("SELECT videoType, videoTypeStr FROM tVideoTypes ORDER BY 1"), "1|DV25\n2|IMX 50\n");

    // An empty one sends nothing and still closes the slot.
    ASSERT_EQ(CHalvexDB::_openDB(slot, "CHalvexDB::test"), 0);
    CHalvexDB::_beginTransaction();
    EXPECT_EQ(CHalvexDB::_endTransaction(slot), 0);
    EXPECT_FALSE(slot.isOpen());
}

// The two cases fail at different points. The unknown table is accepted while queuing and refused
// once the service runs the batch; the bad value is refused by _executeSQL at once, and the
// transaction has to remember that until its end.
TEST_F(CatalogueWithSync, ARefusedBatchNeverCountsAsWritten) {
    struct Case {
        const char* what;
        std::wstring statement;
        std::vector<SqlValue> values;
    };
    // The length 3 is given because a wstring made from the bare literal would stop at the null
    // character and hold just "a", which can be written.
    const Case cases[] = {
        {"the sync service refuses a statement", L"INSERT INTO tNoSuchTable VALUES (?)", {1}},
        {"a value cannot be written into SQL", L"INSERT INTO tVideoTypes VALUES (?, ?)", {4, std::wstring(L"a\0b", 3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CHalvexDB::Slot slot;
        ASSERT_EQ(CHalvexDB::_openDB(slot, "CHalvexDB::test"), 0);
        CHalvexDB::_beginTransaction();
        EXPECT_EQ(CHalvexDB::_executeSQL(L"INSERT INTO tVideoTypes VALUES (?, ?)", {3, L"first"}), 0);
        // The number of values tells the cases apart: one for the refusal by the service, two for
        // the value refused here.
        if (c.values.size() == 1) {
            EXPECT_EQ(CHalvexDB::_executeSQL(c.statement, {c.values[0]}), 0);
        } else {
            EXPECT_EQ(CHalvexDB::_executeSQL(c.statement, {c.values[0], c.values[1]}), CHalvexDB::kValueRefused);
        }
        EXPECT_LT(CHalvexDB::_endTransaction(slot), 0);
        // The row "first" was good in itself, so a count of 0 shows that a batch lands whole or
        // not at all.
        EXPECT_EQ(sql("SELECT count(*) FROM tVideoTypes"), "0\n");
    }
}

TEST_F(CatalogueWithSync, TheCountersStartPastTheCataloguesRows) {
    // SetUp has already started CHalvexDB on a catalogue without these rows. The service is
    // stopped and the state forgotten so that the next _init reads the counters anew.
    m_sync.reset();
    CHalvexDB::_forgetProcessState();
    sql("INSERT INTO tMovies (movieid, volumeid, name) VALUES (12, 1, 'a');"
        "INSERT INTO tMovieClips (clipid, movieid, volumeid, name) VALUES (30, 12, 1, 'c');");
    m_sync = std::make_unique<SyncService>(m_instance);
    ASSERT_TRUE(m_sync->ready());
    CHalvexDB::Slot slot;
    CHalvexDB::_init(slot, 0, nullptr);
    // A counter starts at the highest id plus one: 12 gives 13, 30 gives 31, and a table without
    // rows gives 1. _nextID only looks, while _takeID uses the id up, so 13 is seen here and taken
    // below.
    EXPECT_EQ(CHalvexDB::_nextID(CHalvexDB::Id::Movie), 13);
    EXPECT_EQ(CHalvexDB::_nextID(CHalvexDB::Id::Clip), 31);
    EXPECT_EQ(CHalvexDB::_nextID(CHalvexDB::Id::Essence), 1);
    EXPECT_EQ(CHalvexDB::_takeID(CHalvexDB::Id::Movie), 13);
    EXPECT_EQ(CHalvexDB::_takeID(CHalvexDB::Id::Movie), 14);
    // A second start connects only when it must and keeps the counters.
    CHalvexDB::_init(slot, 0, nullptr);
    EXPECT_EQ(CHalvexDB::_nextID(CHalvexDB::Id::Movie), 15);
}

TEST_F(CatalogueWrites, AnEmptyBatchSendsNothingAndAFailedOneIsTheCallers) {
    CHalvexDB::Slot slot;
    CHalvexDB::_beginTransaction();
    EXPECT_EQ(CHalvexDB::_endTransaction(slot), 0);
    // The value is put into the text before it travels: with 5 in place of the question mark the
    // statement is 35 characters long, the number in the request.
    EXPECT_EQ(CHalvexDB::_executeSQL(L"DELETE FROM tMovies WHERE movieid=?", {5}), 0);
    // The first request the peer saw is the statement after the empty batch.
    EXPECT_EQ(nextRequest(), "SQL 0 35 DELETE FROM tMovies WHERE movieid=5");

    // From here the peer answers a batch with this error, which must come out of _endTransaction
    // while the queued statement still reports 0.
    command("result 132 0x80806010");
    CHalvexDB::_beginTransaction();
    EXPECT_EQ(CHalvexDB::_executeSQL(L"UPDATE tMovies SET name=? WHERE movieid=?", {L"it's", 5}), 0);
    EXPECT_EQ(CHalvexDB::_endTransaction(slot), TN_E_SQL_STATEMENT);
    EXPECT_EQ(nextRequest(), "BATCH 0 1 UPDATE tMovies SET name='it''s' WHERE movieid=5");
}

TEST(CatalogueStartUp, NoSyncServiceFailsAfterTheAttemptsItsTimeOutAllows) {
    halvex::test::CapturedLog log;
    // A port of an instance nothing listens on.
    tnUtils::Instancing::setInstance(tnComTest::freeSyncInstance(tnComTest::firstInstance()));
    // The wait between attempts shrinks to 5 ms, but the number of attempts still follows from the
    // time-out: one retry for every 3 seconds, so 0 gives 0, 3 gives 1 and 15 gives 5.
    ASSERT_TRUE(tnUtils::Delays::set(L"HalvexServer.SyncConnectRetry", 5ms));
    struct Case {
        unsigned timeout;
        std::size_t retries;
    };
    for (const Case c : {Case{0, 0}, Case{3, 1}, Case{15, 5}}) {
        SCOPED_TRACE(c.timeout);
        CHalvexDB::_forgetProcessState();
        // The log keeps the lines of earlier cases, so only the difference counts.
        const std::size_t before = log.linesWith("Retry connect to local Sync Server in 3 seconds").size();
        CHalvexDB::Slot slot;
        try {
            CHalvexDB::_init(slot, c.timeout, nullptr);
            ADD_FAILURE() << "connected to nothing";
        } catch (const tnException& e) {
            EXPECT_EQ(e.message(), L"Failed to connect to local Sync Server after " + std::to_wstring(c.timeout) +
                                       L" seconds - is it running?");
            EXPECT_EQ(e.code(), TN_E_COM_CONNECT);
        }
        EXPECT_EQ(log.linesWith("Retry connect to local Sync Server in 3 seconds").size() - before, c.retries);
        EXPECT_FALSE(slot.isOpen());
    }
    tnUtils::Delays::reset(L"HalvexServer.SyncConnectRetry");
    CHalvexDB::_forgetProcessState();
    tnUtils::Instancing::setInstance(0);
}

TEST(CatalogueStartUpDeathTest, AQuitWhileWaitingForTheSyncServiceEndsTheProgramWithZero) {
    // The threadsafe style starts the test program afresh for the child instead of going on from a
    // fork of this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _init itself has to end the process. Should it return, the exit code 3 fails the test.
    EXPECT_EXIT(
        {
            tnUtils::Instancing::setInstance(tnComTest::freeSyncInstance(tnComTest::firstInstance()));
            halvex::platform::Event quit(halvex::platform::ResetMode::Manual, true);
            CHalvexDB::Slot slot;
            CHalvexDB::_init(slot, 15, &quit);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}
