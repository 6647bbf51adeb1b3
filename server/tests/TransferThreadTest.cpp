/*
 * Runs a transfer queue against a scratch catalogue and checks what it did from three sides: the
 * requests the engines record, the lines the queue logs, and the rows or files left behind. A test
 * scripts its engines, startQueue enters their hosts in the catalogue and starts the queue, and a
 * copy of movie 10 is then queued under a new id. The queue works on its own threads, so a test
 * waits for a log line or an engine's mark before it looks at anything. startQueue has to run
 * before a movie is queued, since it makes the queue, and registry values are written ahead of it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CBrowseCfg.h"
#include "CHalvexDB.h"
#include "CHalvexDBMovieCache.h"
#include "CTransItems.h"
#include "CTransferServer.h"
#include "CapturedLog.h"
#include "CatalogueTestSupport.h"
#include "Delays.h"
#include "EngineConnection.h"
#include "Instancing.h"
#include "Registry.h"
#include "ServerTestSupport.h"
#include "TransferEngineSupport.h"
#include "tnErrorStrings.h"
#include "tnMessageHeader.h"

// Transfer threads on the queue's engine slots, with the catalogue made by
// the sqlite3 shell (and judged by it), the real sync service running its
// writes, and the python3 peer's fake engines (or the real engine) on the
// slots' host texts.

using namespace std::chrono_literals;
using transferTest::FakeEngine;

namespace {

constexpr const wchar_t* kServerKey = L"Software\\Tolvern\\Halvex\\Server";

// Two folder servers, A (volume 1) and B (volume 2), one transfer at a time
// out of and into each, and a movie "news" with one clip on A.
class TransferThread : public catalogueTest::CatalogueFixture {
protected:
    // The rows use fixed ids that the tests count on: source movie 10 with clip 20 on volume 1,
    // and destination volume 2. Both servers are in transfer group 0, the group startQueue gives
    // its engines. The clip's length 25 and start 90000 come back in the engines' "callback 400"
    // lines.
    void SetUp() override {
        CatalogueFixture::SetUp();
        // A skip in the base class returns only from the base's SetUp, so it has to be tested here
        // before more is built on it. TearDown still runs after a skip, which is harmless to the
        // members that were left empty.
        if (IsSkipped()) return;
        HALVEX_NEED_TOOLS("python3");
        // Shortens the delays to a fiftieth. The scale outlives the test object, so TearDown puts
        // 1.0 back for the tests that follow.
        tnUtils::Delays::setScale(0.02);
        _forgetEngineConnectionDeadline();
        std::filesystem::create_directories(m_folder / "A");
        std::filesystem::create_directories(m_folder / "B");
        sql("INSERT INTO tServerType VALUES (1, 'GenericFileServer'), (2, 'SequenceArchive');"
            "INSERT INTO tServers (serverid, servertype, typemask, isvisible, isBrowsable, displayname,"
            " ServerAttributes, transferGroup, maxSrcTransfers, maxDestTransfers) VALUES"
            " (1, 1, 3, 1, 1, 'Folder A', '', 0, 1, 1), (2, 1, 3, 1, 1, 'Folder B', '', 0, 1, 1);"
            "INSERT INTO tVolumes VALUES (1, 1, 'A', '" +
            (m_folder / "A").string() + "', NULL), (2, 2, 'B', '" + (m_folder / "B").string() +
            "', NULL);"
            "INSERT INTO tPaths VALUES (1, '\\\\srv\\shared');"
            "INSERT INTO tMovies (movieid, volumeid, name, internalid, MovieType, isRecording, isOffline,"
            " validationStatus) VALUES (10, 1, 'news', 'news.mov', 0, 0, 0, 0);"
            "INSERT INTO tMovieClips (clipid, movieid, volumeid, name, internalid, duration, startTimecode,"
            " status) VALUES (20, 10, 1, 'news', 'news.mov', 25, 90000, 4);");
        m_sync.emplace(m_instance);
        ASSERT_TRUE(m_sync->ready());
        // The order matters: the cache of an earlier test is dropped, the database is initialised,
        // and only then does Instance() make a cache for this test's catalogue. Without the first
        // step Instance() could hand back the old one.
        CHalvexDBMovieCache::_forgetInstance();
        {
            CHalvexDB::Slot slot;
            CHalvexDB::_init(slot, 20, nullptr);
        }
        CHalvexDBMovieCache::Instance();
        m_clients = std::make_unique<CBrowseCfg>();
        m_items = std::make_shared<CTransItems>();
    }
    // The queue goes first because its environment was made from the raw pointer to m_clients and
    // its threads may be talking to the engines. Only when it is gone can those be destroyed.
    void TearDown() override {
        m_queue.reset();
        m_engines.clear();
        m_clients.reset();
        m_sync.reset();
        CHalvexDBMovieCache::_forgetInstance();
        tnUtils::Delays::setScale(1.0);
        CatalogueFixture::TearDown();
    }

    // Each engine sits behind its own unique_ptr, so the reference returned stays good when a
    // later call makes the vector grow. The first test holds two such references at once.
    FakeEngine& fakeEngine() {
        m_engines.push_back(std::make_unique<FakeEngine>(tnComTest::firstInstance()));
        return *m_engines.back();
    }
    // The callbacks of movie 100 a client hears up to its completion, the
    // engine's being these; the client updates report the process's item
    // table.
    std::vector<std::string> heardByAClient(const std::vector<std::string>& engineCallbacks) {
        FakeEngine& engine = fakeEngine();
        for (const std::string& callback : engineCallbacks) engine.command(callback);
        // The client is connected and its updates are running before the queue starts, so the
        // movie's first callback cannot slip by unheard.
        serverTest::CallbackPeer client(*m_clients);
        EXPECT_EQ(m_clients->StartClientUpdate(), 0);
        startQueue({engine.host()},
                   [](CTransferServer::Environment& environment) { environment.items = CTransItems::Instance(); });
        EXPECT_EQ(queueMovie(100), 0);
        const std::vector<std::string> heard = client.callbacksUntil("228", 100);
        // EXPECT is used throughout this method because gtest's ASSERT macros return without a
        // value and so compile only in functions returning void.
        EXPECT_TRUE(queueEmpties());
        m_clients->StopClientUpdate();
        return heard;
    }
    // The queue on the catalogue, its engine slots on these hosts.
    void startQueue(const std::vector<std::wstring>& hosts,
                    const std::function<void(CTransferServer::Environment&)>& adjust = {}) {
        // The engine rows are in the catalogue before the queue is built and started. Adding a
        // host later would need more than this insert to be covered by these tests.
        for (const auto& host : hosts)
            sql("INSERT INTO tTransEngines (halvexhost, transferGroup) VALUES ('" + catalogueTest::utf8(host) +
                "', 0);");
        auto environment = CTransferServer::Environment::catalogue(m_clients.get());
        environment.items = m_items;
        // Runs after the defaults are filled in and before the queue is built, so a test can
        // replace any of them, m_items included. The test for emptiness is needed because calling
        // an empty std::function throws.
        if (adjust) adjust(environment);
        m_queue = std::make_unique<CTransferServer>(environment);
        ASSERT_EQ(m_queue->Start(), 0);
    }
    // Asks for all of movie 10 to go to volume 2: the clip, in point and duration are all -1, and
    // the final 0 is the count of retries so far. Movie 100 is named "copy100", which the engine
    // sees as "0|10|100|-1|news.mov|copy100|true".
    tnResult queueMovie(std::int32_t movieId) {
        return m_queue->initTransfer(std::wstring(L"desk"), 2, 10, -1, false, movieId, L"", -1, -1,
                                     L"copy" + std::to_wstring(movieId), L"", 0, 0);
    }
    // Polls every 10 ms until no job is active or pending, and returns false once the timeout has
    // passed. Tests call it after waiting for a log line, because the line alone does not show
    // that the job has left the queue.
    bool queueEmpties(std::chrono::milliseconds timeout = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!m_queue->activeJobs().empty() || !m_queue->pendingJobs().empty()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    std::optional<catalogueTest::SyncService> m_sync;
    std::unique_ptr<CBrowseCfg> m_clients;
    // The test's own item table, shared with the queue through its environment. Tests cancel a
    // movie in it or take its changes; heardByAClient puts the process's table in its place.
    std::shared_ptr<CTransItems> m_items;
    std::vector<std::unique_ptr<FakeEngine>> m_engines;
    std::unique_ptr<CTransferServer> m_queue;
};

}  // namespace

TEST_F(TransferThread, AnEngineOfAnotherVersionIsQuarantinedAndTheJobGoesOnWithItsRankAndMovie) {
    FakeEngine& older = fakeEngine();
    older.command("version 61");
    FakeEngine& current = fakeEngine();
    current.command("callback 400 100 0 news 25 0 90000");
    // The engine stops here until it is sent "go", so the checks after HELD see a transfer that is
    // truly under way and not one that may have ended.
    current.command("hold");
    current.command("callback 414 100 @clip false");
    halvex::test::CapturedLog log;
    // The older engine's host is entered first. The log checks below need the job to have been
    // offered to it before the current one.
    startQueue({older.host(), current.host()});
    ASSERT_EQ(queueMovie(100), 0);
    ASSERT_TRUE(current.waitFor("HELD"));

    EXPECT_TRUE(log.contains("Transfer interface version mis-match, client version=62, server version=61"));
    EXPECT_TRUE(log.contains("Putting Transfer Engine Host " + older.hostText() + " into Quarantine"));
    EXPECT_TRUE(older.linesStarting("REQ 300").empty()) << "refused before its initialisation";
    // Back in the queue with its rank, then out to the other engine under
    // the same destination movie, which is still there.
    const auto active = m_queue->activeJobs();
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].movieID, 100);
    EXPECT_EQ(active[0].rank, 1024);
    EXPECT_EQ(current.linesStarting("REQ 302"), std::vector<std::string>{"REQ 302 0|10|100|-1|news.mov|copy100|true"});
    // The shell prints both queries one after the other with columns parted by "|": the name
    // copy100, then status 2 and rank 1024. The same status reads 4 once the movie has completed.
    EXPECT_EQ(sql("SELECT name FROM tMovies WHERE movieid = 100; SELECT status, rank FROM tTransMovies"
                  " WHERE movieid = 100;"),
              "copy100\n2|1024\n");
    EXPECT_TRUE(log.linesWith("Got a transfer error message for movie 100").empty())
        << "no deleting failure for a job that goes on";

    current.command("go");
    ASSERT_TRUE(log.waitForLines("Movie transfer succeeded for movie id 100", 1, 20s));
    ASSERT_TRUE(queueEmpties());
    EXPECT_TRUE(log.contains("Movie completion message for MovieID 100"));
    EXPECT_EQ(sql("SELECT status FROM tTransMovies WHERE movieid = 100;"
                  "SELECT name, status FROM tMovieClips WHERE movieid = 100;"),
              "4\nnews|4\n");
}

TEST_F(TransferThread, AnEngineSilentPastTheTimeOutLosesTheTransferWithoutQuarantine) {
    // Written before startQueue so that the queue works with 2 seconds, the figure the log line
    // below repeats.
    tnUtils::Registry::WriteLocalMachineValue(kServerKey, L"Transfer Engine Timeout", 2u);
    FakeEngine& engine = fakeEngine();
    engine.command("callback 400 100 0 news 25 0 90000");
    engine.command("silent");
    halvex::test::CapturedLog log;
    startQueue({engine.host()});
    ASSERT_EQ(queueMovie(100), 0);
    ASSERT_TRUE(log.waitForLines("Movie transfer failed for movie id 100; Error = 0x80c06015", 1, 20s));
    ASSERT_TRUE(queueEmpties());
    EXPECT_TRUE(engine.waitFor("CLOSED"));

    EXPECT_TRUE(log.contains("Transfer aborting - nothing heard from the Halvex Engine in 2 seconds."));
    EXPECT_FALSE(m_queue->isQuarantined(engine.host()));
    EXPECT_TRUE(log.linesWith("into Quarantine").empty());
    // One request only: a timeout ends the job, unlike the network error further down, which is
    // submitted again.
    EXPECT_EQ(engine.linesStarting("REQ 302").size(), 1u) << "not requeued";
    // Failed with its movie deleted.
    EXPECT_EQ(sql("SELECT count(*) FROM tMovies WHERE movieid = 100; SELECT count(*) FROM tMovieClips WHERE"
                  " movieid = 100;"),
              "0\n0\n");
    // The whole movie was asked for (no clip): its clients hear the movie
    // failed, not a clip of no id.
    CTransItems::ItemList items;
    m_items->TakeChanges(items);
    bool movieFailed = false;
    for (const auto& item : items) {
        // The request carried clip -1 for the whole movie. If that were passed on as a clip, an
        // item with clipId -1 would turn up here.
        EXPECT_GE(item.clipId(), 0) << "an item of no clip";
        // Each item of movie 100 overwrites the flag, so the last one in the list decides: the
        // movie has to end as failed, whatever phases it went through before.
        if (!item.isClip() && item.movieId() == 100) movieFailed = item.phaseField() == CTransItemState::kFailed;
    }
    EXPECT_TRUE(movieFailed);
}

// An engine killed mid-transfer removes nothing it wrote: the transfer fails
// and what it left in the destination folder goes with its movie, the file
// it may have finished under the movie's name and its temporary file alike.
TEST_F(TransferThread, AnEngineKilledMidTransferLeavesNoFileOfTheMovie) {
    FakeEngine& engine = fakeEngine();
    engine.command("callback 400 100 0 news 25 0 90000");
    engine.command("callback 406 100 copy100.mov");
    engine.command("hold");
    // Two files belong to movie copy100, the finished one and the dotted temporary one. The other
    // two are near misses that must survive: "copy1000.mov" begins with "copy100" and would be
    // lost to a plain prefix match, and "news.mov" has the source's name.
    for (const char* file : {"copy100.mov", ".copy100.mov.part", "copy1000.mov", "news.mov"})
        halvex::test::writeFile(m_folder / "B" / file, file);
    halvex::test::CapturedLog log;
    startQueue({engine.host()});
    ASSERT_EQ(queueMovie(100), 0);
    ASSERT_TRUE(engine.waitFor("HELD"));
    // Killed only after HELD, when the script has passed its 400 and 406 callbacks, so the movie
    // exists and its file has been named. The engine never gives a result for the transfer.
    engine.kill();
    ASSERT_TRUE(log.waitForLines("Movie transfer failed for movie id 100", 1, 20s)) << log.text();
    ASSERT_TRUE(queueEmpties());
    // A set, because directory_iterator gives the entries in no particular order.
    std::set<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder / "B")) kept.insert(entry.path().filename());
    EXPECT_EQ(kept, (std::set<std::string>{"copy1000.mov", "news.mov"}));
    EXPECT_EQ(sql("SELECT count(*) FROM tMovies WHERE movieid = 100;"), "0\n") << "failed, deleted";
}

TEST_F(TransferThread, NetworkFailuresAreResubmittedUpToTheRegistrysLimit) {
    tnUtils::Registry::WriteLocalMachineValue(kServerKey, L"MaxNumTransferRetries", 2u);
    FakeEngine& engine = fakeEngine();
    engine.command("always 302 0x80e06093");
    // Guards the two variables below, which the resubmission changes on a thread of the queue
    // while the test reads the counts on its own.
    std::mutex lock;
    std::vector<std::int32_t> retryCounts;
    std::int32_t nextMovie = 101;
    halvex::test::CapturedLog log;
    startQueue({engine.host()}, [&](CTransferServer::Environment& environment) {
        // The observer endpoint's start request as a resubmission makes it.
        environment.startTransferEx = [&](const std::wstring& requester, std::int32_t destVolume, std::int32_t srcMovie,
                                          std::int32_t srcClip, const std::wstring& subFolder, std::int32_t inPoint,
                                          std::int32_t duration, const std::wstring&, const std::wstring& urn,
                                          std::int32_t urnType, std::int32_t& newMovieId, std::int32_t retries) {
            {
                std::lock_guard hold(lock);
                retryCounts.push_back(retries);
                newMovieId = nextMovie++;
            }
            // The retry count has to be handed on, or each new job would look like a first attempt
            // and the limit would not be reached. The call is made after the lock is released, so
            // the queue is never entered with it held. m_queue is read when the lambda runs, by
            // which time startQueue has set it.
            return m_queue->initTransfer(requester, destVolume, srcMovie, srcClip, false, newMovieId, subFolder,
                                         inPoint, duration, L"again" + std::to_wstring(newMovieId), urn, urnType,
                                         retries);
        };
    });
    ASSERT_EQ(queueMovie(100), 0);
    // With a limit of 2, movie 100 fails and is sent again as 101 with count 1, then as 102 with
    // count 2. The failure of 102 would need count 3, which is refused. That makes three engine
    // requests, two resubmissions and one line saying the limit is exceeded.
    ASSERT_TRUE(log.waitForLines("not possible as number of retries exceeded", 1, 30s));
    ASSERT_TRUE(queueEmpties());

    EXPECT_TRUE(
        log.contains("Resubmission of transfer of movie \"news\" not possible as number of retries exceeded. "
                     "Max Allowed=2, num attempts=3"));
    EXPECT_EQ(log.linesWith("Successfully re-submitted transfer job after error - source movie \"news\"").size(), 2u);
    {
        std::lock_guard hold(lock);
        EXPECT_EQ(retryCounts, (std::vector<std::int32_t>{1, 2}));
    }
    EXPECT_EQ(engine.linesStarting("REQ 302"),
              (std::vector<std::string>{"REQ 302 0|10|100|-1|news.mov|copy100|true",
                                        "REQ 302 0|10|101|-1|news.mov|again101|true",
                                        "REQ 302 0|10|102|-1|news.mov|again102|true"}));
    // The original and both resubmissions log their own failure. The error's text is fetched from
    // tnErrorStrings, so new wording there does not break this check.
    for (const char* id : {"100", "101", "102"})
        EXPECT_TRUE(log.contains(std::string("Movie transfer failed for movie id ") + id + "; Error = 0x80e06093 (\"" +
                                 catalogueTest::utf8(tnErrorStrings::getInstance().getText(TN_E_NETWORK_WRITE)) +
                                 "\")"))
            << id;
}

TEST_F(TransferThread, CallbacksRecordTheirStatusesAndAnswerACancel) {
    FakeEngine& engine = fakeEngine();
    for (const char* step : {
             "callback 400 100 0 clipA 25 0 90000",
             "callback 402 100 @clip 10 20 1 2 100 5",
             "hold",
             "callback 402 100 @clip 30 40 3 4 100 8",
             // A source path of 9 characters names no movie to look up.
             "callback 426 0 100 clipB uid7 0 'C:\\a\\b.mx' 90000 25",
             "callback 418 100 @clip 50 5",
             "result 302 0x00e08005",
         })
        engine.command(step);
    halvex::test::CapturedLog log;
    startQueue({engine.host()});
    ASSERT_EQ(queueMovie(100), 0);
    ASSERT_TRUE(engine.waitFor("HELD"));
    // A progress of phase 5 is In Progress.
    EXPECT_EQ(sql("SELECT status FROM tMovieClips WHERE movieid = 100;"), "3\n");
    // Cancelled while the engine is held, so the 402 that follows "go" is the first callback to
    // meet the cancel.
    ASSERT_TRUE(m_items->CancelMovie(100));
    engine.command("go");
    ASSERT_TRUE(log.waitForLines("Movie transfer cancelled for movie id 100", 1, 20s));
    ASSERT_TRUE(queueEmpties());

    const auto answers = engine.linesStarting("ANSWER");
    // One answer for each scripted callback, in order: 0 is the 400, 1 the 402 before the hold, 2
    // the 402 after the cancel, 3 the 426 and 4 the 418. Only the 402 is checked for the cancel
    // code; the later 418 is answered with 0 again.
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[1], "ANSWER 402 0x00000000");
    EXPECT_EQ(answers[2], "ANSWER 402 0x00e08005") << "the cancel is answered";
    EXPECT_EQ(answers[4], "ANSWER 418 0x00000000");
    // The cancelled clip's progress still counts (phase 8 is Complete); the
    // plain clip of 426 is Parsing until its revised length of phase 5
    // makes it Recording.
    EXPECT_EQ(sql("SELECT name, status, ParentMovieID, edlClipUID FROM tMovieClips WHERE movieid = 100"
                  " ORDER BY clipid;"),
              "clipA|4|0|\nclipB|6|0|uid7\n");
    EXPECT_TRUE(log.linesWith("Movie transfer failed").empty()) << "a cancel is no failure";
    // A cancelled movie keeps its row, where the timeout and the killed engine above have theirs
    // deleted.
    EXPECT_EQ(sql("SELECT count(*) FROM tMovies WHERE movieid = 100;"), "1\n");
}

TEST_F(TransferThread, ASequenceArchiveCompletesItsMovieItself) {
    // Turns folder server B into a server of type 2 before the queue starts. The mask keeps the
    // fixture's 3 and adds the bit 0x8000000; to_string writes it into the SQL as the decimal
    // 134217731.
    sql("UPDATE tServers SET servertype = 2, typemask = " + std::to_string(0x8000003) + " WHERE serverid = 2;");
    FakeEngine& engine = fakeEngine();
    engine.command("callback 400 100 0 news 25 0 90000");
    engine.command("callback 414 100 @clip false");
    halvex::test::CapturedLog log;
    startQueue({engine.host()});
    ASSERT_EQ(queueMovie(100), 0);
    ASSERT_TRUE(log.waitForLines("Movie transfer succeeded for movie id 100", 1, 20s));
    ASSERT_TRUE(queueEmpties());
    EXPECT_EQ(engine.linesStarting("REQ 300"), std::vector<std::string>{"REQ 300 SequenceArchive|7"});
    EXPECT_TRUE(log.linesWith("Movie completion message").empty());
    // The movie stays at status 2, the value a running transfer has in the first test, although
    // the transfer succeeded and its clip is at 4. With a folder server as destination the movie
    // ends at 4.
    EXPECT_EQ(sql("SELECT status FROM tTransMovies WHERE movieid = 100;"
                  "SELECT status FROM tMovieClips WHERE movieid = 100;"),
              "2\n4\n");
}

TEST_F(TransferThread, AReferenceFileThatCannotBeCopiedFailsTheMovieButKeepsIt) {
    FakeEngine& engine = fakeEngine();
    engine.command("callback 400 100 0 news 25 0 90000");
    engine.command("callback 414 100 @clip false");
    halvex::test::CapturedLog log;
    startQueue({engine.host()}, [](CTransferServer::Environment& environment) {
        // The engine's part succeeds in this test; the failure comes from the queue's own step
        // afterwards. TN_E_FAIL is the 0x80004005 in the log line awaited below.
        environment.copyMovieRefFile = [](EServerType, std::int32_t, std::int32_t) { return TN_E_FAIL; };
    });
    ASSERT_EQ(queueMovie(100), 0);
    ASSERT_TRUE(log.waitForLines("Got a transfer error message for movie 100, err = 0x80004005", 1, 20s));
    ASSERT_TRUE(queueEmpties());
    EXPECT_TRUE(log.linesWith("Movie completion message").empty());
    EXPECT_TRUE(log.linesWith("Movie transfer succeeded").empty());
    EXPECT_EQ(sql("SELECT status FROM tTransMovies WHERE movieid = 100;"
                  "SELECT status FROM tMovieClips WHERE movieid = 100;"),
              "1\n4\n")
        << "the movie failed, its copied clip stays";
}

// No 434 is scripted here, and 221 is heard once. The next test adds a 434 straight after the 400
// and expects 221 twice.
TEST_F(TransferThread, AClientHearsTheMovieCreatedFirstAndCompleteLastWithItsClipOnceRelocatable) {
    EXPECT_EQ(heardByAClient({"callback 400 100 0 news 25 0 90000", "callback 402 100 @clip 100 100 25 25 100 5",
                              "callback 414 100 @clip false"}),
              (std::vector<std::string>{"212", "223", "206", "221", "224", "228"}));
}

// An EDL's engine says each sub-clip is relocatable once it is made, before
// the client-update thread told the movie's creation.
TEST_F(TransferThread, AClipRelocatableAtOnceReachesTheClientAfterItsMovieAndItsCreation) {
    const std::vector<std::string> heard =
        heardByAClient({"callback 400 100 0 news 25 0 90000", "callback 434 100 @clip",
                        "callback 402 100 @clip 100 100 25 25 100 5", "callback 414 100 @clip false"});
    // The update cycles may part the callbacks anywhere.
    ASSERT_GE(heard.size(), 4u);
    // Only what holds however the updates are split is checked: the first two callbacks, the
    // number of 221s and the last callback. The size check above keeps begin() + 2 and back()
    // within the list.
    EXPECT_EQ(std::vector<std::string>(heard.begin(), heard.begin() + 2), (std::vector<std::string>{"212", "223"}));
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "221"), 2);
    EXPECT_EQ(heard.back(), "228");
}

TEST_F(TransferThread, TheRealEngineCopiesAMovieIntoTheCatalogue) {
    HALVEX_NEED_TOOLS("ffmpeg", "cmp");
    auto arguments = halvex::test::ffmpegPattern("320x240", "25", "1");
    // Adds a one-second tone as a second input beside the video pattern, then the encoders for
    // both. "-shortest" ends the file with the shorter of the two.
    for (const char* more : {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "mpeg4",
                             "-c:a", "pcm_s16le", "-shortest"})
        arguments.emplace_back(more);
    halvex::test::ffmpegMake(arguments, m_folder / "A" / "news.mov");
    // One engine run on a free instance's ports, as the engine service
    // starts it.
    const unsigned instance = tnComTest::freeEngineInstance(tnComTest::firstInstance());
    // The port follows from the instance number, so passing "-instance" to the engine is enough
    // for both sides to agree on it.
    const unsigned port = tnUtils::Instancing::instancePort(tnCom::kTransferPort, instance);
    const auto engineLog = m_folder / "engine.log";
    // The engine is a separate process, which the scale set in SetUp does not reach; it gets its
    // own through the environment variable.
    halvex::test::Child engine(
        std::vector<std::string>{(halvex::test::buildBin() / "HalvexEngine").string(), "-oneshot", "-nologservice",
                                 "-nologconsole", "-loglevel", "7", "-logfile", engineLog.string(), "-instance",
                                 std::to_string(instance)},
        std::vector<std::string>{"HALVEX_DELAY_SCALE=0.01"});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The port stops being free once the engine listens on it. An engine that dies at startup
    // leaves it free, and the deadline then fails the test after 20 seconds.
    while (tnComTest::portFree(port)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the engine did not listen";
        std::this_thread::sleep_for(10ms);
    }
    halvex::test::CapturedLog log;
    startQueue({L"127.0.0.1:" + std::to_wstring(port)});
    // Under the source's own name the engine copies the files unchanged.
    ASSERT_EQ(m_queue->initTransfer(std::wstring(L"desk"), 2, 10, -1, false, 100, L"", -1, -1, L"news", L"", 0, 0), 0);
    // Waits for the words that the success, failure and cancel lines share. A failed transfer thus
    // ends the wait at once, and the next check prints both logs.
    ASSERT_TRUE(log.waitForLines("Movie transfer ", 1, 60s));
    ASSERT_TRUE(log.contains("Movie transfer succeeded for movie id 100"))
        << log.text() << halvex::test::readFile(engineLog);
    ASSERT_TRUE(queueEmpties());
    EXPECT_EQ(engine.wait(), 0) << "a one-shot engine ends after its transfer";

    EXPECT_EQ(sql("SELECT status FROM tTransMovies WHERE movieid = 100;"), "4\n");
    EXPECT_EQ(sql("SELECT count(*) FROM tMovieClips WHERE movieid = 100 AND status = 4;"), "1\n")
        << sql("SELECT * FROM tMovieClips WHERE movieid = 100;");
    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder / "B")) copies.push_back(entry.path());
    // Exactly one file means that no temporary file was left beside the copy, and it makes
    // copies[0] valid. cmp exits with 0 only if the two files are the same byte for byte.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(halvex::test::run({"cmp", (m_folder / "A" / "news.mov").string(), copies[0].string()}).exitCode, 0);
}
