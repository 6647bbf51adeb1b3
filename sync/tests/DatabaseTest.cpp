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

constexpr tnResult kStatementFailed = tnCode(0x80806010);

// The writes a database hands on to the peers.
class RecordingForwarder : public WriteForwarder {
public:
    void SendToOtherSyncServers(const std::wstring& sql) override {
        std::lock_guard hold(m_lock);
        m_sent.push_back(utf8(sql));
    }
    void SendTransactionToOtherSyncServers(const std::vector<std::wstring>& statements) override {
        std::string joined;
        for (const auto& statement : statements) joined += (joined.empty() ? "" : "|") + utf8(statement);
        std::lock_guard hold(m_lock);
        m_sent.push_back("[" + joined + "]");
    }
    std::vector<std::string> sent() {
        std::lock_guard hold(m_lock);
        return m_sent;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_sent;
};

class SyncDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("sqlite3");
        m_file = halvex::test::freshDir("db") / "Halvex.db";
        makeCatalogue(m_file, {"localhost:60794", "0.0.0.0", "127.0.0.1:60810", "0.0.0.0:60826", ""});
        m_database = std::make_unique<Database>(tn::Path::file(wide(m_file.string())));
        m_database->setForwarder(m_forwarder);
    }

    std::string names() { return sqlite(m_file, "SELECT name FROM tWorkstations ORDER BY WorkstationID"); }

    fs::path m_file;
    std::shared_ptr<RecordingForwarder> m_forwarder = std::make_shared<RecordingForwarder>();
    std::unique_ptr<Database> m_database;
};

// Every byte of a copy, chunk by chunk, with each chunk's result.
struct Copied {
    std::vector<std::pair<std::size_t, tnResult>> chunks;
    std::string bytes;
};
Copied copyOut(Database& database) {
    Copied copied;
    std::shared_ptr<Database::Copy> copy;
    EXPECT_EQ(database.startDatabaseTransfer(copy), 0);
    for (;;) {
        std::vector<std::uint8_t> buffer(8192);
        const tnResult result = database.continueDatabaseTransfer(copy.get(), buffer);
        copied.chunks.emplace_back(buffer.size(), result);
        copied.bytes.append(buffer.begin(), buffer.end());
        if (result != 0) break;
    }
    EXPECT_EQ(database.endDatabaseTransfer(copy), 0);
    return copied;
}

}  // namespace

TEST_F(SyncDatabase, AWriteRunsItsFirstStatementAndIsForwardedOnlyWhenItSucceeded) {
    EXPECT_EQ(m_database->executeSQL(L"INSERT INTO tWorkstations (name) VALUES ('O''Brien \u00e9')", true), 0);
    // Only the first statement of a text runs.
    EXPECT_EQ(m_database->executeSQL(L"INSERT INTO tWorkstations (name) VALUES ('a'); DELETE FROM tWorkstations", true),
              0);
    EXPECT_EQ(m_database->executeSQL(L"INSERT INTO tNoSuchTable VALUES (1)", true), kStatementFailed);
    // A write of the primary's, run here, goes no further.
    EXPECT_EQ(m_database->executeSQL(L"INSERT INTO tWorkstations (name) VALUES ('b')", false), 0);
    EXPECT_EQ(names(), "O'Brien \xc3\xa9\na\nb\n");
    EXPECT_EQ(m_forwarder->sent(), (std::vector<std::string>{
                                       "INSERT INTO tWorkstations (name) VALUES ('O''Brien \xc3\xa9')",
                                       "INSERT INTO tWorkstations (name) VALUES ('a'); DELETE FROM tWorkstations",
                                   }));
}

