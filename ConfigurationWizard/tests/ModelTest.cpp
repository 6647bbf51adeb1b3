/*
 * Runs the configuration model against real catalogue files in the fixture's folder: a test
 * prepares a file, loads it, changes the model's public lists, saves, and compares what the file
 * then holds. Rows go in and come out through the sqlite3 shell, so an error in the model's own
 * SQL cannot hide itself by being made both ways. Tests that look for a dated backup set the clock
 * before the save, because the backup's name carries that time. The engine grouping test calls
 * CheckEngines on a model in memory and needs no file.
 */
#include <sys/stat.h>

#include "HalvexConfigurationDatabase.h"
#include "ModelTestSupport.h"
#include "TableTestSupport.h"
#include "tnErrorStringTable.h"

// The configuration model: its load (the repairs of old server types, the
// publish servers under their parents, the next ids, the default share), its
// save (backups around it, the default engine, a removed volume's catalogue
// rows) judged by the sqlite3 shell, with an injected clock for the backups'
// names.

using namespace modelTest;

namespace {

using ConfigModel = ModelFixture;

// Searches the top level only, so a publish server hung under its parent is not found. Gives null
// for an unknown name; callers that dereference the result rely on the server being there.
const CCfgServer* named(const CCfgServerList& servers, const std::wstring& name) {
    for (const auto& server : servers) {
        if (server->m_displayName == name) return server.get();
    }
    return nullptr;
}

// The umask of the test, 0 while it lives, so a file's mode is what its maker
// asked for.
class NoUmask {
public:
    // umask can be read only by setting it, so one call both clears the mask and fetches the old
    // one. The mask belongs to the whole process, which is why the destructor must put it back for
    // the tests that follow.
    NoUmask() : m_saved(::umask(0)) {}
    ~NoUmask() { ::umask(m_saved); }

private:
    mode_t m_saved;
};

}  // namespace

TEST_F(ConfigModel, ANewFileIsBackedUpAfterItsSaveAndASaveOverItBeforeAsWellWithTheFilesAccess) {
    // Must be alive before the first Save creates a file; with a usual mask of 022 a mode of 0660
    // would come out as 0640 and the check below would fail.
    const NoUmask noUmask;
    const fs::path file = m_folder / "Config.db";
    HalvexConfigurationDatabase model(wide(file));
    // A fixed time makes the backup's name predictable: 7:15:02 on 5 March 2024 becomes
    // "2024-03-05 071502".
    model.setClock([] { return at(2024, 3, 5, 7, 15, 2); });
    // There is no earlier file to keep, so this save leaves just the copy made after it.
    model.Save(true);
    EXPECT_EQ(sql(file, "SELECT major, minor FROM tVersion"), "3|31\n");
    EXPECT_EQ(model.version(), kCurrentSchemaVersion);
    EXPECT_EQ(filesBeginning(m_folder, "Config"), "Config (backup last cfg save).db\nConfig.db\n");
    // Keeps the bytes of the first save, to be matched with the backup that the second save makes
    // before it writes.
    const std::string first = halvex::test::readFile(file);

    model.m_syncServers = {L"peer:7000"};
    model.Save(false);
    const fs::path before = m_folder / "Config (backup at 2024-03-05 071502).db";
    const fs::path after = m_folder / "Config (backup last cfg save).db";
    // The undated copy is replaced and not added to, so two saves leave one of it.
    EXPECT_EQ(filesBeginning(m_folder, "Config"),
              "Config (backup at 2024-03-05 071502).db\nConfig (backup last cfg save).db\nConfig.db\n");
    EXPECT_EQ(halvex::test::readFile(before), first);
    EXPECT_EQ(halvex::test::readFile(after), halvex::test::readFile(file));
    // The new sync server is in the later copy and absent from the earlier one, which proves on
    // which side of the write each copy was taken.
    EXPECT_EQ(sql(after, "SELECT Server FROM tSyncServers"), "peer:7000\n");
    EXPECT_EQ(sql(before, "SELECT count(*) FROM tSyncServers"), "0\n");
    // Copies of a file holding the servers' passwords: no one else may read them.
    for (const fs::path& copy : {file, before, after}) EXPECT_EQ(modeOf(copy), 0660u) << copy;
    // One line for the earlier copy, from the second save alone, but two for the later copy, one
    // from each save.
    EXPECT_EQ(m_log.linesWith("Database backed up (prior to save) to <" + before.string() + ">").size(), 1u);
    EXPECT_EQ(m_log.linesWith("Database backed up (after save) to <" + after.string() + ">").size(), 2u);
}

