#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CBrowseCfg.h"
#include "CHalvexCfg.h"
#include "CServer.h"
#include "CServerCfg.h"
#include "CTransItems.h"
#include "CapturedLog.h"
#include "MediaFileLists.h"
#include "ObserverTestSupport.h"
#include "Relocate.h"
#include "ServerTypes.h"
#include "StringUtilities.h"
#include "tnObserverCBClient.h"

// Essence relocation on real folders of a mapped share: the folders a
// workstation's essence goes to, the moves with the sync service writing the
// catalogue (a trigger the sqlite3 shell installs keeps every status a clip
// or movie passes through), and a client's callback end in the python3 peer.

using namespace halvexObserver;
using observerTest::ObserverFixture;

namespace relocationTest {

// The share \\<this host>\rel mapped to a fresh folder, for the folder rules
// alone.
class RelocationFolders : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = halvex::test::freshDir("rel");
        ASSERT_TRUE(halvex::platform::setShareMapping(share(), m_folder));
    }
    void TearDown() override { halvex::platform::removeShareMapping(share()); }
    static std::wstring share() { return L"\\\\" + halvex::platform::localHostName() + L"\\rel"; }

    std::filesystem::path m_folder;
};

// Every folder of one relocation test: the media share, its creating folder
// "$HALVEX$" holding new essence, and the workstation EDIT3's folder.
class Relocation : public ObserverFixture {
protected:
    void SetUp() override {
        ObserverFixture::SetUp();
        if (IsSkipped()) return;
        // 2: shared storage whose workstations keep their own folders (7), 3:
        // managed storage with one media folder for all (17). Workstation 3 is
        // stored as "Edit3", clients name it "EDIT3".
        std::string statements = R"(
            INSERT INTO tServerType VALUES (1, 'GenericFileServer');
            INSERT INTO tServers (serverid, servertype, typemask, isvisible, isBrowsable, hostname, displayname,
                                  videoWrapper, ServerAttributes) VALUES
              (2, 1, 38, 1, 0, 'HOST', 'Unity', 0, NULL),
              (3, 1, 4194310, 1, 0, 'HOST', 'Interplay', 0, NULL);
            INSERT INTO tVolumes VALUES (20, 2, 'Shared', 'media', NULL), (30, 3, 'Managed', 'media', NULL);
            INSERT INTO tWorkstations (WorkstationID, name) VALUES (3, 'Edit3');
            INSERT INTO tPaths VALUES (2, '\\HOST\media\Ref');
            CREATE TABLE tSeen (clipid INTEGER, movieid INTEGER, status INTEGER, errorCode INTEGER);
            CREATE TRIGGER clipSeen AFTER UPDATE OF status ON tMovieClips
              BEGIN INSERT INTO tSeen VALUES (NEW.clipid, NEW.movieid, NEW.status, NEW.errorCode); END;
            CREATE TRIGGER movieSeen AFTER UPDATE OF status ON tTransMovies
              BEGIN INSERT INTO tSeen VALUES (0, NEW.movieid, NEW.status, 0); END;
        )";
        sqlOnThisHost(statements);
        std::filesystem::create_directories(m_media / "EDIT3");
        std::filesystem::create_directories(m_media / "$HALVEX$");
        startSync();
    }
    void TearDown() override {
        if (m_peer) m_peer->writeLine("quit");
        CTransItems::_forgetInstance();
        CHalvexCfg::_forget();
        CServerCfg::_forgetStartup();
        ObserverFixture::TearDown();
    }

    // Movie id on the volume with its clips, each with its essence files (the
    // first clip id is movie id * 10 + 1); each file in the creating folder.
    void movie(int id, int volume, const std::vector<std::vector<std::string>>& clips, int status = 4) {
        const std::string movieId = std::to_string(id);
        std::string rows = "INSERT INTO tMovies VALUES (" + movieId + ", " + std::to_string(volume) + ", 'm" + movieId +
                           "', 'm" + movieId + ".aaf', 2, 1000, 250, 0, 1, 0, 1, 0, 0, 0);";
        int clip = id * 10;
        for (const auto& files : clips) {
            const std::string clipId = std::to_string(++clip);
            rows +=
                "INSERT INTO tMovieClips (clipid, movieid, volumeid, name, internalid, status, errorCode) VALUES (" +
                clipId + ", " + movieId + ", " + std::to_string(volume) + ", 'c" + clipId + "', 'c.mxf', " +
                std::to_string(status) + ", 0);";
            for (const auto& file : files) {
                const std::string essenceId = std::to_string(++m_essence);
                rows += "INSERT INTO tEssenceFiles VALUES (" + essenceId + ", -1, '" + file + "', NULL);" +
                        "INSERT INTO tClipEssenceLink VALUES (" + clipId + ", " + essenceId + ");";
                if (file.find('\\') == std::string::npos) touch("$HALVEX$/" + file);
            }
        }
        sql(rows);
    }
    void ready() {
        CHalvexDB::_forgetProcessState();
        CHalvexDBMovieCache::_forgetInstance();
        CHalvexDB::Slot slot;
        CHalvexDB::_init(slot, 0, nullptr);
    }
    // A client registered with the registry, its callback end in the peer.
    void connectClient() {
        const auto port = tnComTest::listenOnInstance(m_listening, tnCom::kObserverCBPort);
        ASSERT_TRUE(port);
        m_peer.emplace(
            std::vector<std::string>{"python3", tnComTest::peerScript(), "callback-client", std::to_string(*port)},
            std::vector<std::string>{}, true);
        auto channel = std::make_shared<tnObserverCBClient>();
        ASSERT_EQ(channel->accept(m_listening, 30, false), 0);
        ASSERT_EQ(m_peer->readLine(), "CONNECTED");
        m_clients.AddObserverCallback(L"client", channel);
    }
    // The callbacks the client has read, as "id items", until the marker the
    // peer answers after them.
    std::vector<std::string> callbacks() {
        std::vector<std::string> seen;
        m_peer->writeLine("silent");
        for (std::string line = m_peer->readLine(); !line.empty() && line != "OK"; line = m_peer->readLine()) {
            std::istringstream words(line);
            std::string cb, id, body, items;
            words >> cb >> id >> body >> items;
            seen.push_back(id + " " + items);
        }
        return seen;
    }
    // The statuses the trigger saw, "clip:status" in order.
    std::string seen(const std::string& where) const {
        return sql("SELECT group_concat(clipid || ':' || status, ' ') FROM (SELECT * FROM tSeen WHERE " + where +
                   " ORDER BY rowid)");
    }
    bool there(const std::string& relative) const { return std::filesystem::exists(m_media / relative); }

    halvex::platform::Socket m_listening;
    std::optional<halvex::test::Child> m_peer;
    CBrowseCfg m_clients;
    int m_essence = 0;
};

}  // namespace relocationTest

