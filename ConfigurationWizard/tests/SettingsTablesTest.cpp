/*
 * Saves configuration through the accessor and checks the rows with the sqlite3 shell, or plants
 * rows with the shell and checks what the accessor reads. Both work on the same file, a fresh
 * catalogue for each test, so a change made by one is seen by the other. Results are of three
 * kinds: TN_S_OK, an error code, and 1 where there is nothing to return. The last test turns from
 * tables to the accessor itself, which is shared by the process as long as the path stays the
 * same.
 */
#include <functional>

#include "TableTestSupport.h"
#include "tnErrorStringTable.h"

// Engines, super-user workstations, video types, folders, client limits and
// password, sync servers and the servers' programs and asset-management
// plug-ins, judged by the sqlite3 shell; reads that fail; the process's
// accessor.

using namespace tableTest;

namespace {

using ConfigSettings = TableFixture;

// The time limit is left at its default, which the saved rows show as 10; a test that needs
// another sets timeoutSecs afterwards.
ExternalPlugin program(EPluginType type, const wchar_t* binary, const wchar_t* parameter = L"") {
    ExternalPlugin plugin;
    plugin.type = type;
    plugin.binary = binary;
    plugin.initParam = parameter;
    return plugin;
}

}  // namespace

TEST_F(ConfigSettings, EnginesSyncServersFoldersAndAssetPluginsRoundTrip) {
    ASSERT_EQ(m_db->SaveEngines({{L"enginehost:60790", 2}, {L"localhost", 1}}), TN_S_OK);
    ASSERT_EQ(m_db->SaveSyncServers({L"hostA", L"hostB"}), TN_S_OK);
    // Path 1 is saved twice, and the single tPaths row below shows that the second save replaces
    // the first.
    ASSERT_EQ(m_db->SavePath(1, L"\\\\HOST\\old\\"), TN_S_OK);
    ASSERT_EQ(m_db->SavePath(1, L"\\\\HOST\\HalvexMedia\\"), TN_S_OK);
    ASSERT_EQ(m_db->SaveMAMPlugins({{L"tnMetadata", 1}, {L"other", 2}}, 1), TN_S_OK);
    // The ids in the first column follow the order in the saved lists. The last column of
    // tServerMAMPlugins is the second argument of SaveMAMPlugins. The path stands in a raw literal
    // because it ends in a backslash; its line break comes from the literal after it.
    EXPECT_EQ(sql("SELECT * FROM tTransEngines; SELECT * FROM tSyncServers; SELECT * FROM tPaths;"
                  "SELECT * FROM tServerMAMPlugins"),
              "1|enginehost:60790|2\n2|localhost|1\n1|hostA\n2|hostB\n"
              R"(1|\\HOST\HalvexMedia\)"
              "\n1|tnMetadata|1|1\n2|other|2|1\n");
    EXPECT_EQ(levelsOf(m_log, "Updating tTransEngines"), std::vector<std::string>{"debug"});
    EXPECT_EQ(levelsOf(m_log, "SQL saveMAMPlugins: INSERT INTO tServerMAMPlugins VALUES (NULL, 'other', 2, 1)"),
              std::vector<std::string>{"debug"});

    std::vector<CCfgEngine> engines;
    ASSERT_EQ(m_db->GetEngines(engines), TN_S_OK);
    ASSERT_EQ(engines.size(), 2u);
    // The engine saved second comes back first, so the reading order is not that of the row ids.
    EXPECT_EQ(engines[0].m_host, L"localhost");
    EXPECT_EQ(engines[1].m_transferGroup, 2);
    std::wstring path;
    EXPECT_EQ(m_db->GetPath(1, path), TN_S_OK);
    EXPECT_EQ(path, L"\\\\HOST\\HalvexMedia\\");
    // An unknown id is no error: the result is 1, and the path left over from the read before is
    // emptied.
    EXPECT_EQ(m_db->GetPath(2, path), 1);
    EXPECT_EQ(path, L"");

    // Sync servers are read from files after 2.4 only.
    std::vector<std::wstring> hosts;
    std::int32_t major = 0, minor = 0;
    // ReadVersion comes before each GetSyncServers, here and after the version row is changed
    // below, so that the accessor knows the version now in the file.
    ASSERT_EQ(m_db->ReadVersion(major, minor), TN_S_OK);
    ASSERT_EQ(m_db->GetSyncServers(hosts), TN_S_OK);
    EXPECT_EQ(hosts, (std::vector<std::wstring>{L"hostA", L"hostB"}));
    sql("UPDATE tVersion SET major = 2, minor = 4");
    ASSERT_EQ(m_db->ReadVersion(major, minor), TN_S_OK);
    hosts.clear();
    // The two rows are still in the table; at version 2.4 they are not read, and the result is 1.
    EXPECT_EQ(m_db->GetSyncServers(hosts), 1);
    EXPECT_TRUE(hosts.empty());
}

