#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SyncProgramSupport.h"

// Two HalvexSync programs on this host (two instances, both listed, each
// with its stand-in control server): one primary, the other its backup with
// a copy of its database. The python3 peer, as the control server's
// database-write client, sends numbered inserts to the primary, which is
// killed mid-stream; the backup takes over with every write the primary
// acknowledged, and the old primary, started again, becomes its backup.

using namespace syncTest;

namespace {

class SyncProgramFailover : public SyncProgramTest {
protected:
    void SetUp() override {
        SyncProgramTest::SetUp();
        if (IsSkipped()) return;
        m_run = runFolder();
        m_first = freeInstance(tnComTest::firstInstance());
        m_second = freeInstance(m_first + 1);
    }
    std::unique_ptr<SyncRun> start(unsigned instance) {
        const fs::path standIn = halvex::test::freshDir("standin") / "standin.log";
        return std::make_unique<SyncRun>((m_run / "HalvexSync").string(), instance, std::vector<std::string>{},
                                         std::vector<std::string>{"HALVEX_STANDIN_LOG=" + standIn.string()});
    }
    bool isPrimary(unsigned instance) { return http("GET", httpPort(instance), "/primary").json()["is me"].asBool(); }
    std::set<std::string> names(unsigned instance) {
        std::set<std::string> out;
        std::istringstream rows(sqlite(catalogueOf(instance), "SELECT name FROM tWorkstations"));
        for (std::string row; std::getline(rows, row);) out.insert(row);
        return out;
    }

    fs::path m_run;
    unsigned m_first = 0;
    unsigned m_second = 0;
};

}  // namespace