using relocationTest::Relocation;
using relocationTest::RelocationFolders;

TEST_F(RelocationFolders, EachStorageKindHasItsWorkstationsFolders) {
    const struct {
        EServerType storage;
        bool wrapped;
        const wchar_t* attributes;
        const wchar_t* workstation;
        const wchar_t* folder;  // below the volume folder
    } cases[] = {
        {SRVR_AVID, false, L"", L"", L"$HALVEX$\\"},
        {SRVR_AVID, false, L"AVID_MEDIA_CREATING_FOLDER=Media;", L"", L"Media\\"},
        {SRVR_AVID, false, L"", L"EDIT3", L""},
        {SRVR_AVID, true, L"", L"EDIT3", L"1\\"},
        {SRVR_AVID, true, L"RELOCATE_FILE_LIMIT=0;", L"EDIT3", L""},
        {SRVR_UNITY, false, L"", L"", L"$HALVEX$\\"},
        {SRVR_UNITY, false, L"", L"EDIT3", L"EDIT3\\"},
        {SRVR_UNITY, true, L"", L"EDIT3", L"EDIT3.1\\"},
        {SRVR_UNITY, true, L"RELOCATE_FILE_LIMIT=0;", L"EDIT3", L"EDIT3.\\"},
        {SRVR_ISIS, false, L"AVID_MEDIA_CREATING_FOLDER=Media\\\\;", L"", L"Media\\"},
        {SRVR_ISIS, true, L"", L"EDIT3", L"EDIT3.1\\"},
        {SRVR_ISIS_INTERPLAY, false, L"", L"", L"HalvexMedia1\\"},
        {SRVR_ISIS_INTERPLAY, true, L"", L"EDIT3", L"HalvexMedia1\\"},
        {SRVR_ISIS_INTERPLAY, false, L"RELOCATE_FILE_LIMIT=0;", L"EDIT3", L"HalvexMedia\\"},
        {SRVR_EDITSHARE, false, L"", L"", L"$HALVEX$\\"},
        {SRVR_EDITSHARE, false, L"", L"EDIT3", L"EDIT3_1\\"},
        {SRVR_EDITSHARE, false, L"RELOCATE_FILE_LIMIT=0;", L"EDIT3", L"EDIT3_1\\"},
        {SRVR_UNKNOWN, true, L"", L"EDIT3", L""},
        {SRVR_FCP, true, L"", L"", L""},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A volume folder of its own per case: numbers are remembered by prefix.
        const std::wstring volume = share() + L"\\v" + std::to_wstring(++n) + L"\\";
        std::filesystem::create_directories(m_folder / ("v" + std::to_string(n)));
        SCOPED_TRACE(observerTest::utf8(volume + c.workstation));
        CServer server;
        server.storageType = c.storage;
        server.wrapperFlag = c.wrapped ? 1 : 0;
        server.serverAttributes = c.attributes;
        EXPECT_EQ(_buildRelocatationPath(server, c.workstation, volume), volume + c.folder);
    }
    // A numbered folder is made as it is chosen.
    EXPECT_TRUE(std::filesystem::is_directory(m_folder / "v8" / "EDIT3.1"));
    EXPECT_TRUE(std::filesystem::is_directory(m_folder / "v12" / "HalvexMedia1"));
}