TEST_F(ConfigModel, ABackupThatCannotBeMadeStopsTheSaveBeforeAnythingIsWritten) {
    const fs::path file = newCatalogue("Config.db");
    // A folder under the very name the backup will get makes the copy fail. The name depends on
    // the clock set below, so the two times must stay equal.
    fs::create_directories(m_folder / "Config (backup at 2024-03-05 071502).db");
    const std::string dumped = dump(file);
    HalvexConfigurationDatabase model(wide(file));
    std::vector<std::wstring> failed;
    model.Load(failed);
    model.setClock([] { return at(2024, 3, 5, 7, 15, 2); });
    model.m_syncServers = {L"peer"};
    try {
        model.Save(false);
        // Reached only when Save does not throw; without it a save that succeeded would slip past
        // the catch.
        ADD_FAILURE() << "saved without its backup";
    } catch (const tnDatabaseSaveException& e) {
        EXPECT_EQ(e.message(), L"Backing up database prior to Save");
        EXPECT_EQ(e.code(), TN_E_FILE_CREATE);
    }
    // The new sync server must not be in the file, so the backup has to be tried before the first
    // write.
    EXPECT_EQ(dump(file), dumped);
    EXPECT_EQ(m_log.linesWith("Unable to create database backup").size(), 1u);
}

// The model is saved without a load or any engine set, so the row must come from the model's own
// default.
TEST_F(ConfigModel, AModelWithoutEnginesIsSavedWithLocalhostInGroupOne) {
    const fs::path file = m_folder / "Config.db";
    HalvexConfigurationDatabase model(wide(file));
    model.Save(true);
    EXPECT_EQ(sql(file, "SELECT halvexhost, transferGroup FROM tTransEngines"), "localhost|1\n");
}

// Grouping needs at least two engines and no server with a transfer group of its own. An empty
// list is first filled with one default engine, which is too few to group.
TEST(ConfigModelEngines, TwoOrMoreEnginesAreGroupedUnlessAServerHasATransferGroup) {
    struct Case {
        std::size_t engines;
        std::vector<std::int32_t> serverGroups;
        std::size_t enginesAfter;
        bool grouped;
    };
    // The last case has the same two engines as the third, but a server in group 3 turns grouping
    // off.
    const Case cases[] = {
        {0, {}, 1, false}, {1, {0}, 1, false}, {2, {0, 0}, 2, true}, {3, {}, 3, true}, {2, {0, 3}, 2, false},
    };
    for (const Case& c : cases) {
        HalvexConfigurationDatabase model;
        model.m_engines.resize(c.engines);
        for (const std::int32_t group : c.serverGroups) {
            model.m_servers.push_back(std::make_unique<CCfgServer>());
            model.m_servers.back()->m_transferGroup = group;
        }
        // Starts from the opposite of the expected answer, so CheckEngines must write the flag in
        // both directions; a flag merely left alone fails.
        model.m_groupedEngines = !c.grouped;
        model.CheckEngines();
        EXPECT_EQ(model.m_engines.size(), c.enginesAfter) << c.engines;
        EXPECT_EQ(model.m_groupedEngines, c.grouped) << c.engines;
        EXPECT_EQ(model.m_engines.front().m_host, L"localhost");
        EXPECT_EQ(model.m_engines.front().m_transferGroup, 1);
    }
}

