#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CHalvexDBMovieCache.h"
#include "CServer.h"
#include "CTNMovie.h"
#include "CapturedLog.h"
#include "Delays.h"
#include "Event.h"
#include "MaintenanceCatalogue.h"
#include "MaintenanceTestSupport.h"
#include "MaintenanceTime.h"
#include "ServerRescan.h"
#include "ServerTypes.h"

// The rescan of a server through stand-in plug-ins built beside the test
// program (tnpRescanTest reports missing the movies HALVEX_RESCAN_MISSING
// names; tnpRescanNoUnInit lacks "UnInit"), its writes going to the python3
// peer as the sync service's database-write end.

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using maintenanceTest::utc;

namespace {

std::int64_t fileTime(int year, int month, int day, int hour) {
    return maintenance::toFileTime(utc(year, month, day, hour));
}

}  // namespace

TEST(RescanSchedule, TheFirstRescanIsTheFirstWholeDayAfterTheAnchorThatIsLaterThanNow) {
    const struct {
        std::int64_t anchor;
        std::int64_t now;
        std::int64_t next;
    } cases[] = {
        // Three days old at 10:00, now 14:00: tomorrow at 10:00.
        {fileTime(2026, 3, 6, 10), fileTime(2026, 3, 9, 14), fileTime(2026, 3, 10, 10)},
        // Exactly now: the next day.
        {fileTime(2026, 3, 9, 14), fileTime(2026, 3, 9, 14), fileTime(2026, 3, 10, 14)},
        // Still to come: as it stands.
        {fileTime(2026, 3, 12, 1), fileTime(2026, 3, 9, 14), fileTime(2026, 3, 12, 1)},
        // Never rescanned.
        {0, fileTime(2026, 3, 9, 14), fileTime(2026, 3, 10, 0)},
    };
    for (const auto& c : cases) EXPECT_EQ(RescanThread::nextRescanTime(c.anchor, c.now), c.next);
}