TEST_F(ConfigSettings, SuperUsersAreTheListedWorkstationsOnly) {
    sql("INSERT INTO tWorkstations VALUES (1, 0, 'EDIT1'), (2, 1, 'OLD')");
    // The ids passed are 0, so workstations are matched by name, without regard to case. EDIT1
    // keeps id 1 and gets the flag, OLD is not listed and loses the flag but keeps its row, and
    // new2 is added in upper case under the next id, 3.
    ASSERT_EQ(m_db->SaveSuperUsers({{0, L"edit1"}, {0, L"new2"}}), TN_S_OK);
    EXPECT_EQ(sql("SELECT * FROM tWorkstations ORDER BY WorkstationID"), "1|1|EDIT1\n2|0|OLD\n3|1|NEW2\n");
    std::vector<CCfgSuperUser> users;
    ASSERT_EQ(m_db->GetSuperUsers(users), TN_S_OK);
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].m_workstationId, 1);
    EXPECT_EQ(users[1].m_name, L"NEW2");
    std::int32_t id = 0;
    // The lookup covers workstations that are no super users, since OLD has just lost its flag,
    // and it ignores case too.
    EXPECT_EQ(m_db->GetWorkstationId(L"old", id), TN_S_OK);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(m_db->GetWorkstationId(L"none", id), 1);
}

TEST_F(ConfigSettings, TheClientLimitsAreOneRowThatKeepsItsPassword) {
    // The value 9 shows that the read sets the mask: with no row in the table it succeeds and
    // gives 0.
    std::uint32_t mask = 9;
    EXPECT_EQ(m_db->GetFeatureLimits(mask), TN_S_OK);
    EXPECT_EQ(mask, 0u);
    sql("INSERT INTO tSuperClientCfg VALUES ('club-pw', 0, 1, 0, 0, 0, 0, 0), ('other-pw', 1, 1, 1, 1, 1, 1, 1)");
    // Two rows go in and one remains, with the password of the first. Bit 0 goes to the first
    // limit column and bit 6 to the last: 0x45 is 1000101 in binary, so bits 0, 2 and 6 are set
    // and the columns read 1, 0, 1, 0, 0, 0, 1.
    ASSERT_EQ(m_db->SaveFeatureLimits(0x45), TN_S_OK);
    EXPECT_EQ(sql("SELECT rowid, * FROM tSuperClientCfg"), "1|club-pw|1|0|1|0|0|0|1\n");
    ASSERT_EQ(m_db->GetFeatureLimits(mask), TN_S_OK);
    EXPECT_EQ(mask, 0x45u);
    ASSERT_EQ(m_db->SaveClientPassword(L"new-pw"), TN_S_OK);
    std::wstring password;
    ASSERT_EQ(m_db->GetClientPassword(password), TN_S_OK);
    EXPECT_EQ(password, L"new-pw");
    // Saving the password leaves the limits as they were, just as saving the limits leaves the
    // password.
    EXPECT_EQ(sql("SELECT rowid, * FROM tSuperClientCfg"), "1|new-pw|1|0|1|0|0|0|1\n");

    // A refused write shows the statement without the password.
    sql("CREATE TRIGGER refuse BEFORE UPDATE ON tSuperClientCfg BEGIN SELECT RAISE(ABORT, 'no'); END;");
    // The trigger aborts the update, which SQLite reports as error 19, a constraint failure. That
    // brings the failing statement into the log, where the password must be masked.
    EXPECT_EQ(m_db->SaveClientPassword(L"third-pw"), TN_E_SQL_STATEMENT);
    EXPECT_EQ(levelsOf(m_log,
                       "ExecuteSQL(UPDATE tSuperClientCfg SET EditServersPassword = '******' WHERE rowid = 1) "
                       "Failed with error (19) : no"),
              std::vector<std::string>{"debug"});
    // This covers the log of the whole test: neither the saves that succeeded nor the refused one
    // may write a password.
    EXPECT_EQ(linesHolding(m_log, {"club-pw", "new-pw", "third-pw"}), std::vector<std::string>{});

    // Without a row, the password is empty.
    sql("DELETE FROM tSuperClientCfg");
    // 0x40 is bit 6 alone, so only the last column is 1 in the row that the save has to create.
    ASSERT_EQ(m_db->SaveFeatureLimits(0x40), TN_S_OK);
    EXPECT_EQ(sql("SELECT rowid, * FROM tSuperClientCfg"), "1||0|0|0|0|0|0|1\n");
}

