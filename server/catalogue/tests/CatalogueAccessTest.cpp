/*
 * Drives CHalvexDB and CHalvexCfg against a catalogue file and checks results, log lines and
 * whether the catalogue lock is free afterwards. Rows are put in with the fixture's sql helper,
 * and settings through the registry store. Configuration and video type names are kept for the
 * process once read, so a test that changes their source calls _forgetProcessState before it looks
 * again. The last test needs no catalogue, as it only checks how SQL text is built.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "CHalvexCfg.h"
#include "CHalvexDB.h"
#include "CapturedLog.h"
#include "CatalogueTestSupport.h"
#include "RegistryStore.h"

// The frame every catalogue operation shares, on catalogues the sqlite3 shell
// made: the file and its schema version, the lock levels of the slots, the
// next ids, reads that bind their values, and the texts of SQL.

using namespace catalogueTest;
using halvex::platform::RegKey;
using halvex::platform::RegRoot;
using halvex::platform::RegType;
using halvex::platform::RegValue;

namespace {

// Adds a probe for the catalogue lock. It has to run on a thread of its own, because the thread
// that holds the lock may enter it again and would learn nothing.
class CatalogueAccess : public CatalogueFixture {
protected:
    // The join must come before the members go, since destroying a joinable std::thread ends the
    // process. A test that kept the lock past its end would hang here.
    void TearDown() override {
        // A probe still waiting gets in once the test has let go.
        for (std::thread& probe : m_probes) probe.join();
        CatalogueFixture::TearDown();
    }
    // True when another thread gets into the catalogue within the time.
    bool lockIsFree(std::chrono::milliseconds within = 5s) {
        // Shared with the probe, because after a timeout the probe lives on and sets the promise
        // when this call has long returned.
        auto entered = std::make_shared<std::promise<void>>();
        auto done = entered->get_future();
        // The inner block releases the lock before the promise is set, so a true answer also means
        // that the probe no longer holds it.
        m_probes.emplace_back([entered] {
            { tnCritSectionGuard hold(CHalvexDB::_lock(), "test", 7); }
            entered->set_value();
        });
        return done.wait_for(within) == std::future_status::ready;
    }

    // The machine setting's raw value.
    static void setDBPath(const RegValue& value) {
        auto key = RegKey::create(RegRoot::LocalMachine, L"Software\\Tolvern\\Halvex\\Server");
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->setValue(L"DBPath", value));
    }

    std::vector<std::thread> m_probes;
};

}  // namespace

TEST_F(CatalogueAccess, NextIdsAreOnePastTheHighestAndZeroWithoutTable) {
    CHalvexDB::Slot slot;
    EXPECT_EQ(CHalvexDB::_getNextID(slot, "movieid", "tMovies"), 1);  // empty table
    sql("INSERT INTO tMovies (movieid, volumeid, name) VALUES (41, 1, 'a'), (7, 1, 'b')");
    EXPECT_EQ(CHalvexDB::_getNextID(slot, "movieid", "tMovies"), 42);
    EXPECT_EQ(CHalvexDB::_getNextID(slot, "clipid", "tNoSuchTable"), 0);
    // The call opened the slot by itself and so closed it too, even after the query on the missing
    // table.
    EXPECT_FALSE(slot.isOpen());
    EXPECT_TRUE(lockIsFree());
}

TEST_F(CatalogueAccess, OnlySchemaVersion331IsRead) {
    struct Case {
        const char* rows;
        const char* line;
    };
    // Covers a wrong minor number, a wrong major number and an empty version table, which counts
    // as 0.0.
    const Case cases[] = {
        {"(3, 30)", "HalvexDB: Existing DB version (3.30) does not match Srvr build version (3.31)"},
        {"(4, 31)", "HalvexDB: Existing DB version (4.31) does not match Srvr build version (3.31)"},
        {"", "HalvexDB: Existing DB version (0.0) does not match Srvr build version (3.31)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        halvex::test::CapturedLog log;
        sql("DELETE FROM tVersion");
        if (*c.rows) sql(std::string("INSERT INTO tVersion VALUES ") + c.rows);
        // Without this the configuration made earlier would be returned and the changed version
        // not be looked at.
        CHalvexDB::_forgetProcessState();
        EXPECT_EQ(CHalvexCfg::Instance(), nullptr);
        EXPECT_EQ(log.linesWith(c.line).size(), 1u);
        // Without a configuration every access fails, and frees its level.
        CHalvexDB::Slot slot;
        // Even a refused open has taken a level, so it needs its _closeDB like a successful one.
        EXPECT_EQ(CHalvexDB::_openDB(slot, "test"), 1);
        EXPECT_EQ(CHalvexDB::_closeDB(slot), 0);
        EXPECT_EQ(CHalvexDB::_getNextID(slot, "movieid", "tMovies"), 0);
        EXPECT_TRUE(lockIsFree());
    }
    // With the right version back, the same process gets its configuration: the refusals above
    // leave nothing behind that blocks it.
    sql("DELETE FROM tVersion; INSERT INTO tVersion VALUES (3, 31)");
    CHalvexDB::_forgetProcessState();
    ASSERT_NE(CHalvexCfg::Instance(), nullptr);
    EXPECT_TRUE(CHalvexDB::Version());
}

TEST_F(CatalogueAccess, TheCatalogueFileIsNamedByAWellFormedText) {
    const std::string line = "Failed to read all server entries from the registry";
    const std::wstring text = wide(m_folder.string() + "/Halvex.db");
    const RegValue good = RegValue::fromString(text);
    // Both bad values come from the good one: one byte more makes the length odd for two-byte
    // characters, two bytes fewer take away the terminating NUL.
    std::vector<std::uint8_t> odd = good.data;
    odd.push_back(0);
    std::vector<std::uint8_t> unterminated = good.data;
    unterminated.resize(unterminated.size() - 2);
    struct Case {
        const char* what;
        RegValue value;
        bool read;
    };
    // A value of zero bytes is well formed and reads as an empty path, unlike a text without its
    // terminator.
    const Case cases[] = {
        {"text", good, true},
        {"expandable text, not expanded", RegValue::fromString(text, RegType::ExpandString), true},
        {"odd length", RegValue::fromBinary(odd, RegType::String), false},
        {"no terminator", RegValue::fromBinary(unterminated, RegType::String), false},
        {"a number", RegValue::fromDword(7), false},
        {"zero bytes", RegValue::fromBinary({}, RegType::String), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        halvex::test::CapturedLog log;
        setDBPath(c.value);
        tn::Path path;
        EXPECT_EQ(CHalvexCfg::ReadDBPath(path), c.read);
        EXPECT_EQ(log.linesWith(line).size(), c.read ? 0u : 1u);
        if (c.read) {
            EXPECT_EQ(path.str(), c.value.data.empty() ? std::wstring() : tn::Path::file(wide(m_file.string())).str());
        }
    }
    // The same malformed value, met while the configuration is made, leaves the process without
    // one.
    setDBPath(RegValue::fromBinary(odd, RegType::String));
    CHalvexDB::_forgetProcessState();
    EXPECT_EQ(CHalvexCfg::Instance(), nullptr);
}

TEST_F(CatalogueAccess, AFailedOpenStillFreesItsLockLevel) {
    ASSERT_NE(CHalvexCfg::Instance(), nullptr);
    // The file goes after the configuration was made: the open fails.
    fs::remove(m_file);
    // SQLite's write-ahead log and shared-memory files go as well, so that nothing of the old
    // catalogue is left beside the path.
    fs::remove(m_file.string() + "-wal");
    fs::remove(m_file.string() + "-shm");
    CHalvexDB::Slot slot;
    EXPECT_EQ(CHalvexDB::_openDB(slot, "CHalvexDB::test"), 14);  // SQLITE_CANTOPEN
    // The slot counts as open because it holds its lock level, though there is no connection;
    // isOpen alone does not promise a usable one.
    EXPECT_TRUE(slot.isOpen());
    EXPECT_EQ(slot.connection(), nullptr);
    // A short wait, as the probe is expected to time out. It stays blocked until the _closeDB
    // below lets it in.
    EXPECT_FALSE(lockIsFree(300ms));
    EXPECT_EQ(CHalvexDB::_closeDB(slot), 0);
    EXPECT_TRUE(lockIsFree());
    EXPECT_FALSE(fs::exists(m_file));  // never made by the control server

    // Closed the usual way, and by the slot's end.
    EXPECT_EQ(CHalvexDB::_openDB(slot, "CHalvexDB::test"), 14);
    CHalvexDB::_closeDBIfOpen(slot);
    EXPECT_TRUE(lockIsFree());
    {
        CHalvexDB::Slot scoped;
        // Not closed on purpose: the slot's destructor has to free the level.
        CHalvexDB::_openDB(scoped, "CHalvexDB::test");
    }
    EXPECT_TRUE(lockIsFree());
}

TEST_F(CatalogueAccess, AnOpenSlotKeepsOtherThreadsOut) {
    CHalvexDB::Slot slot;
    ASSERT_EQ(CHalvexDB::_openDB(slot, "CHalvexDB::test"), 0);
    ASSERT_NE(slot.connection(), nullptr);
    // The owner goes on inside its own level.
    EXPECT_EQ(CHalvexDB::_getNextID(slot, "movieid", "tMovies"), 1);
    // _getNextID found the slot open and left it so; it closes only a level it took itself, as the
    // first test shows.
    EXPECT_TRUE(slot.isOpen());
    EXPECT_FALSE(lockIsFree(300ms));
    EXPECT_EQ(CHalvexDB::_closeDB(slot), 0);
    EXPECT_TRUE(lockIsFree());
}

TEST_F(CatalogueAccess, ReadsBindTheirValues) {
    sql("INSERT INTO tWorkstations (WorkstationID, name) VALUES (3, 'edit-3'), (4, 'O''Brien')");
    CHalvexDB::Slot slot;
    CHalvexDB::SlotUse use(slot, "CHalvexDB::test");
    std::int32_t id = -1;
    EXPECT_EQ(
        CHalvexDB::_getIntValue(slot, L"select WorkstationID from tWorkstations where name = ?", {L"O'Brien"}, id), 0);
    EXPECT_EQ(id, 4);
    // A value never becomes SQL: this one matches no name.
    id = -1;
    // The id was set to -1 before, and a query without a row returns 0 and leaves the output
    // alone. The result code therefore does not tell whether a row was found.
    EXPECT_EQ(
        CHalvexDB::_getIntValue(slot, L"select WorkstationID from tWorkstations where name = ?", {L"x' OR '1'='1"}, id),
        0);
    EXPECT_EQ(id, -1);
    std::wstring name = L"unchanged";
    // Both rows match. Ordered by name, "O'Brien" comes before "edit-3", because capitals sort
    // before small letters in SQLite's default order.
    EXPECT_EQ(
        CHalvexDB::_getTextValue(slot, L"select name from tWorkstations where WorkstationID > ? order by 1", {0}, name),
        0);
    EXPECT_EQ(name, L"edit-3");  // the last row wins
    EXPECT_NE(CHalvexDB::_getTextValue(slot, L"select name from tNoSuchTable", {}, name), 0);
    // Two marks but one value. SQLite itself would treat the unbound mark as NULL and run the
    // query, so the count has to be checked before the step.
    EXPECT_EQ(CHalvexDB::_getIntValue(slot, L"select 1 where ? = ?", {1}, id), 25);  // SQLITE_RANGE
}

TEST_F(CatalogueAccess, VideoTypeNamesAreReadOnce) {
    sql("INSERT INTO tVideoTypes VALUES (1, 'DV25'), (7, 'XDCAM HD 50')");
    CHalvexDB::Slot slot;
    EXPECT_EQ(CHalvexDB::GetVideoTypeName(slot, 7), L"XDCAM HD 50");
    EXPECT_EQ(CHalvexDB::GetVideoTypeName(slot, 99), L"Unknown");
    // Changes the table behind the names already read; the old name must still come back.
    sql("UPDATE tVideoTypes SET videoTypeStr = 'later' WHERE videoType = 7");
    EXPECT_EQ(CHalvexDB::GetVideoTypeName(slot, 7), L"XDCAM HD 50");

    // A first read that fails leaves every number unknown.
    CHalvexDB::_forgetProcessState();
    sql("DROP TABLE tVideoTypes");
    EXPECT_EQ(CHalvexDB::GetVideoTypeName(slot, 1), L"Unknown");
    sql("CREATE TABLE tVideoTypes (videoType INTEGER PRIMARY KEY, videoTypeStr TEXT);"
        "INSERT INTO tVideoTypes VALUES (1, 'DV25')");
    // The table is there again, yet the failed read still counts as the one read. Only
    // _forgetProcessState would bring a new attempt.
    EXPECT_EQ(CHalvexDB::GetVideoTypeName(slot, 1), L"Unknown");
}

TEST(CatalogueText, ValuesAreWrittenIntoStatementsByType) {
    struct Case {
        const wchar_t* statement;
        std::vector<SqlValue> values;
        std::optional<std::wstring> text;
    };
    // An empty optional means the statement was refused. In the second case the value of two
    // quotes becomes six: each is doubled, which makes four, and the enclosing pair is added. The
    // number there lies outside 32 bits, so a narrowed value would show.
    const Case cases[] = {
        {L"UPDATE tMovieClips SET name=? WHERE clipid=?",
         {L"O'Brien", 7},
         L"UPDATE tMovieClips SET name='O''Brien' WHERE clipid=7"},
        {L"INSERT INTO t VALUES (?, ?, ?)",
         {std::int64_t{-5000000000}, nullptr, L"''"},
         L"INSERT INTO t VALUES (-5000000000, NULL, '''''')"},
        {L"SELECT '?', \"a?\", ? FROM t", {L"x"}, L"SELECT '?', \"a?\", 'x' FROM t"},  // marks in literals are text
        {L"SELECT ?", {std::wstring(L"a\0b", 3)}, std::nullopt},                       // a NUL would end the text
        {L"SELECT ?, ?", {1}, std::nullopt},                                           // too few values
        {L"SELECT ?", {1, 2}, std::nullopt},                                           // too many
        {L"DELETE FROM t", {}, L"DELETE FROM t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.statement));
        EXPECT_EQ(CHalvexDB::_renderSQL(c.statement, c.values), c.text);
    }
    EXPECT_EQ(CHalvexDB::_escapeText(L"it's 'x'"), L"it''s ''x''");
    // Each pair of quotes becomes one, so four in a row leave two.
    EXPECT_EQ(CHalvexDB::_unescapeText(L"it''s ''''x"), L"it's ''x");
    // A quote without a partner stays as it is.
    EXPECT_EQ(CHalvexDB::_unescapeText(L"'"), L"'");
}