namespace {

// Server 3 with volume 1 holding the complete movies m1, m2 and m3.
class Rescan : public maintenanceTest::CatalogueWithPeer {
protected:
    std::string seed() const override {
        std::string rows =
            "INSERT INTO tServers (serverid, servertype, typemask, displayname, rescanInterval,"
            " lastRescan, rescanOnStartup) VALUES (3, 1, 2, 'Dest', 24, 0, 1);"
            "INSERT INTO tPaths VALUES (2, '\\refs');";
        for (int id = 1; id <= 3; ++id) {
            const std::string movie = std::to_string(id);
            rows += "INSERT INTO tMovies VALUES (" + movie + ", 1, 'm" + movie + "', 'm" + movie +
                    ".mxf', 0, 0, 250, 0, 1, 0, 0, 0, 0, 0);"
                    "INSERT INTO tTransMovies (movieid, workstation, status, rank) VALUES (" +
                    movie + ", '', 4, 0);";
        }
        return rows;
    }
    void SetUp() override {
        CatalogueWithPeer::SetUp();
        m_record = halvex::test::freshDir("rescan") / "calls.txt";
        setenv("HALVEX_RESCAN_RECORD", m_record.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("HALVEX_RESCAN_RECORD");
        unsetenv("HALVEX_RESCAN_MISSING");
        CatalogueWithPeer::TearDown();
    }

    std::shared_ptr<CServer> server(const std::wstring& plugin, std::int32_t interval, std::int64_t lastRescan,
                                    std::int32_t onStartup) const {
        auto made = std::make_shared<CServer>();
        made->SetId(3);
        made->displayName = L"Dest";
        made->serverNameType = plugin;
        made->rescanInterval = interval;
        made->lastRescan = lastRescan;
        made->rescanOnStartup = onStartup;
        auto volume = std::make_unique<CVolume>();
        volume->SetId(1);
        volume->serverId = 3;
        made->volumes.push_back(std::move(volume));
        return made;
    }
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::ifstream in(m_record);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string movies() const {
        return sql("SELECT group_concat(movieid) FROM (SELECT movieid FROM tMovies ORDER BY movieid)");
    }
    // Waits until the query prints the text.
    bool becomes(const std::string& query, const std::string& text) const {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (sql(query) != text) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    fs::path m_record;
    halvex::platform::Event m_stop{halvex::platform::ResetMode::Manual};
    maintenanceTest::RecordingClients m_clients;
};

}  // namespace

TEST_F(Rescan, MoviesThePluginFindsMissingLeaveTheCatalogue) {
    setenv("HALVEX_RESCAN_MISSING", "m1,m3", 1);
    auto dest = server(L"RescanTest", 24, 0, 0);
    RescanThread rescan(dest, m_stop, m_clients);
    EXPECT_EQ(rescan.RescanServer(), 0);
    EXPECT_EQ(movies(), "2\n");
    EXPECT_EQ(calls(), (std::vector<std::string>{"Init 1 \\refs", "Rescan 1 m1,m2,m3", "UnInit"}));
    // Off line for the rescan, on line again after it.
    EXPECT_EQ(m_clients.updates(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{3, 1}, {3, 0}}));
    EXPECT_FALSE(dest->isOffline());
}

TEST_F(Rescan, APluginWithoutUnInitEndsTheThreadAndNeverTakesTheServerOffLine) {
    halvex::test::CapturedLog log;
    auto dest = server(L"RescanNoUnInit", 0, 0, 1);
    RescanThread rescan(dest, m_stop, m_clients);
    // The thread ends by itself: the stop event is never set.
    EXPECT_EQ(rescan.run(), 0);
    EXPECT_EQ(rescan.RescanServer(), RescanThread::kNoBrowserEntries);
    EXPECT_EQ(m_clients.updates(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{3, 0}}));
    EXPECT_TRUE(log.contains("Rescan : Failed to get browser entry points for Rescan Test Server"));
    EXPECT_TRUE(log.contains("Failed to rescan server <Dest>"));
    EXPECT_EQ(movies(), "1,2,3\n");
}

TEST_F(Rescan, AServerWithoutVolumesComesBackOnLine) {
    auto dest = server(L"RescanTest", 24, 0, 0);
    dest->volumes.clear();
    RescanThread rescan(dest, m_stop, m_clients);
    EXPECT_EQ(rescan.RescanServer(), 0);
    EXPECT_EQ(m_clients.updates(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{3, 1}, {3, 0}}));
    EXPECT_FALSE(dest->isOffline());
    EXPECT_TRUE(calls().empty());
}

TEST_F(Rescan, AMissingPluginIsLoggedAndEndsTheRescan) {
    halvex::test::CapturedLog log;
    RescanThread rescan(server(L"RescanAbsent", 24, 0, 0), m_stop, m_clients);
    EXPECT_EQ(rescan.RescanServer(), RescanThread::kPluginUnusable);
    EXPECT_TRUE(log.contains("Rescan : Failed to load browser for tnpRescanAbsent.so"));
    EXPECT_TRUE(m_clients.updates().empty());
}