TEST_F(ConfigSettings, TheVideoTypesAreTheThirtyNames) {
    sql("INSERT INTO tVideoTypes VALUES (99, 'stale')");
    ASSERT_EQ(m_db->SaveVideoTypes(), TN_S_OK);
    // Thirty rows with thirty different numbers from 0 to 29 leave no gap, and the planted row 99
    // is gone, so the save replaces the whole table.
    EXPECT_EQ(sql("SELECT count(*), count(DISTINCT videoType), min(videoType), max(videoType) FROM tVideoTypes;"
                  "SELECT videoTypeStr FROM tVideoTypes WHERE videoType IN (0, 13, 16, 29) ORDER BY videoType"),
              "30|30|0|29\nUnknown\nAVC-I 50\nProRes 422 (Proxy)\nFFV1\n");
    EXPECT_EQ(levelsOf(m_log, "Updating Video Types"), std::vector<std::string>{"debug"});
}

TEST_F(ConfigSettings, ProgramsAreRenumberedPerServerWithIdsAcrossAllServers) {
    CCfgServerList servers;
    servers.push_back(std::make_unique<CCfgServer>());
    servers[0]->m_serverId = 1;
    // The keys 9 and 5 are filled in reverse to show that the order of the keys counts, not that
    // of insertion: a.exe at 5 becomes number 0 and b.exe at 9 becomes number 1.
    servers[0]->m_externalPlugins[9] = program(TYPE_POSTPROCESSOR, L"b.exe", L"y");
    servers[0]->m_externalPlugins[5] = program(TYPE_PREPROCESSOR, L"a.exe", L"x");
    servers[0]->m_externalPlugins[5].timeoutSecs = 30;
    auto child = std::make_unique<CCfgServer>();
    child->m_serverId = 2;
    child->m_externalPlugins[3] = program(TYPE_POSTPROCESSOR, L"c.exe");
    servers[0]->m_childServers.push_back(std::move(child));
    servers.push_back(std::make_unique<CCfgServer>());
    servers[1]->m_serverId = 3;
    servers[1]->m_externalPlugins[1] = program(TYPE_PREPROCESSOR, L"d.exe");
    ASSERT_EQ(m_db->SaveExternalPlugins(servers), TN_S_OK);
    // The columns are id, server, type, number within the server, binary, parameter and time
    // limit. Ids run on from server 1 to its child 2 and then to server 3, while the number starts
    // again at 0 for each server.
    EXPECT_EQ(sql("SELECT * FROM tExternalPlugins ORDER BY pluginid"),
              "1|1|1|0|a.exe|x|30\n2|1|2|1|b.exe|y|10\n3|2|2|0|c.exe||10\n4|3|1|0|d.exe||10\n");
    EXPECT_EQ(levelsOf(m_log, "SQL saveServerExternalPlugins: INSERT INTO tExternalPlugins VALUES (").size(), 4u);

    // Read into the servers found, publish servers included; a type the
    // engine does not run is none.
    sql("INSERT INTO tExternalPlugins VALUES (5, 99, 1, 0, 'lost.exe', '', 1), (6, 3, 7, 4, 'odd.exe', '', 1)");
    // The maps are emptied so that what is compared below can only come from the table.
    for (auto* each : {servers[0].get(), servers[0]->m_childServers[0].get(), servers[1].get()}) {
        each->m_externalPlugins.clear();
    }
    ASSERT_EQ(m_db->GetExternalPlugins(servers), TN_S_OK);
    ASSERT_EQ(servers[0]->m_externalPlugins.size(), 2u);
    ExternalPlugin first = program(TYPE_PREPROCESSOR, L"a.exe", L"x");
    first.timeoutSecs = 30;
    EXPECT_TRUE(servers[0]->m_externalPlugins[0] == first);
    EXPECT_EQ(servers[0]->m_externalPlugins[1].binary, L"b.exe");
    EXPECT_EQ(servers[0]->m_childServers[0]->m_externalPlugins[0].binary, L"c.exe");
    // Server 3 has d.exe and the planted odd.exe, which keeps its stored number 4 as its key while
    // its type 7 is read as TYPE_NONE. The row for server 99 matches no server in the list and is
    // passed over.
    ASSERT_EQ(servers[1]->m_externalPlugins.size(), 2u);
    EXPECT_EQ(servers[1]->m_externalPlugins[4].type, TYPE_NONE);
}

