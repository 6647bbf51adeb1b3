/*
 * Exercises Database on SQLite files: writes and transactions, the server lists, copies served in
 * chunks, the file's place and time, and what reaches the log. The fixture makes a catalogue,
 * opens it through Database and attaches a forwarder that records what would go to the peers. A
 * test can then compare two views of a write: the rows the sqlite3 shell reads and the texts the
 * forwarder was given. A copy takes startDatabaseTransfer, then continueDatabaseTransfer until a
 * result other than 0, then endDatabaseTransfer. CopyingForwarder puts its hold, release and drop
 * notes in the same list as the writes, so that their order can be checked.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CapturedLog.h"
#include "Database.h"
#include "Instancing.h"
#include "Registry.h"
#include "ServiceModule.h"
#include "SyncTestSupport.h"

// The catalogue file as the sync service owns it, judged by the sqlite3 shell.

using namespace syncTest;

namespace {

// The writes a database hands on to the peers.
class RecordingForwarder : public WriteForwarder {
public:
    void SendToOtherSyncServers(const std::wstring& sql) override {
        std::lock_guard hold(m_lock);
        m_sent.push_back(utf8(sql));
    }
    // A transaction becomes a single entry, so it cannot be mistaken for separate writes:
    // statements a and b give [a|b], and an empty list gives [].
    void SendTransactionToOtherSyncServers(const std::vector<std::wstring>& statements) override {
        std::string joined;
        for (const auto& statement : statements) joined += (joined.empty() ? "" : "|") + utf8(statement);
        std::lock_guard hold(m_lock);
        m_sent.push_back("[" + joined + "]");
    }
    // Returns a copy made under the lock, so the caller can compare it while other threads go on
    // writing.
    std::vector<std::string> sent() {
        std::lock_guard hold(m_lock);
        return m_sent;
    }

private:
    // Guards m_sent, as a write may run on another thread than the test's, like the one started
    // with std::async below.
    std::mutex m_lock;
    std::vector<std::string> m_sent;
};

class SyncDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("sqlite3");
        m_file = halvex::test::freshDir("db") / "Halvex.db";
        // The any address is here both bare and with a port, because the two server lists treat
        // these rows differently.
        makeCatalogue(m_file, {"localhost:60794", "0.0.0.0", "127.0.0.1:60810", "0.0.0.0:60826", ""});
        m_database = std::make_unique<Database>(tn::Path::file(wide(m_file.string())));
        m_database->setForwarder(m_forwarder);
    }

    // Reads over the shell's own connection and so sees only what has been committed. Each name
    // ends in a newline, and an empty table gives an empty string.
    std::string names() { return sqlite(m_file, "SELECT name FROM tWorkstations ORDER BY WorkstationID"); }

    fs::path m_file;
    // Shared, because the database is given it as well and the test still reads it after the
    // writes.
    std::shared_ptr<RecordingForwarder> m_forwarder = std::make_shared<RecordingForwarder>();
    std::unique_ptr<Database> m_database;
};

// Every byte of a copy, chunk by chunk, with each chunk's result.
struct Copied {
    std::vector<std::pair<std::size_t, tnResult>> chunks;
    std::string bytes;
};
// Runs one transfer from start to end. The buffer goes in with 8192 bytes and comes back at the
// size of the chunk, which is why the sizes are recorded after the call.
Copied copyOut(Database& database) {
    Copied copied;
    std::shared_ptr<Database::Copy> copy;
    EXPECT_EQ(database.startDatabaseTransfer(copy), 0);
    for (;;) {
        std::vector<std::uint8_t> buffer(8192);
        const tnResult result = database.continueDatabaseTransfer(copy.get(), buffer);
        // The chunk is recorded before its result is looked at, because the call that reports the
        // end may also bring the last bytes.
        copied.chunks.emplace_back(buffer.size(), result);
        copied.bytes.append(buffer.begin(), buffer.end());
        // The normal end and an error both leave the loop here; a caller tells them apart by the
        // last entry in chunks.
        if (result != 0) break;
    }
    EXPECT_EQ(database.endDatabaseTransfer(copy), 0);
    return copied;
}

// What the sqlite3 shell dumps of a database given as its bytes.
std::string dumpOf(const std::string& bytes) {
    // The shell needs a file to open. Comparing dumps instead of bytes leaves out the header
    // counters, which differ between a database and its copy.
    const fs::path file = halvex::test::freshDir("dump") / "copy.db";
    halvex::test::writeFile(file, bytes);
    return sqlite(file, ".dump");
}

// The descriptors of this process open on the file.
int openHandlesOn(const fs::path& file) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        // Each entry links to what the descriptor is open on, and equivalent compares the files
        // themselves, not the spelling of their paths. A pipe or socket links to a name that is no
        // file; with an error_code the comparison then gives false instead of throwing, and it is
        // not counted.
        if (fs::equivalent(fs::read_symlink(entry.path(), unreadable), file, unreadable)) ++count;
    }
    return count;
}

// What a database asks of its forwarder about a backup's copy, in order.
class CopyingForwarder : public RecordingForwarder {
public:
    // With false, the database has to refuse the writes made on this host and still run those of
    // the primary.
    bool takesLocalWrites() const override { return takes; }
    bool holdWritesFor(const std::wstring& backup) override { return note("hold " + utf8(backup)); }
    // The call is noted before the result is returned, so a release that fails still shows in the
    // list.
    tnResult releaseWritesFor(const std::wstring& backup) override {
        note("release " + utf8(backup));
        return releaseResult;
    }
    void dropWritesFor(const std::wstring& backup) override { note("drop " + utf8(backup)); }
    // Records through the same call as a forwarded write, which is what puts notes and writes in
    // one sequence. The true it returns is holdWritesFor's answer.
    bool note(const std::string& what) {
        SendToOtherSyncServers(wide(what));
        return true;
    }
    bool takes = true;
    tnResult releaseResult = 0;
};

}  // namespace

TEST_F(SyncDatabase, AWriteRunsItsFirstStatementAndIsForwardedOnlyWhenItSucceeded) {
    // The flag tells whose write it is: true for one made here, which is to be passed on, false
    // for one that came from the primary.
    EXPECT_EQ(m_database->executeSQL(L"INSERT INTO tWorkstations (name) VALUES ('O''Brien \u00e9')", true), 0);
    // Only the first statement of a text runs.
    EXPECT_EQ(m_database->executeSQL(L"INSERT INTO tWorkstations (name) VALUES ('a'); DELETE FROM tWorkstations", true),
              0);
    EXPECT_EQ(m_database->executeSQL(L"INSERT INTO tNoSuchTable VALUES (1)", true), TN_E_SQL_STATEMENT);
    // A write of the primary's, run here, goes no further.
    EXPECT_EQ(m_database->executeSQL(L"INSERT INTO tWorkstations (name) VALUES ('b')", false), 0);
    EXPECT_EQ(names(), "O'Brien \xc3\xa9\na\nb\n");
    // The forwarder gets the text as it was given: the quote still doubled, and the second
    // statement included although it did not run here.
    EXPECT_EQ(m_forwarder->sent(), (std::vector<std::string>{
                                       "INSERT INTO tWorkstations (name) VALUES ('O''Brien \xc3\xa9')",
                                       "INSERT INTO tWorkstations (name) VALUES ('a'); DELETE FROM tWorkstations",
                                   }));
}

TEST_F(SyncDatabase, ATransactionRunsWholeOrNotAtAll) {
    // The failure sits in the middle, so there is one statement before it whose row must be undone
    // and one after it that must not run.
    const std::vector<std::wstring> failing{L"INSERT INTO tWorkstations (name) VALUES ('first')",
                                            L"INSERT INTO tNoSuchTable VALUES (1)",
                                            L"INSERT INTO tWorkstations (name) VALUES ('third')"};
    EXPECT_EQ(m_database->executeTransactionSQL(failing, true), TN_E_SQL_STATEMENT);
    EXPECT_EQ(names(), "");
    // A transaction without statements succeeds and is forwarded too, which is the [] in the list
    // below.
    EXPECT_EQ(m_database->executeTransactionSQL({}, true), 0);
    EXPECT_EQ(
        m_database->executeTransactionSQL(
            {L"INSERT INTO tWorkstations (name) VALUES ('x')", L"UPDATE tWorkstations SET name = name || 'y'"}, true),
        0);
    // The UPDATE sees the row that its own transaction inserted: 'x' || 'y' is 'xy'.
    EXPECT_EQ(names(), "xy\n");
    // The connection is left with no transaction open after a failure.
    EXPECT_EQ(m_database->executeSQL(L"INSERT INTO tWorkstations (name) VALUES ('z')", true), 0);
    EXPECT_EQ(m_forwarder->sent(),
              (std::vector<std::string>{"[]",
                                        "[INSERT INTO tWorkstations (name) VALUES ('x')|UPDATE tWorkstations SET "
                                        "name = name || 'y']",
                                        "INSERT INTO tWorkstations (name) VALUES ('z')"}));
}

TEST_F(SyncDatabase, AMissingFileIsNeverMadeByAWrite) {
    Database missing(tn::Path::file(wide((halvex::test::freshDir("db") / "none.db").string())));
    // SQLite makes a missing file when it is opened in the default way, and CREATE TABLE would
    // then succeed, so this statement shows whether the open allows that.
    EXPECT_EQ(missing.executeSQL(L"CREATE TABLE t (x)", true), TN_E_DATABASE_OPEN);
    EXPECT_EQ(missing.executeTransactionSQL({L"CREATE TABLE t (x)"}, true), TN_E_DATABASE_OPEN);
    // A value that can be recognised afterwards: on failure the call has to leave the caller's
    // string alone, not clear it.
    std::wstring list = L"unchanged";
    EXPECT_EQ(missing.GetSyncServerLocations(list), TN_E_DATABASE_OPEN);
    EXPECT_EQ(list, L"unchanged");
    EXPECT_FALSE(fs::exists(utf8(missing.file().str())));
    EXPECT_TRUE(m_forwarder->sent().empty());
}

TEST_F(SyncDatabase, TheServerListsLeaveOutTheAnyAddress) {
    std::wstring list;
    ASSERT_EQ(m_database->GetSyncServerLocations(list), 0);
    // The row of exactly 0.0.0.0 is left out; one with a port only from the addresses.
    EXPECT_EQ(list, L"localhost:60794|127.0.0.1:60810|0.0.0.0:60826");
    // Read once and kept.
    sqlite(m_file, "DELETE FROM tSyncServers");
    // The rows are gone from the file, so the same answer can only come from what the object kept.
    ASSERT_EQ(m_database->GetSyncServerLocations(list), 0);
    EXPECT_EQ(list, L"localhost:60794|127.0.0.1:60810|0.0.0.0:60826");

    sqlite(m_file,
           "INSERT INTO tSyncServers (Server) VALUES ('localhost:60794'), ('0.0.0.0'), ('127.0.0.1:60810'), "
           "('0.0.0.0:60826')");
    // A new object has kept nothing yet, so it reads the rows that the shell has just put back.
    Database other(m_database->file());
    std::wstring json;
    ASSERT_EQ(other.getIPAddressesOfServerLocationsAsJSON(json), 0);
    Json::Value parsed;
    ASSERT_TRUE(Json::Reader().parse(utf8(json), parsed)) << utf8(json);
    EXPECT_EQ(parsed.getMemberNames(), (std::vector<std::string>{"127.0.0.1:60810", "localhost:60794"}));
    EXPECT_EQ(parsed["127.0.0.1:60810"].size(), 1u);
    EXPECT_EQ(parsed["127.0.0.1:60810"][0].asString(), "127.0.0.1");
    // How many addresses localhost has depends on the machine, for instance IPv4 alone or IPv6 as
    // well, so only a lower bound is checked.
    EXPECT_GE(parsed["localhost:60794"].size(), 1u);
}

TEST_F(SyncDatabase, ACopyComesInFullChunksAndALastOneThatMayBeEmpty) {
    // A file of exactly four pages of 4096 bytes.
    const fs::path file = halvex::test::freshDir("db") / "small.db";
    sqlite(file, "PRAGMA page_size=4096; CREATE TABLE a (x); CREATE TABLE b (x); CREATE TABLE c (x);");
    // One page for the schema and one for each of the three tables: 4 * 4096 = 16384. The size has
    // to be a multiple of 8192, or the copy would not end in an empty chunk.
    ASSERT_EQ(fs::file_size(file), 16384u);
    Database database(tn::Path::file(wide(file.string())));
    const Copied copied = copyOut(database);
    // 16384 / 8192 gives two full chunks with result 0. The second does not yet report the end;
    // only a third call does, with no bytes and 38.
    EXPECT_EQ(copied.chunks, (std::vector<std::pair<std::size_t, tnResult>>{{8192, 0}, {8192, 0}, {0, 38}}));
    // SQLite's own copy: the same database, its header counters its own.
    EXPECT_EQ(dumpOf(copied.bytes), sqlite(file, ".dump"));

    // No copy, or one already ended: the transfer is over.
    std::vector<std::uint8_t> buffer(8192);
    EXPECT_EQ(database.continueDatabaseTransfer(nullptr, buffer), TN_E_DB_SYNC_FILES);
    // Ending a copy that was never started gives 0, so a caller may end one without first asking
    // whether it has one.
    std::shared_ptr<Database::Copy> ended;
    EXPECT_EQ(database.endDatabaseTransfer(ended), 0);
}

TEST_F(SyncDatabase, ACopyHoldsTheWritesStillInTheLog) {
    // In WAL mode commits stay in the log until a checkpoint moves them to the main file, so a
    // copy of that file's bytes alone could lack these rows.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(
            m_database->executeSQL(L"INSERT INTO tWorkstations (name) VALUES ('w" + std::to_wstring(i) + L"')", true),
            0);
    }
    const Copied copied = copyOut(*m_database);
    const fs::path copy = halvex::test::freshDir("db") / "copy.db";
    halvex::test::writeFile(copy, copied.bytes);
    EXPECT_EQ(sqlite(copy, "SELECT count(*) FROM tWorkstations"), "20\n");
    // A copy that has ended holds up no later write: this one succeeds and makes 20 + 1 = 21 rows.
    EXPECT_EQ(m_database->executeSQL(L"INSERT INTO tWorkstations (name) VALUES ('after')", true), 0);
    EXPECT_EQ(sqlite(m_file, "SELECT count(*) FROM tWorkstations"), "21\n");
}

TEST_F(SyncDatabase, WritesGoOnWhileACopyIsServedAndTwoCopiesNeverShareARead) {
    ASSERT_EQ(m_database->executeSQL(L"INSERT INTO tWorkstations (name) VALUES ('before')", true), 0);
    // Taken before both starts, as the state that each copy has to show even after 'during' has
    // been written.
    const std::string before = names();
    std::shared_ptr<Database::Copy> first;
    std::shared_ptr<Database::Copy> second;
    ASSERT_EQ(m_database->startDatabaseTransfer(first), 0);
    ASSERT_EQ(m_database->startDatabaseTransfer(second), 0);
    // Only the snapshot held the writes back: this one runs while both copies are served.
    auto write = std::async(std::launch::async, [&] {
        return m_database->executeSQL(L"INSERT INTO tWorkstations (name) VALUES ('during')", true);
    });
    // Both copies are still open at this point, so a finished write shows that it did not have to
    // wait for either to end.
    ASSERT_EQ(write.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(write.get(), 0);
    EXPECT_EQ(names(), "before\nduring\n");
    // Read in turns, each copy is the whole database as it stood at its start.
    std::string bytes[2];
    tnResult results[2] = {0, 0};
    // The chunks are taken alternately, so two copies that shared one reading position would each
    // get pieces of the other's. A copy that has ended is passed over until the other is done as
    // well.
    while (results[0] == 0 || results[1] == 0) {
        for (int i = 0; i < 2; ++i) {
            if (results[i] != 0) continue;
            std::vector<std::uint8_t> buffer(8192);
            results[i] = m_database->continueDatabaseTransfer((i == 0 ? first : second).get(), buffer);
            bytes[i].append(buffer.begin(), buffer.end());
        }
    }
    EXPECT_EQ(results[0], 38);
    EXPECT_EQ(results[1], 38);
    const fs::path copy = halvex::test::freshDir("db") / "copy.db";
    halvex::test::writeFile(copy, bytes[0]);
    EXPECT_EQ(sqlite(copy, "SELECT name FROM tWorkstations ORDER BY WorkstationID"), before);
    // The first copy was checked against the rows from before 'during'; the second need only equal
    // the first.
    EXPECT_EQ(dumpOf(bytes[1]), dumpOf(bytes[0]));
    EXPECT_EQ(m_database->endDatabaseTransfer(first), 0);
    EXPECT_EQ(m_database->endDatabaseTransfer(second), 0);
}

TEST_F(SyncDatabase, ACopyLeftAloneIsOverAfterItsHold) {
    ShortDelays delays{{L"HalvexSync.CopyHold", 50ms}};
    std::shared_ptr<Database::Copy> copy;
    ASSERT_EQ(m_database->startDatabaseTransfer(copy), 0);
    EXPECT_EQ(m_database->executeSQL(L"INSERT INTO tWorkstations (name) VALUES ('late')", true), 0);
    // Twice the hold of 50 ms, so the copy has run out before its next step.
    std::this_thread::sleep_for(100ms);
    // The copy is over: its next step says so.
    std::vector<std::uint8_t> buffer(8192);
    EXPECT_EQ(m_database->continueDatabaseTransfer(copy.get(), buffer), TN_E_DB_SYNC_FILES);
    // A copy that ran out is still ended like any other, and that gives 0.
    EXPECT_EQ(m_database->endDatabaseTransfer(copy), 0);
}

TEST_F(SyncDatabase, ACopysBackupGetsTheWritesAfterItsSnapshotOnlyOnceItsLastChunkWasServed) {
    auto forwarder = std::make_shared<CopyingForwarder>();
    m_database->setForwarder(forwarder);
    // Makes one copy with one write in the middle of it. whole decides whether the chunks are read
    // to the end or not at all, and the value returned is that of the end step.
    const auto copyFor = [&](const std::wstring& backup, bool whole) {
        std::shared_ptr<Database::Copy> copy;
        EXPECT_EQ(m_database->startDatabaseTransfer(copy, backup), 0);
        // SQLite's connection is the one handle on the catalogue, copy or not.
        EXPECT_EQ(openHandlesOn(m_file), 1);
        EXPECT_EQ(m_database->executeSQL(L"INSERT INTO tWorkstations (name) VALUES ('w')", true), 0);
        // With whole false the condition fails at once, so the copy is ended without a single
        // chunk having been read.
        for (tnResult result = 0; whole && result == 0;) {
            std::vector<std::uint8_t> buffer(8192);
            result = m_database->continueDatabaseTransfer(copy.get(), buffer);
        }
        return m_database->endDatabaseTransfer(copy);
    };
    EXPECT_EQ(copyFor(L"peer:60794", true), 0);
    // This backup lacks part of the database, so the writes held for it are dropped. Giving up a
    // copy is no failure, and the result is 0.
    EXPECT_EQ(copyFor(L"peer:60810", false), 0);
    // A release that fails is the copy's failure: the backup copies again.
    forwarder->releaseResult = TN_E_DB_SYNC_FILES;
    EXPECT_EQ(copyFor(L"peer:60826", true), TN_E_DB_SYNC_FILES);
    // Without a name (a copy for nobody known) nothing is kept.
    forwarder->releaseResult = 0;
    EXPECT_EQ(copyFor(L"", true), 0);
    const std::string w = "INSERT INTO tWorkstations (name) VALUES ('w')";
    // Each named copy leaves three entries: its hold, the write made during the copy, then release
    // or drop. The last copy has no name and leaves only its write, so there are 3 * 3 + 1 = 10.
    EXPECT_EQ(forwarder->sent(),
              (std::vector<std::string>{"hold peer:60794", w, "release peer:60794", "hold peer:60810", w,
                                        "drop peer:60810", "hold peer:60826", w, "release peer:60826", w}));
}

TEST_F(SyncDatabase, ABackupRefusesTheWritesOfAControlServerButRunsThePrimarys) {
    auto forwarder = std::make_shared<CopyingForwarder>();
    forwarder->takes = false;
    m_database->setForwarder(forwarder);
    EXPECT_EQ(m_database->executeSQL(L"INSERT INTO tWorkstations (name) VALUES ('local')", true),
              TN_E_PRIMARY_SERVER_UNKNOWN);
    EXPECT_EQ(m_database->executeTransactionSQL({L"INSERT INTO tWorkstations (name) VALUES ('local')"}, true),
              TN_E_PRIMARY_SERVER_UNKNOWN);
    EXPECT_EQ(m_database->executeSQL(L"INSERT INTO tWorkstations (name) VALUES ('forwarded')", false), 0);
    EXPECT_EQ(names(), "forwarded\n");
    // The refused writes never ran, and the primary's write ran with the flag false, so there was
    // nothing to pass on.
    EXPECT_TRUE(forwarder->sent().empty());
}

TEST_F(SyncDatabase, TheModificationTimeIsTheLaterOfTheFileAndItsLog) {
    // A file that is not there gives 0, which is earlier than any time a present file would show.
    EXPECT_EQ(databaseModificationTime(tn::Path::file(wide((m_file.parent_path() / "none.db").string()))), 0u);
    // An hour back puts a wide gap between the file's time and that of the log written below.
    const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(m_file, hourAgo);
    const tn::Path path = tn::Path::file(wide(m_file.string()));
    const std::uint64_t before = databaseModificationTime(path);
    // Unix seconds in 100-ns units since 1601.
    const auto hourAgoSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(hourAgo).time_since_epoch())
            .count();
    // The division turns 100-ns units into seconds and drops the fraction. 11644473600 is the
    // number of seconds from 1601 to 1970, so Unix second 0 is 116444736000000000 in the units
    // returned.
    EXPECT_EQ(before / 10000000ull, static_cast<std::uint64_t>(hourAgoSeconds) + 11644473600ull);
    // A write lands in the log; the file itself keeps its time.
    ASSERT_EQ(m_database->executeSQL(L"INSERT INTO tWorkstations (name) VALUES ('now')", true), 0);
    // Makes sure that the write is in the log; otherwise the comparison below would not be about
    // the log's time.
    ASSERT_GT(fs::file_size(m_file.string() + "-wal"), 0u);
    // 30 * 60 * 10000000 is half an hour in these units. The log is about an hour newer than the
    // file's set time, so half of that is well clear of rounding.
    EXPECT_GT(databaseModificationTime(path), before + 30ull * 60 * 10000000);
}

TEST(SyncDatabaseLocation, TheSettingNamesTheFileOfInstanceZeroAndAFolderPerInstance) {
    const std::wstring key = L"Software\\Tolvern\\Halvex\\Server";
    tnUtils::Registry::WriteLocalMachineValue(key, L"DBPath", L"/srv/halvex/Database/Halvex.db");
    EXPECT_EQ(utf8(databasePath().str()), "\\srv\\halvex\\Database\\Halvex.db");
    tnUtils::Instancing::setInstance(2);
    // The instance's folder goes between the setting's folder and the file name; instance 0 uses
    // the setting as it stands.
    EXPECT_EQ(utf8(databasePath().str()), "\\srv\\halvex\\Database\\Instance2\\Halvex.db");
    // Left at 2, the number would move the paths for whatever runs later in this process.
    tnUtils::Instancing::setInstance(0);
}

TEST(SyncDatabaseLocation, AMissingSettingGetsTheFolderBesideTheProgramsFolder) {
    // Two steps up from the program: for /x/bin/tests this is /x/Database.
    const fs::path expected = halvex::platform::runningProgram().parent_path().parent_path() / "Database";
    const tn::Path path = databasePath();
    EXPECT_EQ(utf8(path.str()), utf8(tn::Path::file(wide((expected / "Halvex.db").string())).str()));
    // Asking for the path also makes the folder and, as the next check shows, writes the setting,
    // so the call is more than a lookup.
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(utf8(tnUtils::Registry::ReadLocalMachineString(L"Software\\Tolvern\\Halvex\\Server", L"DBPath")),
              (expected / "Halvex.db").string());
}

TEST_F(SyncDatabase, NoPasswordOfAServerReachesTheLog) {
    halvex::test::CapturedLog log;
    sqlite(m_file, "INSERT INTO tServers (serverid, hostname) VALUES (1, 'h')");
    // The password holds a doubled quote, so a mask that took the first quote for the end of the
    // value would leave cret1 in the log.
    ASSERT_EQ(m_database->executeSQL(L"UPDATE tServers SET user = 'bob', pass = 'se''cret1' WHERE serverid = 1", true),
              0);
    ASSERT_EQ(m_database->executeTransactionSQL(
                  {L"UPDATE tServers SET transferHostPassword = 'secret2', hostname = 'x' WHERE serverid = 1"}, true),
              0);
    // The table has the real values: the mask is for the logged text and must not touch the
    // statement that runs.
    EXPECT_EQ(sqlite(m_file, "SELECT pass, transferHostPassword FROM tServers"), "se'cret1|secret2\n");
    EXPECT_TRUE(log.linesWith("cret1").empty());
    EXPECT_TRUE(log.linesWith("secret2").empty());
    // The user is masked like the password, while the column names and the WHERE clause stay
    // readable.
    EXPECT_FALSE(log.linesWith("UPDATE tServers SET user = '***', pass = '***' WHERE serverid = 1").empty());
    // Other statements show as they are.
    ASSERT_EQ(m_database->executeSQL(L"INSERT INTO tWorkstations (name) VALUES ('shown')", true), 0);
    EXPECT_FALSE(log.linesWith("INSERT INTO tWorkstations (name) VALUES ('shown')").empty());
}

// Rows written without naming their columns, and statements that fail, whose
// SQLite message may quote a piece of them: no secret in any line.
TEST_F(SyncDatabase, NoPasswordReachesTheLogFromAPositionalInsertOrAFailure) {
    halvex::test::CapturedLog log;
    // No column is named here, so nothing in the text itself says that the first value is a
    // password.
    ASSERT_EQ(m_database->executeSQL(L"INSERT INTO tSuperClientCfg VALUES ('secret1', 0, 0, 0, 0, 0, 0, 0)", true), 0);
    EXPECT_EQ(sqlite(m_file, "SELECT COUNT(*) FROM tSuperClientCfg WHERE EditServersPassword = 'secret1'"), "1\n");
    EXPECT_NE(m_database->executeSQL(L"INSERT INTO tServers VALUES (2, 'secret2')", true), 0);
    // SQLite's syntax error quotes the token it stopped at, here the second literal, so the
    // message would carry the secret even if the statement were masked. The log must show ***
    // there too.
    EXPECT_NE(m_database->executeSQL(L"UPDATE tServers SET hostname = 'h' 'secret3' WHERE serverid = 1", true), 0);
    // The secret is part of a longer value in a column whose name does not speak of a password,
    // and the unknown column makes the statement fail.
    EXPECT_NE(m_database->executeTransactionSQL({L"UPDATE tServers SET ServerAttributes = 'S3_PROXY_PASS=secret4' "
                                                 L"WHERE nocolumn = 1"},
                                                true),
              0);
    for (const char* secret : {"secret1", "secret2", "secret3", "secret4"}) {
        EXPECT_TRUE(log.linesWith(secret).empty()) << secret << "\n" << log.text();
    }
    EXPECT_FALSE(log.linesWith("execute_SQL_statement failed with error (1) : near \"***\": syntax error").empty())
        << log.text();
    // Only the quoted value is replaced; the numbers after it stay, so the line remains of use.
    EXPECT_FALSE(log.linesWith("INSERT INTO tSuperClientCfg VALUES ('***', 0").empty()) << log.text();
}