// Servers of the mono, stereo and proxy types move to the plain OMNEON type, id 1, and the first
// two keep the difference as an attribute. Publish names server 1 as its parent and moves under
// it. Orphan names 99, which does not exist, so it stays at the top level and an error is logged.
TEST_F(ConfigModel, LoadRepairsOmneonTypesAndHangsPublishServersUnderTheirParents) {
    const fs::path file = newCatalogue("Config.db");
    sql(file,
        "INSERT INTO tServertype VALUES (1, 'OMNEON'), (2, 'OmneonMonoWav'), (3, 'OMNEONSTEREOWAV'),"
        " (4, 'OMNEONPROXY'), (5, 'GENERICFILESERVER');"
        "INSERT INTO tServers (serverid, parentid, servertype, displayname, ServerAttributes) VALUES"
        " (1, 0, 2, 'Mono', 'X=1;'), (2, 0, 3, 'Stereo', ''), (3, 0, 4, 'Proxy', ''), (4, 1, 5, 'Publish', ''),"
        " (5, 99, 5, 'Orphan', ''), (6, 0, 5, 'Plain', '');"
        "INSERT INTO tVolumes VALUES (7, 1, 'v', '/x', NULL);");
    HalvexConfigurationDatabase model(wide(file));
    std::vector<std::wstring> failed;
    // True because servers were repaired; the reload after the save, with nothing left to repair,
    // gives false.
    EXPECT_TRUE(model.Load(failed));

    std::vector<std::wstring> topLevel;
    for (const auto& server : model.m_servers) topLevel.push_back(server->m_displayName);
    EXPECT_EQ(topLevel, (std::vector<std::wstring>{L"Mono", L"Stereo", L"Proxy", L"Orphan", L"Plain"}));
    const CCfgServer& mono = *named(model.m_servers, L"Mono");
    ASSERT_EQ(mono.m_childServers.size(), 1u);
    EXPECT_EQ(mono.m_childServers.front()->m_displayName, L"Publish");
    EXPECT_EQ(mono.m_serverTypeId, 1);
    EXPECT_EQ(mono.m_typeName, L"omneon");
    // The layout is appended to the attributes already there, so X=1 must survive.
    EXPECT_EQ(mono.m_serverAttributes, L"X=1;AUDIO_FILE_LAYOUT=MONO;");
    EXPECT_EQ(named(model.m_servers, L"Stereo")->m_serverAttributes, L"AUDIO_FILE_LAYOUT=STEREO;");
    EXPECT_EQ(named(model.m_servers, L"Proxy")->m_serverTypeId, 1);
    EXPECT_EQ(tableTest::levelsOf(m_log, "Error linking Publish Server Orphan to its parent"),
              (std::vector<std::string>{"ERROR"}));
    // One past the largest id in the file: servers reach 6, counting the publish server, and the
    // one volume is 7.
    EXPECT_EQ(model.m_nextServerId, 7);
    EXPECT_EQ(model.m_nextVolumeId, 8);

    // The repairs are the file's after a save, and types without a plug-in
    // stay registered with their servers.
    model.Save(false);
    // The nested publish server is written as a row of its own again with parent 1, and Orphan
    // keeps its parent 99 although no such server exists.
    EXPECT_EQ(sql(file, "SELECT serverid, parentid, servertype, ServerAttributes FROM tServers ORDER BY serverid"),
              "1|0|1|X=1;AUDIO_FILE_LAYOUT=MONO;\n2|0|1|AUDIO_FILE_LAYOUT=STEREO;\n3|0|1|\n4|1|5|\n5|99|5|\n6|0|5|\n");
    // The type inserted as 'OmneonMonoWav' comes back in upper case, and the old types stay
    // although no server uses them now.
    EXPECT_EQ(sql(file, "SELECT * FROM tServertype"),
              "1|OMNEON\n2|OMNEONMONOWAV\n3|OMNEONSTEREOWAV\n4|OMNEONPROXY\n5|GENERICFILESERVER\n");
    HalvexConfigurationDatabase again(wide(file));
    EXPECT_FALSE(again.Load(failed));
    // Six rows but five entries, since Publish is again under its parent.
    EXPECT_EQ(again.m_servers.size(), 5u);
}

// The repair needs a registered OMNEON type to move servers to. Here there is none, so Load
// reports no repair and both the type id and the attributes stay as stored.
TEST_F(ConfigModel, WithoutAnOmneonTypeTheWavServersStayAsTheyAre) {
    const fs::path file = newCatalogue("Config.db");
    sql(file,
        "INSERT INTO tServertype VALUES (2, 'OMNEONMONOWAV');"
        "INSERT INTO tServers (serverid, parentid, servertype, displayname, ServerAttributes) VALUES"
        " (1, 0, 2, 'Mono', 'X=1;');");
    HalvexConfigurationDatabase model(wide(file));
    std::vector<std::wstring> failed;
    EXPECT_FALSE(model.Load(failed));
    EXPECT_EQ(model.m_servers.front()->m_serverTypeId, 2);
    EXPECT_EQ(model.m_servers.front()->m_serverAttributes, L"X=1;");
}