TEST_F(RelocationFolders, ANumberedFolderHoldsAtMostTheLimitsEntries) {
    CServer server;
    server.storageType = SRVR_EDITSHARE;
    const std::wstring volume = share() + L"\\";
    // Without the attribute 4980 entries, "." and ".." counted.
    std::filesystem::create_directories(m_folder / "EDIT3_1");
    for (int i = 0; i < 4978; ++i) std::ofstream(m_folder / "EDIT3_1" / ("f" + std::to_string(i)));
    EXPECT_EQ(_buildRelocatationPath(server, L"EDIT3", volume), volume + L"EDIT3_1\\");
    std::ofstream(m_folder / "EDIT3_1" / "one more");
    EXPECT_EQ(_buildRelocatationPath(server, L"EDIT3", volume), volume + L"EDIT3_2\\");
    EXPECT_TRUE(std::filesystem::is_directory(m_folder / "EDIT3_2"));
    // With a limit of 3, two files fill a folder.
    server.serverAttributes = L"RELOCATE_FILE_LIMIT=3;";
    std::ofstream(m_folder / "EDIT3_2" / "a");
    EXPECT_EQ(_buildRelocatationPath(server, L"EDIT3", volume), volume + L"EDIT3_2\\");
    std::ofstream(m_folder / "EDIT3_2" / "b");
    EXPECT_EQ(_buildRelocatationPath(server, L"EDIT3", volume), volume + L"EDIT3_3\\");
}

