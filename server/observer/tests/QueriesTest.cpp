/*
 * Asks the browsing questions twice over one small catalogue: first by calling the endpoint's
 * methods directly, then through a connected client that sends the same questions as messages. The
 * endpoint keeps a queue of movies between calls, so a first-movies call must come before the
 * next-movies calls that empty it. Several tests change the catalogue or mark a server offline
 * halfway and ask again, so the order of the lines inside a test matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <regex>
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

// Calls the endpoint directly, without a client. Server 1 is the source with volumes 10 and 11,
// server 2 the destination with volume 20, and server 7 a child row of server 2 that appears in
// neither list.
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
        // Ids 101 to 125 go with m01 to m25. The padding zero makes the order by name equal the
        // order by number; without it m10 would sort before m2.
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
        // Clip 5001 belongs to movie 201 on volume 11, and so to server 1. The offline and
        // wrong-movie tests depend on that chain.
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

// The 25 movies of volume 10 arrive as 10, 10 and 5. Each call replaces the list it is given, so
// the names are gathered in seen to check that no movie is lost or repeated between batches.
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
    // The result 1 means that nothing is left. The short batch of 5 before it still answered 0.
    EXPECT_EQ(m_endpoint->getNextMovies(10, movies), 1);
    EXPECT_TRUE(movies.empty());
    ASSERT_EQ(seen.size(), 25u);
    EXPECT_EQ(seen.front(), L"m01");
    EXPECT_EQ(seen.back(), L"m25");
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST_F(Queries, MaximumZeroKeepsTheVolumeAndAnotherVolumeReplacesIt) {
    tnObserver::MovieList movies;
    // A maximum of zero returns no movies and the result 1, but the volume is queued all the same:
    // the next call hands out all 25.
    EXPECT_EQ(m_endpoint->getFirstSrcMovies(10, 0, movies), 1);
    EXPECT_TRUE(movies.empty());
    EXPECT_EQ(m_endpoint->getNextMovies(100, movies), 0);
    EXPECT_EQ(movies.size(), 25u);

    EXPECT_EQ(m_endpoint->getFirstSrcMovies(10, 5, movies), 0);
    // Twenty movies of volume 10 are still waiting here. Asking for volume 11 drops them, which is
    // why the following call gives s2 and s3 and not m06.
    EXPECT_EQ(m_endpoint->getFirstSrcMovies(11, 1, movies), 0);
    EXPECT_EQ(names(movies), std::vector<std::wstring>{L"s1"});
    EXPECT_EQ(m_endpoint->getNextMovies(100, movies), 0);
    EXPECT_EQ(names(movies), (std::vector<std::wstring>{L"s2", L"s3"}));
    EXPECT_EQ(m_endpoint->getNextMovies(-3, movies), 1);
}

// The catalogue rows do hold passwords, so the empty strings checked here show that they are taken
// out on the way, while user names and the other fields stay.
TEST_F(Queries, ServerListsCarryLoginsWithoutPasswords) {
    tnObserver::ServerList sources;
    tnObserver::ServerList destinations;
    ASSERT_EQ(m_endpoint->getSrcServers(sources), 0);
    ASSERT_EQ(m_endpoint->getDestServers(destinations), 0);
    // Fatal checks, because front() on an empty list below would be undefined.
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
    // Filled beforehand, so the checks show that each call sets both texts, also when it fails.
    std::wstring name = L"old", internalName = L"old";
    ASSERT_EQ(m_endpoint->getClipInfo(5001, name, internalName), 0);
    EXPECT_EQ(name, L"clip one");
    EXPECT_EQ(internalName, L"c1.mxf");

    CHalvexCfg::Instance()->SetServerOffline(1, true);
    EXPECT_EQ(m_endpoint->getClipInfo(5001, name, internalName), TN_E_SERVER_OFFLINE);
    EXPECT_EQ(name, L"");
    EXPECT_EQ(internalName, L"");
    tnObserver::MovieList movies;
    // The same volume is asked about twice: the code follows the kind of question, source or
    // destination, not the role of the server that owns the volume.
    EXPECT_EQ(m_endpoint->getFirstSrcMovies(10, 10, movies), TN_E_SERVER_OFFLINE_SOURCE);
    EXPECT_EQ(m_endpoint->getFirstDestMovies(10, 10, movies), TN_E_SERVER_OFFLINE_DEST);
}

TEST_F(Queries, SingleMoviesClipsCountsAndFormatNames) {
    // Starts at a value no count can have, so an untouched output would show.
    std::int32_t count = -1;
    EXPECT_EQ(m_endpoint->getSrcMovieCount(10, count), 0);
    EXPECT_EQ(count, 25);
    MovieInfo movie;
    EXPECT_EQ(m_endpoint->getMovie(201, movie), 0);
    EXPECT_EQ(movie.m_name, L"s1");
    EXPECT_EQ(m_endpoint->getMovie(999, movie), TN_E_DB_MOVIE_RETRIEVE);
    // The lookup goes by the movie's file name, s2.mxf, and not by its title s2.
    EXPECT_EQ(m_endpoint->getMovieByName(L"s2.mxf", movie), 0);
    EXPECT_EQ(movie.m_movieID, 202);
    // A failed question answers an empty record, never the one an earlier
    // answer left in the connection's parameter block.
    EXPECT_EQ(m_endpoint->getMovieByName(L"nothere.mxf", movie), TN_E_DB_MOVIE_RETRIEVE);
    EXPECT_EQ(movie.m_movieID, MovieInfo().m_movieID);
    EXPECT_EQ(movie.m_name, L"");
    // The record is filled again on purpose, so that the failing call after it has something to
    // clear.
    EXPECT_EQ(m_endpoint->getMovie(201, movie), 0);
    EXPECT_EQ(m_endpoint->getMovie(999, movie), TN_E_DB_MOVIE_RETRIEVE);
    EXPECT_EQ(movie.m_name, L"");
    ClipInfo clip;
    EXPECT_EQ(m_endpoint->getClip(201, 5001, clip), 0);
    EXPECT_EQ(clip.m_name, L"clip one");
    // The clip exists but belongs to movie 201. Asked for under 202 it counts as not found, and
    // the record comes back empty.
    EXPECT_EQ(m_endpoint->getClip(202, 5001, clip), TN_E_DB_MOVIE_RETRIEVE);
    EXPECT_EQ(clip.m_name, L"");

    sql("INSERT INTO tVideoTypes VALUES (3, 'DV25'), (1, 'IMX50');");
    tnObserver::TextList formats;
    EXPECT_EQ(m_endpoint->getMediaFormatTypes(formats), 0);
    // In the table's row order, not by code.
    EXPECT_EQ(std::vector<std::wstring>(formats.begin(), formats.end()),
              (std::vector<std::wstring>{L"DV25", L"IMX50"}));
}

TEST_F(Queries, NamesOfDestinationsWorkstationsAndMovies) {
    // Added after the endpoint was made, and still seen by the questions below.
    sql("INSERT INTO tDefaultSrcDestVols VALUES (1, 1, 20, 1);"
        "INSERT INTO tWorkstations (WorkstationID, name) VALUES (4, 'EDIT4');"
        "UPDATE tMovieClips SET relocatedWorkstationId = 4 WHERE clipid = 5001;");
    std::wstring text;
    EXPECT_EQ(m_endpoint->getDefDestServerName(1, text), 0);
    // The text is the destination server's display name followed by its volume's name in brackets:
    // server 2 is Dest and volume 20 is Out.
    EXPECT_EQ(text, L"Dest(Out)");
    EXPECT_EQ(m_endpoint->getDefDestServerName(2, text), TN_E_DB_DEFAULT_DESTINATION);
    EXPECT_EQ(m_endpoint->getClipRelocatedWorkstation(201, 5001, text), 0);
    EXPECT_EQ(text, L"EDIT4");
    EXPECT_EQ(m_endpoint->getRefMovieName(202, text), 0);
    EXPECT_EQ(text, L"s2.mxf");

    tnObserver::MovieList movies;
    // A name that is not found is passed over as long as another one is; only when none is found
    // does the call fail.
    EXPECT_EQ(m_endpoint->getMoviesByNames({L"nothing", L"s3"}, movies), 0);
    EXPECT_EQ(names(movies), std::vector<std::wstring>{L"s3"});
    movies.clear();
    EXPECT_EQ(m_endpoint->getMoviesByNames({L"nothing"}, movies), TN_E_DB_MOVIE_RETRIEVE);
    EXPECT_TRUE(movies.empty());

    std::int32_t count = -1;
    EXPECT_EQ(m_endpoint->getDestMovieCount(20, count), 0);
    // A volume without movies is an answer of zero, not a failure.
    EXPECT_EQ(count, 0);
    CHalvexCfg::Instance()->SetServerOffline(2, true);
    EXPECT_EQ(m_endpoint->getDestMovieCount(20, count), TN_E_SERVER_OFFLINE_DEST);
    // The same question gave TN_E_DB_DEFAULT_DESTINATION above. With the server offline that is
    // reported instead of the missing default.
    EXPECT_EQ(m_endpoint->getDefDestServerName(2, text), TN_E_SERVER_OFFLINE_DEST);
}

TEST_F(Queries, ParentServerIsTheChildsIdOrZero) {
    std::int32_t parent = -5;
    // Row 7 has parentid 2, and asking with 2 gives 7: the answer is the id of the row that names
    // the asked server as its parent. For 99 there is none, and the call still succeeds with 0.
    EXPECT_EQ(m_endpoint->getParentServer(2, parent), 0);
    EXPECT_EQ(parent, 7);
    EXPECT_EQ(m_endpoint->getParentServer(99, parent), 0);
    EXPECT_EQ(parent, 0);
}

// The same requests as a client sends them: the python3 peer makes each from
// its request table and reads the reply by the same table.
class QueriesOnTheWire : public Queries {
protected:
    void SetUp() override {
        Queries::SetUp();
        // A skip or a fatal failure in the inherited set-up only leaves that function, and
        // m_endpoint may then still be null, so connecting must not go on.
        if (IsSkipped() || HasFatalFailure()) return;
        m_client.emplace();
        m_client->connect(*m_endpoint);
    }
    // The client goes first, so its "quit" is sent while the endpoint still exists; the endpoint
    // then goes before the catalogue state and share mapping that the base takes away.
    void TearDown() override {
        m_client.reset();
        m_endpoint.reset();
        Queries::TearDown();
    }
    std::string request(const std::string& words) { return m_client->request(words); }
    std::string detail(const std::string& words) { return m_client->detail(words); }

    // Optional so that it can be made late in the set-up and destroyed early in the tear-down.
    std::optional<observerTest::PeerClient> m_client;
};

TEST_F(QueriesOnTheWire, EveryServerFormCarriesTheSameServersWithoutPasswords) {
    // The four forms describe the same server and differ in what they carry: 198 has neither drain
    // name nor attributes, 104 adds the first, 214 the second, and 232 both together with the
    // metadata output mode.
    EXPECT_EQ(request("104"), "REPLY 105 [1:Source:strDrainName=Drain A:volumes=2]|0x00000000");
    EXPECT_EQ(request("198"), "REPLY 199 [1:Source:volumes=2]|0x00000000");
    EXPECT_EQ(request("214"), "REPLY 215 [1:Source:m_serverAttributes=PUBLISH_FLAT_ONLY=1;:volumes=2]|0x00000000");
    EXPECT_EQ(request("232"),
              "REPLY 233 [1:Source:strDrainName=Drain A:m_serverAttributes=PUBLISH_FLAT_ONLY=1;:"
              "metadataOutputMode=0:volumes=2]|0x00000000");
    for (const char* form : {"104", "198", "214", "232", "106"}) {
        const std::string reply = detail(form);
        // Each login's password field is there, and empty.
        EXPECT_NE(reply.find("Pass=;"), std::string::npos) << reply;
        // Any character after Pass= other than the end of the field means a password got through.
        EXPECT_FALSE(std::regex_search(reply, std::regex("Pass=[^;|]"))) << reply;
        // This search also covers the transfer password, since xsecret contains the same word;
        // hidden is the password of server 2.
        EXPECT_EQ(reply.find("secret"), std::string::npos) << reply;
        EXPECT_EQ(reply.find("hidden"), std::string::npos) << reply;
    }
    // The user name does arrive, so the empty password is not just the result of a login that was
    // left out.
    EXPECT_NE(detail("104").find("primaryUser=ingest;"), std::string::npos);
    EXPECT_NE(detail("232").find("ingest"), std::string::npos);
}

TEST_F(QueriesOnTheWire, BatchesOfflineClipsAndParents) {
    const std::string first = request("202 10 10");
    // Each movie is printed with three colons, so 30 colons mean 10 movies.
    EXPECT_EQ(std::count(first.begin(), first.end(), ':') / 3, 10) << first;
    EXPECT_TRUE(first.ends_with("]|0x00000000")) << first;
    EXPECT_TRUE(request("206 10").ends_with("]|0x00000000"));
    // The two calls of 10 before this one leave 5 of the 25 movies.
    const std::string last = request("206 10");
    EXPECT_EQ(std::count(last.begin(), last.end(), ':') / 3, 5) << last;
    EXPECT_EQ(request("206 10"), "REPLY 207 []|0x00000001");

    CHalvexCfg::Instance()->SetServerOffline(1, true);
    // The two empty fields before the code are the clip's names, which an offline server must not
    // fill.
    EXPECT_EQ(request("132 5001"), "REPLY 133 ||0x80606002");
    EXPECT_EQ(request("172 99"), "REPLY 173 0|0x00000000");
    EXPECT_EQ(request("172 2"), "REPLY 173 7|0x00000000");
}

}  // namespace
