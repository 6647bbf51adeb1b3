/*
 * Follows start requests through CTransferServer: initTransfer reads the source from a SQLite
 * catalogue, writes the movie and transfer rows, queues a job and reports to the item list that
 * clients see. The first test is one long sequence in which later steps count on the jobs, rows
 * and items left by earlier ones, so moving a step changes the expected numbers. The second test
 * checks how Start turns the catalogue's limits and engines into slots. Database, movie cache and
 * instance are state of the whole process and are reset around the tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "CHalvexDB.h"
#include "CHalvexDBMovieCache.h"
#include "CTransItems.h"
#include "CTransferServer.h"
#include "CapturedLog.h"
#include "Instancing.h"
#include "ProtocolTestSupport.h"
#include "ServerTestSupport.h"
#include "TestSupport.h"

// A start request made a transfer record on a catalogue the sqlite3 shell
// made and judges, with two folder servers and the real sync service
// (HalvexSync) running every write.

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using serverTest::sqlite;

struct Item {
    std::int32_t movieId;
    std::int32_t phase;
    tnResult code;
    bool deleting;
    bool operator==(const Item&) const = default;
};

// The movie items changed since the last call, with their latest phase.
std::vector<Item> itemPhases(CTransItems& items) {
    // TakeChanges also empties the list, so each call reports only what happened since the one
    // before; a call whose result is ignored serves to discard old changes.
    CTransItems::ItemList changed;
    items.TakeChanges(changed);
    std::vector<Item> out;
    for (const auto& item : changed) {
        const auto latest = item.latest();
        out.push_back({item.movieId(), item.currentPhase(), latest.m_errorCode, latest.m_deleting});
    }
    return out;
}

}  // namespace

TEST(InitTransfer, AStartRequestBecomesAQueuedTransferRecord) {
    HALVEX_NEED_TOOLS("sqlite3");
    const unsigned instance = tnComTest::freeSyncInstance(tnComTest::firstInstance());
    const fs::path file = serverTest::makeCatalogue(instance, "init-transfer");
    // Two levels above the catalogue file; the folders of volumes A and B are placed there.
    const fs::path root = file.parent_path().parent_path();
    sqlite(file,
           "INSERT INTO tServerType VALUES (1, 'GenericFileServer'), (2, 'LeItCh');"
           "INSERT INTO tServers (serverid, servertype, typemask, isvisible, isBrowsable, displayname,"
           " ServerAttributes) VALUES (1, 1, 1, 1, 1, 'Folder A', ''), (2, 1, 1, 1, 1, 'Folder B', '');"
           "INSERT INTO tVolumes VALUES (1, 1, 'A', '" +
               (root / "A").string() + "', NULL), (2, 2, 'B', '" + (root / "B").string() +
               "', NULL);"
               "INSERT INTO tPaths VALUES (1, '\\\\srv\\shared');"
               "INSERT INTO tMovies (movieid, volumeid, name, internalid, MovieType, isRecording, isOffline,"
               " validationStatus) VALUES (10, 1, 'news', 'news.mov', 0, 0, 0, 0);"
               "INSERT INTO tMovieClips (clipid, movieid, volumeid, name, internalid, duration, startTimecode,"
               " status) VALUES (20, 10, 1, 'news', 'news.mov', 25, 90000, 4);"
               // A sequence of the source, for an archive of sequences.
               "INSERT INTO tServerType VALUES (3, 'SequenceArchive'), (4, 'Shared AVID store');"
               "INSERT INTO tMovies (movieid, volumeid, name, internalid, MovieType, isRecording, isOffline,"
               " validationStatus) VALUES (11, 1, 'seq', 'seq.xml', 1, 0, 0, 0);"
               "INSERT INTO tMovieClips (clipid, movieid, volumeid, name, internalid, duration, startTimecode,"
               " status) VALUES (21, 11, 1, 'seq', 'seq.xml', 50, 0, 4);");

    // Declared at the outer level so that the service lives to the end of the test, since the
    // writes further down depend on it. It is started before the database and the movie cache are
    // set up.
    std::optional<catalogueTest::SyncService> sync;
    ASSERT_TRUE(serverTest::startSync(instance, sync)) << "the sync service did not start";
    CHalvexDB::_forgetProcessState();
    CHalvexDBMovieCache::_forgetInstance();
    {
        CHalvexDB::Slot slot;
        CHalvexDB::_init(slot, 20, nullptr);
    }
    CHalvexDBMovieCache::Instance();

    auto env = CTransferServer::Environment::catalogue(nullptr);
    // Set before the queue is built, so that the queue reports to the same list that the test
    // reads through env.items.
    env.items = std::make_shared<CTransItems>();
    CTransferServer queue(env);
    // The fixed arguments ask for destination volume 2, source movie 10, no single clip (-1) and
    // no retry (false). The new movie gets the id passed in and the name "copy" plus that id.
    const auto start = [&](std::int32_t movieId) {
        return queue.initTransfer(std::wstring(L"desk 4"), 2, 10, -1, false, movieId, L"", -1, -1,
                                  L"copy" + std::to_wstring(movieId), L"", 0, 0);
    };
    // Gives the movie's name on one line and then status|rank|workstation, for example "copy100"
    // and "2|1024|desk 4". An empty string means that neither table has a row, which is how a
    // failed start is shown to leave nothing behind.
    const auto rowsOf = [&](std::int32_t movieId) {
        const std::string id = std::to_string(movieId);
        return sqlite(file, "SELECT name FROM tMovies WHERE movieid = " + id +
                                "; SELECT status, rank, workstation FROM tTransMovies WHERE movieid = " + id + ";");
    };

    {
        halvex::test::CapturedLog log;
        ASSERT_EQ(start(100), TN_S_OK);
        EXPECT_TRUE(log.contains(
            "Path to optional Audio Matrix for this transfer is (\\\\srv\\shared\\Audio Matrix\\Folder A to Folder "
            "B.am)"));
    }
    EXPECT_EQ(rowsOf(100), "copy100\n2|1024|desk 4\n");
    ASSERT_EQ(queue.pendingJobs().size(), 1u);
    const TransferParams queued = queue.pendingJobs()[0];
    EXPECT_EQ(queued.movieID, 100);
    // The source side comes from the catalogue rows of movie 10: its internalid "news.mov" and its
    // clip's startTimecode 90000. The destination file is the name given in the request.
    EXPECT_EQ(queued.source.file, L"news.mov");
    EXPECT_EQ(queued.dest.file, L"copy100");
    EXPECT_EQ(queued.source.startTimecode, 90000);
    EXPECT_TRUE(queued.bAllowMixed);
    // Built from the tPaths row, the folder "Audio Matrix" and the display names of the source and
    // destination servers, in that order.
    EXPECT_EQ(queued.dest.strAudioMatrixPath, L"\\\\srv\\shared\\Audio Matrix\\Folder A to Folder B.am");
    EXPECT_TRUE(queued.dest.refMoviePath.empty()) << "no reference folder configured";
    EXPECT_EQ(queued.dest.m_volumeID, 2);
    EXPECT_EQ(itemPhases(*env.items), (std::vector<Item>{{100, CTransItemState::kCreated, 0, false}}));

    // A server's attribute text fits the engine's record up to 1023
    // characters.
    const auto attributes = [&](std::size_t length) {
        // "NOTE=" and ";" take 6 characters and the rest is filled with "a": for 1023 that is 1017
        // letters, so the whole text has exactly the length asked for.
        sqlite(file, "UPDATE tServers SET ServerAttributes = 'NOTE=" + std::string(length - 6, 'a') +
                         ";' WHERE serverid = 1;");
    };
    attributes(1023);
    EXPECT_EQ(start(101), TN_S_OK);
    attributes(1024);
    EXPECT_EQ(start(102), TN_E_DB_TRANSFER_START);
    EXPECT_EQ(rowsOf(102), "");
    // Movies 100 and 101 are queued; the refused 102 is not.
    EXPECT_EQ(queue.pendingJobs().size(), 2u);
    attributes(10);

    // HIGH_PRIORITY_TRANSFER counts "source" on the source server and
    // "destination" on the destination; a high job is stored as Priority (7).
    struct Priority {
        int server;
        const char* value;
        bool high;
    };
    // Each server is tried with the word for the other side, which must not count, and with its
    // own, once inside a longer text and once in capitals.
    const Priority priorities[] = {
        {1, "destination", false}, {1, "Source and Destination", true}, {2, "source", false}, {2, "DESTINATION", true}};
    std::int32_t movieId = 110;
    for (const Priority& p : priorities) {
        SCOPED_TRACE(p.value);
        // Both rows are written each time, the other server's with an empty text, so a high
        // priority can come only from the server under test.
        sqlite(file, "UPDATE tServers SET ServerAttributes = CASE serverid WHEN " + std::to_string(p.server) +
                         " THEN 'HIGH_PRIORITY_TRANSFER=" + p.value + ";' ELSE '' END;");
        ASSERT_EQ(start(++movieId), TN_S_OK);
        const auto pending = queue.pendingJobs();
        // Looked up by id, so the check does not depend on where the queue places a high job.
        const auto job =
            std::find_if(pending.begin(), pending.end(), [&](const TransferParams& j) { return j.movieID == movieId; });
        ASSERT_NE(job, pending.end());
        EXPECT_EQ(job->bHighPriority, p.high ? 1 : 0);
        // Skips the name line and takes the status with its separator: "copy111\n2|1024|desk 4\n"
        // gives "2|".
        EXPECT_EQ(rowsOf(movieId).substr(rowsOf(movieId).find('\n') + 1, 2), p.high ? "7|" : "2|");
    }
    sqlite(file, "UPDATE tServers SET ServerAttributes = '';");

    // A source of the "leitch" type (any case) names the movie, not its file.
    sqlite(file, "UPDATE tServers SET servertype = 2 WHERE serverid = 1;");
    ASSERT_EQ(start(103), TN_S_OK);
    EXPECT_EQ(queue.pendingJobs().back().source.file, L"news");
    sqlite(file, "UPDATE tServers SET servertype = 1 WHERE serverid = 1;");

    // An EDL source without essence path, then a generic EDL source whose
    // essence servers cannot be read: no movie is left.
    sqlite(file, "UPDATE tServers SET typemask = 16 WHERE serverid = 1;");
    EXPECT_EQ(start(104), TN_E_DB_TRANSFER_START);
    // Its essence volume's server types cannot be read.
    sqlite(file,
           "UPDATE tServers SET typemask = 4096 WHERE serverid = 1; INSERT INTO tEDLEssenceVolumes VALUES (2, 1);"
           "ALTER TABLE tServers RENAME COLUMN essencehandlertype TO handler;");
    // The start fails because the renamed column breaks the query for the server types. The column
    // gets its old name back before the retries below.
    EXPECT_EQ(start(105), TN_E_EDL_SOURCE_SERVERS);
    for (const std::int32_t movieId : {104, 105}) EXPECT_EQ(rowsOf(movieId), "") << movieId;
    // The seven are 100, 101, the four priority jobs 111 to 114, and 103; none of the three failed
    // starts has left a job.
    EXPECT_EQ(queue.pendingJobs().size(), 7u);
    // The failed ones' items tell the clients to drop the movie they show.
    std::vector<Item> failed;
    // The items were last taken after movie 100, so this call returns the successful starts as
    // well and they have to be filtered out.
    for (const Item& item : itemPhases(*env.items))
        if (item.phase == CTransItemState::kFailed) failed.push_back(item);
    EXPECT_EQ(failed, (std::vector<Item>{{102, CTransItemState::kFailed, TN_E_DB_TRANSFER_START, true},
                                         {104, CTransItemState::kFailed, TN_E_DB_TRANSFER_START, true},
                                         {105, CTransItemState::kFailed, TN_E_EDL_SOURCE_SERVERS, true}}));

    // A retry goes again under the movie's id, its transfer row replaced:
    // a cached movie, and one whose transfer row outlived it.
    sqlite(file,
           "ALTER TABLE tServers RENAME COLUMN handler TO essencehandlertype;"
           "UPDATE tServers SET typemask = 1; INSERT INTO tTransMovies (movieid, status, rank)"
           " VALUES (130, 1, 5);");
    // Movie 100 still waits in the queue from its first start and is taken out before it is made
    // to look failed and started again. Movie 130 is the other case: it has a transfer row but no
    // movie row.
    ASSERT_TRUE(queue.cancelPending(100));
    // Movie 100 failed on its first clip after the second was complete.
    std::int32_t failedClip = 0;
    std::int32_t doneClip = 0;
    {
        CHalvexDB::Slot slot;
        // The call fills in the id of the new clip, which the status updates and the expected
        // order below need.
        ASSERT_EQ(CHalvexDB::AddMovieClip(slot, 100, 0, failedClip, L"part 1", L"p1.mov", 25, 0, 0, 0, nullptr, false),
                  0);
        ASSERT_EQ(CHalvexDB::AddMovieClip(slot, 100, 0, doneClip, L"part 2", L"p2.mov", 25, 0, 0, 0, nullptr, false),
                  0);
    }
    ASSERT_EQ(CHalvexDB::UpdateClipStatus(100, failedClip, 1, TN_E_EDL_SOURCE_SERVERS), 0);
    ASSERT_EQ(CHalvexDB::UpdateClipStatus(100, doneClip, 4, 0), 0);
    ASSERT_EQ(CHalvexDB::UpdateMovieStatus(100, 1), 0);
    // Discards the changes made so far, so that the records checked after the retries come from
    // the retries alone.
    itemPhases(*env.items);
    for (const std::int32_t movieId : {100, 130}) {
        SCOPED_TRACE(movieId);
        // The true marks a retry: the movie id is one already in use, and the old transfer row
        // (status 1 and rank 5 for movie 130) has to give way to one with status 2.
        EXPECT_EQ(queue.initTransfer(std::nullopt, 2, 10, -1, true, movieId, L"", -1, -1,
                                     L"again" + std::to_wstring(movieId), L"", 0, 0),
                  TN_S_OK);
        EXPECT_EQ(sqlite(file, "SELECT status FROM tTransMovies WHERE movieid = " + std::to_string(movieId) + ";"),
                  "2\n");
        EXPECT_EQ(queue.pendingJobs().back().movieID, movieId);
    }
    // Only the failed clip goes again; the clients see the movie and that
    // clip start over before the movie is created anew.
    EXPECT_EQ(sqlite(file, "SELECT status, errorCode FROM tMovieClips WHERE movieid = 100 ORDER BY clipid;"),
              failedClip < doneClip ? "2|0\n4|0\n" : "4|0\n2|0\n");
    CTransItems::ItemList retried;
    env.items->TakeChanges(retried);
    std::vector<std::string> records;
    for (const auto& item : retried) {
        if (item.movieId() != 100) continue;
        // The whole history is read, not just the latest state, because the restart would
        // otherwise be hidden by the record that follows it. Records are grouped by item, so the
        // movie's two stand together. The finished clip must not appear at all.
        for (const auto& r : item.history()) {
            records.push_back((item.isClip() ? "clip " : "movie ") + std::to_string(r->m_phase) + " " +
                              std::to_string(r->m_firstCount) + " " + std::to_string(r->m_secondCount) + " " +
                              std::to_string(r->m_enginePhase));
        }
    }
    EXPECT_EQ(records, (std::vector<std::string>{"movie 5 0 0 1", "movie 4 0 0 0", "clip 5 -1 -1 1"}));

    // The destination movie's type: a sequence stays one, and to an archive
    // of sequences becomes an archive whose kind its source gives; one clip
    // of it, or a component's URN, is a plain movie.
    sqlite(file,
           "UPDATE tServers SET servertype = 4, ServerAttributes = 'SEQUENCE_FULL_COPY=1;' WHERE serverid = 1;"
           "UPDATE tServers SET servertype = 3 WHERE serverid = 2;");
    struct Kind {
        const char* name;
        std::int32_t clipId;
        std::int32_t urnType;
        const char* row;  // MovieType|archiveSource|archiveType
    };
    // The source is movie 11, the sequence, in all three cases; what differs is whether a single
    // clip (21) or a URN type is given, and either one turns the result into a plain movie.
    const Kind kinds[] = {
        {"the sequence to an archive of sequences", -1, 0, "3|1|2\n"},
        {"one clip of it", 21, 0, "0|0|0\n"},
        {"a component's URN", -1, 1, "0|0|0\n"},
    };
    movieId = 140;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        ++movieId;
        ASSERT_EQ(queue.initTransfer(std::nullopt, 2, 11, k.clipId, false, movieId, L"", -1, -1,
                                     L"seq" + std::to_wstring(movieId), L"urn", k.urnType, 0),
                  TN_S_OK);
        EXPECT_EQ(sqlite(file,
                         "SELECT MovieType, ifnull(archiveSource, 0), ifnull(archiveType, 0) FROM tMovies"
                         " WHERE movieid = " +
                             std::to_string(movieId) + ";"),
                  k.row);
        // The first character of the expected row is the movie type, so '3' - '0' gives 3; the
        // queued job must agree with the catalogue row.
        EXPECT_EQ(queue.pendingJobs().back().eMovieType, k.row[0] - '0');
    }

    CHalvexDBMovieCache::_forgetInstance();
    CHalvexDB::_forgetProcessState();
    tnUtils::Instancing::setInstance(0);
}

TEST(TransferQueueStart, TheCataloguesLimitsAndEnginesMakeTheSlots) {
    HALVEX_NEED_TOOLS("sqlite3");
    const unsigned instance = tnComTest::freeSyncInstance(tnComTest::firstInstance());
    const fs::path file = serverTest::makeCatalogue(instance, "queue-start");
    CHalvexDB::_forgetProcessState();

    struct Case {
        const char* name;
        const char* rows;
        tnResult result;
        std::vector<TransferEngineSlot> slots;
        std::size_t limits;
    };
    // The cases share one catalogue and build on each other: the second keeps the servers and
    // removes the engines, the third removes the servers too. In the first, maxSrcTransfers adds
    // up to 2+3+1 = 6 and maxDestTransfers to 4+0+1 = 5, so the group 0 server is counted in;
    // without it the smaller sum would be 4, not the 5 slots expected.
    const Case cases[] = {
        {"group 1 takes min(6, 5) slots, its hosts in turn",
         "INSERT INTO tServers (serverid, transferGroup, maxSrcTransfers, maxDestTransfers) VALUES"
         " (1, 1, 2, 4), (2, 1, 3, 0), (3, 0, 1, 1); INSERT INTO tTransEngines (halvexhost, transferGroup) VALUES "
         "('A', 1), ('B', 1);",
         TN_S_OK,
         {{1, L"A"}, {1, L"B"}, {1, L"A"}, {1, L"B"}, {1, L"A"}},
         3},
        {"servers without engines", "DELETE FROM tTransEngines;", TN_E_ENGINE_CONFIGURATION, {}, 0},
        {"no servers", "DELETE FROM tServers;", TN_S_OK, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sqlite(file, c.rows);
        // A new queue for each case, so slots and limits cannot be left over from the one before.
        // In the second case the limits must be empty although three servers are still in the
        // catalogue.
        CTransferServer queue(CTransferServer::Environment::catalogue(nullptr));
        EXPECT_EQ(queue.Start(), c.result);
        EXPECT_EQ(queue.engineSlots(), c.slots);
        EXPECT_EQ(queue.serverLimits().size(), c.limits);
    }
    CHalvexDB::_forgetProcessState();
    tnUtils::Instancing::setInstance(0);
}