// Volume 2 holds movie 20 and clip 21, whose links, media object and transfer row must go with it.
// Essence file 100 is shared with clip 11 on the kept volume and stays; 200 was linked from clip
// 21 alone and goes.
TEST_F(ConfigModel, ARemovedVolumeLosesItsCatalogueRowsAndEssenceFilesNoClipLinksTo) {
    const fs::path file = newCatalogue("Config.db");
    sql(file,
        "INSERT INTO tServertype VALUES (1, 'GENERICFILESERVER');"
        "INSERT INTO tServers (serverid, parentid, servertype, displayname) VALUES (1, 0, 1, 'A');"
        "INSERT INTO tVolumes VALUES (1, 1, 'keep', '/k', NULL), (2, 1, 'drop', '/d', NULL);"
        "INSERT INTO tMovies (movieid, volumeid, name, internalid) VALUES (10, 1, 'k', 'k.mov'),"
        " (20, 2, 'd', 'd.mov');"
        "INSERT INTO tMovieClips (clipid, movieid, volumeid, name, internalid) VALUES (11, 10, 1, 'k', 'k.mov'),"
        " (21, 20, 2, 'd', 'd.mov');"
        "INSERT INTO tEssenceFiles (essenceID, workstationid, name) VALUES (100, 0, 'shared'), (200, 0, 'only-d');"
        "INSERT INTO tClipEssenceLink VALUES (11, 100), (21, 100), (21, 200);"
        "INSERT INTO tMediaObjects VALUES (11, 1, 1, 'm1'), (21, 1, 1, 'm2');"
        "INSERT INTO tTransMovies (currmovieid, movieid) VALUES (1, 10), (2, 20);");
    HalvexConfigurationDatabase model(wide(file));
    std::vector<std::wstring> failed;
    model.Load(failed);
    auto& volumes = model.m_servers.front()->m_volumes;
    ASSERT_EQ(volumes.size(), 2u);
    // Drops the volume from the model only; the rows that hang on it are for Save to find and
    // delete. The count checked above makes sure that one volume remains.
    volumes.pop_back();
    model.Save(false);
    EXPECT_EQ(sql(file,
                  "SELECT volumeid FROM tVolumes; SELECT movieid FROM tMovies; SELECT clipid FROM tMovieClips;"
                  "SELECT * FROM tClipEssenceLink; SELECT essenceID, name FROM tEssenceFiles;"
                  "SELECT clipID FROM tMediaObjects; SELECT movieid FROM tTransMovies;"),
              "1\n10\n11\n11|100\n100|shared\n11\n10\n");
}

TEST_F(ConfigModel, ALoadAndASaveKeepTheFilesConfiguration) {
    const fs::path file = newCatalogue("Config.db");
    // The engines are deleted before e1 and e2 go in, so the table holds just these two whatever
    // the new catalogue started with.
    sql(file,
        "INSERT INTO tServertype VALUES (3, 'GENERICFILESERVER');"
        "INSERT INTO tServers (serverid, parentid, servertype, typemask, displayname, hostname, ServerAttributes,"
        " maxSrcTransfers, maxDestTransfers) VALUES (4, 0, 3, 3, 'Store', 'nas', 'A=1;', 2, 3),"
        " (5, 4, 3, 2, 'Publish', 'nas', '', 0, 1);"
        "INSERT INTO tVolumes VALUES (6, 4, 'media', '\\\\nas\\media\\', NULL), (7, 5, 'pub', '/p', NULL);"
        "INSERT INTO tReferenceVolumes VALUES (6, '\\\\nas\\refs\\');"
        "INSERT INTO tDefaultSrcDestVols VALUES (1, 4, 7, 1);"
        "INSERT INTO tEDLEssenceVolumes VALUES (6, 4);"
        "INSERT INTO tWorkstations VALUES (1, 1, 'DESK'), (2, 0, 'OTHER');"
        "INSERT INTO tSyncServers VALUES (1, 'one:7001'), (2, 'two:7002');"
        "INSERT INTO tSuperClientCfg VALUES ('pw', 1, 0, 1, 0, 0, 0, 1);"
        "INSERT INTO tPaths VALUES (1, '\\\\nas\\share\\'), (2, '\\\\nas\\share\\refs\\'), (3, '\\\\nas\\defs\\');"
        "INSERT INTO tServerMAMPlugins VALUES (1, 'tnMetadata', 0, 1), (2, 'other', 1, 1);"
        "INSERT INTO tExternalPlugins VALUES (1, 4, 1, 0, 'post', '-x', 30);"
        "DELETE FROM tTransEngines; INSERT INTO tTransEngines VALUES (1, 'e1', 1), (2, 'e2', 2);");
    // The same query runs before and after, and its two texts are compared. Some row numbers and
    // server columns are left out, so this test makes no claim that they survive.
    const std::string tables =
        "SELECT * FROM tServertype; SELECT serverid, parentid, servertype, typemask, displayname, hostname,"
        " ServerAttributes, maxSrcTransfers, maxDestTransfers FROM tServers ORDER BY serverid;"
        "SELECT * FROM tVolumes;"
        "SELECT * FROM tReferenceVolumes; SELECT srcserverid, destvolid, isactive FROM tDefaultSrcDestVols;"
        "SELECT * FROM tEDLEssenceVolumes; SELECT * FROM tWorkstations; SELECT Server FROM tSyncServers;"
        "SELECT * FROM tSuperClientCfg; SELECT * FROM tPaths ORDER BY pathtype; SELECT * FROM tServerMAMPlugins;"
        "SELECT serverid, type, priority, binary, initparam, timeoutsecs FROM tExternalPlugins;"
        "SELECT halvexhost, transferGroup FROM tTransEngines;";
    const std::string stored = sql(file, tables);
    HalvexConfigurationDatabase model(wide(file));
    std::vector<std::wstring> failed;
    EXPECT_FALSE(model.Load(failed));
    // The tSuperClientCfg row has three flags set, and these are the three limits; testing for
    // equality also shows that no other limit was switched on.
    EXPECT_EQ(model.m_featureLimits, HalvexConfigurationDatabase::LimitSourceDelete |
                                         HalvexConfigurationDatabase::LimitGlobalCancel |
                                         HalvexConfigurationDatabase::LimitPerformTransfer);
    EXPECT_EQ(model.m_clientPassword, L"pw");
    // The path of type 1 is the default share and that of type 3 the metadata capture folder.
    EXPECT_EQ(model.m_defaultShare, L"\\\\nas\\share\\");
    EXPECT_EQ(model.m_metadataCaptureFolder, L"\\\\nas\\defs\\");
    // Follows from the two engines and from servers stored without a transfer group.
    EXPECT_TRUE(model.m_groupedEngines);
    model.Save(false);
    EXPECT_EQ(sql(file, tables), stored);
}

