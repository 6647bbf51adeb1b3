#include "TableTestSupport.h"
#include "tnErrorStringTable.h"

// Volumes with their reference roots and the servers' default and EDL essence
// volumes, judged by the sqlite3 shell; the catalogue rows of a flushed
// volume.

using namespace tableTest;

namespace {

using ConfigVolumes = TableFixture;

CCfgServerList servers(std::initializer_list<std::int32_t> ids) {
    CCfgServerList made;
    for (const std::int32_t id : ids) {
        made.push_back(std::make_unique<CCfgServer>());
        made.back()->m_serverId = id;
    }
    return made;
}

std::shared_ptr<CCfgVolume> volume(std::int32_t id, std::int32_t serverId, const std::wstring& name,
                                   const std::wstring& root) {
    auto made = std::make_shared<CCfgVolume>();
    made->m_volumeId = id;
    made->m_serverId = serverId;
    made->m_name = name;
    made->m_rootPath = root;
    return made;
}

}  // namespace

TEST_F(ConfigVolumes, VolumesAreStoredOnOneLineEachAndReadBackIntoTheirServers) {
    CCfgVolumeList volumes{volume(1, 1, L"Bob's media", L"\\\\NAS1\\media\\"), volume(2, 2, L"B", L"/srv/b")};
    volumes[0]->m_extras.set(L"path style", L"unc");
    volumes[0]->m_extras.set(L"depth", 3);
    volumes[0]->m_referenceRoot = L"\\\\NAS1\\refs\\";
    sql("INSERT INTO tVolumes VALUES (40, 1, 'stale', '', ''); INSERT INTO tReferenceVolumes VALUES (40, 'x')");
    ASSERT_EQ(m_db->SaveVolumes(volumes), TN_S_OK);
    EXPECT_EQ(sql("SELECT volumeid, serverid, name, rootpath, instr(extras, char(13)) + instr(extras, char(10)) +"
                  " instr(extras, char(9)), extras LIKE '<?xml%attributes%' FROM tVolumes ORDER BY volumeid;"
                  "SELECT * FROM tReferenceVolumes"),
              R"(1|1|Bob's media|\\NAS1\media\|0|1
2|2|B|/srv/b|0|0
1|\\NAS1\refs\
)");
    EXPECT_EQ(levelsOf(m_log, "SQL Ins Vols: INSERT INTO tVolumes VALUES (1, 1, 'Bob''s media'"),
              std::vector<std::string>{"debug"});
    EXPECT_EQ(levelsOf(m_log, R"(SQL Ins Ref Vols: INSERT INTO tReferenceVolumes VALUES (1, '\\NAS1\refs\'))"),
              std::vector<std::string>{"debug"});

    // A name an older release stored with its apostrophes doubled reads single.
    sql("INSERT INTO tVolumes VALUES (3, 1, 'It''''s', '', '')");
    CCfgServerList owners = servers({1, 2, 5});
    CCfgVolumeList read;
    ASSERT_EQ(m_db->GetVolumes(owners, read), TN_S_OK);
    ASSERT_EQ(read.size(), 3u);
    ASSERT_EQ(owners[0]->m_volumes.size(), 2u);
    EXPECT_EQ(owners[0]->m_volumes[0], read[0]);
    const CCfgVolume& first = *read[0];
    EXPECT_EQ(first.m_name, L"Bob's media");
    EXPECT_EQ(first.m_rootPath, L"\\\\NAS1\\media\\");
    EXPECT_EQ(first.m_referenceRoot, L"\\\\NAS1\\refs\\");
    EXPECT_TRUE(first.m_extras == volumes[0]->m_extras);
    EXPECT_EQ(read[1]->m_name, L"It's");
    EXPECT_EQ(read[2]->m_serverId, 2);
    EXPECT_TRUE(read[2]->m_extras.empty());
    EXPECT_TRUE(owners[2]->m_volumes.empty());
}

TEST_F(ConfigVolumes, SettingsThatCannotBeReadFailTheRead) {
    sql("INSERT INTO tVolumes VALUES (1, 1, 'a', '', 'not an archive')");
    CCfgServerList owners = servers({1});
    owners[0]->m_displayName = L"Ingest";
    CCfgVolumeList read;
    EXPECT_EQ(m_db->GetVolumes(owners, read), TN_E_DB_INVALID_CONTENT);
    EXPECT_EQ(levelsOf(m_log, "The settings of a volume of server Ingest cannot be read"),
              std::vector<std::string>{"ERROR"});
}