TEST_F(Rescan, TheScheduledAndStartUpRescansWriteTheNextAnchorAndClearTheFlag) {
    setenv("HALVEX_RESCAN_MISSING", "m2", 1);
    // Three days old at 10:00 and now 14:00: due tomorrow at 10:00 (long
    // past on the real clock, so the timer fires at once); afterwards the
    // anchor is the day after at 10:00. Without an interval the start-up
    // rescan stands for the schedule and writes the due time unchanged.
    const struct {
        std::int32_t interval;
        std::int64_t anchor;
        const char* nextLine;
    } cases[] = {
        {24, fileTime(2020, 1, 7, 10), "RESCAN COMPLETE [Server : Dest]  Next Rescan Time: 07/01/2020 10:00:00 UTC"},
        {0, fileTime(2020, 1, 6, 10), "RESCAN COMPLETE [Server : Dest]  Next Rescan Time: 06/01/2020 10:00:00 UTC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        sql("UPDATE tServers SET lastRescan = 0, rescanOnStartup = 1");
        m_stop.reset();
        auto dest = server(L"RescanTest", c.interval, fileTime(2020, 1, 2, 10), 1);
        RescanThread rescan(dest, m_stop, m_clients, [] { return utc(2020, 1, 5, 14); });
        halvex::test::CapturedLog log;
        std::thread thread([&] { rescan.run(); });
        const bool written = becomes("SELECT lastRescan, rescanOnStartup FROM tServers WHERE serverid = 3",
                                     std::to_string(c.anchor) + "|0\n");
        m_stop.set();
        thread.join();
        EXPECT_TRUE(written) << sql("SELECT lastRescan, rescanOnStartup FROM tServers");
        EXPECT_EQ(movies(), "1,3\n");
        EXPECT_TRUE(log.contains("RESCAN thread : Current Time: 05/01/2020 14:00:00 UTC"));
        EXPECT_TRUE(log.contains("Next RESCAN at: 06/01/2020 10:00:00 UTC"));
        EXPECT_TRUE(log.contains(c.nextLine));
        // The flag in memory stays as it was.
        EXPECT_EQ(dest->rescanOnStartup, 1);
    }
}

namespace {

// m2's transfer is still running.
class RescanAvid : public Rescan {
protected:
    std::string seed() const override {
        return Rescan::seed() + "UPDATE tTransMovies SET status = 3 WHERE movieid = 2;";
    }
};

}  // namespace

TEST_F(RescanAvid, OnlyCompleteMoviesAreCheckedWhereTheirEssenceLies) {
    setenv("HALVEX_RESCAN_MISSING", "m1,m2", 1);
    auto dest = server(L"RescanTest", 24, 0, 0);
    dest->serverType = SRVR_AVID;
    RescanThread rescan(dest, m_stop, m_clients);
    rescan.setEssencePaths([](const CTNMovie& movie, const CServer&) {
        return std::vector<std::wstring>{L"\\\\avid\\media\\" + movie.m_name + L".V1.mxf",
                                         L"\\\\avid\\media\\" + movie.m_name + L".A1.mxf"};
    });
    EXPECT_EQ(rescan.RescanServer(), 0);
    EXPECT_EQ(calls()[1],
              "Rescan 1 m1[\\\\avid\\media\\m1.V1.mxf \\\\avid\\media\\m1.A1.mxf],"
              "m3[\\\\avid\\media\\m3.V1.mxf \\\\avid\\media\\m3.A1.mxf]");
    // The running transfer's movie was never handed over, so it stays.
    EXPECT_EQ(movies(), "2,3\n");
}

TEST_F(RescanAvid, ByDefaultTheObserversMediaFileListsSayWhereTheEssenceLies) {
    // m1's clip has its video essence file in the catalogue.
    sql("INSERT INTO tMovieClips VALUES (101, 1, 1, 'c1', 'c1.mxf', 0, 250, 7, 0, 0, 0, 0, 4, 0, 0, NULL);"
        "INSERT INTO tEssenceFiles VALUES (1, -1, 'm1.V1.mxf', NULL);"
        "INSERT INTO tClipEssenceLink VALUES (101, 1);");
    CHalvexDBMovieCache::_forgetInstance();
    auto dest = server(L"RescanTest", 24, 0, 0);
    dest->serverType = SRVR_AVID;
    RescanThread rescan(dest, m_stop, m_clients);
    EXPECT_EQ(rescan.RescanServer(), 0);
    ASSERT_EQ(calls().size(), 3u);
    // The volume has no root: the file lies at the top.
    EXPECT_EQ(calls()[1], "Rescan 1 m1[c1 \\m1.V1.mxf],m3");
}
