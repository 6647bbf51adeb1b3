/*
 * Runs the stale-movie purge and the orphaned-essence cleaning on a small real catalogue and
 * checks what is left, what clients hear and what is logged. The fixtures seed movies with chosen
 * ages and transfer states; a test then builds a procedure on a made-up destination server whose
 * ids match those rows. Tests read results back by SQL, from the peer's record of batches and from
 * the recording clients. The stop event belongs to the fixture, so a test that sets it affects
 * each later call in that test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "CBrowseCfg.h"
#include "CHalvexDBMovieCache.h"
#include "CServer.h"
#include "CapturedLog.h"
#include "DatabaseCleaning.h"
#include "Delays.h"
#include "Event.h"
#include "MaintenanceCatalogue.h"
#include "MaintenanceTestSupport.h"
#include "MaintenanceTime.h"
#include "ProtocolTestSupport.h"
#include "tnObserverCBClient.h"

// The catalogue cleaning procedures against the python3 peer as the sync
// service's database-write end, which runs what it is sent on a catalogue
// made by the sqlite3 shell.

using namespace DatabaseCleaning;
using namespace std::chrono_literals;
using maintenanceTest::utc;

namespace {

// The server and its one volume both have id 1, matching the volume that the seeded movies lie on;
// the attributes text is what a test varies.
std::shared_ptr<CServer> destination(const std::wstring& attributes) {
    auto server = std::make_shared<CServer>();
    server->SetId(1);
    server->displayName = L"Dest";
    server->serverAttributes = attributes;
    auto volume = std::make_unique<CVolume>();
    volume->SetId(1);
    volume->serverId = 1;
    server->volumes.push_back(std::move(volume));
    return server;
}

// A time zone for the length of a test.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) m_old = old;
        // The C library rereads TZ only when told to, so both the change and its undoing are
        // followed by tzset.
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        // An unset TZ and an empty one are both kept as an empty m_old, and both end as unset.
        if (m_old.empty()) {
            unsetenv("TZ");
        } else {
            setenv("TZ", m_old.c_str(), 1);
        }
        tzset();
    }

private:
    std::string m_old;
};

}  // namespace

TEST(PurgeSchedule, TheHourComesFromTheAttributesAndTheFirstRunIsTomorrow) {
    halvex::platform::Event stop(halvex::platform::ResetMode::Manual);
    maintenanceTest::RecordingClients clients;
    const struct {
        const wchar_t* attributes;
        int days;
        // Without a time, or with 30, which is no hour of the day, the hour falls back to 2, while
        // 23 and 0 are accepted. The last case has no day count, so days is 0 and the server is
        // not wanted.
        int hour;
    } cases[] = {{L"PURGE_STALE_DEST_MOVIES=7;", 7, 2},
                 {L"PURGE_STALE_DEST_MOVIES=7;PURGE_STALE_MOVIES_TIME=30;", 7, 2},
                 {L"PURGE_STALE_DEST_MOVIES=3;PURGE_STALE_MOVIES_TIME=23;", 3, 23},
                 {L"PURGE_STALE_MOVIES_TIME=0;", 0, 0}};
    for (const auto& c : cases) {
        DatabasePurgeStaleMovies purge(destination(c.attributes), stop, clients);
        EXPECT_EQ(purge.days(), c.days);
        EXPECT_EQ(purge.hour(), c.hour);
        EXPECT_EQ(DatabasePurgeStaleMovies::wanted(*destination(c.attributes)), c.days != 0);
    }
    // Local time three hours ahead of UTC: started at 01:00 local (22:00 UTC
    // the day before), the first run is the next day at 02:00 local, not an
    // hour later.
    const TimeZone zone("XST-3");
    DatabasePurgeStaleMovies purge(destination(L"PURGE_STALE_DEST_MOVIES=7;"), stop, clients,
                                   [] { return utc(2026, 3, 9, 22); });
    // 23:00 UTC on the 10th is 02:00 local on the 11th. The local date at the start is already the
    // 10th, so a date taken from UTC would give a run one day too early.
    EXPECT_EQ(purge.nextRunTime(), maintenance::toFileTime(utc(2026, 3, 10, 23)));
    EXPECT_EQ(purge.name(), L"Database Purge Stale Movies Procedure (Dest)");
}

namespace {

// Movies on volume 1 of the destination server, each with its transfer row.
class Purge : public maintenanceTest::CatalogueWithPeer {
protected:
    // A movie created that many days ago (local time) with the transfer
    // status.
    static std::string movie(int id, double daysOld, int status) {
        // Days may be fractional, hence the double duration, which is cast back to the clock's own
        // tick before the subtraction.
        const auto created =
            std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                   std::chrono::duration<double, std::ratio<86400>>(daysOld));
        const std::string movieId = std::to_string(id);
        // The status goes into both the clip row and the transfer row, so the two agree. Clip ids
        // are 1000 plus the movie id, which gives movie 11 the clip 1011.
        return "INSERT INTO tMovies VALUES (" + movieId + ", 1, 'm" + movieId + "', 'm" + movieId + ".mxf', 0, " +
               std::to_string(maintenance::toLocalFileTime(created)) + ", 250, 0, 1, 0, 0, 0, 0, 0);" +
               "INSERT INTO tMovieClips VALUES (" + std::to_string(1000 + id) + ", " + movieId +
               ", 1, 'c', 'c.mxf', 0, 250, 7, 0, 0, 0, 0, " + std::to_string(status) + ", 0, 0, NULL);" +
               "INSERT INTO tTransMovies (movieid, workstation, status, rank) VALUES (" + movieId + ", '', " +
               std::to_string(status) + ", 0);";
    }
    std::string movies() const {
        // The inner select fixes the order of the joined ids. The shell ends its output with a
        // line break, so an emptied table reads as "\n", not as an empty string.
        return sql("SELECT group_concat(movieid) FROM (SELECT movieid FROM tMovies ORDER BY movieid)");
    }

    halvex::platform::Event m_stop{halvex::platform::ResetMode::Manual};
    maintenanceTest::RecordingClients m_clients;
};

class PurgeAges : public Purge {
protected:
    // With a limit of seven days only movie 11 qualifies: 12 is complete but six days old, and 13
    // is thirty days old but has status 3 instead of 4.
    std::string seed() const override { return movie(11, 8, 4) + movie(12, 6, 4) + movie(13, 30, 3); }
};

class PurgeMany : public Purge {
protected:
    std::string seed() const override {
        std::string rows;
        // At ten days old and status 4, all 25 are due under the seven days that the tests set.
        for (int id = 1; id <= 25; ++id) rows += movie(id, 10, 4);
        return rows;
    }
    // The movie deletions of the next batch.
    int nextBatchDeletions() {
        int deletions = 0;
        for (const auto& statement : nextBatch()) {
            // rfind with position 0 can match only at the start, so statements on other tables
            // that go with a movie are not counted.
            if (statement.rfind("delete from tMovies where", 0) == 0) ++deletions;
        }
        return deletions;
    }
};

}  // namespace

TEST_F(PurgeAges, CompleteMoviesOlderThanTheDaysArePurgedAndReported) {
    halvex::test::CapturedLog log;
    DatabasePurgeStaleMovies purge(destination(L"PURGE_STALE_DEST_MOVIES=7;"), m_stop, m_clients);
    const auto counts = purge.purge();
    EXPECT_EQ(counts.skipped, 1);
    EXPECT_EQ(counts.purged, 1);
    EXPECT_EQ(movies(), "12,13\n");
    ASSERT_EQ(m_clients.deleted.size(), 1u);
    EXPECT_EQ(m_clients.deleted[0].first, 1);
    EXPECT_EQ(m_clients.deleted[0].second, std::vector<std::int32_t>{11});
    EXPECT_TRUE(
        log.contains("Database Purge Stale Movies Procedure (Dest) : running purge of expired transfer media "
                     "items (for  max period of 1hr) ..."));
}

TEST_F(PurgeMany, DeletionsAreCommittedInBatchesOfAboutTen) {
    DatabasePurgeStaleMovies purge(destination(L"PURGE_STALE_DEST_MOVIES=7;"), m_stop, m_clients);
    const auto counts = purge.purge();
    EXPECT_EQ(counts.purged, 25);
    // Each call takes the next batch, so the order of these two lines matters. The sizes add up to
    // the 25 purged: 9 + 16.
    EXPECT_EQ(nextBatchDeletions(), 9);
    EXPECT_EQ(nextBatchDeletions(), 16);
    EXPECT_EQ(movies(), "\n");
    // Both batches are told to the clients in a single notice.
    ASSERT_EQ(m_clients.deleted.size(), 1u);
    EXPECT_EQ(m_clients.deleted[0].second.size(), 25u);
}

TEST_F(PurgeMany, OnlyCommittedDeletionsAreReportedToClients) {
    // The first batch is refused by the sync service: nothing of it is written.
    command("result 132 -2141167600");
    DatabasePurgeStaleMovies purge(destination(L"PURGE_STALE_DEST_MOVIES=7;"), m_stop, m_clients);
    const auto counts = purge.purge();
    EXPECT_EQ(counts.purged, 16);
    EXPECT_EQ(movies(), "1,2,3,4,5,6,7,8,9\n");
    ASSERT_EQ(m_clients.deleted.size(), 1u);
    std::vector<std::int32_t> reported;
    // The expected ids run upwards from 10, the first movie of the second batch, and the
    // comparison is on order as well as content.
    for (int id = 10; id <= 25; ++id) reported.push_back(id);
    EXPECT_EQ(m_clients.deleted[0].second, reported);
    // The refused movies are still the cache's, as the catalogue's, with
    // their transfer status: the next day's purge finds them again.
    std::int32_t status = 0;
    EXPECT_EQ(CHalvexDBMovieCache::Instance().GetMovieStatus(1, status), TN_S_OK);
    EXPECT_EQ(status, 4);
    EXPECT_FALSE(CHalvexDBMovieCache::Instance().hasMovie(10));
    // A new procedure on the same catalogue stands for the next day's run. It finds exactly the
    // nine refused movies, which shows that the refusal left them fit to be purged.
    EXPECT_EQ(DatabasePurgeStaleMovies(destination(L"PURGE_STALE_DEST_MOVIES=7;"), m_stop, m_clients).purge().purged,
              9);
    EXPECT_EQ(movies(), "\n");
}

TEST_F(PurgeMany, AStopBeforeTheRunLeavesEveryMovie) {
    // The event is manual reset, so it stays set for both purge and the later PurgingProc.
    m_stop.set();
    DatabasePurgeStaleMovies purge(destination(L"PURGE_STALE_DEST_MOVIES=7;"), m_stop, m_clients);
    EXPECT_EQ(purge.purge().purged, 0);
    EXPECT_TRUE(m_clients.deleted.empty());
    // The thread announces its hour and ends at its first wait.
    halvex::test::CapturedLog log;
    // Called on the test's own thread, so it returns only because the stop is already set; without
    // it the call would wait for the next run.
    purge.PurgingProc();
    EXPECT_TRUE(
        log.contains("Database Purge Stale Movies Procedure (Dest) : Will run at 2:00 hrs for  max period of "
                     "1hr ..."));
}

TEST_F(PurgeAges, OrphanedEssenceRowsGoOncePerInterval) {
    // Clip 1011 belongs to seeded movie 11, so file 1 is in use, while file 2 has no link and is
    // the one that must go.
    sql("INSERT INTO tEssenceFiles (essenceID, name) VALUES (1, 'linked.mxf'), (2, 'orphan.mxf');"
        "INSERT INTO tClipEssenceLink VALUES (1011, 1);");
    halvex::test::CapturedLog log;
    // The delay is shortened before the thread starts, so its first wait is 20 ms. The announced
    // text still says 24 hours, as the check below expects.
    ASSERT_TRUE(tnUtils::Delays::set(L"HalvexServer.OrphanedEssenceInterval", 20ms));
    OrphanedEssenceProcedure procedure(m_stop);
    std::thread thread([&] { procedure.run(); });
    // The deadline keeps a pass that does not finish from hanging the test: after ten seconds the
    // thread is stopped and joined anyway, and the checks then fail.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!log.contains("Database Essence Files Cleanup Procedure : done") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    m_stop.set();
    thread.join();
    // The delay is set by name outside the procedure, so it is put back to keep later tests from
    // running on 20 ms.
    tnUtils::Delays::reset(L"HalvexServer.OrphanedEssenceInterval");
    EXPECT_TRUE(log.contains("Database Essence Files Cleanup Procedure : Will run every 24 hours ..."));
    EXPECT_EQ(sql("SELECT group_concat(essenceID) FROM tEssenceFiles"), "1\n");
}

TEST_F(PurgeAges, AClientHearsOfThePurgedMovieAsADeletion) {
    // The real registry with one client's callback end in the python3 peer.
    CBrowseCfg registry;
    halvex::platform::Socket listening;
    // The socket listens before the child starts, since the child connects to the port it is given
    // on its command line.
    const auto port = tnComTest::listenOnInstance(listening, tnCom::kObserverCBPort);
    ASSERT_TRUE(port);
    halvex::test::Child client(
        std::vector<std::string>{"python3", tnComTest::peerScript(), "callback-client", std::to_string(*port)},
        std::vector<std::string>{}, true);
    auto channel = std::make_shared<tnObserverCBClient>();
    ASSERT_EQ(channel->accept(listening, 30, false), 0);
    ASSERT_EQ(client.readLine(), "CONNECTED");
    // The channel is registered only after the connection is confirmed, so the purge below has a
    // client to tell.
    registry.AddObserverCallback(L"client", channel);

    DatabasePurgeStaleMovies purge(destination(L"PURGE_STALE_DEST_MOVIES=7;"), m_stop, registry);
    EXPECT_EQ(purge.purge().purged, 1);
    // The line is read before quit is sent, as the child must still be running to pass on the
    // callback.
    const std::string seen = client.readLine();
    client.writeLine("quit");
    EXPECT_EQ(seen.rfind("CB 204 ", 0), 0u) << seen;
    // The notice has to carry the seeded id and name, 11 and m11; the whole line is printed when a
    // check fails.
    EXPECT_NE(seen.find("1|[movie:11:m11:"), std::string::npos) << seen;
}
