#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "CapturedLog.h"
#include "SyncTestSupport.h"

// A new backup's copy of its primary's database: a whole sync service in
// this process as the backup, the python3 peer as its primary, serving a
// catalogue the sqlite3 shell made and forwarding writes over the connection
// it makes to the backup; the sqlite3 shell judges what the backup holds.

using namespace syncTest;

namespace {

constexpr int kCurrent = SyncRedundancyStatus::kCurrent;
constexpr int kCopyNeeded = SyncRedundancyStatus::kCopyNeeded;

class SyncDatabaseCopy : public ::testing::Test {
protected:
    void SetUp() override {
        SYNC_NEED_TOOLS();
        m_instance = freeInstance(tnComTest::firstInstance());
        m_node.emplace(m_instance);
        m_primary.emplace(std::vector<std::string>{"sync-backup", std::to_string(freeInstance(m_instance + 1))});
        m_primaryPort = m_primary->portLine();
        m_primary->command("role 1");
    }
    void TearDown() override {
        m_node.reset();
        m_primary.reset();
    }

    std::string primaryName() const { return "127.0.0.1:" + std::to_string(m_primaryPort); }
    std::vector<std::string> cluster() const { return {listedName(m_instance), primaryName()}; }
    // The primary's catalogue: rows of its own in tWorkstations.
    void makePrimaryCatalogue(int rows) {
        m_primaryFile = halvex::test::freshDir("primary") / "Primary.db";
        makeCatalogue(m_primaryFile, cluster());
        for (int i = 1; i <= rows; ++i) {
            sqlite(m_primaryFile, "INSERT INTO tWorkstations (name) VALUES ('primary" + std::to_string(i) + "')");
        }
        m_primary->command("file " + m_primaryFile.string());
    }
    // The backup's own catalogue, which the copy replaces.
    void makeBackupCatalogue() {
        makeCatalogue(m_node->file(), cluster());
        sqlite(m_node->file(), "INSERT INTO tWorkstations (name) VALUES ('backup')");
    }
    // The backup started; its waits go on while it logs to the test's log.
    void startBackup(const halvex::test::CapturedLog& log) {
        m_node->start();
        ASSERT_TRUE(log.whileLogging([&] { return !portFree(m_node->port(tnCom::kSyncPeersPort)); }));
        // The primary's connection that carries its writes.
        link();
    }
    void link() {
        m_primary->send("link " + std::to_string(m_node->port(tnCom::kSyncPeersPort)) + " " + primaryName());
        EXPECT_TRUE(primaryNext("LINKED").ends_with(" 0")) << "the link's negotiation";
    }
    // The primary's next line that starts with the prefix. The backup elects
    // and begins its copy on its own time, so the copy's lines may come
    // before the link's answer: the lines a wait passed over are kept and
    // looked at first.
    std::string primaryNext(const std::string& prefix) {
        for (auto line = m_passed.begin(); line != m_passed.end(); ++line) {
            if (line->starts_with(prefix)) {
                std::string found = *line;
                m_passed.erase(m_passed.begin(), line + 1);
                return found;
            }
        }
        m_passed.clear();
        for (;;) {
            std::string line = m_primary->line();
            if (line.empty() || line.starts_with(prefix)) return line;
            m_passed.push_back(std::move(line));
        }
    }
    // The COPY lines of one copy, up to its last chunk.
    std::vector<std::string> copyLines() {
        std::vector<std::string> lines;
        for (;;) {
            const std::string line = primaryNext("COPY");
            if (line.empty()) break;
            lines.push_back(line);
            if (!line.ends_with(" 0")) break;
        }
        return lines;
    }
    int databaseState() { return m_node->service().status.databaseState(); }
    bool waitForState(const halvex::test::CapturedLog& log, int state) {
        return log.whileLogging([&] { return databaseState() == state; });
    }
    std::string names(const fs::path& file) {
        return sqlite(file, "SELECT name FROM tWorkstations ORDER BY WorkstationID");
    }

