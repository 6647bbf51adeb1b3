/*
 * Takes stores through load, edit and save, and checks both the objects in memory and the rows in
 * the file. BKXRConfiguration::ServerStore is given no path and finds its catalogue through the
 * ProgramData registry value, which the fixture points into the test's folder; a FileStore is told
 * its file. Load comes first, since it makes or reads the file whose largest ids the new numbers
 * follow. AddServer stores copies, so tests look at the added records through the store's own
 * list.
 */
#include "KnownFolders.h"
#include "ModelTestSupport.h"
#include "RegistryStore.h"
#include "ServerAttributes.h"
#include "ServerStore.h"

// The server store: the partial-restore host's catalogue made on an empty
// common folder, the numbering of new servers and volumes, and the edits the
// configurator makes to the servers of a type.

using namespace modelTest;
using ConfigurationWizard::ServerStore;
using ConfigurationWizard::UserAndPassword;
using ConfigurationWizard::UserStore;

namespace {

// Keeps the common folder inside the test's folder. The base SetUp runs first because m_common is
// built from m_folder.
class ConfigStore : public ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        m_common = m_folder / "common";
        auto key = halvex::platform::RegKey::create(halvex::platform::RegRoot::LocalMachine,
                                                    halvex::platform::kKnownFoldersKey);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use
        // the machine's real common folder.
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->setValue(L"ProgramData", halvex::platform::RegValue::fromString(m_common.wstring())));
    }

    fs::path catalogue() const { return m_common / "Tolvern" / "KXR" / "Database" / "KXR.db"; }

    fs::path m_common;
};

// The server's own id and the volume's server id are left unset, as AddServer fills them in; the
// volume id is the caller's to choose.
std::unique_ptr<CCfgServer> serverWithVolume(const std::wstring& name, int volumeId) {
    auto server = std::make_unique<CCfgServer>();
    server->m_displayName = name;
    auto volume = std::make_shared<CCfgVolume>();
    volume->m_volumeId = volumeId;
    server->m_volumes.push_back(volume);
    return server;
}

}  // namespace

TEST_F(ConfigStore, OnAnEmptyCommonFolderLoadMakesTheCatalogueWithOneEngineNamedAfterTheHost) {
    BKXRConfiguration::ServerStore store;
    store.Load();
    EXPECT_TRUE(store.Created());
    ASSERT_TRUE(fs::exists(catalogue()));
    EXPECT_EQ(
        sql(catalogue(), "SELECT major, minor FROM tVersion; SELECT halvexhost, transferGroup FROM tTransEngines"),
        "3|31\n" + hostText() + "|1\n");
    // A new file has no earlier state to keep.
    EXPECT_EQ(filesBeginning(catalogue().parent_path(), "KXR"), "KXR (backup last cfg save).db\nKXR.db\n");
    ASSERT_EQ(store.GetEngineList().size(), 1u);
    EXPECT_EQ(store.GetEngineList().front().m_host, host());
    // The same share has two forms: a network path with the host's name here, and a local path on
    // drive c in the row found after Save.
    EXPECT_EQ(store.GetDefaultShare().str(), L"\\\\" + host() + L"\\HalvexMedia\\");

    store.Save();
    EXPECT_EQ(sql(catalogue(), "SELECT path FROM tPaths WHERE pathtype = 1"), "c:\\HalvexMedia\\\n");

    // Created() tells whether this store's Load made the file, so a second store on the same file
    // says no.
    BKXRConfiguration::ServerStore again;
    again.Load();
    EXPECT_FALSE(again.Created());
}