TEST_F(Relocation, AMovieMovesIntoTheWorkstationsFolderAndEveryClientHearsOfEachClip) {
    // Two files of clip 2001 and its project file, one of clip 2002.
    movie(200, 20, {{"A01.mxf", "A02.mxf", "News.aaf"}, {"B01.mxf"}});
    ready();
    connectClient();
    ASSERT_EQ(RelocateEssenceFiles(m_clients, L"EDIT3", 20, 200), 0);

    for (const char* file : {"A01.mxf", "A02.mxf", "B01.mxf"}) {
        EXPECT_TRUE(there(std::string("EDIT3/") + file)) << file;
        EXPECT_FALSE(there(std::string("$HALVEX$/") + file)) << file;
    }
    EXPECT_TRUE(there("$HALVEX$/News.aaf"));
    EXPECT_FALSE(there("EDIT3/News.aaf"));
    EXPECT_EQ(seen("movieid = 200"), "2001:17 2002:17 2001:4 2002:4\n");
    EXPECT_EQ(sql("SELECT group_concat(DISTINCT workstationid) FROM tEssenceFiles"), "3\n");
    EXPECT_EQ(sql("SELECT group_concat(relocatedWorkstationId) FROM tMovieClips WHERE movieid = 200"), "3,3\n");
    EXPECT_EQ(callbacks(), (std::vector<std::string>{"219 200|2001|3", "219 200|2002|3"}));
}

// The workspace an engine reported takes the share's place only as a plain
// name: anything else would lead the root out of the host's shares.
TEST(WorkspaceRoot, OnlyAPlainWorkspaceNameTakesTheSharesPlace) {
    const std::wstring root = L"\\\\host\\media\\news\\";
    EXPECT_EQ(volumeRootInWorkspace(root, L"ws"), L"\\\\host\\ws\\news\\");
    for (const wchar_t* workspace : {L"..", L"..\\other", L"ws\\deeper", L"ws/deeper", L"C:", L"\\\\evil\\share"}) {
        EXPECT_EQ(volumeRootInWorkspace(root, workspace), root) << observerTest::utf8(workspace);
    }
}

TEST_F(Relocation, EssenceOfAnotherWorkspaceMovesWithinThatWorkspace) {
    // The essence rows name the workspace "ws": the volume \\host\media\news
    // lies in it as \\host\ws\news, the workspace in the share's place, where
    // a deletion's media file list looks for the moved files too.
    sql("INSERT INTO tVolumes VALUES (21, 2, 'News', 'media\\news', NULL)");
    movie(210, 21, {{"W01.mxf"}});
    sql("UPDATE tEssenceFiles SET avidworkspace = 'ws'");
    const std::filesystem::path volume = m_folder / "ws" / "news";
    std::filesystem::create_directories(volume / "$HALVEX$");
    std::filesystem::create_directories(volume / "EDIT3");
    std::filesystem::rename(m_media / "$HALVEX$" / "W01.mxf", volume / "$HALVEX$" / "W01.mxf");
    const std::wstring share = L"\\\\" + host() + L"\\ws";
    ASSERT_TRUE(halvex::platform::setShareMapping(share, m_folder / "ws"));
    ready();
    EXPECT_EQ(RelocateEssenceFiles(m_clients, L"EDIT3", 21, 210), 0);
    EXPECT_TRUE(std::filesystem::exists(volume / "EDIT3" / "W01.mxf"));
    EXPECT_TRUE(std::filesystem::is_empty(volume / "$HALVEX$"));

    std::unique_ptr<CTNMovie> moved;
    ASSERT_EQ(CHalvexDB::GetCachedMovie(210, moved), 0);
    ASSERT_TRUE(moved);
    std::shared_ptr<CServer> server;
    {
        CHalvexDB::Slot slot;
        ASSERT_EQ(CHalvexDB::GetServerFromVol(slot, 21, server), 0);
    }
    ASSERT_TRUE(server);
    std::vector<std::wstring> files;
    PrePrepareMovie(*moved, 0, *server, files, false, false);
    halvex::platform::removeShareMapping(share);
    // The catalogue spells the workstation "Edit3", the client asked in
    // capitals, and the files lie in the folder the client named: the list
    // names them as they lie, or a deletion would leave them on disk.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], share + L"\\news\\EDIT3\\W01.mxf");
}

