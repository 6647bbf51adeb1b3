/*
 * Checks how an observer endpoint starts, stops and orders transfers, calling it directly and then
 * through a peer that sends the same requests as messages. A start passes its checks and returns
 * the new movie's id, while an initialisation thread hands the work to the transfer queue. The
 * fixture replaces that queue with one that writes down each call as a line of text, so a test
 * compares whole lines. The startup hooks must be in place before the configuration is built, and
 * a test must wait for the initialisations before it reads the record. A refused start is
 * recognised by its code, an id of -1 and an empty record.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CBrowseCfg.h"
#include "CHalvexCfg.h"
#include "CObserverEndpoint.h"
#include "CServerCfg.h"
#include "CTransItems.h"
#include "CapturedLog.h"
#include "Delays.h"
#include "ObserverTestSupport.h"
#include "TransferRequests.h"
#include "tnErrorStrings.h"
#include "tnMAMBase.h"

// Starting, stopping and reordering transfers: the checks a start request
// meets on a catalogue the sqlite3 shell made (the sync service running the
// writes), and what its initialisation thread hands the configuration's
// transfer queue, here a queue that records what it is asked.

namespace {

using namespace std::chrono_literals;
using observerTest::ObserverFixture;
using observerTest::utf8;

// What the queue was asked, one line per call; answers as told.
struct QueueCalls {
    // Initialisation threads add calls while the test thread reads them, so both lists are touched
    // under this lock.
    std::mutex lock;
    std::vector<std::string> calls;
    // Parallel to calls when filled, but taken() leaves it alone: lastMovieId() still answers
    // after the lines have been taken. After a refused start it therefore gives the id of an
    // earlier call.
    std::vector<std::int32_t> movieIds;
    // Returned by the three recording methods, not by Start(). A test changes it between requests,
    // when no initialisation is running, as it is read without the lock.
    tnResult answer = 0;

    void add(const std::string& call, std::int32_t movieId = 0) {
        std::lock_guard hold(lock);
        calls.push_back(call);
        movieIds.push_back(movieId);
    }
    std::vector<std::string> taken() {
        std::lock_guard hold(lock);
        // A moved-from vector is valid but its content is unspecified, so the clear() below is
        // what guarantees that the next request starts with an empty list.
        auto out = std::move(calls);
        calls.clear();
        return out;
    }
    // The movie id of the last call.
    std::int32_t lastMovieId() {
        std::lock_guard hold(lock);
        return movieIds.empty() ? 0 : movieIds.back();
    }
};

// The configuration owns the queue, so the fixture could not count on reaching it later. The
// record is a shared object instead, which both hold and which outlives the queue when the
// configuration is forgotten.
class RecordingQueue : public CServerCfg::TransferManager {
public:
    explicit RecordingQueue(std::shared_ptr<QueueCalls> calls) : m_calls(std::move(calls)) {}
    tnResult Start() override { return 0; }
    tnResult initTransfer(const std::optional<std::wstring>& workstation, std::int32_t destVolumeId,
                          std::int32_t srcMovieId, std::int32_t srcClipId, bool retry, std::int32_t movieId,
                          const std::wstring& subFolder, std::int32_t inPoint, std::int32_t duration,
                          const std::wstring& movieName, const std::wstring& urn, std::int32_t urnType,
                          std::int32_t numRetries) override {
        // The line holds what a test can know beforehand. The new movie's id is given out at run
        // time and goes to add() separately. Brackets keep an empty folder or URN visible as "[]",
        // and the flag prints as 0 or 1.
        m_calls->add("init " + utf8(workstation.value_or(L"<none>")) + " " + std::to_string(destVolumeId) + " " +
                         std::to_string(srcMovieId) + " " + std::to_string(srcClipId) +
                         " retry=" + std::to_string(retry) + " [" + utf8(subFolder) + "] " + std::to_string(inPoint) +
                         " " + std::to_string(duration) + " " + utf8(movieName) + " [" + utf8(urn) + "] " +
                         std::to_string(urnType) + " " + std::to_string(numRetries),
                     movieId);
        return m_calls->answer;
    }
    tnResult SetPendingPriority(std::int32_t movieId, bool high) override {
        // The flag is written as a word, so a test sees how the endpoint turned the number a
        // client sent into high or normal.
        m_calls->add("priority " + std::to_string(movieId) + " " + (high ? "high" : "normal"));
        return m_calls->answer;
    }
    tnResult MovePendingTransfer(std::int32_t movieId, bool above, std::int32_t otherMovieId) override {
        m_calls->add("move " + std::to_string(movieId) + (above ? " above " : " below ") +
                     std::to_string(otherMovieId));
        return m_calls->answer;
    }

private:
    std::shared_ptr<QueueCalls> m_calls;
};

// An asset-management plug-in that keeps the failure notices it is sent.
class FailureNotices : public IMamPluginBase {
public:
    void configure(CBrowseCfg*) override {}
    void unconfigure(CBrowseCfg*) override {}
    tnResult pendingTransfer(const MAMTransferRecord*) override { return 0; }
    tnResult startedTransfer(const MAMTransferRecord*) override { return 0; }
    tnResult movieTransferred(const MAMTransferRecord*) override { return 0; }
    tnResult transferCompleted(const MAMTransferRecord*) override { return 0; }
    tnResult transferFailed(const MAMTransferRecord* record) override {
        // Stores a copy of the record, so a test can look at it after the call without depending
        // on how long the sender's own record lives.
        m_failed.push_back(*record);
        return 0;
    }
    std::vector<MAMTransferRecord> m_failed;
};

// Gives each test a catalogue, a recording queue and an endpoint. Source server 1 has volume 10,
// and volumes 20 to 50 lie on servers 2 to 5, so a test picks its destination's rules by the
// volume number.
class ObserverTransfers : public ObserverFixture {
protected:
    void SetUp() override {
        ObserverFixture::SetUp();
        if (IsSkipped()) return;
        // 1 the source (group 3); destinations 2 (group 0), 3 (group 4),
        // 4 (group 0, replacing movies of the same name) and 5 (a group that
        // cannot be read). Source movie 900 "Take" at 25 fps, 901 with two
        // clips.
        std::string statements = R"(
            INSERT INTO tServerType VALUES (1, 'ObserverRecorder');
            INSERT INTO tServers (serverid, servertype, typemask, isvisible, isBrowsable, hostname, displayname,
                                  ServerAttributes, transferGroup) VALUES
              (1, 1, 1, 1, 1, 'HOST', 'Ingest', NULL, 3),
              (2, 1, 2, 1, 0, 'HOST', 'Playout', NULL, 0),
              (3, 1, 2, 1, 0, 'HOST', 'Vault', NULL, 4),
              (4, 1, 2, 1, 0, 'HOST', 'Swap', 'ALLOW_MOVIE_REPLACE=1;', 0),
              (5, 1, 2, 1, 0, 'HOST', 'Lost', NULL, -1);
            INSERT INTO tVolumes VALUES (10, 1, 'In', 'media', NULL), (20, 2, 'Out', 'media', NULL),
              (30, 3, 'Shelf', 'media', NULL), (40, 4, 'Bay', 'media', NULL), (50, 5, 'Void', 'media', NULL);
            INSERT INTO tMovies VALUES (900, 10, 'Take', 'take.mxf', 0, 1000, 250, 0, 1, 0, 1, 0, 0, 0),
              (901, 10, 'Bundle', 'bundle', 0, 1000, 500, 0, 1, 0, 1, 0, 0, 0);
            INSERT INTO tMovieClips (clipid, movieid, volumeid, name, internalid, duration, startTimecode, status)
              VALUES (9000, 900, 10, 'Take', 'take.mxf', 250, 0, 4),
              (9010, 901, 10, ' v1 ', 'v1.mxf', 250, 250, 4), (9011, 901, 10, 'v2', 'v2.mxf', 250, 500, 4);
        )";
        sqlOnThisHost(statements);
        startSync();
        // A failed ASSERT in a helper leaves that helper alone, not its caller. Without this check
        // the set-up would go on after startSync() had failed.
        if (HasFatalFailure()) return;
        m_queue = std::make_shared<QueueCalls>();
        // The second hook makes the transfer queue. Its lambda holds its own copy of the shared
        // pointer, so it does not depend on the fixture object. The hooks have to be set before
        // the configuration is built below, as that is when they take effect.
        CServerCfg::setStartup({[](CServer&) { return true; },
                                [calls = m_queue] { return std::make_unique<RecordingQueue>(calls); },
                                [] { return 0; }});
        // Drops any configuration already built, so that Instance() makes a new one with the hooks
        // above.
        CHalvexCfg::_forget();
        ASSERT_TRUE(CHalvexCfg::Instance());
        // Movies already on the destinations, each with its transfer's row:
        // made after the configuration, whose start-up deletes unfinished
        // transfers. 200 failed, 201 still transferring, 202 complete, 203 a
        // sequence with one failed clip, 400 and 401 to be replaced.
        sql(R"(
            INSERT INTO tMovies VALUES (200, 20, 'Failed', 'f.mxf', 0, 1000, 250, 0, 1, 0, 1, 0, 0, 0),
              (201, 20, 'Busy', 'b.mxf', 0, 1000, 250, 0, 1, 0, 1, 0, 0, 0),
              (202, 20, 'Done', 'd.mxf', 0, 1000, 250, 0, 1, 0, 1, 0, 0, 0),
              (203, 20, 'Sequence', 's.xml', 1, 1000, 250, 0, 1, 0, 1, 0, 0, 0),
              (400, 40, 'Take', 't.mxf', 0, 1000, 250, 0, 1, 0, 1, 0, 0, 0),
              (401, 40, 'Take_00000000_00001000', 't2.mxf', 0, 1000, 250, 0, 1, 0, 1, 0, 0, 0);
            INSERT INTO tMovieClips (clipid, movieid, volumeid, name, internalid, status) VALUES
              (2000, 200, 20, 'Failed', 'f.mxf', 1), (2010, 201, 20, 'Busy', 'b.mxf', 2),
              (2020, 202, 20, 'Done', 'd.mxf', 4), (2030, 203, 20, 'a', 'a.mxf', 4), (2031, 203, 20, 'b', 'b.mxf', 1),
              (4000, 400, 40, 'Take', 't.mxf', 4), (4010, 401, 40, 'Take', 't2.mxf', 4);
            INSERT INTO tTransMovies (movieid, status, rank) VALUES (200, 1, 0), (201, 1, 0), (202, 4, 0),
              (203, 4, 0), (400, 4, 0), (401, 4, 0);
        )");
        // The rows above went in through the SQL shell, behind the movie cache's back. A cache
        // filled before them would not know movies 200 to 401, so it is dropped, and the transfer
        // items start empty as well.
        CHalvexDBMovieCache::_forgetInstance();
        CTransItems::_forgetInstance();
        // Shortens the pause between deleting a movie and replacing it, yet keeps it long enough
        // to measure: the replacing test expects a start to take at least this long. TearDown()
        // puts the delay back, as it is shared by the process.
        ASSERT_TRUE(tnUtils::Delays::set(L"HalvexServer.ReplaceWait", 200ms));
        m_clients = std::make_shared<CBrowseCfg>();
        // The endpoint shares the client registry with the fixture, so a plug-in that a test adds
        // to m_clients later is still reached.
        m_endpoint = std::make_unique<CObserverEndpoint>(m_clients);
    }
    void TearDown() override {
        // Comes first because a running initialisation may still use the queue and the
        // configuration dropped below. It is an EXPECT so that the rest of the clean-up runs even
        // when the wait times out, and it also runs after a skipped set-up.
        EXPECT_TRUE(halvexObserver::waitForTransferInitialisations(20s));
        m_endpoint.reset();
        tnUtils::Delays::reset(L"HalvexServer.ReplaceWait");
        CTransItems::_forgetInstance();
        CServerCfg::_forgetStartup();
        ObserverFixture::TearDown();
    }

    // START_TRANSFEREX, then what its initialisation asked the queue.
    tnResult start(std::int32_t volumeId, std::int32_t movieId, const std::wstring& folder, std::int32_t in,
                   std::int32_t duration, const std::wstring& name, std::int32_t& newMovieId) {
        // The workstation, the parent URN and its type 2 are fixed here, which is why the expected
        // lines read "desk 4", "[parent]" and "2".
        const tnResult result = m_endpoint->startTransferEx(L"desk 4", volumeId, movieId, folder, in, duration, name,
                                                            L"parent", 2, newMovieId);
        // The request returns before its initialisation is done. Waiting here lets callers read
        // the queue's record and the log at once. ASSERT is not possible in a function that
        // returns a value.
        EXPECT_TRUE(halvexObserver::waitForTransferInitialisations(20s));
        return result;
    }

    // The shell's output keeps its line end, so callers compare with "1\n" or "0\n".
    std::string movieRows(int movieId) const {
        return sql("SELECT count(*) FROM tMovies WHERE movieid = " + std::to_string(movieId));
    }

    std::shared_ptr<QueueCalls> m_queue;
    std::shared_ptr<CBrowseCfg> m_clients;
    std::unique_ptr<CObserverEndpoint> m_endpoint;
};

// The source is in group 3. The table shows that group 0 accepts it, group 4 clashes, and the
// stored group -1 gives an error of its own instead of counting as a mismatch. A null log text
// means that no message is looked for.
TEST_F(ObserverTransfers, TransferGroupsAndServersDecideWhetherATransferStarts) {
    struct Case {
        const char* what;
        std::int32_t volume;
        std::int32_t movie;
        tnResult result;
        const char* logged;
    };
    const Case cases[] = {
        {"group 3 to group 0", 20, 900, 0, nullptr},
        {"group 3 to group 4", 30, 900, TN_E_TRANSFER_GROUPS_CLASH,
         "StartTransferEx failed: Impossible transfer from transfer group 3 to transfer group 4."},
        {"a destination group that cannot be read", 50, 900, TN_E_DB_TRANSFER_GROUP,
         "StartTransferEx failed because the destination server transfer group could not be determined."},
        {"an unknown source movie", 20, 999, TN_E_FAIL, "Src movie 999 does not exist"},
        {"an unknown destination volume", 77, 900, TN_E_SERVER_OFFLINE_DEST,
         "StartTransferEx failed because the server is OFFLINE. (Volume)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        halvex::test::CapturedLog log;
        std::int32_t newMovieId = 0;
        EXPECT_EQ(start(c.volume, c.movie, L"", -1, -1, L"", newMovieId), c.result);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        }
        const auto calls = m_queue->taken();
        if (c.result == 0) {
            // 901 is the highest movie id the fixture inserts, so a greater one belongs to a movie
            // this start created.
            EXPECT_GT(newMovieId, 901);
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(m_queue->lastMovieId(), newMovieId);
        } else {
            // The variable went in as 0, so -1 shows that the endpoint wrote it and did not just
            // leave it untouched.
            EXPECT_EQ(newMovieId, -1);
            EXPECT_TRUE(calls.empty());
        }
    }
    // The destination goes off line, then the source.
    std::int32_t newMovieId = 0;
    CHalvexCfg::Instance()->SetServerOffline(2, true);
    EXPECT_EQ(start(20, 900, L"", -1, -1, L"", newMovieId), TN_E_SERVER_OFFLINE_DEST);
    // The destination comes back on line before the source goes off. Otherwise the same request
    // could again be refused for its destination, and the source's own code would not be tested.
    CHalvexCfg::Instance()->SetServerOffline(2, false);
    CHalvexCfg::Instance()->SetServerOffline(1, true);
    EXPECT_EQ(start(20, 900, L"", -1, -1, L"", newMovieId), TN_E_SERVER_OFFLINE_SOURCE);
    EXPECT_EQ(newMovieId, -1);
    EXPECT_TRUE(m_queue->taken().empty());
}

TEST_F(ObserverTransfers, ThePartTransferredNamesTheDestinationAndReachesTheQueue) {
    struct Case {
        const char* what;
        std::int32_t clip;
        std::int32_t in;
        std::int32_t duration;
        const wchar_t* name;
        const char* init;
    };
    // A part's name is the title, its start and its length as HHMMSSFF at 25 frames a second: 250
    // frames are 10 seconds, hence 00001000. A clip adds its own start timecode: 250 + 25 = 275
    // frames give 00001100, and 50 frames give 00000200. The queue still gets the in point 25 as
    // sent. With an in point or duration of -1 the title stays bare. For a clip the title is the
    // clip's trimmed name, not the name in the request.
    const Case cases[] = {
        {"ten seconds from the start", -1, 0, 250, L"",
         "init desk 4 20 900 -1 retry=0 [news\\today] 0 250 Take_00000000_00001000 [parent] 2 0"},
        {"no in point, whatever the duration", -1, -1, 250, L"",
         "init desk 4 20 900 -1 retry=0 [news\\today] -1 250 Take [parent] 2 0"},
        {"no duration", -1, 30, -1, L"", "init desk 4 20 900 -1 retry=0 [news\\today] 30 -1 Take [parent] 2 0"},
        {"a new name, trimmed", -1, -1, -1, L" \tPromo 2\r\n",
         "init desk 4 20 900 -1 retry=0 [news\\today] -1 -1 Promo 2 [parent] 2 0"},
        {"one clip, from its own start", 9010, 25, 50, L"ignored",
         "init desk 4 20 901 9010 retry=0 [news\\today] 25 50 v1_00001100_00000200 [parent] 2 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::int32_t newMovieId = 0;
        // Without a clip the source is movie 900. Clip 9010 belongs to movie 901, and the two must
        // match, as the mismatched pair further down shows.
        ASSERT_EQ(m_endpoint->startTransferAs02Clip(L"desk 4", 20, c.clip == -1 ? 900 : 901, c.clip, L"news\\today",
                                                    c.in, c.duration, c.name, L"parent", 2, newMovieId),
                  0);
        ASSERT_TRUE(halvexObserver::waitForTransferInitialisations(20s));
        EXPECT_EQ(m_queue->taken(), std::vector<std::string>{c.init});
        // The id the client was told and the id the queue works on must be the same, or the client
        // would follow a movie that nobody transfers.
        EXPECT_EQ(m_queue->lastMovieId(), newMovieId);
    }
    // START_TRANSFER sends no name, parent or URN type.
    std::int32_t newMovieId = 0;
    ASSERT_EQ(m_endpoint->startTransfer(L"desk 4", 20, 900, L"", 0, 250, newMovieId), 0);
    ASSERT_TRUE(halvexObserver::waitForTransferInitialisations(20s));
    EXPECT_EQ(m_queue->taken(),
              std::vector<std::string>{"init desk 4 20 900 -1 retry=0 [] 0 250 Take_00000000_00001000 [] 0 0"});

    // A clip the movie does not have starts nothing.
    EXPECT_EQ(m_endpoint->startTransferAs02Clip(L"desk 4", 20, 901, 9000, L"", -1, -1, L"", L"", 0, newMovieId),
              TN_E_FAIL);
    // Clip 9000 does exist, but in movie 900: it is the pairing that is refused. The id left by
    // the previous start is overwritten with -1.
    EXPECT_EQ(newMovieId, -1);
    // A failing initialisation is the queue's to report: the client has its
    // id already.
    m_queue->answer = TN_E_DB_TRANSFER_START;
    // Capturing has to begin before the request. The message comes from the initialisation thread,
    // and start() waits for that thread, so the line is there when it is searched for.
    halvex::test::CapturedLog log;
    EXPECT_EQ(start(20, 900, L"", -1, -1, L"", newMovieId), 0);
    EXPECT_GT(newMovieId, 0);
    EXPECT_FALSE(log.linesWith("initTransfer failed for movie 900 (err 0x8080600d").empty()) << log.text();
}

TEST_F(ObserverTransfers, ADestinationFolderOutsideTheVolumeIsRefusedBeforeAnythingHappens) {
    // Covers climbing with either slash, a climb hidden behind a first folder, a climb that would
    // end at the volume's own root ("a/.."), rooted paths, drive letters with and without a slash,
    // and another host's share.
    for (const wchar_t* folder : {L"..\\x", L"a\\..\\..\\b", L"../x", L"a/..", L"\\srv\\media", L"/srv/media",
                                  L"C:\\media", L"c:media", L"\\\\other\\share\\x"}) {
        SCOPED_TRACE(utf8(folder));
        std::int32_t newMovieId = 0;
        // Into the replacing server: a refusal must come before the deletion.
        EXPECT_EQ(start(40, 900, folder, -1, -1, L"", newMovieId), TN_E_FAIL);
        EXPECT_EQ(newMovieId, -1);
    }
    EXPECT_TRUE(m_queue->taken().empty());
    // This is the fixture's own list, apart from the queue's. A replacement would show in it as a
    // "deleteMovie" line, so an empty list means that no deletion was asked for.
    EXPECT_TRUE(calls().empty());
    // Movie 400 is the "Take" on volume 40 that this request would have replaced.
    EXPECT_EQ(movieRows(400), "1\n");

    // Dots are harmful only as a whole ".." part. Inside a longer name, as a single "." or as
    // three dots they pass, and the folder reaches the queue exactly as it was sent.
    for (const wchar_t* folder : {L"a..b\\..c", L"news\\.\\today", L"..."}) {
        SCOPED_TRACE(utf8(folder));
        std::int32_t newMovieId = 0;
        EXPECT_EQ(start(20, 900, folder, -1, -1, L"", newMovieId), 0);
        const auto init = m_queue->taken();
        ASSERT_EQ(init.size(), 1u);
        EXPECT_NE(init.front().find("[" + utf8(folder) + "]"), std::string::npos) << init.front();
    }
}

// The movie's name becomes its file's: one that is no plain file name is
// refused as a folder outside the volume is.
TEST_F(ObserverTransfers, ANewMovieNameThatIsNoPlainFileNameIsRefusedBeforeAnythingHappens) {
    // " . " is in the list because names are trimmed: without its blanks it is a lone dot, which
    // names a folder and not a file.
    for (const wchar_t* name : {L"..\\escaped", L"../escaped", L"sub\\name", L"sub/name", L"..", L" . ", L"C:name",
                                L"\\\\other\\share\\name", L"/srv/media/name"}) {
        SCOPED_TRACE(utf8(name));
        std::int32_t newMovieId = 0;
        EXPECT_EQ(start(40, 900, L"", -1, -1, name, newMovieId), TN_E_FAIL);
        EXPECT_EQ(newMovieId, -1);
    }
    EXPECT_TRUE(m_queue->taken().empty());
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(movieRows(400), "1\n");
}

// The state of the clips decides, not the movie's transfer row. "Failed" and "Busy" both have
// transfer status 1, and "Sequence" and "Done" both have 4. The two that may start again are those
// with a clip of status 1; clips that are all at 2 or 4 cause a refusal.
TEST_F(ObserverTransfers, AMovieOfTheSameNameMayOnlyBeAFailedTransfer) {
    auto notices = std::make_shared<FailureNotices>();
    m_clients->addMAMPlugin(notices);
    struct Case {
        const wchar_t* name;
        tnResult result;
    };
    const Case cases[] = {
        {L"Failed", 0},
        {L"Sequence", 0},
        {L"Busy", TN_E_DB_RETRY_NOT_PERMITTED},
        {L"Done", TN_E_DB_RETRY_NOT_PERMITTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.name));
        std::int32_t newMovieId = 0;
        EXPECT_EQ(start(20, 900, L"", -1, -1, c.name, newMovieId), c.result);
        const auto init = m_queue->taken();
        if (c.result == 0) {
            EXPECT_GT(newMovieId, 0);
            ASSERT_EQ(init.size(), 1u);
            // Starting over a failed transfer on this server is an ordinary start: the flag is set
            // when a server allows replacing, as the next test shows.
            EXPECT_NE(init.front().find("retry=0"), std::string::npos);
        } else {
            EXPECT_EQ(newMovieId, -1);
            EXPECT_TRUE(init.empty());
        }
    }
    // One notice per refusal, naming the source, the destination and why.
    ASSERT_EQ(notices->m_failed.size(), 2u);
    const MAMTransferRecord& busy = notices->m_failed.front();
    EXPECT_EQ(busy.params.source.file.str(), L"take.mxf");
    EXPECT_EQ(busy.params.source.serverID, 1);
    EXPECT_EQ(busy.params.dest.serverID, 2);
    EXPECT_EQ(busy.serverName, L"Playout");
    EXPECT_EQ(busy.volumeName, L"Out");
    EXPECT_EQ(busy.errorText, tnErrorStrings::getInstance().getText(TN_E_DB_RETRY_NOT_PERMITTED));
    // The movies met stay as they were.
    for (const int movieId : {200, 201, 202, 203}) EXPECT_EQ(movieRows(movieId), "1\n") << movieId;
}

TEST_F(ObserverTransfers, AServerThatAllowsReplacingDeletesTheMovieWaitsAndPassesTheReplaceFlag) {
    struct Case {
        const char* attributes;
        std::int32_t in;
        std::int32_t duration;
        int replaced;
        const char* deletion;
    };
    // The movie deleted is the one with the name the new transfer will get: the whole source
    // replaces "Take" (400), while frames 0 to 250 replace "Take_00000000_00001000" (401). The
    // last figure of the deletion follows the attribute: 1 for the plain setting, 0 for
    // NoDelMedia.
    const Case cases[] = {
        {"ALLOW_MOVIE_REPLACE=1;", -1, -1, 400, "deleteMovie 40 Take 1"},
        {"ALLOW_MOVIE_REPLACE=NoDelMedia;", 0, 250, 401, "deleteMovie 40 Take_00000000_00001000 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        // The configuration is not rebuilt between the cases, so the second one also depends on a
        // start seeing the attribute as it now stands in the catalogue.
        sql(std::string("UPDATE tServers SET ServerAttributes = '") + c.attributes + "' WHERE serverid = 4");
        std::int32_t newMovieId = 0;
        const auto before = std::chrono::steady_clock::now();
        ASSERT_EQ(start(40, 900, L"", c.in, c.duration, L"", newMovieId), 0);
        // A lower bound alone, since a busy machine may take longer. It matches the delay set in
        // SetUp().
        EXPECT_GE(std::chrono::steady_clock::now() - before, 200ms);
        EXPECT_GT(newMovieId, 0);
        // The list is not emptied between the cases, so the last entry is the one that belongs to
        // this start.
        EXPECT_EQ(calls().back(), c.deletion);
        EXPECT_EQ(movieRows(c.replaced), "0\n");
        const auto init = m_queue->taken();
        ASSERT_EQ(init.size(), 1u);
        EXPECT_NE(init.front().find("init desk 4 40 900 -1 retry=1 "), std::string::npos) << init.front();
    }
}

TEST_F(ObserverTransfers, StopsPrioritiesRanksAndItemTexts) {
    const auto items = CTransItems::Instance();
    ASSERT_TRUE(items);
    // Items normally appear as a transfer runs. Here they are made by hand, one for the movie and
    // one for its clip, so that the stop requests have something to mark.
    items->MovieCreated(900);
    items->ClipCreated(900, 9000, L"engine-07");

    EXPECT_EQ(m_endpoint->stopClipTransfer(900, 9000), 0);
    CTransItems::ItemList changed;
    items->TakeChanges(changed);
    // Both items are reported since neither had been taken yet: the movie's first, still as
    // created, then the clip's, now stopping. Taking the changes empties them, so the next stop
    // reports the movie alone.
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed.back().phaseField(), CTransItemState::kStopping);
    EXPECT_EQ(changed.front().phaseField(), CTransItemState::kCreated);
    EXPECT_EQ(m_endpoint->stopMovieTransfer(900), 0);
    items->TakeChanges(changed);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed.front().phaseField(), CTransItemState::kStopping);
    // A movie without an item gets none; a movie the cache lacks is refused.
    EXPECT_EQ(m_endpoint->stopMovieTransfer(901), 0);
    // Movie 901 is known but has no item. Its stop succeeds and must not create one, or clients
    // would be shown a transfer that never began.
    EXPECT_FALSE(items->HasChanges());
    EXPECT_EQ(m_endpoint->stopMovieTransfer(999), TN_E_FAIL);
    EXPECT_EQ(m_endpoint->stopClipTransfer(999, 1), TN_E_FAIL);

    std::wstring text = L"old";
    EXPECT_EQ(m_endpoint->getTransferItemText(900, 9000, text), 0);
    EXPECT_EQ(text, L"engine-07");
    // Without an item the answer is 2 and not a failure code, and the text of the previous call is
    // cleared so that it cannot be taken for this item's.
    EXPECT_EQ(m_endpoint->getTransferItemText(901, 0, text), 2);
    EXPECT_EQ(text, L"");
    EXPECT_EQ(m_endpoint->cancelTransfer(900, 0), TN_E_FAIL);

    // The queue answers the order changes.
    EXPECT_EQ(m_endpoint->prioritiseMovie(900, 5), 0);
    // Any priority other than 0 need not be told apart by the queue: 5 arrives as high, and 0 as
    // normal.
    EXPECT_EQ(m_endpoint->prioritiseMovie(900, 0), 0);
    m_queue->answer = TN_E_ORDER_CHANGE_OTHER_USER;
    // The queue's answer must reach the client unchanged, and the direction and both ids must
    // arrive in the order they were given.
    EXPECT_EQ(m_endpoint->rankMovies(900, true, 901), TN_E_ORDER_CHANGE_OTHER_USER);
    EXPECT_EQ(m_endpoint->rankMovies(901, false, 900), TN_E_ORDER_CHANGE_OTHER_USER);
    EXPECT_EQ(m_queue->taken(), (std::vector<std::string>{"priority 900 high", "priority 900 normal",
                                                          "move 900 above 901", "move 901 below 900"}));
}

TEST_F(ObserverTransfers, WithoutAQueueNothingIsPending) {
    // Forgetting the hooks has to come before the new configuration is built, or it would get a
    // recording queue again.
    CServerCfg::_forgetStartup();
    CHalvexCfg::_forget();
    ASSERT_TRUE(CHalvexCfg::Instance());
    EXPECT_EQ(m_endpoint->prioritiseMovie(900, 1), TN_E_PRIORITY_CHANGE);
    EXPECT_EQ(m_endpoint->rankMovies(900, true, 901), TN_E_ORDER_CHANGE_STARTED);
    halvex::test::CapturedLog log;
    std::int32_t newMovieId = 0;
    // The start still succeeds, as the client has its id before the initialisation looks for a
    // queue. The missing queue shows in the log alone.
    EXPECT_EQ(start(20, 900, L"", -1, -1, L"", newMovieId), 0);
    EXPECT_TRUE(log.contains("Failed to get CTransferServer Object from GetTransferServer")) << log.text();
}

// The same requests as a client sends them, through the python3 peer.
class TransfersOnTheWire : public ObserverTransfers {
protected:
    void SetUp() override {
        ObserverTransfers::SetUp();
        // The base set-up may have stopped early, in which case there may be no endpoint to
        // connect to.
        if (IsSkipped() || HasFatalFailure()) return;
        m_client.emplace();
        m_client->connect(*m_endpoint);
    }
    void TearDown() override {
        // The peer goes before the base class destroys the endpoint it is connected to.
        m_client.reset();
        ObserverTransfers::TearDown();
    }
    // The first word is the number of the request. In the exchanges below, the reply carries the
    // next number, then its values with the result code last.
    std::string request(const std::string& words) { return m_client->request(words); }

    std::optional<observerTest::PeerClient> m_client;
};

TEST_F(TransfersOnTheWire, StartRequestsAndTheirRefusals) {
    const std::string started = request("168 desk 20 900 '' 0 250 '' parent 0");
    EXPECT_TRUE(started.starts_with("REPLY 169 ")) << started;
    EXPECT_TRUE(started.ends_with("|0x00000000")) << started;
    // The reply can arrive while the initialisation is still running, so the queue's record is not
    // complete until this wait is over.
    ASSERT_TRUE(halvexObserver::waitForTransferInitialisations(20s));
    const auto init = m_queue->taken();
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init.front(), "init desk 20 900 -1 retry=0 [] 0 250 Take_00000000_00001000 [parent] 0 0");
    // The id is known only once the queue has been asked, so the full reply is compared here and
    // just its two ends above.
    EXPECT_EQ(started, "REPLY 169 " + std::to_string(m_queue->lastMovieId()) + "|0x00000000");

    // The same refusals as in the direct calls, now as numbers: volume 30 is the group clash, and
    // the folder "..\x" gives the general failure. The id of -1 is sent along with the code.
    EXPECT_EQ(request("168 desk 30 900 '' -1 -1 '' '' 0"), "REPLY 169 -1|0x80a06004");
    EXPECT_EQ(request("140 desk 20 900 '..\\x' -1 -1"), "REPLY 141 -1|0x80004005");
    EXPECT_EQ(request("142 900 0"), "REPLY 143 0x80004005");
    EXPECT_EQ(request("240 900 0"), "REPLY 241 |0x00000002");
    EXPECT_EQ(request("184 999"), "REPLY 185 0x80004005");
    EXPECT_EQ(request("150 900 1"), "REPLY 151 0x00000000");
    EXPECT_EQ(m_queue->taken(), std::vector<std::string>{"priority 900 high"});
}

}  // namespace