TEST_F(ConfigStore, AFolderThatCannotBeMadeFailsTheCreationAndNothingIsMade) {
    halvex::test::writeFile(m_folder / "blocker", "a file");
    // A plain file stands where a parent folder is needed, so making the folder fails whatever
    // rights the test runs with.
    FileStore store(m_folder / "blocker" / "db" / "KXR.db");
    try {
        store.Load();
        // Reached only when Load does not throw, which would otherwise pass unnoticed.
        ADD_FAILURE() << "loaded without its folder";
    } catch (const tnDatabaseSaveException& e) {
        EXPECT_TRUE(e.message().starts_with(L"Failed to create folder ")) << tnUtils::Strings::ToUtf8(e.message());
        // The message gives the folder with backslashes, although the test built the path with the
        // platform's own separator.
        EXPECT_NE(e.message().find(L"blocker\\db"), std::wstring::npos) << tnUtils::Strings::ToUtf8(e.message());
        EXPECT_EQ(e.code(), TN_E_FAIL);
    }
    EXPECT_FALSE(store.Created());
    EXPECT_FALSE(fs::exists(m_folder / "blocker" / "db"));
}

TEST_F(ConfigStore, AFileTooRecentIsInvalidWithItsPath) {
    const fs::path file = newCatalogue("recent.db");
    // Minor 99 is above the current 31, so the file counts as newer than the program.
    sql(file, "UPDATE tVersion SET minor = 99");
    FileStore store(file);
    try {
        store.Load();
        ADD_FAILURE() << "loaded a file too recent";
    } catch (const ConfigurationWizard::tnDatabaseInvalidException& e) {
        EXPECT_EQ(e.database(), tn::Path::file(wide(file)));
        EXPECT_EQ(e.code(), 0);
    }
}

// The first new number is two above the largest held: volume 12 leads to 14 and server 8 to 10.
// Later ones go up by one, so the next volume is 15 and the publish servers are 11 and 12.
TEST_F(ConfigStore, NewServersAndVolumesAreNumberedAfterTheLargestTheFileHeld) {
    const fs::path file = newCatalogue("ids.db");
    sql(file,
        "INSERT INTO tServertype VALUES (1, 'GENERICFILESERVER');"
        "INSERT INTO tServers (serverid, parentid, servertype, displayname, user, pass) VALUES"
        " (8, 0, 1, 'old', 'editor', 'pw'), (3, 0, 1, 'older', 'editor', 'pw');"
        "INSERT INTO tVolumes VALUES (12, 8, 'v', '/v', NULL);");
    FileStore store(file);
    store.Load();
    const int volume = store.GetNewVolumeID();
    EXPECT_EQ(volume, 14);
    auto top = serverWithVolume(L"top", volume);
    top->m_childServers.push_back(serverWithVolume(L"first child", store.GetNewVolumeID()));
    top->m_childServers.push_back(std::make_unique<CCfgServer>());
    // AddServer numbers the server and its publish servers and writes those ids into their
    // volumes. The volume ids, taken from GetNewVolumeID beforehand, stay as they are.
    store.AddServer(top.get());

    // Three ids for a server with two publish servers.
    const CCfgServer& added = *store.GetServerList().back();
    EXPECT_EQ(added.m_serverId, 10);
    EXPECT_EQ(added.m_volumes.front()->m_serverId, 10);
    EXPECT_EQ(added.m_childServers[0]->m_serverId, 11);
    EXPECT_EQ(added.m_childServers[0]->m_parentId, 10);
    EXPECT_EQ(added.m_childServers[0]->m_volumes.front()->m_serverId, 11);
    EXPECT_EQ(added.m_childServers[1]->m_serverId, 12);
    EXPECT_EQ(added.m_childServers[1]->m_parentId, 10);
    EXPECT_EQ(top->m_serverId, 0) << "the store holds a copy";
    EXPECT_EQ(store.GetServerByID(10), &added);
    EXPECT_EQ(store.GetServerByID(11), nullptr) << "publish servers are not in the list";

    // Until a default destination is set, asking for it throws instead of giving a number that
    // could pass for an id.
    EXPECT_THROW(store.GetDefaultDestinationVolumeID(), tnUnsetValueException);
    store.SetDefaultDestinationVolumeID(12);
    EXPECT_EQ(store.GetDefaultDestinationVolumeID(), 12);
    // The first publish server, which has a volume, holds the new default; the second, which has
    // none, stays at -1.
    EXPECT_EQ(added.m_childServers[0]->m_defaultDestinationVolumeId, 12);
    EXPECT_EQ(added.m_childServers[1]->m_defaultDestinationVolumeId, -1);

    store.Save();
    // The first five lines are servers with their parents, the last three volumes with their
    // servers. So 12|10 is server 12 under 10, while 12|8 is volume 12 on server 8.
    EXPECT_EQ(sql(file,
                  "SELECT serverid, parentid FROM tServers ORDER BY serverid; SELECT volumeid, serverid FROM "
                  "tVolumes ORDER BY volumeid"),
              "3|0\n8|0\n10|0\n11|10\n12|10\n12|8\n14|10\n15|11\n");
    // One login for the two servers that share it.
    const auto& users = UserStore::instance();
    EXPECT_EQ(std::count(users.begin(), users.end(), UserAndPassword(L"editor", L"pw")), 1);
}