TEST_F(SyncDatabase, ATransactionRunsWholeOrNotAtAll) {
    const std::vector<std::wstring> failing{L"INSERT INTO tWorkstations (name) VALUES ('first')",
                                            L"INSERT INTO tNoSuchTable VALUES (1)",
                                            L"INSERT INTO tWorkstations (name) VALUES ('third')"};
    EXPECT_EQ(m_database->executeTransactionSQL(failing, true), kStatementFailed);
    EXPECT_EQ(names(), "");
    EXPECT_EQ(m_database->executeTransactionSQL({}, true), 0);
    EXPECT_EQ(
        m_database->executeTransactionSQL(
            {L"INSERT INTO tWorkstations (name) VALUES ('x')", L"UPDATE tWorkstations SET name = name || 'y'"}, true),
        0);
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
    EXPECT_EQ(missing.executeSQL(L"CREATE TABLE t (x)", true), tnCode(0x80806012));
    EXPECT_EQ(missing.executeTransactionSQL({L"CREATE TABLE t (x)"}, true), tnCode(0x80806012));
    std::wstring list = L"unchanged";
    EXPECT_EQ(missing.GetSyncServerLocations(list), tnCode(0x80806012));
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
    ASSERT_EQ(m_database->GetSyncServerLocations(list), 0);
    EXPECT_EQ(list, L"localhost:60794|127.0.0.1:60810|0.0.0.0:60826");

    sqlite(m_file,
           "INSERT INTO tSyncServers (Server) VALUES ('localhost:60794'), ('0.0.0.0'), ('127.0.0.1:60810'), "
           "('0.0.0.0:60826')");
    Database other(m_database->file());
    std::wstring json;
    ASSERT_EQ(other.getIPAddressesOfServerLocationsAsJSON(json), 0);
    Json::Value parsed;
    ASSERT_TRUE(Json::Reader().parse(utf8(json), parsed)) << utf8(json);
    EXPECT_EQ(parsed.getMemberNames(), (std::vector<std::string>{"127.0.0.1:60810", "localhost:60794"}));
    EXPECT_EQ(parsed["127.0.0.1:60810"].size(), 1u);
    EXPECT_EQ(parsed["127.0.0.1:60810"][0].asString(), "127.0.0.1");
    EXPECT_GE(parsed["localhost:60794"].size(), 1u);
}

TEST_F(SyncDatabase, ACopyComesInFullChunksAndALastOneThatMayBeEmpty) {
    // A file of exactly four pages of 4096 bytes.
    const fs::path file = halvex::test::freshDir("db") / "small.db";
    sqlite(file, "PRAGMA page_size=4096; CREATE TABLE a (x); CREATE TABLE b (x); CREATE TABLE c (x);");
    ASSERT_EQ(fs::file_size(file), 16384u);
    Database database(tn::Path::file(wide(file.string())));
    const Copied copied = copyOut(database);
    EXPECT_EQ(copied.chunks, (std::vector<std::pair<std::size_t, tnResult>>{{8192, 0}, {8192, 0}, {0, 38}}));
    EXPECT_EQ(copied.bytes, halvex::test::readFile(file));

    // No copy, or one already ended: the transfer is over.
    std::vector<std::uint8_t> buffer(8192);
    EXPECT_EQ(database.continueDatabaseTransfer(nullptr, buffer), tnCode(0x80806016));
    std::shared_ptr<Database::Copy> ended;
    EXPECT_EQ(database.endDatabaseTransfer(ended), 0);
}

TEST_F(SyncDatabase, ACopyHoldsTheWritesStillInTheLog) {
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(
            m_database->executeSQL(L"INSERT INTO tWorkstations (name) VALUES ('w" + std::to_wstring(i) + L"')", true),
            0);
    }
    const Copied copied = copyOut(*m_database);
    const fs::path copy = halvex::test::freshDir("db") / "copy.db";
    halvex::test::writeFile(copy, copied.bytes);
    EXPECT_EQ(sqlite(copy, "SELECT count(*) FROM tWorkstations"), "20\n");
    // The copy closed the connection; the next write opens it again.
    EXPECT_EQ(m_database->executeSQL(L"INSERT INTO tWorkstations (name) VALUES ('after')", true), 0);
    EXPECT_EQ(sqlite(m_file, "SELECT count(*) FROM tWorkstations"), "21\n");
}

