#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CBrowseCfg.h"
#include "CHalvexCfg.h"
#include "CObserverEndpoint.h"
#include "ObserverTestSupport.h"

// The browsing requests: servers, movie batches, clips and parents, read from
// a catalogue the sqlite3 shell made (only reads: no sync service runs).

namespace {

using observerTest::ObserverFixture;

constexpr tnResult kClipServerOffline = tnCode(0x80606002);

class Queries : public ObserverFixture {
protected:
    void SetUp() override {
        ObserverFixture::SetUp();
        if (IsSkipped()) return;
        const std::string h = observerTest::utf8(host());
        std::string statements =
            "INSERT INTO tServerType VALUES (1, 'ObserverRecorder');"
            "INSERT INTO tServers (serverid, servertype, typemask, isvisible, isBrowsable, hostname, user, pass,"
            " transferhostname, transferHostUsername, transferHostPassword, WorkgroupName, displayname, drainname,"
            " isdrainvisible, arcdrvhostname, archiveFileSystemName, ServerAttributes) VALUES"
            " (1, 1, 1, 1, 1, '" +
            h +
            "', 'ingest', 'secret', 'mover', 'xfer', 'xsecret', 'WG', 'Source', 'Drain A',"
            " 1, 'arc01', 'tapefs', 'PUBLISH_FLAT_ONLY=1;'),"
            " (2, 1, 2, 1, 0, '" +
            h +
            "', 'edit', 'hidden', NULL, NULL, NULL, NULL, 'Dest', NULL, 0, NULL, NULL,"
            " NULL);"
            "INSERT INTO tServers (serverid, parentid, servertype, typemask, isvisible, displayname)"
            " VALUES (7, 2, 1, 0, 0, 'Child');"
            "INSERT INTO tVolumes VALUES (10, 1, 'Big', 'media', NULL), (11, 1, 'Small', 'media', NULL),"
            " (20, 2, 'Out', 'media', NULL);";
        for (int i = 1; i <= 25; ++i) {
            const std::string id = std::to_string(100 + i);
            const std::string name = (i < 10 ? "m0" : "m") + std::to_string(i);
            statements += "INSERT INTO tMovies VALUES (" + id + ", 10, '" + name + "', '" + name +
                          ".mxf', 2, 1000, 250, 0, 1, 0, 1, 0, 0, 0);";
        }
        for (int i = 1; i <= 3; ++i) {
            const std::string id = std::to_string(200 + i);
            statements += "INSERT INTO tMovies VALUES (" + id + ", 11, 's" + std::to_string(i) + "', 's" +
                          std::to_string(i) + ".mxf', 2, 1000, 250, 0, 1, 0, 1, 0, 0, 0);";
        }
        statements +=
            "INSERT INTO tMovieClips (clipid, movieid, volumeid, name, internalid, status, errorCode)"
            " VALUES (5001, 201, 11, 'clip one', 'c1.mxf', 0, 0);";
        sql(statements);
        m_endpoint = std::make_unique<CObserverEndpoint>(std::make_shared<CBrowseCfg>());
    }

    std::vector<std::wstring> names(const tnObserver::MovieList& movies) const {
        std::vector<std::wstring> out;
        for (const auto& movie : movies) out.push_back(movie.m_name);
        return out;
    }

