/*
 * Drives an observer endpoint with numbered requests and compares each reply, field by field, with
 * the exact text expected. The fixture fills the catalogue first, then starts the sync service,
 * and only then creates the recording registry, the endpoint and the one client connected to it. A
 * request travels from that client through the endpoint to the registry or the catalogue. The
 * tests then look behind the reply, at table rows, recorded registrations, calls made to the
 * movie's server, files on disk or the captured log. Several tests change a row between two
 * requests, so the order of their steps matters.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CBrowseCfg.h"
#include "CHalvexCfg.h"
#include "CHalvexDB.h"
#include "CObserverEndpoint.h"
#include "CapturedLog.h"
#include "ObserverTestSupport.h"

// Registration, the workstation's rights, clip ids, custom events and the
// movie questions, as a client asks them on the wire (the python3 peer), with
// the sync service writing the catalogue and the sqlite3 shell reading it.

namespace {

using observerTest::ObserverFixture;

// The registry, recording the registrations for custom events.
class EventRegistry : public CBrowseCfg {
public:
    // Notes the pair before the base class handles it, so a registration is recorded whatever
    // result the base returns. The inner block ends the lock first, which keeps the mutex free
    // while the base class runs.
    tnResult RegisterClientForCustomEvents(const std::wstring& uuid, const std::wstring& eventName) override {
        {
            std::lock_guard hold(m_lock);
            m_registrations.emplace_back(uuid, eventName);
        }
        return CBrowseCfg::RegisterClientForCustomEvents(uuid, eventName);
    }
    // Recorded on the endpoint's receiver thread.
    std::vector<std::pair<std::wstring, std::wstring>> registrations() {
        // Returns a copy made under the lock, so the test can compare it while the receiver thread
        // goes on adding.
        std::lock_guard hold(m_lock);
        return m_registrations;
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<std::wstring, std::wstring>> m_registrations;
};

// The MD5 digest of the text's UTF-8 bytes in lower-case hexadecimal, as an
// outside tool makes it.
std::string outsideMd5(const std::string& text) {
    // The text goes in as an argument of its own, not as part of the program, so quotes in it need
    // no escaping. The output ends with a newline, which the cut to 32 characters drops. A failed
    // run is only noted here and gives a shorter string.
    const auto made = halvex::test::run(
        {"python3", "-c", "import hashlib,sys; print(hashlib.md5(sys.argv[1].encode()).hexdigest())", text});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return made.out.substr(0, 32);
}

std::string upper(std::string text) {
    // Bytes above 127 can be negative as char, and toupper is undefined for those, hence the cast
    // to unsigned char first.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class ObserverRegistration : public ObserverFixture {
protected:
    void SetUp() override {
        ObserverFixture::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked again
        // here.
        if (IsSkipped()) return;
        TNCOM_NEED_PYTHON();
        // Movies 100 and 101 lie on volume 10 of server 1, movie 200 on volume 20 of server 2.
        // Movie 200 has two clips with one essence file each, so that one can be moved without the
        // other. The highest workstation id is 3, which lets the tests tell added rows from these.
        const std::string statements = R"(
            INSERT INTO tServerType VALUES (1, 'ObserverRecorder');
            INSERT INTO tServers (serverid, servertype, typemask, isvisible, isBrowsable, hostname, displayname)
              VALUES (1, 1, 1, 1, 1, 'HOST', 'Source'), (2, 1, 38, 1, 0, 'HOST', 'Shared');
            INSERT INTO tVolumes VALUES (10, 1, 'Ingest', 'media', NULL), (20, 2, 'Edit', 'media', NULL);
            INSERT INTO tMovies VALUES (100, 10, 'News', 'news.mxf', 2, 1000, 250, 0, 1, 0, 1, 0, 0, 0),
              (101, 10, 'Promo', 'promo.mov', 2, 1000, 250, 0, 1, 0, 1, 0, 0, 0),
              (200, 20, 'Cut', 'cut.aaf', 2, 1000, 250, 0, 1, 0, 1, 0, 0, 0);
            INSERT INTO tMovieClips (clipid, movieid, volumeid, name, internalid, status, errorCode) VALUES
              (2001, 200, 20, 'v1', 'A01.mxf', 4, 0), (2002, 200, 20, 'a1', 'B01.mxf', 4, 0);
            INSERT INTO tEssenceFiles VALUES (1, -1, 'A01.mxf', NULL), (2, -1, 'B01.mxf', NULL);
            INSERT INTO tClipEssenceLink VALUES (2001, 1), (2002, 2);
            INSERT INTO tWorkstations (WorkstationID, IsSuperUser, name) VALUES (1, 1, 'BOSS'), (3, 0, 'EDIT3');
            INSERT INTO tSuperClientCfg VALUES ('Secret é', 1, 0, 0, 0, 0, 1, 0);
        )";
        sqlOnThisHost(statements);
        startSync();
        // A fatal assertion inside a helper leaves only the helper; without this check the
        // endpoint would be set up on a failed start.
        if (HasFatalFailure()) return;
        m_registry = std::make_shared<EventRegistry>();
        m_endpoint = std::make_unique<CObserverEndpoint>(m_registry);
        m_client.connect(*m_endpoint);
    }
    void TearDown() override {
        m_endpoint.reset();
        ObserverFixture::TearDown();
    }
    std::string request(const std::string& words) { return m_client.request(words); }

    // Lists only the rows added after the seeding, one per line as flag and name, for example
    // "0|EDIT01". BOSS and EDIT3 are left out by their ids.
    std::string workstations() const {
        return sql("SELECT IsSuperUser, name FROM tWorkstations WHERE WorkstationID > 3 ORDER BY name");
    }

    std::shared_ptr<EventRegistry> m_registry;
    std::unique_ptr<CObserverEndpoint> m_endpoint;
    observerTest::PeerClient m_client;
};

}  // namespace

// Clients registering one new name at the same moment: one row, however their
// counts and inserts interleave. The sqlite3 shell holds the catalogue's write
// lock while the requests come, so every count is made before any insert runs.
TEST_F(ObserverRegistration, TwentyClientsRegisteringOneNameAtOnceLeaveOneRow) {
    // Each client gets an endpoint of its own, but all of them share one registry and one
    // catalogue, which is where the requests collide.
    std::vector<std::unique_ptr<CObserverEndpoint>> endpoints;
    std::vector<std::unique_ptr<observerTest::PeerClient>> clients;
    for (int i = 0; i < 20; ++i) {
        endpoints.push_back(std::make_unique<CObserverEndpoint>(m_registry));
        clients.push_back(std::make_unique<observerTest::PeerClient>());
        clients.back()->connect(*endpoints.back());
        ASSERT_FALSE(HasFatalFailure());
    }
    halvex::test::Child writer({"sqlite3", "-batch", m_file.string()}, {}, true);
    // BEGIN IMMEDIATE takes the write lock without writing anything, and readers still get
    // through. The shell prints "held" only after that statement, so reading the word back shows
    // that the lock is in place.
    ASSERT_TRUE(writer.writeLine("BEGIN IMMEDIATE; SELECT 'held';"));
    ASSERT_EQ(writer.readLine(), "held");
    // Sends without reading the reply: a client that waited here would block on its insert, and
    // the others would never get to ask.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(clients[i]->send("196 Edit42 uuid-" + std::to_string(i)));
    // The sync service waits up to 2 s for the lock; the counts take far less.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(writer.writeLine("COMMIT;"));
    ASSERT_TRUE(writer.writeLine(".quit"));
    EXPECT_EQ(writer.wait(), 0);
    // The clients whose insert found the name already there are told of success too, not of a
    // duplicate.
    for (auto& client : clients) EXPECT_EQ(client->reply(), "REPLY 197 0x00000000");
    EXPECT_EQ(workstations(), "0|EDIT42\n");
    clients.clear();
    endpoints.clear();
}

TEST_F(ObserverRegistration, AWorkstationIsRegisteredOnceByItsUpperCaseName) {
    EXPECT_EQ(request("196 edit01 uuid-1"), "REPLY 197 0x00000000");
    EXPECT_EQ(request("196 Edit01 uuid-2"), "REPLY 197 0x00000000");
    // The name matches the seeded EDIT3 once in upper case, so no row is added and the list below
    // still shows EDIT01 alone.
    EXPECT_EQ(request("196 edit3 uuid-2"), "REPLY 197 0x00000000");
    EXPECT_EQ(workstations(), "0|EDIT01\n");
    // The connection keeps the latest instance UUID for its pairing.
    EXPECT_EQ(m_endpoint->clientInstanceUuid(), L"uuid-2");

    // A quote in the name is a character like any other.
    EXPECT_EQ(request("196 \"O'Brien\" uuid-3"), "REPLY 197 0x00000000");
    EXPECT_EQ(request("196 \"o'brien\" uuid-3"), "REPLY 197 0x00000000");
    EXPECT_EQ(workstations(), "0|EDIT01\n0|O'BRIEN\n");
    // Raising the flag on the stored row shows that the rights question finds the same row under a
    // third spelling: the answer becomes the one BOSS gets.
    sql("UPDATE tWorkstations SET IsSuperUser = 1 WHERE name = 'O''BRIEN'");
    EXPECT_EQ(request("152 \"o'Brien\""), "REPLY 153 0x00a08001");
}

TEST_F(ObserverRegistration, RightsOfSuperUsersAndOrdinaryWorkstations) {
    struct Case {
        const char* workstation;
        const char* superUser;
        const char* limitations;
    };
    // tSuperClientCfg limits source deletion (bit 0) and seeing sources (bit 5).
    const Case cases[] = {
        {"BOSS", "REPLY 153 0x00a08001", "REPLY 155 0|0x00a08001"},
        {"boss", "REPLY 153 0x00a08001", "REPLY 155 0|0x00a08001"},
        {"Boss", "REPLY 153 0x00a08001", "REPLY 155 0|0x00a08001"},
        {"EDIT01", "REPLY 153 0x80004001", "REPLY 155 33|0x00000000"},
        {"NOBODY", "REPLY 153 0x80004001", "REPLY 155 33|0x00000000"},
    };
    EXPECT_EQ(request("196 EDIT01 uuid-1"), "REPLY 197 0x00000000");
    for (const auto& c : cases) {
        EXPECT_EQ(request(std::string("152 ") + c.workstation), c.superUser) << c.workstation;
        EXPECT_EQ(request(std::string("154 ") + c.workstation), c.limitations) << c.workstation;
    }
    // Without a configuration row there is nothing to limit, so the same workstation drops from 33
    // to 0.
    sql("DELETE FROM tSuperClientCfg");
    EXPECT_EQ(request("154 EDIT01"), "REPLY 155 0|0x00000000");
}

TEST_F(ObserverRegistration, TheConfigurationPasswordOpensOnlyToItsUpperCaseDigest) {
    halvex::test::CapturedLog log;
    const std::string digest = outsideMd5("Secret é");
    ASSERT_EQ(digest.size(), 32u);
    EXPECT_EQ(request("156 " + upper(digest)), "REPLY 157 0x00000000");
    EXPECT_EQ(request("156 " + digest), "REPLY 157 0x80070005");
    EXPECT_EQ(request("156 " + upper(outsideMd5("secret é"))), "REPLY 157 0x80070005");
    // One character too many is refused, so a match of the first 32 is not enough.
    EXPECT_EQ(request("156 " + upper(digest) + "0"), "REPLY 157 0x80070005");

    // An empty password is one; a missing one opens nothing.
    const std::string empty = upper(outsideMd5(""));
    sql("UPDATE tSuperClientCfg SET EditServersPassword = ''");
    EXPECT_EQ(request("156 " + empty), "REPLY 157 0x00000000");
    sql("UPDATE tSuperClientCfg SET EditServersPassword = NULL");
    EXPECT_EQ(request("156 " + empty), "REPLY 157 0x80070005");
    sql("DELETE FROM tSuperClientCfg");
    EXPECT_EQ(request("156 " + empty), "REPLY 157 0x80070005");

    // Neither the password nor a digest reaches the log.
    const std::string logged = log.text();
    EXPECT_EQ(logged.find("Secret"), std::string::npos);
    for (const std::string& text : {digest, upper(digest), empty})
        EXPECT_EQ(logged.find(text), std::string::npos) << text;
}

TEST_F(ObserverRegistration, ClipIdsCustomEventsAndTheClientsKind) {
    // The same question asked twice must give two different ids, each of at least twelve digits.
    const std::string first = request("128 -");
    const std::string second = request("128 -");
    const std::regex clipId("REPLY 129 [0-9]{12,}\\|0x00000000");
    EXPECT_TRUE(std::regex_match(first, clipId)) << first;
    EXPECT_TRUE(std::regex_match(second, clipId)) << second;
    EXPECT_NE(first, second);
    // Named ids come from asset management, of which there is none.
    EXPECT_EQ(request("128 Reel,Take"), "REPLY 129 |0x00e08010");

    EXPECT_EQ(request("164 100 1 urn:x 0"), "REPLY 165 0x80004001");

    // Asked before the connection has named its UUID, the registration succeeds and is recorded
    // with an empty one. After request 196 the same question carries uuid-9, as the recorded pairs
    // show.
    EXPECT_EQ(request("192 Breaking"), "REPLY 193 0x00000000");
    EXPECT_EQ(request("196 EDIT01 uuid-9"), "REPLY 197 0x00000000");
    EXPECT_EQ(request("192 Breaking"), "REPLY 193 0x00000000");
    const std::vector<std::pair<std::wstring, std::wstring>> registered{{L"", L"Breaking"}, {L"uuid-9", L"Breaking"}};
    EXPECT_EQ(m_registry->registrations(), registered);

    EXPECT_EQ(request("174 3"), "REPLY 175 0x00000000");
    EXPECT_EQ(m_endpoint->clientType(), 3);
}

TEST_F(ObserverRegistration, UrnListsAndValidationAskTheMoviesServer) {
    EXPECT_EQ(request("162 100"), "REPLY 163 [1:urn:news.mxf,2:urn:second]|0x00000000");
    EXPECT_EQ(request("162 101"), "REPLY 163 []|0x80e0606a");
    EXPECT_EQ(request("166 100 7 check"), "REPLY 167 0x00e0abcd");
    // The server is asked with the volume and file name the catalogue holds for movie 100. Movie
    // 101 leaves no entry, so its error comes without a call.
    EXPECT_EQ(calls(), (std::vector<std::string>{"GetURNList 10 news.mxf", "ValidateMovie 10 news.mxf check 7"}));

    EXPECT_EQ(request("162 999"), "REPLY 163 []|0x80606002");
    // With its server offline, movie 100 gets the same code as the unknown movie 999, and the
    // count of calls stays at two: the server is not tried.
    CHalvexCfg::Instance()->SetServerOffline(1, true);
    EXPECT_EQ(request("162 100"), "REPLY 163 []|0x80606002");
    EXPECT_EQ(request("166 100 7 check"), "REPLY 167 0x80606002");
    EXPECT_EQ(calls().size(), 2u);
}

// The relocation requests hand over to the relocation of the essence: the
// files move from the volume's creating folder into the workstation's, and
// the catalogue records the workstation.
TEST_F(ObserverRegistration, RelocationRequestsMoveEssenceIntoTheWorkstationsFolder) {
    touch("$HALVEX$/A01.mxf");
    touch("$HALVEX$/B01.mxf");
    std::filesystem::create_directories(m_media / "EDIT3");
    // NOBODY has a folder but no row in tWorkstations, so its refusal below cannot come from a
    // missing folder.
    std::filesystem::create_directories(m_media / "NOBODY");
    EXPECT_EQ(request("138 '..\\x' 20 200 2001"), "REPLY 139 0x80406005");
    EXPECT_EQ(request("138 NOBODY 20 200 2001"), "REPLY 139 0x8080600f");

    // Names clip 2001 alone, so only A01.mxf moves. Clip 2002 keeps a NULL workstation, which the
    // shell prints as nothing after the last bar.
    EXPECT_EQ(request("138 EDIT3 20 200 2001"), "REPLY 139 0x00000000");
    EXPECT_TRUE(std::filesystem::exists(m_media / "EDIT3" / "A01.mxf"));
    EXPECT_TRUE(std::filesystem::exists(m_media / "$HALVEX$" / "B01.mxf"));
    EXPECT_EQ(sql("SELECT clipid, status, relocatedWorkstationId FROM tMovieClips WHERE movieid = 200 ORDER BY 1"),
              "2001|4|3\n2002|4|\n");

    // Names no clip and so covers the whole movie. Clip 2001, already in place, does not make it
    // fail, and both clips end with workstation 3, the id of EDIT3.
    EXPECT_EQ(request("224 EDIT3 20 200"), "REPLY 225 0x00000000");
    EXPECT_TRUE(std::filesystem::exists(m_media / "EDIT3" / "B01.mxf"));
    EXPECT_FALSE(std::filesystem::exists(m_media / "$HALVEX$" / "B01.mxf"));
    EXPECT_EQ(sql("SELECT clipid, status, relocatedWorkstationId FROM tMovieClips WHERE movieid = 200 ORDER BY 1"),
              "2001|4|3\n2002|4|3\n");
}