TEST_F(SyncDatabase, WritesWaitWhileACopyIsServedAndTwoCopiesNeverShareARead) {
    std::shared_ptr<Database::Copy> first;
    std::shared_ptr<Database::Copy> second;
    ASSERT_EQ(m_database->startDatabaseTransfer(first), 0);
    ASSERT_EQ(m_database->startDatabaseTransfer(second), 0);
    auto write = std::async(std::launch::async, [&] {
        return m_database->executeSQL(L"INSERT INTO tWorkstations (name) VALUES ('held')", true);
    });
    EXPECT_EQ(write.wait_for(150ms), std::future_status::timeout);
    // Read in turns, each copy is the whole file.
    std::string bytes[2];
    tnResult results[2] = {0, 0};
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
    EXPECT_EQ(bytes[0], halvex::test::readFile(m_file));
    EXPECT_EQ(bytes[1], bytes[0]);
    m_database->endDatabaseTransfer(first);
    EXPECT_EQ(write.wait_for(150ms), std::future_status::timeout);
    m_database->endDatabaseTransfer(second);
    ASSERT_EQ(write.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(write.get(), 0);
    EXPECT_EQ(names(), "held\n");
}

TEST_F(SyncDatabase, ACopyLeftAloneLetsTheWritesGoOnAfterItsHold) {
    ShortDelays delays{{L"HalvexSync.CopyHold", 200ms}};
    std::shared_ptr<Database::Copy> copy;
    ASSERT_EQ(m_database->startDatabaseTransfer(copy), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_database->executeSQL(L"INSERT INTO tWorkstations (name) VALUES ('late')", true), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    // The copy is over: its next step says so.
    std::vector<std::uint8_t> buffer(8192);
    EXPECT_EQ(m_database->continueDatabaseTransfer(copy.get(), buffer), tnCode(0x80806016));
    EXPECT_EQ(m_database->endDatabaseTransfer(copy), 0);
}

TEST_F(SyncDatabase, TheModificationTimeIsTheLaterOfTheFileAndItsLog) {
    EXPECT_EQ(databaseModificationTime(tn::Path::file(wide((m_file.parent_path() / "none.db").string()))), 0u);
    const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(m_file, hourAgo);
    const tn::Path path = tn::Path::file(wide(m_file.string()));
    const std::uint64_t before = databaseModificationTime(path);
    // Unix seconds in 100-ns units since 1601.
    const auto hourAgoSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(hourAgo).time_since_epoch())
            .count();
    EXPECT_EQ(before / 10000000ull, static_cast<std::uint64_t>(hourAgoSeconds) + 11644473600ull);
    // A write lands in the log; the file itself keeps its time.
    ASSERT_EQ(m_database->executeSQL(L"INSERT INTO tWorkstations (name) VALUES ('now')", true), 0);
    ASSERT_GT(fs::file_size(m_file.string() + "-wal"), 0u);
    EXPECT_GT(databaseModificationTime(path), before + 30ull * 60 * 10000000);
}

TEST(SyncDatabaseLocation, TheSettingNamesTheFileOfInstanceZeroAndAFolderPerInstance) {
    const std::wstring key = L"Software\\Tolvern\\Halvex\\Server";
    tnUtils::Registry::WriteLocalMachineValue(key, L"DBPath", L"/srv/halvex/Database/Halvex.db");
    EXPECT_EQ(utf8(databasePath().str()), "\\srv\\halvex\\Database\\Halvex.db");
    tnUtils::Instancing::setInstance(2);
    EXPECT_EQ(utf8(databasePath().str()), "\\srv\\halvex\\Database\\Instance2\\Halvex.db");
    tnUtils::Instancing::setInstance(0);
}

TEST(SyncDatabaseLocation, AMissingSettingGetsTheFolderBesideTheProgramsFolder) {
    const fs::path expected = halvex::platform::runningProgram().parent_path().parent_path() / "Database";
    const tn::Path path = databasePath();
    EXPECT_EQ(utf8(path.str()), utf8(tn::Path::file(wide((expected / "Halvex.db").string())).str()));
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(utf8(tnUtils::Registry::ReadLocalMachineString(L"Software\\Tolvern\\Halvex\\Server", L"DBPath")),
              (expected / "Halvex.db").string());
}

TEST_F(SyncDatabase, NoPasswordOfAServerReachesTheLog) {
    halvex::test::CapturedLog log;
    sqlite(m_file, "INSERT INTO tServers (serverid, hostname) VALUES (1, 'h')");
    ASSERT_EQ(m_database->executeSQL(L"UPDATE tServers SET user = 'bob', pass = 'se''cret1' WHERE serverid = 1", true),
              0);
    ASSERT_EQ(m_database->executeTransactionSQL(
                  {L"UPDATE tServers SET transferHostPassword = 'secret2', hostname = 'x' WHERE serverid = 1"}, true),
              0);
    EXPECT_EQ(sqlite(m_file, "SELECT pass, transferHostPassword FROM tServers"), "se'cret1|secret2\n");
    EXPECT_TRUE(log.linesWith("cret1").empty());
    EXPECT_TRUE(log.linesWith("secret2").empty());
    EXPECT_FALSE(log.linesWith("UPDATE tServers SET user = '***', pass = '***' WHERE serverid = 1").empty());
    // Other statements show as they are.
    ASSERT_EQ(m_database->executeSQL(L"INSERT INTO tWorkstations (name) VALUES ('shown')", true), 0);
    EXPECT_FALSE(log.linesWith("INSERT INTO tWorkstations (name) VALUES ('shown')").empty());
}