    ShortDelays m_delays{{L"HalvexSync.ElectionPoll", 20ms},     {L"HalvexSync.NegotiationInterval", 50ms},
                         {L"HalvexSync.PeerBackOffStep", 20ms},  {L"HalvexSync.PeerBackOffLimit", 100ms},
                         {L"HalvexSync.AcceptPoll", 50ms},       {L"HalvexSync.SupervisionWait", 50ms},
                         {L"HalvexSync.ThreadReapWait", 50ms},   {L"HalvexSync.CopyConnectWait", 100ms},
                         {L"HalvexSync.PendingRetryStep", 10ms}, {L"HalvexSync.PendingRetryLimit", 40ms},
                         {L"HalvexSync.DatabaseFileWait", 50ms}};
    unsigned m_instance = 0;
    std::optional<SyncNode> m_node;
    std::optional<Peer> m_primary;
    unsigned m_primaryPort = 0;
    fs::path m_primaryFile;
    std::vector<std::string> m_passed;
};

}  // namespace

TEST_F(SyncDatabaseCopy, AFileOfWholeChunksArrivesWholeAndTheBackupThenRunsThePrimarysWrites) {
    halvex::test::CapturedLog log;
    makePrimaryCatalogue(40);
    // Pages of 8192 bytes: the file is whole chunks, the last of them full.
    sqlite(m_primaryFile, "PRAGMA journal_mode=DELETE; PRAGMA page_size=8192; VACUUM; PRAGMA journal_mode=WAL;");
    const auto size = fs::file_size(m_primaryFile);
    ASSERT_EQ(size % 8192, 0u);
    makeBackupCatalogue();
    startBackup(log);

    const auto lines = copyLines();
    ASSERT_EQ(lines.size(), size / 8192 + 1) << [&] {
        std::string shown;
        for (const auto& line : lines) shown += line + "\n";
        for (const auto& line : log.lines()) {
            if (line.find("ransfer") != std::string::npos || line.find("Retriev") != std::string::npos ||
                line.find("ailed") != std::string::npos || line.find("Primary") != std::string::npos) {
                shown += line + "\n";
            }
        }
        return shown;
    }();
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i], "COPY 8192 0");
    EXPECT_EQ(lines.back(), "COPY 0 38");
    ASSERT_TRUE(waitForState(log, kCurrent));
    ASSERT_TRUE(log.waitForLines("New database retrieved from \"" + primaryName() + "\"", 1));
    EXPECT_EQ(halvex::test::readFile(m_node->file()), halvex::test::readFile(m_primaryFile));
    EXPECT_EQ(sqlite(m_node->file(), "PRAGMA integrity_check"), "ok\n");
    // The database it had is kept beside it; nothing of the copy is left over.
    const auto folder = m_node->file().parent_path();
    EXPECT_EQ(names(folder / "Halvex_old.db"), "backup\n");
    EXPECT_FALSE(fs::exists(folder / "Halvex_tmp.db"));
    EXPECT_FALSE(fs::exists(folder / "Halvex.db-wal"));

    // Writes on the connection the primary negotiates on run here.
    m_primary->send("forward \"INSERT INTO tWorkstations (name) VALUES ('forwarded')\"");
    EXPECT_EQ(primaryNext("FORWARDED"), "FORWARDED 0");
    EXPECT_TRUE(names(m_node->file()).ends_with("primary40\nforwarded\n"));
    m_primary->send("negotiate");
    EXPECT_TRUE(primaryNext("LINKED").ends_with(" 2 0"));
    EXPECT_EQ(databaseState(), kCurrent);
}

TEST_F(SyncDatabaseCopy, APrimaryThatNegotiatesOnANewConnectionIsCopiedAgain) {
    halvex::test::CapturedLog log;
    makePrimaryCatalogue(3);
    makeBackupCatalogue();
    startBackup(log);
    ASSERT_TRUE(log.waitForLines("New database retrieved from", 1));
    ASSERT_TRUE(waitForState(log, kCurrent));

    // Written on the primary while it had no connection to this backup.
    sqlite(m_primaryFile, "INSERT INTO tWorkstations (name) VALUES ('unforwarded')");
    link();
    ASSERT_TRUE(log.waitForLines("New database retrieved from", 2));
    ASSERT_TRUE(waitForState(log, kCurrent));
    EXPECT_EQ(names(m_node->file()), "primary1\nprimary2\nprimary3\nunforwarded\n");
}