TEST_F(ConfigStore, RemoveServerRemovesThatVeryRecordAlone) {
    FileStore store(m_folder / "remove.db");
    store.Load();
    const auto server = serverWithVolume(L"one", 1);
    store.AddServer(server.get());
    store.AddServer(server.get());
    // The twin equals the first record in content, id included, but lies at another address.
    // RemoveServer goes by address, so passing the twin removes nothing.
    const CCfgServer twin(*store.GetServerList().front());
    store.RemoveServer(&twin);
    EXPECT_EQ(store.size(), 2u);
    // Once its record is removed this pointer is used for its address alone and must not be
    // followed.
    const CCfgServer* second = store.GetServerList().back().get();
    store.RemoveServer(second);
    ASSERT_EQ(store.size(), 1u);
    EXPECT_NE(store.GetServerList().front().get(), second);
}

TEST_F(ConfigStore, TheEditsOfTheServersOfATypeReachThoseServersAlone) {
    FileStore store(m_folder / "edits.db");
    store.Load();
    const int fileServer = 1;
    const int edl = 2;
    const struct {
        int type;
        std::int32_t wrapper;
    } servers[] = {{fileServer, 0x20000}, {fileServer, 2}, {edl, 0x20000}};
    // The local server ends with each round, which is fine because the store keeps a copy.
    for (const auto& made : servers) {
        CCfgServer server;
        server.m_serverTypeId = made.type;
        server.m_videoWrapper = made.wrapper;
        store.AddServer(&server);
    }
    store.SetMaximumDestinationTransfers(7, fileServer);
    store.SetMaximumSourceTransfers(9, edl);
    // Of the two file servers, only the one with wrapper 0x20000 gets the MXF preset. The third
    // server has that wrapper too but is of the other type, so it is passed over.
    store.EnsureMXFIsXDCAMStyle(fileServer);
    store.EnsureSourceAudioLayoutKept(fileServer);
    store.EnsureLockFilesUsed(edl);
    std::vector<std::wstring> attributes;
    std::vector<std::pair<int, int>> limits;
    for (const auto& server : store) {
        attributes.push_back(server->m_serverAttributes);
        limits.emplace_back(server->m_maxSrcTransfers, server->m_maxDestTransfers);
    }
    // The attributes do not stand in the order of the calls: the MXF preset was set first and
    // comes second.
    EXPECT_EQ(attributes, (std::vector<std::wstring>{L"KEEP_SRC_AUDIO_LAYOUT=yes;MXF_PRESET=XDCAM;",
                                                     L"KEEP_SRC_AUDIO_LAYOUT=yes;", L"USE_LOCK_FILES=1;"}));
    // Pairs of source and destination limits. Each edit changes one side, and the other keeps its
    // starting value of 1.
    EXPECT_EQ(limits, (std::vector<std::pair<int, int>>{{1, 7}, {1, 7}, {9, 1}}));
}