TEST_F(ConfigSettings, AReadThatFailsSaysSo) {
    // Each case drops one table its read depends on. GetServers appears twice because it needs
    // both tServertype and tServerCodecLink.
    const struct {
        const char* name;
        const char* drop;
        std::function<tnResult(HalvexConfigDB&)> read;
    } cases[] = {
        {"servers", "DROP TABLE tServertype",
         [](HalvexConfigDB& db) {
             CCfgServerList out;
             return db.GetServers(out);
         }},
        {"codec links", "DROP TABLE tServerCodecLink",
         [](HalvexConfigDB& db) {
             CCfgServerList out;
             return db.GetServers(out);
         }},
        {"reference volumes", "DROP TABLE tReferenceVolumes",
         [](HalvexConfigDB& db) {
             CCfgServerList owners;
             owners.push_back(std::make_unique<CCfgServer>());
             owners[0]->m_serverId = 1;
             CCfgVolumeList out;
             return db.GetVolumes(owners, out);
         }},
        {"engines", "DROP TABLE tTransEngines",
         [](HalvexConfigDB& db) {
             std::vector<CCfgEngine> out;
             return db.GetEngines(out);
         }},
        {"super users", "DROP TABLE tWorkstations",
         [](HalvexConfigDB& db) {
             std::vector<CCfgSuperUser> out;
             return db.GetSuperUsers(out);
         }},
        {"default volumes", "DROP TABLE tDefaultSrcDestVols",
         [](HalvexConfigDB& db) {
             CCfgServerList owners;
             owners.push_back(std::make_unique<CCfgServer>());
             return db.GetDefaultVolumes(owners);
         }},
        {"limits", "DROP TABLE tSuperClientCfg",
         [](HalvexConfigDB& db) {
             std::uint32_t mask = 0;
             return db.GetFeatureLimits(mask);
         }},
        {"programs", "DROP TABLE tExternalPlugins",
         [](HalvexConfigDB& db) {
             // The read must fail even with no servers to fill, so an empty list may not pass for
             // success.
             CCfgServerList owners;
             return db.GetExternalPlugins(owners);
         }},
        {"types", "DROP TABLE tServertype",
         [](HalvexConfigDB& db) {
             CCfgServerTypeList out;
             std::vector<std::wstring> failed;
             return db.GetServerTypes(out, failed);
         }},
    };
    // Gives the reads a type, a server and a volume to work on, so that those which go on to a
    // second table have a reason to reach it.
    const std::string seed =
        "INSERT INTO tServertype VALUES (1, 'A'); INSERT INTO tServers (serverid, servertype) VALUES (1, 1);"
        "INSERT INTO tVolumes VALUES (1, 1, 'v', '', '');";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows go in before the drop, because the seed itself writes to tServertype, which two
        // of the cases remove.
        sql(seed);
        sql(c.drop);
        EXPECT_EQ(c.read(*m_db), TN_E_SQL_STATEMENT);
        // Brings the dropped table back for the next case, together with a new accessor.
        startOver();
    }
    // Making an accessor for a path that cannot be opened does not fail; the first read does, with
    // a code of its own.
    const auto nowhere = HalvexConfigDB::ForPath(wide(m_folder / "no such folder" / "x.db"));
    std::vector<CCfgEngine> engines;
    EXPECT_EQ(nowhere->GetEngines(engines), TN_E_DATABASE_OPEN);
}

TEST_F(ConfigSettings, AnAccessorForAnotherPathReplacesTheProcesssOne) {
    // The fixture has already logged the making of at least one accessor, so the test counts from
    // here.
    const std::size_t made = m_log.linesWith("Creating new DB instance for DB at ").size();
    const auto first = HalvexConfigDB::ForPath(wide(m_file));
    // Asking again for the path in use gives the same object and makes no new one.
    EXPECT_EQ(first, m_db);
    const fs::path other = m_folder / "other.db";
    fs::copy_file(m_file, other);
    const auto second = HalvexConfigDB::ForPath(wide(other));
    EXPECT_NE(second, first);
    EXPECT_EQ(HalvexConfigDB::ForPath(wide(other)), second);
    // The holder of the first one still has it whole.
    std::int32_t major = 0, minor = 0;
    // The shared pointer keeps the first accessor alive after the process has moved on to another.
    EXPECT_EQ(first->ReadVersion(major, minor), TN_S_OK);
    EXPECT_EQ(first->path(), wide(m_file));
    const std::vector<std::string> lines = m_log.linesWith("Creating new DB instance for DB at ");
    // Four ForPath calls and requests for two paths made just one new accessor, the one for
    // other.db.
    ASSERT_EQ(lines.size(), made + 1);
    EXPECT_EQ(levelOf(lines.back()), "info");
    EXPECT_TRUE(lines.back().ends_with("Creating new DB instance for DB at " + other.string())) << lines.back();
}