TEST_F(SyncDatabaseCopy, AWriteOnAnotherConnectionIsRefusedAndTheBackupCopiesAgain) {
    halvex::test::CapturedLog log;
    makePrimaryCatalogue(2);
    makeBackupCatalogue();
    startBackup(log);
    ASSERT_TRUE(log.waitForLines("New database retrieved from", 1));
    ASSERT_TRUE(waitForState(log, kCurrent));

    Peer stranger({"sync-client", std::to_string(tnCom::kSyncPeersInterface),
                   std::to_string(m_node->port(tnCom::kSyncPeersPort))});
    ASSERT_EQ(stranger.line(), "CONNECTED");
    const std::string notCurrent = std::to_string(TN_E_DB_SYNC_FILES);
    EXPECT_EQ(stranger.request("100 \"INSERT INTO tWorkstations (name) VALUES ('elsewhere')\" 0").second,
              "VALUES 101 " + notCurrent);
    EXPECT_EQ(databaseState(), kCopyNeeded);
    // The primary's next negotiation starts the copy.
    m_primary->send("negotiate");
    ASSERT_TRUE(log.waitForLines("New database retrieved from", 2));
    ASSERT_TRUE(waitForState(log, kCurrent));
    EXPECT_EQ(names(m_node->file()), "primary1\nprimary2\n");
}

TEST_F(SyncDatabaseCopy, AHostWithoutADatabaseGetsOneFromAPrimaryThatConnectsToIt) {
    halvex::test::CapturedLog log;
    makePrimaryCatalogue(2);
    // No database at all: it waits for one, and makes no peer connection of
    // its own until a primary has connected to it.
    startBackup(log);
    ASSERT_TRUE(log.waitForLines("New database retrieved from", 1));
    EXPECT_TRUE(log.linesWith("Moving \"" + m_node->file().string()).empty());
    EXPECT_EQ(names(m_node->file()), "primary1\nprimary2\n");
    EXPECT_FALSE(fs::exists(m_node->file().parent_path() / "Halvex_old.db"));
    // Then it elects, finds the primary, and stays its backup.
    ASSERT_TRUE(log.waitForLines("\"" + primaryName() + "\" says that they are primary", 1));
    ASSERT_TRUE(log.waitForLines("Starting thread to accept connections from HalvexClients", 1));
    EXPECT_EQ(m_node->service().status.role(), SyncRedundancyStatus::kSecondary);
    EXPECT_EQ(databaseState(), kCurrent);
}

TEST_F(SyncDatabaseCopy, AWriteThePrimaryHeldBackUntilTheCopysEndIsRun) {
    halvex::test::CapturedLog log;
    makePrimaryCatalogue(2);
    makeBackupCatalogue();
    // The primary lets the write go as the copy's end reaches it, before it answers.
    m_primary->command("forward-at-end \"INSERT INTO tWorkstations (name) VALUES ('held')\"");
    startBackup(log);
    EXPECT_EQ(primaryNext("FORWARDED"), "FORWARDED 0");
    ASSERT_TRUE(log.waitForLines("New database retrieved from", 1));
    EXPECT_EQ(names(m_node->file()), "primary1\nprimary2\nheld\n");
    EXPECT_EQ(databaseState(), kCurrent);
}

TEST_F(SyncDatabaseCopy, APendingStartIsTriedAgainUntilThePrimaryAccepts) {
    halvex::test::CapturedLog log;
    makePrimaryCatalogue(1);
    makeBackupCatalogue();
    m_primary->command("pending 3");
    startBackup(log);
    ASSERT_TRUE(log.waitForLines("New database retrieved from", 1));
    EXPECT_EQ(log.linesWith("Error during transfer (0x8000000a)").size(), 3u);
    EXPECT_EQ(log.linesWith("Retrieving new database from remote Primary").size(), 4u);
    EXPECT_EQ(names(m_node->file()), "primary1\n");
}