TEST_F(ConfigModel, WithoutADefaultShareOneIsMadeAndSharedOrTheLocalFolderTaken) {
    const std::wstring share = L"\\\\" + host() + L"\\HalvexMedia\\";
    struct Case {
        const char* what;
        bool driveMapped;
        bool sharedAlready;
        std::wstring defaultShare;
    };
    // With drive C: mapped, the model uses the network share, whether it has to make it or finds
    // it. Without the drive it falls back to the local path. That case must stay last, because
    // nothing in the loop maps C: again.
    const Case cases[] = {
        {"made and shared", true, false, share},
        {"shared already", true, true, share},
        {"no local folder", false, false, L"C:\\HalvexMedia\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = newCatalogue(std::string(c.what) + ".db");
        // Clears shares left by the case before; otherwise "made and shared" and "shared already"
        // could not be told apart.
        for (const auto& [name, folder] : halvex::platform::shareMappings()) halvex::platform::removeShareMapping(name);
        const fs::path elsewhere = m_folder / c.what / "elsewhere";
        fs::create_directories(elsewhere);
        // The existing share points to a folder other than the one Load would make, so the check
        // below can tell a share that was kept from one that was replaced.
        if (c.sharedAlready) {
            ASSERT_TRUE(halvex::platform::setShareMapping(L"\\\\" + host() + L"\\HalvexMedia", elsewhere));
        }
        if (!c.driveMapped) {
            ASSERT_TRUE(halvex::platform::removeDriveMapping(L"C:"));
        }

        HalvexConfigurationDatabase model(wide(file));
        std::vector<std::wstring> failed;
        model.Load(failed);
        EXPECT_EQ(model.m_defaultShare, c.defaultShare);
        EXPECT_EQ(model.m_referenceMovieFolder, c.defaultShare + L"ReferenceMovies\\");
        EXPECT_EQ(model.m_metadataCaptureFolder, L"");
        // Without the drive no share is expected, so there are no folders or mappings to check.
        if (!c.driveMapped) continue;
        // m_drive stands behind C:, so C:\HalvexMedia is this folder on disk.
        const fs::path shared = c.sharedAlready ? elsewhere : m_drive / "HalvexMedia";
        EXPECT_EQ(halvex::platform::shareMappings(), (std::vector<std::pair<std::wstring, std::wstring>>{
                                                         {L"\\\\" + host() + L"\\HalvexMedia", shared.wstring()}}));
        EXPECT_TRUE(fs::is_directory(shared / "ReferenceMovies"));
        // The folder is made on disk although the model's m_metadataCaptureFolder stays empty.
        EXPECT_TRUE(fs::is_directory(shared / "MetadataCaptureDefinitions"));
        model.Save(false);
        // Only path types 1 and 2 are stored: the empty metadata capture folder gives no row of
        // type 3.
        EXPECT_EQ(
            sql(file, "SELECT * FROM tPaths ORDER BY pathtype"),
            "1|" + tnUtils::Strings::ToUtf8(share) + "\n2|" + tnUtils::Strings::ToUtf8(share) + "ReferenceMovies\\\n");
    }
}
