/*
 * Runs the start-up of the configuration with callbacks that log what they see, and checks the log
 * against the expected order. remade() installs a CServerCfg::Startup, forgets the current
 * CHalvexCfg and asks for a new one, which makes the steps run. Two further tests call CHalvexDB
 * directly, for failing leftover transfers and for assigning essence files.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CHalvexCfg.h"
#include "CHalvexDB.h"
#include "CServer.h"
#include "CServerCfg.h"
#include "CatalogueWritePeer.h"
#include "tnException.h"

// The server configuration as the control server starts it: its servers,
// the order of its start-up steps (connections, the queue, the transfers an
// earlier run left, the queue's start, the client updates) and what a failing
// step leaves; the leftover transfers and essence assignments as they reach
// the sync service's write end, which runs them on the catalogue.

using namespace catalogueTest;

namespace {

// Movies 1 to 4 with transfer rows of status 2, 4, 11 and 3; servers 1 (a
// source and a destination) and 2 (a destination).
class ServerConfiguration : public CatalogueWritePeer {
protected:
    // A clip's id is its movie's id followed by 0, so movie 4 has clip 40; the clips start with
    // status 2 and error code 0. The NULL lets tTransMovies number its rows. Type mask 3 makes
    // server 1 both source and destination, 2 makes server 2 a destination.
    std::string seed() const override {
        std::string rows;
        const int statuses[] = {2, 4, 11, 3};
        for (int movie = 1; movie <= 4; ++movie) {
            const std::string id = std::to_string(movie);
            rows += "INSERT INTO tMovies VALUES (" + id + ", 1, 'm" + id + "', 'm" + id +
                    ".mxf', 0, 1, 100, 0, 1, 0, 0, 0, 0, 0);"
                    "INSERT INTO tMovieClips VALUES (" +
                    id + "0, " + id +
                    ", 1, 'c', 'c.mxf', 1, 100, 7, 600, 0, 0, 0, 2, 0, 0, NULL);"
                    "INSERT INTO tTransMovies VALUES (NULL, " +
                    id + ", 0, 'bay', " + std::to_string(statuses[movie - 1]) + ", 0, 0, 1, 0, 0, '', 0);";
        }
        return rows +
               "INSERT INTO tServerType VALUES (1, 'GenericFileServer');"
               "INSERT INTO tServers (serverid, servertype, typemask, isvisible, isBrowsable, displayname) VALUES "
               "(1, 1, 3, 1, 1, 'both'), (2, 1, 2, 1, 0, 'dest');"
               "INSERT INTO tExternalPlugins VALUES (1, 2, 2, 1, 'after', '', 5);";
    }
    void TearDown() override {
        // The callbacks capture the fixture's this, so they must be gone before the fixture is
        // destroyed.
        CServerCfg::_forgetStartup();
        CatalogueWritePeer::TearDown();
    }
    // The configuration made again with the start-up, as at a control
    // server's start (the write client stays connected).
    std::shared_ptr<CHalvexCfg> remade(CServerCfg::Startup startup) {
        // The start-up has to be in place before Instance() builds, and the old configuration
        // forgotten, or Instance() would return that one.
        CServerCfg::setStartup(std::move(startup));
        CHalvexCfg::_forget();
        return CHalvexCfg::Instance();
    }
    // The result keeps the shell's closing newline, "1,2,3,4\n" for the seed; callers wanting the
    // bare list cut the last character.
    std::string movies() const { return sql("SELECT group_concat(movieid) FROM (SELECT movieid FROM tMovies)"); }

    std::vector<std::string> m_steps;
};

class RecordedQueue : public CServerCfg::TransferManager {
public:
    // The log is held by reference and the destructor still writes to it, so the vector must
    // outlive the queue. The movies come through a function so that they are read when Start()
    // runs; result lets a test make the start fail.
    RecordedQueue(std::vector<std::string>& steps, std::function<std::string()> movies, tnResult result)
        : m_steps(steps), m_movies(std::move(movies)), m_result(result) {}
    ~RecordedQueue() override { m_steps.push_back("queue stopped"); }
    tnResult Start() override {
        m_steps.push_back("start with movies " + m_movies());
        return m_result;
    }

private:
    std::vector<std::string>& m_steps;
    std::function<std::string()> m_movies;
    tnResult m_result;
};

}  // namespace

// An unfinished transfer fails and keeps its row (so that its id is never
// given out again), each in a batch of its own; complete ones stay as they
// are.
TEST_F(ServerConfiguration, LeftoverTransfersFailUnlessCompleteAndKeepTheirRows) {
    // Links an essence file to movie 4's clip, so that its file list holds more than the movie's
    // internal name.
    sql("INSERT INTO tEssenceFiles VALUES (7, -1, 'c_v1.mxf', NULL); INSERT INTO tClipEssenceLink VALUES (40, 7);");
    CHalvexDB::Slot slot;
    const auto left = CHalvexDB::FailAllTransferringMovies(slot, CServerCfg::kInterruptedByRestart);
    EXPECT_FALSE(slot.isOpen());
    // Movies 1 and 4, with status 2 and 3, are unfinished; status 4 and 11 count as complete.
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].movieId, 1);
    EXPECT_EQ(left[0].volumeId, 1);
    EXPECT_EQ(left[0].name, L"m1");
    EXPECT_EQ(left[0].files, std::vector<std::wstring>{L"m1.mxf"});
    EXPECT_EQ(left[1].movieId, 4);
    EXPECT_EQ(left[1].files, (std::vector<std::wstring>{L"m4.mxf", L"c_v1.mxf"}));
    const std::string code = std::to_string(static_cast<std::int32_t>(CServerCfg::kInterruptedByRestart));
    // The second statement spares clips that are complete themselves, so a finished clip of an
    // interrupted movie would keep its status.
    for (const char* movie : {"1", "4"}) {
        const SentRequest batch = next();
        EXPECT_TRUE(batch.batch);
        EXPECT_EQ(batch.statements,
                  (std::vector<std::string>{std::string("update tTransMovies set status = 1 where movieID = ") + movie,
                                            "update tMovieClips set status = 1, errorCode = " + code +
                                                " where movieid = " + movie + " and status <> 4 and status <> 11"}));
    }
    EXPECT_EQ(movies(), "1,2,3,4\n");
    EXPECT_EQ(sql("SELECT group_concat(status) FROM (SELECT status FROM tTransMovies ORDER BY movieid)"), "1,4,11,1\n");
    EXPECT_EQ(sql("SELECT group_concat(status || ':' || errorCode) FROM (SELECT * FROM tMovieClips ORDER BY clipid)"),
              "1:" + code + ",2:0,2:0,1:" + code + "\n");
}

TEST_F(ServerConfiguration, EssenceFilesAreAssignedToAWorkstation) {
    CHalvexDB::Slot slot;
    // Clip 10's files go to workstation 5, then those of movie 1's clips to 6. The seed links no
    // essence to them, so no row changes: true means that the statement was accepted.
    EXPECT_TRUE(CHalvexDB::AssignEssenceFilesToWorkstation(slot, 10, 5));
    EXPECT_TRUE(CHalvexDB::AssignMovieEssenceFilesToWorkstation(slot, 1, 6));
    EXPECT_EQ(
        sentUntilMarker(),
        (std::vector<std::string>{
            "update tEssenceFiles set Workstationid=5 where essenceID IN ( SELECT essenceID   FROM tEssenceFiles  "
            "WHERE essenceID in (SELECT essenceid  FROM tclipessencelink  WHERE clipid = 10))",
            "update tEssenceFiles set Workstationid=6 where essenceID IN ( SELECT essenceID   FROM tEssenceFiles  "
            "WHERE essenceID in (SELECT essenceid  FROM tclipessencelink  WHERE clipid in (SELECT clipid  FROM "
            "tMovieClips  WHERE movieid=1)))"}));
    command("result 100 0x80806010");
    EXPECT_FALSE(CHalvexDB::AssignEssenceFilesToWorkstation(slot, 10, 5));
}

TEST_F(ServerConfiguration, StartsInOrderAndAnswersForItsServers) {
    // The callbacks are listed as connect, make the queue, client updates, leftovers, but they run
    // in another order: the leftovers come before the queue's start and the client updates last.
    const auto config = remade(CServerCfg::Startup{
        [this](CServer& server) {
            m_steps.push_back("connect " + utf8(server.displayName));
            return true;
        },
        [this]() -> std::unique_ptr<CServerCfg::TransferManager> {
            m_steps.push_back("queue made with movies " + movies().substr(0, movies().size() - 1));
            return std::make_unique<RecordedQueue>(
                m_steps, [this] { return movies().substr(0, movies().size() - 1); }, 0);
        },
        [this] {
            // Asked for while being made: the one being made.
            const auto making = CHalvexCfg::Instance();
            m_steps.push_back(making && making->GetServer(2) ? "client updates" : "no configuration");
            return 0;
        },
        [this](const std::vector<CHalvexDB::UnfinishedTransfer>& unfinished) {
            std::string ids;
            for (const auto& transfer : unfinished) ids += (ids.empty() ? "" : ",") + std::to_string(transfer.movieId);
            // The rows have already been failed when this callback runs: it reads 1,4,11,1 instead
            // of the seeded 2,4,11,3.
            const std::string statuses =
                sql("SELECT group_concat(status) FROM (SELECT status FROM tTransMovies ORDER BY movieid)");
            m_steps.push_back("cleared " + ids + " of status " + statuses.substr(0, statuses.size() - 1));
        }});
    ASSERT_TRUE(config);
    // Server 1 has a source and a destination object but is connected once.
    EXPECT_EQ(m_steps, (std::vector<std::string>{"connect both", "connect dest", "queue made with movies 1,2,3,4",
                                                 "cleared 1,4 of status 1,4,11,1", "start with movies 1,2,3,4",
                                                 "client updates"}));
    ASSERT_TRUE(config->serverCfg().transferManager());
    // A server that is both: the source object answers.
    EXPECT_EQ(config->GetServer(1), config->GetSrcServer(1));
    EXPECT_NE(config->GetServer(1), config->GetDestServer(1));
    EXPECT_EQ(config->GetServer(2), config->GetDestServer(2));
    EXPECT_FALSE(config->GetServer(3));
    EXPECT_EQ(config->GetDestServer(2)->externalPlugins.at(1).binary, L"after");
    EXPECT_EQ(CHalvexCfg::Instance(), config);
}

TEST_F(ServerConfiguration, AFailedStepLeavesNothingAndTheNextCallStartsAgain) {
    std::string thrown;
    try {
        // A false from the connect step ends the start with an exception naming the server.
        remade(CServerCfg::Startup{[](CServer& server) { return server.displayName != L"dest"; }, {}, {}});
    } catch (const tnException& e) {
        thrown = utf8(e.message());
    }
    EXPECT_EQ(thrown, "Failed to establish connection to Server \"dest\"");
    EXPECT_EQ(movies(), "1,2,3,4\n");  // stopped before the leftovers

    thrown.clear();
    try {
        // An empty connect step is skipped, so this start gets as far as the queue, whose Start()
        // fails.
        remade(CServerCfg::Startup{{},
                                   [this] {
                                       return std::make_unique<RecordedQueue>(
                                           m_steps, [] { return std::string(); }, TN_E_FAIL);
                                   },
                                   {}});
    } catch (const tnException& e) {
        thrown = utf8(e.message());
    }
    EXPECT_EQ(thrown, "Failed to start engine(s) - check confguration");
    // The queue had been made, and the failed start destroys it again.
    EXPECT_EQ(m_steps.back(), "queue stopped");

    // A non-zero result from the client updates gives a null configuration, not an exception.
    EXPECT_EQ(remade(CServerCfg::Startup{{}, {}, [] { return 1; }}), nullptr);
    // There is no _forget() here: the failed attempt left no configuration behind, so Instance()
    // builds a new one.
    CServerCfg::setStartup({});
    EXPECT_NE(CHalvexCfg::Instance(), nullptr);
}