// What the backup keeps when a copy cannot take the database's place.
TEST_F(SyncDatabaseCopy, AFailedCopyLeavesTheDatabaseAsItWas) {
    struct Case {
        const char* what;
        const char* logged;
    };
    const Case cases[] = {
        {"damaged", "is damaged"},
        {"old file that cannot be deleted", "DeleteFile \""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        halvex::test::CapturedLog log;
        m_node.emplace(m_instance);
        makePrimaryCatalogue(2);
        makeBackupCatalogue();
        const auto folder = m_node->file().parent_path();
        if (std::string(c.what) == "damaged") {
            // The primary's file cut short: its pages are not all there.
            auto bytes = halvex::test::readFile(m_primaryFile);
            const fs::path cut = m_primaryFile.parent_path() / "Cut.db";
            halvex::test::writeFile(cut, bytes.substr(0, bytes.size() - 4096));
            m_primary->command("file " + cut.string());
        } else {
            fs::create_directories(folder / "Halvex_old.db");
            halvex::test::writeFile(folder / "Halvex_old.db" / "held", "x");
        }
        const std::string before = halvex::test::readFile(m_node->file());
        startBackup(log);
        ASSERT_TRUE(log.waitForLines(c.logged, 1));
        ASSERT_TRUE(waitForState(log, kCopyNeeded));
        EXPECT_EQ(halvex::test::readFile(m_node->file()), before);
        EXPECT_EQ(names(m_node->file()), "backup\n");
        EXPECT_TRUE(log.linesWith("New database retrieved from").empty());
        m_node->stop();
    }
}

namespace {

// Two catalogues made by the sqlite3 shell, for a swap without a service.
struct SwapFiles {
    SwapFiles() {
        const fs::path folder = halvex::test::freshDir("swap");
        files.database = folder / "Halvex.db";
        files.received = folder / "Halvex_tmp.db";
        files.old = folder / "Halvex_old.db";
        sqlite(files.database, "CREATE TABLE t (x); INSERT INTO t VALUES ('kept')");
        sqlite(files.received, "CREATE TABLE t (x); INSERT INTO t VALUES ('received')");
    }
    Database::CopyFiles files;
};

}  // namespace

TEST(SyncDatabaseSwap, AFailedLastRenamePutsTheOldDatabaseBack) {
    HALVEX_NEED_TOOLS("sqlite3");
    halvex::test::CapturedLog log;
    SwapFiles swap;
    Database database(tn::Path::file(wide(swap.files.database.string())));
    int renames = 0;
    const auto failSecond = [&](const fs::path& from, const fs::path& to, std::error_code& error) {
        if (++renames == 2) {
            error = std::make_error_code(std::errc::io_error);
            return;
        }
        fs::rename(from, to, error);
    };
    EXPECT_FALSE(database.replaceWith(swap.files, failSecond));
    EXPECT_EQ(renames, 3);
    EXPECT_EQ(sqlite(swap.files.database, "SELECT x FROM t"), "kept\n");
    EXPECT_FALSE(fs::exists(swap.files.old));
    EXPECT_TRUE(log.waitForLines("Moved \"" + swap.files.old.string() + "\" back to", 1));

    // Without the failure the same files swap.
    EXPECT_TRUE(database.replaceWith(swap.files));
    EXPECT_EQ(sqlite(swap.files.database, "SELECT x FROM t"), "received\n");
    EXPECT_EQ(sqlite(swap.files.old, "SELECT x FROM t"), "kept\n");
}

TEST(SyncDatabaseSwap, ADatabaseOpenElsewhereIsNotReplaced) {
    HALVEX_NEED_TOOLS("sqlite3");
    halvex::test::CapturedLog log;
    SwapFiles swap;
    // Another connection in WAL mode, with a write only in its log.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(swap.files.database.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(other, "PRAGMA journal_mode=WAL; INSERT INTO t VALUES ('logged')", nullptr, nullptr, nullptr),
        SQLITE_OK);
    Database database(tn::Path::file(wide(swap.files.database.string())));
    EXPECT_FALSE(database.replaceWith(swap.files));
    EXPECT_TRUE(log.waitForLines("is still open elsewhere", 1));
    sqlite3_close(other);
    EXPECT_EQ(sqlite(swap.files.database, "SELECT x FROM t"), "kept\nlogged\n");

    // Once it is closed, the write in its log stays with the old database.
    EXPECT_TRUE(database.replaceWith(swap.files));
    EXPECT_EQ(sqlite(swap.files.old, "SELECT x FROM t"), "kept\nlogged\n");
    EXPECT_FALSE(fs::exists(swap.files.old.string() + "-wal"));
    EXPECT_FALSE(fs::exists(swap.files.database.string() + "-wal"));
}