    std::unique_ptr<CObserverEndpoint> m_endpoint;
};

TEST_F(Queries, MoviesComeInBatchesUntilTheQueueIsEmpty) {
    tnObserver::MovieList movies;
    std::vector<std::wstring> seen;
    ASSERT_EQ(m_endpoint->getFirstSrcMovies(10, 10, movies), 0);
    EXPECT_EQ(movies.size(), 10u);
    for (const auto& n : names(movies)) seen.push_back(n);
    for (const std::size_t expected : {10u, 5u}) {
        EXPECT_EQ(m_endpoint->getNextMovies(10, movies), 0);
        EXPECT_EQ(movies.size(), expected);
        for (const auto& n : names(movies)) seen.push_back(n);
    }
    EXPECT_EQ(m_endpoint->getNextMovies(10, movies), 1);
    EXPECT_TRUE(movies.empty());
    ASSERT_EQ(seen.size(), 25u);
    EXPECT_EQ(seen.front(), L"m01");
    EXPECT_EQ(seen.back(), L"m25");
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST_F(Queries, MaximumZeroKeepsTheVolumeAndAnotherVolumeReplacesIt) {
    tnObserver::MovieList movies;
    EXPECT_EQ(m_endpoint->getFirstSrcMovies(10, 0, movies), 1);
    EXPECT_TRUE(movies.empty());
    EXPECT_EQ(m_endpoint->getNextMovies(100, movies), 0);
    EXPECT_EQ(movies.size(), 25u);

    EXPECT_EQ(m_endpoint->getFirstSrcMovies(10, 5, movies), 0);
    EXPECT_EQ(m_endpoint->getFirstSrcMovies(11, 1, movies), 0);
    EXPECT_EQ(names(movies), std::vector<std::wstring>{L"s1"});
    EXPECT_EQ(m_endpoint->getNextMovies(100, movies), 0);
    EXPECT_EQ(names(movies), (std::vector<std::wstring>{L"s2", L"s3"}));
    EXPECT_EQ(m_endpoint->getNextMovies(-3, movies), 1);
}

TEST_F(Queries, ServerListsCarryLoginsWithoutPasswords) {
    tnObserver::ServerList sources;
    tnObserver::ServerList destinations;
    ASSERT_EQ(m_endpoint->getSrcServers(sources), 0);
    ASSERT_EQ(m_endpoint->getDestServers(destinations), 0);
    ASSERT_EQ(sources.size(), 1u);
    ASSERT_EQ(destinations.size(), 1u);
    const TNServer& source = sources.front();
    EXPECT_EQ(source.serverID, 1);
    EXPECT_EQ(source.strName, L"Source");
    EXPECT_EQ(source.PrimaryCredentials.strUser, L"ingest");
    EXPECT_EQ(source.PrimaryCredentials.strPass, L"");
    EXPECT_EQ(source.TransferCredentials.strUser, L"xfer");
    EXPECT_EQ(source.TransferCredentials.strPass, L"");
    EXPECT_EQ(source.strDrainName, L"Drain A");
    EXPECT_EQ(source.m_ArchiveDriverHostname, L"arc01");
    EXPECT_EQ(source.m_archiveFileSystemName, L"tapefs");
    EXPECT_EQ(source.volumeDeque.size(), 2u);
    EXPECT_EQ(destinations.front().PrimaryCredentials.strPass, L"");
}

TEST_F(Queries, AClipOfAnOfflineServerGivesItsCodeAndEmptyTexts) {
    std::wstring name = L"old", internalName = L"old";
    ASSERT_EQ(m_endpoint->getClipInfo(5001, name, internalName), 0);
    EXPECT_EQ(name, L"clip one");
    EXPECT_EQ(internalName, L"c1.mxf");

    CHalvexCfg::Instance()->SetServerOffline(1, true);
    EXPECT_EQ(m_endpoint->getClipInfo(5001, name, internalName), kClipServerOffline);
    EXPECT_EQ(name, L"");
    EXPECT_EQ(internalName, L"");
    tnObserver::MovieList movies;
    EXPECT_EQ(m_endpoint->getFirstSrcMovies(10, 10, movies), tnCode(0x80606004));
    EXPECT_EQ(m_endpoint->getFirstDestMovies(10, 10, movies), tnCode(0x80606003));
}

TEST_F(Queries, ParentServerIsTheChildsIdOrZero) {
    std::int32_t parent = -5;
    EXPECT_EQ(m_endpoint->getParentServer(2, parent), 0);
    EXPECT_EQ(parent, 7);
    EXPECT_EQ(m_endpoint->getParentServer(99, parent), 0);
    EXPECT_EQ(parent, 0);
}

}  // namespace
