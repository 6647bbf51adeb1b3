/*
 * Drives the endpoint's delete, existence and reference-name calls against a seeded catalogue, and
 * checks them from the outside. SetUp writes the rows and files, starts the sync service and then
 * builds the endpoint over a registry that records its notices. After a call, a test compares the
 * list of plug-in calls, the rows left in the catalogue and the recorded notices, as its case
 * needs. The queue test also installs its own transfer queue and drops the configuration before
 * its first deletion.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CBrowseCfg.h"
#include "CHalvexCfg.h"
#include "CObserverEndpoint.h"
#include "CServerCfg.h"
#include "CTNMovie.h"
#include "ObserverTestSupport.h"

// Deleting movies and asking whether they exist, through the recording
// stand-in plug-in, on real folders of a mapped share, with the sync service
// writing the catalogue.

namespace {

using observerTest::ObserverFixture;

// The clients' registry as far as deletions tell it.
class RecordedClients : public CBrowseCfg {
public:
    // One entry for each movie, in the form "del server movie". The first number is the server's
    // id, not the volume's: movie 100 on volume 20 of server 2 gives "del 2 100".
    void Del_MovieStoreDelta(std::int32_t serverId, const std::vector<const CTNMovie*>& movies) override {
        for (const CTNMovie* movie : movies)
            m_notices.push_back("del " + std::to_string(serverId) + " " + std::to_string(movie->GetId()));
    }
    void Add_MovieStoreDelta(std::int32_t serverId, const std::vector<const CTNMovie*>& movies) override {
        for (const CTNMovie* movie : movies)
            m_notices.push_back("add " + std::to_string(serverId) + " " + std::to_string(movie->GetId()));
    }
    // Both kinds of notice share one list in order of arrival, so comparing the whole list also
    // shows that no further delta was sent.
    std::vector<std::string> m_notices;
};

// The transfer queue with one waiting job and one running transfer.
class OneWaitingJob : public CServerCfg::TransferManager {
public:
    OneWaitingJob(std::int32_t waiting, std::int32_t running) : m_waiting(waiting), m_running(running) {}
    tnResult Start() override { return 0; }
    // Matches the waiting movie once: the id becomes -1, so asking again for the same movie
    // answers false.
    bool cancelPendingJob(std::int32_t movieId) override {
        if (movieId != m_waiting) return false;
        m_waiting = -1;
        return true;
    }
    // Changes nothing, so the running movie is matched however often it is asked for.
    bool cancelTransferring(std::int32_t movieId) override { return movieId == m_running; }

private:
    std::int32_t m_waiting;
    std::int32_t m_running;
};

class ObserverDeletion : public ObserverFixture {
protected:
    void SetUp() override {
        ObserverFixture::SetUp();
        // A skip inside the base SetUp returns only from that function, so the derived one has to
        // stop by itself.
        if (IsSkipped()) return;
        // 2: Avid on shared storage (EditShare), 3: the same on managed
        // storage with the numbered folders off, 4: a managed-storage server
        // of its own kind, 5: a plain file server, 6: AS-02 versions, 1: a
        // source.
        // HOST stands for this host's name.
        std::string statements = R"(
            INSERT INTO tServerType VALUES (1, 'ObserverRecorder');
            INSERT INTO tServers (serverid, servertype, typemask, isvisible, isBrowsable, hostname, displayname,
                                  ServerAttributes) VALUES
              (1, 1, 1, 1, 1, 'HOST', 'Source', NULL),
              (2, 1, 8388614, 1, 0, 'HOST', 'EditShare', NULL),
              (3, 1, 4194310, 1, 0, 'HOST', 'Managed', 'RELOCATE_FILE_LIMIT=0;'),
              (4, 1, 37748738, 1, 0, 'HOST', 'Interplay', NULL),
              (5, 1, 2, 1, 0, 'HOST', 'Files', NULL),
              (6, 1, 1073741826, 1, 0, 'HOST', 'AS-02', NULL);
            INSERT INTO tVolumes VALUES (10, 1, 'Ingest', 'media', NULL), (20, 2, 'Out', 'media', NULL),
              (30, 3, 'Managed', 'media', NULL), (40, 4, 'IP', 'media', NULL), (50, 5, 'Plain', 'media', NULL),
              (60, 6, 'Versions', 'media', NULL);
            INSERT INTO tWorkstations (WorkstationID, name) VALUES (3, 'EDIT3');
            INSERT INTO tPaths VALUES (2, '\\HOST\media\Ref');
            INSERT INTO tMovies VALUES (100, 20, 'News', 'news.aaf', 2, 1000, 250, 0, 1, 0, 1, 0, 0, 0),
              (101, 20, 'Sport', 'sport.aaf', 2, 1000, 250, 0, 1, 0, 1, 0, 0, 0),
              (300, 30, 'Weather', 'w.aaf', 2, 1000, 250, 0, 1, 0, 1, 0, 0, 0),
              (400, 40, 'Interplay', 'ip.mxf', 2, 1000, 250, 0, 1, 0, 1, 0, 0, 0),
              (500, 50, 'Queued', 'q.mxf', 2, 1000, 250, 0, 1, 0, 1, 0, 0, 0),
              (501, 50, 'Running', 'r.mxf', 2, 1000, 250, 0, 1, 0, 1, 0, 0, 0),
              (600, 60, 'Versions', 'v.mxf', 2, 1000, 250, 0, 1, 0, 1, 0, 0, 0),
              (700, 10, 'Src', 'src.mxf', 2, 1000, 250, 0, 1, 0, 1, 0, 0, 0);
            INSERT INTO tMovieClips (clipid, movieid, volumeid, name, internalid, status, errorCode) VALUES
              (1000, 100, 20, 'v1', 'A01.mxf', 0, 0), (1010, 101, 20, 'v1', 'S01.mxf', 0, 0),
              (3000, 300, 30, 'v1', 'W01.mxf', 0, 0), (4000, 400, 40, 'v1', 'I01.mxf', 0, 0),
              (5000, 500, 50, 'v1', 'Q01.mxf', 0, 0), (5010, 501, 50, 'v1', 'R01.mxf', 0, 0),
              (6000, 600, 60, 'v1', 'v1.mxf', 0, 0), (6001, 600, 60, 'v2', 'v2.mxf', 0, 0);
            INSERT INTO tEssenceFiles VALUES (1, 3, 'A01.mxf', NULL), (2, 3, 'News.aaf', NULL),
              (3, 3, 'S01.mxf', NULL), (4, -1, 'W01.mxf', NULL), (5, -1, 'W02.mxf', NULL);
            INSERT INTO tClipEssenceLink VALUES (1000, 1), (1000, 2), (1010, 3), (3000, 4), (3000, 5);
        )";
        sqlOnThisHost(statements);
        // A01.mxf lies only in the second numbered folder and S01.mxf in neither, which gives the
        // first test both a file to be found and one that has to fall back.
        touch("EDIT3_1/other.mxf");
        touch("EDIT3_2/A01.mxf");
        startSync();
        // A fatal assertion in a helper ends only the helper; without this check the endpoint
        // would be built on a failed start.
        if (HasFatalFailure()) return;
        m_clients = std::make_shared<RecordedClients>();
        m_endpoint = std::make_unique<CObserverEndpoint>(m_clients);
    }
    void TearDown() override {
        // Runs after a skipped or failed SetUp too, when the pointer is still empty and the reset
        // does nothing. The endpoint goes first, before the startup hooks and the fixture it was
        // built on.
        m_endpoint.reset();
        CServerCfg::_forgetStartup();
        ObserverFixture::TearDown();
    }

    // The count comes back as text with its line end: "0\n" for a movie that is gone, "1\n" for
    // one still there.
    std::string movieRows(int movieId) const {
        return sql("SELECT count(*) FROM tMovies WHERE movieid = " + std::to_string(movieId));
    }

    std::string media(const std::string& relative) const {
        return "\\\\" + observerTest::utf8(host()) + "\\media\\" + relative;
    }

    std::shared_ptr<RecordedClients> m_clients;
    std::unique_ptr<CObserverEndpoint> m_endpoint;
};

TEST_F(ObserverDeletion, MediaOfARelocatedClipAreListedFromTheNumberedFolderThatHoldsThem) {
    ASSERT_EQ(m_endpoint->deleteMovie(100, false, true), 0);
    // The project file goes from the volume's creating folder (none: the root).
    EXPECT_EQ(calls(), std::vector<std::string>{"deleteMovie 20 News 1 | " + media("EDIT3_2\\A01.mxf") + " | " +
                                                media("News.aaf")});
    EXPECT_EQ(movieRows(100), "0\n");
    EXPECT_EQ(m_clients->m_notices, std::vector<std::string>{"del 2 100"});

    // Without a numbered folder holding it, the first numbered folder.
    ASSERT_EQ(m_endpoint->deleteMovie(101, false, true), 0);
    // The first deletion's call is still in the list, so only the last entry is compared.
    EXPECT_EQ(calls().back(), "deleteMovie 20 Sport 1 | " + media("EDIT3_1\\S01.mxf"));
}

TEST_F(ObserverDeletion, KeptMediaGiveAnEmptyListAndARefusalKeepsTheCatalogue) {
    // With the third argument false the plug-in is still called, but its record shows 0 and no
    // files, although clip 3000 is linked to W01.mxf and W02.mxf.
    ASSERT_EQ(m_endpoint->deleteMovie(300, false, false), 0);
    EXPECT_EQ(calls(), std::vector<std::string>{"deleteMovie 30 Weather 0"});
    EXPECT_EQ(movieRows(300), "0\n");

    ::setenv("HALVEX_OBSERVER_TEST_REFUSE", "1", 1);
    EXPECT_EQ(m_endpoint->deleteMovie(101, false, true), TN_S_MOVIE_NOT_DELETED);
    EXPECT_EQ(movieRows(101), "1\n");
    // Refused, the movie keeps its statuses: it was never being transferred.
    EXPECT_EQ(sql("SELECT status, errorCode FROM tMovieClips WHERE clipid = 1010"), "0|0\n");
    // The endpoint's own view is read as well as the table, so a status changed in only one of
    // them would show.
    MovieInfo kept;
    ASSERT_EQ(m_endpoint->getMovie(101, kept), 0);
    EXPECT_EQ(kept.m_transferStatus, 0);
    ASSERT_EQ(kept.m_clips.size(), 1u);
    EXPECT_EQ(kept.m_clips.front().m_status, 0);
    // Only the accepted deletion of movie 300 was told; the refused one adds no notice.
    EXPECT_EQ(m_clients->m_notices, std::vector<std::string>{"del 3 300"});
}

TEST_F(ObserverDeletion, AQueuedMovieLeavesTheQueueAndTheCatalogueWithoutThePlugin) {
    CServerCfg::setStartup(
        {[](CServer&) { return true; }, [] { return std::make_unique<OneWaitingJob>(500, 501); }, [] { return 0; }});
    // Dropped so that the next use of the configuration takes up the queue just installed.
    CHalvexCfg::_forget();
    // 500 is the waiting id, so cancelPendingJob answers true and the plug-in is not called, even
    // though media deletion was asked for.
    ASSERT_EQ(m_endpoint->deleteMovie(500, false, true), 0);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(movieRows(500), "0\n");
    // Empty text means that no row came back; a kept clip would give at least a line end.
    EXPECT_EQ(sql("SELECT status FROM tMovieClips WHERE clipid = 5000"), "");

    // A running transfer is left to delete the movie when it ends.
    ASSERT_EQ(m_endpoint->deleteMovie(501, false, true), 0);
    // 501 is not waiting but matches the running id. The call answers 0 although the row stays.
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(movieRows(501), "1\n");
    EXPECT_TRUE(m_clients->m_notices.empty());
}

TEST_F(ObserverDeletion, AnAs02VersionGoesWithItsFileAndTheMovieIsSentAgain) {
    // Movie 600 has clips 6000 and 6001 only, so 6999 fails before the plug-in is asked.
    EXPECT_EQ(m_endpoint->deleteAs02Clip(6999, 600, false, false), TN_E_FAIL);
    EXPECT_TRUE(calls().empty());
    ASSERT_EQ(m_endpoint->deleteAs02Clip(6001, 600, false, false), 0);
    EXPECT_EQ(calls(), std::vector<std::string>{"deleteMovie 60 Versions 0 | v2.mxf"});
    EXPECT_EQ(sql("SELECT clipid FROM tMovieClips WHERE movieid = 600"), "6000\n");
    // The movie survives with clip 6000, so the clients get an "add" for it and no "del".
    EXPECT_EQ(m_clients->m_notices, std::vector<std::string>{"add 6 600"});
}

TEST_F(ObserverDeletion, ReferenceClipNamesLieInTheReferenceFolderOnEditingStorage) {
    std::wstring name;
    EXPECT_EQ(m_endpoint->getRefClipName(100, 1000, name), 0);
    EXPECT_EQ(name, L"\\\\" + host() + L"\\media\\Ref\\A01.mxf");
    EXPECT_EQ(m_endpoint->getRefClipName(500, 5000, name), 0);
    // Movie 500 is on the plain file server, where the clip's internal id comes back without a
    // folder.
    EXPECT_EQ(name, L"Q01.mxf");
}

TEST_F(ObserverDeletion, ASourceServerIsAskedByTheMoviesNameAlone) {
    bool exists = false;
    ASSERT_EQ(m_endpoint->movieExists(700, exists), 0);
    EXPECT_TRUE(exists);
    // Movie 700 has no clip rows; its internal name appears both as the name asked for and as the
    // only file.
    EXPECT_EQ(calls(), std::vector<std::string>{"movieExists 10 src.mxf | src.mxf"});
}

TEST_F(ObserverDeletion, ExistenceOnManagedStorageListsTheFixedMediaFolder) {
    bool exists = false;
    ASSERT_EQ(m_endpoint->movieExists(300, exists), 0);
    EXPECT_TRUE(exists);
    // The reference file w.aaf comes first, from the folder in tPaths, then the two essence files
    // linked to clip 3000. Server 3 has RELOCATE_FILE_LIMIT=0, so no numbered folder appears in
    // the paths.
    EXPECT_EQ(calls(), std::vector<std::string>{"movieExists 30 " + media("Ref\\w.aaf") + " | " +
                                                media("HalvexMedia\\W01.mxf") + " | " + media("HalvexMedia\\W02.mxf")});
}

TEST_F(ObserverDeletion, ExistenceOnAnAssetManagedServerIsNotAsked) {
    // Starts as true so that the check below proves the call itself clears it.
    bool exists = true;
    EXPECT_EQ(m_endpoint->movieExists(400, exists), TN_S_SERVER_NOT_AVID);
    EXPECT_FALSE(exists);
    EXPECT_TRUE(calls().empty());
    // No movie 999 is in the catalogue, so there is no server to find for it, and the answer is
    // the offline code.
    EXPECT_EQ(m_endpoint->movieExists(999, exists), TN_E_SERVER_OFFLINE);
}

}  // namespace