TEST_F(Relocation, AFailureLeavesTheFilesAndFailsTheClipsWithItsCode) {
    movie(210, 20, {{"C01.mxf"}});
    movie(220, 20, {{"D01.mxf"}});
    movie(230, 20, {{"E01.mxf"}});
    movie(240, 20, {{"F01.mxf"}});
    movie(250, 20, {{"G01.mxf", "..\\..\\G02.mxf"}});
    movie(260, 20, {{"H01.mxf", "\\etc\\H02.mxf"}});
    std::filesystem::create_directories(m_media / "GHOST");
    ready();
    const struct {
        int movie;
        const wchar_t* workstation;
        tnResult code;
        const char* statuses;
        const char* file;  // stays in the creating folder
    } cases[] = {
        // The workstation's folder is missing.
        {210, L"EDIT9", kRelocateNoWorkstationFolder, "2101:17 2101:1", "C01.mxf"},
        // The folder exists, but no workstation of that name.
        {220, L"GHOST", kRelocateUnknownWorkstation, "2201:17 2201:1", "D01.mxf"},
        // Names that would lead out of the volume's folders: nothing is tried.
        {230, L"..\\EDIT3", kRelocateMoveFailed, "2301:1", "E01.mxf"},
        {240, L"EDIT3/..", kRelocateMoveFailed, "2401:1", "F01.mxf"},
        {250, L"EDIT3", kRelocateMoveFailed, "2501:1", "G01.mxf"},
        {260, L"EDIT3", kRelocateMoveFailed, "2601:1", "H01.mxf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.movie);
        EXPECT_EQ(RelocateEssenceFiles(m_clients, c.workstation, 20, c.movie), c.code);
        EXPECT_EQ(seen("movieid = " + std::to_string(c.movie)), std::string(c.statuses) + "\n");
        EXPECT_EQ(sql("SELECT errorCode FROM tMovieClips WHERE movieid = " + std::to_string(c.movie)),
                  std::to_string(c.code) + "\n");
        EXPECT_TRUE(there(std::string("$HALVEX$/") + c.file));
    }
    EXPECT_TRUE(std::filesystem::is_empty(m_media / "EDIT3"));
    EXPECT_FALSE(there("EDIT3/G01.mxf"));
    // The clients see the failure through the transfer item table.
    CTransItems::ItemList items;
    CTransItems::Instance()->TakeChanges(items);
    ASSERT_EQ(items.size(), std::size(cases));
    EXPECT_EQ(items.front().movieId(), 210);
    EXPECT_EQ(items.front().latest().m_phase, CTransItemState::kFailed);
    EXPECT_EQ(items.front().latest().m_errorCode, kRelocateNoWorkstationFolder);

    // An off-line server is not touched.
    CHalvexCfg::Instance()->SetServerOffline(2, true);
    EXPECT_EQ(RelocateEssenceFiles(m_clients, L"EDIT3", 20, 210), kRelocateServerOffline);
    EXPECT_EQ(seen("movieid = 210"), "2101:17 2101:1\n");
}

// A client can change only the movie its request names: one naming a volume
// the movie is not on, or a clip of another movie, changes nothing.
TEST_F(Relocation, ARequestNamingAnotherVolumeOrAnotherMoviesClipChangesNothing) {
    movie(200, 20, {{"A01.mxf"}});
    movie(300, 30, {{"M01.mxf"}});
    ready();
    connectClient();
    EXPECT_EQ(RelocateEssenceFiles(m_clients, L"EDIT3", 30, 200), TN_E_FAIL);
    EXPECT_EQ(RelocateEssenceFiles(m_clients, L"EDIT3", 30, 200, 2001), TN_E_FAIL);
    EXPECT_EQ(RelocateEssenceFiles(m_clients, L"EDIT3", 20, 300, 2001), TN_E_FAIL);
    EXPECT_EQ(RelocateEssenceFiles(m_clients, L"EDIT3", 20, 999), TN_E_FAIL);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM tSeen"), "0\n");
    EXPECT_EQ(sql("SELECT clipid, status, errorCode, relocatedWorkstationId FROM tMovieClips"),
              "2001|4|0|\n3001|4|0|\n");
    EXPECT_TRUE(there("$HALVEX$/A01.mxf"));
    EXPECT_TRUE(callbacks().empty());
    CTransItems::ItemList items;
    if (const auto table = CTransItems::Instance()) table->TakeChanges(items);
    EXPECT_TRUE(items.empty());
}

TEST_F(Relocation, AFileAlreadyAtTheDestinationMovesOnlyWhenBothCopiesAreTheSame) {
    movie(200, 20, {{"A01.mxf", "A02.mxf", "A03.mxf"}});
    ready();
    // A01 moved before (same bytes), A02 another file of the name, A03 gone
    // from the creating folder but at the destination.
    touch("EDIT3/A01.mxf");
    halvex::test::writeFile(m_media / "EDIT3" / "A02.mxf", "another take");
    std::filesystem::rename(m_media / "$HALVEX$" / "A03.mxf", m_media / "EDIT3" / "A03.mxf");
    halvex::test::CapturedLog log;
    ASSERT_EQ(RelocateEssenceFiles(m_clients, L"EDIT3", 20, 200), 0);
    EXPECT_FALSE(there("$HALVEX$/A01.mxf"));
    EXPECT_TRUE(there("$HALVEX$/A02.mxf"));
    EXPECT_EQ(halvex::test::readFile(m_media / "EDIT3" / "A02.mxf"), "another take");
    EXPECT_TRUE(!log.linesWith("as a file of another size exists at").empty());
    EXPECT_EQ(seen("movieid = 200"), "2001:17 2001:4\n");

    // Neither copy anywhere: the move fails.
    std::filesystem::remove(m_media / "EDIT3" / "A03.mxf");
    movie(300, 20, {{"A03.mxf"}});
    std::filesystem::remove(m_media / "$HALVEX$" / "A03.mxf");
    ready();
    EXPECT_EQ(RelocateEssenceFiles(m_clients, L"EDIT3", 20, 300), kRelocateMoveFailed);
    EXPECT_TRUE(!log.linesWith("Neither src file").empty());
}

TEST_F(Relocation, AClipMovesAloneAndKeepsItsSourceWhenTheDestinationHasTheFile) {
    movie(200, 20, {{"A01.mxf", "A02.mxf", "News.aaf"}, {"B01.mxf"}});
    ready();
    connectClient();
    touch("EDIT3/A02.mxf");
    halvex::test::CapturedLog log;
    ASSERT_EQ(RelocateEssenceFiles(m_clients, L"EDIT3", 20, 200, 2001), 0);
    EXPECT_TRUE(there("EDIT3/A01.mxf"));
    EXPECT_FALSE(there("$HALVEX$/A01.mxf"));
    EXPECT_TRUE(there("$HALVEX$/A02.mxf"));
    EXPECT_TRUE(!log.linesWith("as file already exists - non-error condition").empty());
    EXPECT_TRUE(there("$HALVEX$/News.aaf"));
    EXPECT_TRUE(there("$HALVEX$/B01.mxf"));
    EXPECT_EQ(seen("movieid = 200"), "2001:17 2001:4\n");
    EXPECT_EQ(sql("SELECT clipid, relocatedWorkstationId FROM tMovieClips WHERE movieid = 200"), "2001|3\n2002|\n");
    EXPECT_EQ(callbacks(), std::vector<std::string>{"219 200|2001|3"});
}

TEST_F(Relocation, ManagedStorageKeepsOneFolderForAllAndMovesNothing) {
    movie(300, 30, {{"M01.mxf"}}, 3);
    ready();
    halvex::test::CapturedLog log;
    ASSERT_EQ(RelocateEssenceFiles(m_clients, L"EDIT3", 30, 300), 0);
    EXPECT_TRUE(!log.linesWith("sSrcPath == sDestPath, no need to move files").empty());
    EXPECT_TRUE(there("$HALVEX$/M01.mxf"));
    EXPECT_EQ(seen("movieid = 300"), "3001:4\n");
    EXPECT_EQ(sql("SELECT workstationid FROM tEssenceFiles"), "-1\n");
}

TEST_F(Relocation, AReferenceFileIsCopiedIntoTheCreatingFolderAsTheFirstClipsEssence) {
    const struct {
        int movie;
        std::int32_t serverType;
        const char* internalName;
        bool copied;
    } cases[] = {
        {400, SRVR_UNITY, "news.xml", true},
        {410, SRVR_AVID, "cut.AAF", true},
        {420, SRVR_INTERPLAY, "late.xml", false},
        {430, SRVR_UNITY, "clip.mov", false},
        // A name that climbs out of the creating folder is refused.
        {440, SRVR_UNITY, "..\\..\\escape.xml", false},
    };
    std::string rows;
    for (const auto& c : cases) {
        const std::string id = std::to_string(c.movie);
        rows += "INSERT INTO tMovies VALUES (" + id + ", 20, 'r" + id + "', '" + c.internalName +
                "', 2, 1000, 250, 0, 1, 0, 1, 0, 0, 0);"
                "INSERT INTO tMovieClips (clipid, movieid, volumeid, name, internalid, status, errorCode) VALUES (" +
                id + "1, " + id +
                ", 20, 'c', 'c.mxf', 4, 0);"
                "INSERT INTO tTransMovies (movieid, workstation, status, rank) VALUES (" +
                id + ", '', 3, 0);";
        std::filesystem::create_directories(m_media / "Ref");
        if (c.copied) halvex::test::writeFile(m_media / "Ref" / c.internalName, "reference of " + id);
    }
    sql(rows);
    // An older copy at the destination is replaced.
    halvex::test::writeFile(m_media / "$HALVEX$" / "cut.AAF", "old");
    ready();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.internalName);
        const std::string id = std::to_string(c.movie);
        EXPECT_EQ(xferMovieRefFile(c.serverType, 20, c.movie), c.movie == 440 ? kRelocateMoveFailed : 0);
        EXPECT_EQ(there(std::string("$HALVEX$/") + c.internalName), c.copied);
        EXPECT_EQ(seen("clipid = 0 AND movieid = " + id), c.copied ? "0:16 0:4\n" : "\n");
        EXPECT_EQ(sql("SELECT count(*) FROM tEssenceFiles JOIN tClipEssenceLink USING (essenceID) WHERE clipID = " +
                      id + "1 AND name = '" + c.internalName + "'"),
                  c.copied ? "1\n" : "0\n");
    }
    EXPECT_EQ(halvex::test::readFile(m_media / "$HALVEX$" / "cut.AAF"), "reference of 410");
    EXPECT_FALSE(std::filesystem::exists(m_folder / "escape.xml"));
}

// Only a movie that has a reference file needs the folder of reference
// movies: without one, every other transfer still completes.
TEST_F(Relocation, WithoutAReferenceFolderOnlyAReferenceFileFails) {
    sql("DELETE FROM tPaths WHERE pathtype = 2;"
        "INSERT INTO tMovies VALUES (450, 20, 'plain', 'plain.mov', 2, 1000, 250, 0, 1, 0, 1, 0, 0, 0),"
        " (460, 20, 'ref', 'ref.xml', 2, 1000, 250, 0, 1, 0, 1, 0, 0, 0);"
        "INSERT INTO tMovieClips (clipid, movieid, volumeid, name, internalid, status, errorCode) VALUES"
        " (4501, 450, 20, 'c', 'c.mov', 4, 0), (4601, 460, 20, 'c', 'c.mxf', 4, 0);");
    ready();
    EXPECT_EQ(xferMovieRefFile(SRVR_UNITY, 20, 450), 0);
    EXPECT_LT(xferMovieRefFile(SRVR_UNITY, 20, 460), 0);
    EXPECT_EQ(seen("clipid = 0"), "\n") << "no movie status was written";
}