TEST_F(SyncProgramFailover, TheBackupTakesOverWithEveryAcknowledgedWriteAndTheOldPrimaryComesBackAsItsBackup) {
    const std::vector<std::string> cluster{listedName(m_first), listedName(m_second)};
    makeCatalogue(catalogueOf(m_first), cluster);
    makeCatalogue(catalogueOf(m_second), cluster);
    // Each has a row of its own: the backup's copy shows whose file it holds.
    sqlite(catalogueOf(m_first), "INSERT INTO tWorkstations (name) VALUES ('first')");
    sqlite(catalogueOf(m_second), "INSERT INTO tWorkstations (name) VALUES ('second')");
    // The first's file is the later, so it is primary once both have met; a
    // run whose first start took longer than the election may make it the
    // second: the test follows whichever it is.
    fs::last_write_time(catalogueOf(m_second), fs::file_time_type::clock::now() - std::chrono::hours(1));
    std::map<unsigned, std::unique_ptr<SyncRun>> runs;
    runs[m_first] = start(m_first);
    runs[m_second] = start(m_second);
    ASSERT_TRUE(runs[m_first]->whileLogging([&] { return isPrimary(m_first) || isPrimary(m_second); }))
        << runs[m_first]->tail() << runs[m_second]->tail();
    const unsigned primaryInstance = isPrimary(m_first) ? m_first : m_second;
    const unsigned backupInstance = primaryInstance == m_first ? m_second : m_first;
    SyncRun& primary = *runs[primaryInstance];
    SyncRun& backup = *runs[backupInstance];
    const std::string primaryRow = primaryInstance == m_first ? "first" : "second";

    // The control server's writes, one after another from now on, until the
    // primary dies: the first of them while the backup copies.
    Peer writer({"sync-client", std::to_string(tnCom::kDatabaseInterface),
                 std::to_string(port(tnCom::kDatabasePort, primaryInstance))});
    ASSERT_EQ(writer.line(), "CONNECTED");
    writer.send("stream 1000000 \"INSERT INTO tWorkstations (name) VALUES ('write{n}')\"");
    std::set<std::string> acknowledged;
    bool killed = false;
    // The backup is on its way while it logs: a loaded machine slows its
    // start, its election and its copy (and the writes wait for it), it does
    // not stop them.
    SyncRun::LogWatch backupLog(backup);
    const auto writesBegan = std::chrono::steady_clock::now();
    for (;;) {
        std::string line;
        ASSERT_TRUE(SyncRun::whileAnyLogs({&primary, &backup}, [&] { return !(line = writer.line(100)).empty(); }))
            << "no answer from the primary" << primary.tail() << backup.tail();
        if (line.starts_with("ACK ")) {
            std::istringstream words(line.substr(4));
            int n = 0, result = -1;
            words >> n >> result;
            if (result == 0) acknowledged.insert("write" + std::to_string(n));
            ASSERT_TRUE(backupLog.quietFor() < 20s && std::chrono::steady_clock::now() - writesBegan < 200s)
                << "the backup never held a copy and 50 writes after it" << backup.tail();
            // Killed once the backup holds its copy and has run 50 writes forwarded to it.
            if (!killed && n % 10 == 0 && backup.saw("New database retrieved from") &&
                backup.count("tnSyncServer::ExecuteSQL \"") >= 50) {
                ASSERT_EQ(sqlite(catalogueOf(backupInstance), "PRAGMA quick_check"), "ok\n");
                ASSERT_TRUE(primary.signal(SIGKILL));
                killed = true;
            }
            continue;
        }
        ASSERT_TRUE(line.starts_with("CLOSED ")) << line << primary.tail() << backup.tail();
        break;
    }
    ASSERT_TRUE(killed);
    EXPECT_EQ(primary.wait(), 128 + SIGKILL);

    ASSERT_TRUE(backup.whileLogging([&] { return isPrimary(backupInstance); })) << backup.tail();
    EXPECT_TRUE(backup.saw("No Primary found, assuming role of Primary"));
    EXPECT_TRUE(backup.waitFor("Starting a Control Server:"));
    EXPECT_EQ(sqlite(catalogueOf(backupInstance), "PRAGMA integrity_check"), "ok\n");
    const std::set<std::string> found = names(backupInstance);
    // The primary's database as the copy took it, then its writes.
    EXPECT_EQ(found.count(primaryRow), 1u);
    std::size_t kept = 0;
    for (const auto& name : acknowledged) kept += found.count(name);
    std::cout << "Writes acknowledged by the primary: " << acknowledged.size()
              << ", found on the backup that took over: " << kept << " (rows written there: " << found.size() - 1 << ")"
              << std::endl;
    EXPECT_EQ(kept, acknowledged.size());
    EXPECT_GE(acknowledged.size(), 50u);
    EXPECT_EQ(found.count(primaryRow == "first" ? "second" : "first"), 0u);

    // Started again, the old primary finds the new one and copies its database.
    auto again = start(primaryInstance);
    ASSERT_TRUE(again->waitFor("New database retrieved from")) << again->tail() << backup.tail();
    EXPECT_TRUE(again->saw("We're not primary, will be a backup of Primary instead"));
    EXPECT_FALSE(isPrimary(primaryInstance));
    EXPECT_TRUE(isPrimary(backupInstance));
    EXPECT_EQ(sqlite(catalogueOf(primaryInstance), "PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(names(primaryInstance), found);

    ASSERT_TRUE(again->signal(SIGTERM));
    ASSERT_TRUE(backup.signal(SIGTERM));
    EXPECT_EQ(again->wait(), 0);
    EXPECT_EQ(backup.wait(), 0);
}

TEST_F(SyncProgramFailover, TwoServicesStartedTogetherSettleBeforeEitherStartsAControlServer) {
    const std::vector<std::string> cluster{listedName(m_first), listedName(m_second)};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Files of one moment: only their names can settle it.
        const auto moment = fs::file_time_type::clock::now() - std::chrono::hours(1);
        for (const unsigned instance : {m_first, m_second}) {
            fs::remove_all(catalogueOf(instance).parent_path());
            makeCatalogue(catalogueOf(instance), cluster);
            fs::last_write_time(catalogueOf(instance), moment);
        }
        const fs::path standIns = halvex::test::freshDir("standin");
        std::map<unsigned, std::unique_ptr<SyncRun>> runs;
        // Started together means within the election's wait of each other
        // (its polls): at a hundredth of its length, 0.2 s, a loaded machine
        // starts one program later than that; at a tenth, 2 s, it does not.
        for (const unsigned instance : {m_first, m_second}) {
            runs[instance] = std::make_unique<SyncRun>(
                (m_run / "HalvexSync").string(), instance, std::vector<std::string>{},
                std::vector<std::string>{
                    "HALVEX_STANDIN_LOG=" + (standIns / ("standin" + std::to_string(instance) + ".log")).string(),
                    "HALVEX_DELAY_SCALE=0.1"});
        }
        ASSERT_TRUE(SyncRun::whileAnyLogs({runs[m_first].get(), runs[m_second].get()},
                                          [&] { return isPrimary(m_first) != isPrimary(m_second); }))
            << runs[m_first]->tail() << runs[m_second]->tail();
        const unsigned backup = isPrimary(m_first) ? m_second : m_first;
        const unsigned primary = backup == m_first ? m_second : m_first;
        ASSERT_TRUE(runs[backup]->waitFor("New database retrieved from")) << runs[backup]->tail();
        EXPECT_FALSE(runs[backup]->saw("I am primary")) << runs[backup]->tail() << runs[primary]->tail();
        EXPECT_FALSE(runs[backup]->saw("I am Primary")) << runs[backup]->tail() << runs[primary]->tail();
        const auto starts = [&](unsigned instance) {
            return standInStarts(standIns / ("standin" + std::to_string(instance) + ".log")).size();
        };
        // The primary starts its control server on its own time, not on the
        // backup's copy: the stand-in records the start as it begins.
        ASSERT_TRUE(runs[primary]->whileLogging([&] { return starts(primary) >= 1; })) << runs[primary]->tail();
        EXPECT_EQ(starts(m_first) + starts(m_second), 1u);
        for (auto& [instance, run] : runs) {
            ASSERT_TRUE(run->signal(SIGTERM));
            EXPECT_EQ(run->wait(), 0);
        }
    }
}

TEST_F(SyncProgramFailover, AWriteAnsweredWhileACopyStalledIsInTheFileAfterAKillAndTheLogOutlivesOtherReaders) {
    makeCatalogue(catalogueOf(m_first), {listedName(m_first)});
    auto primary = start(m_first);
    ASSERT_TRUE(primary->whileLogging([&] { return isPrimary(m_first); })) << primary->tail();
    Peer writer({"sync-client", std::to_string(tnCom::kDatabaseInterface),
                 std::to_string(port(tnCom::kDatabasePort, m_first))});
    ASSERT_EQ(writer.line(), "CONNECTED");
    const auto stream = [&](const std::string& prefix) {
        writer.send("stream 40 \"INSERT INTO tWorkstations (name) VALUES ('" + prefix + "{n}')\"");
        std::size_t acknowledged = 0;
        for (std::string line; (line = writer.line()).starts_with("ACK ");) acknowledged += line.ends_with(" 0");
        return acknowledged;
    };
    ASSERT_EQ(stream("before"), 40u);

    // A copy that pauses past its hold (the run's delays are scaled to 0.01).
    Peer copier({"sync-client", std::to_string(tnCom::kSyncPeersInterface),
                 std::to_string(port(tnCom::kSyncPeersPort, m_first))});
    ASSERT_EQ(copier.line(), "CONNECTED");
    const fs::path copy = halvex::test::freshDir("copy") / "copy.db";
    copier.send("fetch-begin " + copy.string());
    ASSERT_EQ(copier.line(), "START 0");
    ASSERT_EQ(copier.line(), "CHUNK 8192 0");
    ASSERT_EQ(stream("during"), 40u);
    std::this_thread::sleep_for(300ms);
    copier.send("fetch-end");
    EXPECT_EQ(copier.next("CHUNK"), "CHUNK 8192 " + std::to_string(TN_E_DB_SYNC_FILES));
    EXPECT_EQ(copier.next("END"), "END 0");

    // Another reader opens and closes the catalogue: the service's log of
    // writes stays, and so do the writes made after.
    EXPECT_EQ(sqlite(catalogueOf(m_first), "SELECT count(*) FROM tWorkstations"), "80\n");
    EXPECT_TRUE(fs::exists(catalogueOf(m_first).string() + "-wal"));
    ASSERT_EQ(stream("after"), 40u);
    ASSERT_TRUE(primary->signal(SIGKILL));
    EXPECT_EQ(primary->wait(), 128 + SIGKILL);
    EXPECT_EQ(sqlite(catalogueOf(m_first), "SELECT count(*) FROM tWorkstations"), "120\n");
}