TEST_F(ConfigVolumes, AFlushedVolumeLosesItsCatalogueRowsAndNothingOfAnotherVolume) {
    sql("INSERT INTO tMovies (movieid, volumeid, name) VALUES (1, 1, 'a'), (2, 1, 'b'), (3, 2, 'c');"
        "INSERT INTO tMovieClips (clipid, movieid, volumeid) VALUES (11, 1, 1), (12, 2, 1), (13, 3, 2);"
        "INSERT INTO tMediaObjects VALUES (11, 1, 1, 'm11'), (12, 1, 1, 'm12'), (13, 1, 1, 'm13');"
        "INSERT INTO tClipEssenceLink VALUES (11, 101), (11, 105), (12, 102), (13, 103), (13, 105);"
        "INSERT INTO tEssenceFiles (essenceID, name) VALUES (101, 'a.mxf'), (102, 'b.mxf'), (103, 'c.mxf'),"
        " (105, 'shared.mxf');"
        "INSERT INTO tTransMovies (currmovieid, movieid) VALUES (1, 1), (2, 3);");
    ASSERT_EQ(m_db->FlushVolume(1), TN_S_OK);
    EXPECT_EQ(sql("SELECT movieid FROM tMovies; SELECT clipid FROM tMovieClips; SELECT clipID FROM tMediaObjects;"
                  "SELECT * FROM tClipEssenceLink ORDER BY essenceID; SELECT essenceID FROM tEssenceFiles;"
                  "SELECT movieid FROM tTransMovies"),
              "3\n13\n13\n13|103\n13|105\n103\n105\n3\n");
    EXPECT_EQ(levelsOf(m_log, "Flushing Volume 1"), std::vector<std::string>{"debug"});
}

TEST_F(ConfigVolumes, DefaultDestinationsOfEveryServerAndEdlVolumesOfTopLevelServers) {
    CCfgServerList owners = servers({1, 3});
    owners[0]->m_defaultDestinationVolumeId = 5;
    owners[0]->m_defaultDestinationActive = true;
    owners[0]->m_edlEssenceVolumeId = 7;
    auto child = std::make_unique<CCfgServer>();
    child->m_serverId = 2;
    child->m_defaultDestinationVolumeId = 6;
    child->m_edlEssenceVolumeId = 8;
    owners[0]->m_childServers.push_back(std::move(child));
    ASSERT_EQ(m_db->SaveDefaultServers(owners), TN_S_OK);
    ASSERT_EQ(m_db->SaveEDLEssenceVolumes(owners), TN_S_OK);
    EXPECT_EQ(sql("SELECT srcserverid, destvolid, isactive FROM tDefaultSrcDestVols ORDER BY id;"
                  "SELECT * FROM tEDLEssenceVolumes"),
              "1|5|1\n2|6|0\n7|1\n");

    // The first row of a server counts.
    sql("INSERT INTO tDefaultSrcDestVols VALUES (NULL, 1, 9, 0); INSERT INTO tEDLEssenceVolumes VALUES (9, 1)");
    CCfgServerList read = servers({1, 2, 3});
    ASSERT_EQ(m_db->GetDefaultVolumes(read), TN_S_OK);
    ASSERT_EQ(m_db->GetEDLEssenceVolumes(read), TN_S_OK);
    const struct {
        std::int32_t defaultVolume;
        bool active;
        std::int32_t edlVolume;
    } expected[] = {{5, true, 7}, {6, false, -1}, {-1, false, -1}};
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i]->m_defaultDestinationVolumeId, expected[i].defaultVolume) << i;
        EXPECT_EQ(read[i]->m_defaultDestinationActive, expected[i].active) << i;
        EXPECT_EQ(read[i]->m_edlEssenceVolumeId, expected[i].edlVolume) << i;
    }

    // A failed insert rolls the table back and is logged with its statement.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON tDefaultSrcDestVols BEGIN SELECT RAISE(ABORT, 'no'); END;");
    EXPECT_EQ(m_db->SaveDefaultServers(owners), TN_E_SQL_STATEMENT);
    EXPECT_EQ(sql("SELECT count(*) FROM tDefaultSrcDestVols"), "3\n");
    EXPECT_EQ(levelsOf(m_log, "Failed to Insert into tDefaultSrcDestVols SQL follows:"),
              std::vector<std::string>{"debug"});
    EXPECT_EQ(levelsOf(m_log, "INSERT INTO tDefaultSrcDestVols VALUES (NULL, 1, 5, 1)"),
              (std::vector<std::string>{"debug", "debug"}));
}
