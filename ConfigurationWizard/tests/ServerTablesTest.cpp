/*
 * Sends servers, codec links and server types through m_db in both directions and compares the
 * rows, the objects read back and the log lines. The helpers build the objects in memory, and
 * kTypes supplies the type rows, which must be there first because a server whose type has no row
 * is left out on reading. Tests of older layouts replace a table before reading, so that the
 * accessor meets the columns of that time. The log gathered in m_log is searched for the passwords
 * the objects carried, which must not show in it.
 */
#include "StringUtilities.h"
#include "TableTestSupport.h"
#include "tnAttributeKeys.h"
#include "tnErrorStringTable.h"
#include "tnMasterCodecList.h"

// The servers with their codec links and the server types, written by the
// configurator and judged by the sqlite3 shell, or written by the shell as
// older releases left them and read back.

using namespace tableTest;
namespace keys = tnAttributeKeys;

namespace {

using ConfigServers = TableFixture;

// The type id has to match a row of tServertype for the server to be read back, and the mask joins
// role and login flags. The other fields keep the defaults of CCfgServer.
std::unique_ptr<CCfgServer> server(std::int32_t id, std::int32_t type, std::uint64_t mask) {
    auto made = std::make_unique<CCfgServer>();
    made->m_serverId = id;
    made->m_serverTypeId = type;
    made->m_typeMask = mask;
    made->m_displayName = L"server " + std::to_wstring(id);
    return made;
}

// The name stands for a codec configuration when samplings are compared; a sampling without one
// gives an empty string.
std::string configName(const tnVS& sampling) {
    return tnUtils::Strings::ToUtf8(sampling.getString(keys::kConfigName, L""));
}

// Looks at the list itself and not inside m_childServers. That is enough after GetServers, which
// returns publish servers as entries beside their parent. The callers follow the pointer
// unchecked, so they ask for ids that must be there.
const CCfgServer* byId(const CCfgServerList& servers, std::int32_t id) {
    for (const auto& each : servers) {
        if (each->m_serverId == id) return each.get();
    }
    return nullptr;
}

// A server with every column set, a publish server using its login, one with a
// login of its own, a destination and a source.
CCfgServerList studio(const tnMasterCodecList& codecs) {
    // Numbers in neighbouring columns differ, so a value written one column too far shows up in
    // the row.
    auto top = server(10, 1, CCfgServer::kSourceRole | CCfgServer::kDestinationRole);
    top->m_parentId = 0;
    top->m_drainVisible = true;
    top->m_drainName = L"Drain A";
    top->m_hostName = L"NAS1";
    top->m_user = L"editor";
    // The quote here and the one in the display name must be doubled in the SQL text, or the
    // statement would break.
    top->m_password = L"s3cret'pw";
    top->m_displayName = L"Studio's store";
    top->m_rescanInterval = 15;
    // Too large for 32 bits, so the value survives only if it is kept as 64 bits all the way.
    top->m_lastRescan = 1700000000123;
    top->m_rescanOnStartup = true;
    top->m_autoTransfer = 2;
    top->m_handle = 3;
    top->m_bridge = 4;
    top->m_transferGroup = 5;
    top->m_maxSrcTransfers = 4;
    top->m_maxDestTransfers = 6;
    top->m_transferHostName = L"xfer1";
    top->m_archiveOnCompletion = true;
    top->m_transportType = 7;
    top->m_deleteOnCompletion = true;
    top->m_browsable = false;
    top->m_acceptsInPlace = true;
    top->m_transferHostUser = L"xfer";
    top->m_transferHostPassword = L"xfer-pw";
    top->m_edlArchivePath = L"\\\\NAS1\\edl\\";
    top->m_metadataSuccessPath = L"\\\\NAS1\\ok";
    top->m_metadataFailurePath = L"\\\\NAS1\\bad";
    top->m_metadataTempPath = L"\\\\NAS1\\tmp";
    top->m_genealogyOutputPath = L"\\\\NAS1\\gen";
    top->m_metadataOutputMode = 2;
    top->m_videoWrapper = 8;
    // The attribute text can hold a password of its own, so the log has to hide the whole of it.
    top->m_serverAttributes = L"FTP_PASSWORD=t0ken;";
    top->m_metadataDlgFile = L"capture.xml";
    top->m_archiveDriveHostName = L"arc1";
    top->m_workgroupName = L"WG";
    top->m_archiveFileSystemName = L"arcfs";
    top->m_essenceHandlerType = 9;
    // A copy, so the four settings below leave the master list as it was. Entry 0 is added
    // unchanged, and its expected row can therefore be computed from the list.
    tnVS mpeg = codecs.entries()[59].sampling;
    mpeg.set(keys::kConfigDefault, 1);
    mpeg.set(keys::kBitRate, 80000000);
    mpeg.set(keys::kChromaSampling, L"422");
    mpeg.set(keys::kH264Preset, 3);
    top->m_videoSamplings.add(mpeg);
    top->m_videoSamplings.add(codecs.entries()[0].sampling);

    // With kParentLogin the row gets the parent's user, password and workgroup, so none of the
    // three values set here reaches the table. The second publish server lacks the flag and keeps
    // its own.
    auto inherits = server(11, 2, CCfgServer::kParentLogin | CCfgServer::kDestinationRole);
    inherits->m_parentId = 10;
    inherits->m_user = L"child-user";
    inherits->m_password = L"child-pw";
    inherits->m_workgroupName = L"CWG";
    auto own = server(12, 2, CCfgServer::kDestinationRole);
    own->m_parentId = 10;
    own->m_user = L"c2-user";
    own->m_password = L"c2-pw";
    own->m_workgroupName = L"CWG2";
    top->m_childServers.push_back(std::move(inherits));
    top->m_childServers.push_back(std::move(own));

    CCfgServerList servers;
    servers.push_back(std::move(top));
    auto destination = server(20, 2, CCfgServer::kDestinationRole);
    // A destination without the source role: the source limit of 5 is written as 0 and the
    // destination limit of 3 is kept. The source below is the reverse, with 2 kept and 7 written
    // as 0.
    destination->m_maxSrcTransfers = 5;
    destination->m_maxDestTransfers = 3;
    servers.push_back(std::move(destination));
    auto source = server(30, 1, CCfgServer::kSourceRole);
    source->m_maxSrcTransfers = 2;
    source->m_maxDestTransfers = 7;
    servers.push_back(std::move(source));
    return servers;
}

// These are the type ids that studio() gives its servers. Without the rows the servers could be
// saved but not read back.
constexpr const char* kTypes = "INSERT INTO tServertype VALUES (1, 'GENERICFILESERVER'), (2, 'TOLVERN');";

}  // namespace

TEST_F(ConfigServers, ServersAreStoredAsTheyAreAndReadBackTheSame) {
    const tnMasterCodecList codecs;
    sql(kTypes);
    const CCfgServerList servers = studio(codecs);
    ASSERT_EQ(m_db->SaveServers(servers), TN_S_OK);

    // Selecting all columns checks their order as well as their values. The fourth value is the
    // type mask, where the source and destination roles together make 3, and flags are stored as 1
    // or 0. The line break inside the raw string is the one the shell prints after the row.
    EXPECT_EQ(
        sql("SELECT * FROM tServers WHERE serverid = 10"),
        R"(10|0|1|3|1|1|Drain A|NAS1|editor|s3cret'pw|Studio's store|15|1700000000123|1|2|3|4|5|4|6|xfer1|1|7|1|0|1|xfer|xfer-pw|\\NAS1\edl\|\\NAS1\ok|\\NAS1\bad|\\NAS1\tmp|\\NAS1\gen|2|8|FTP_PASSWORD=t0ken;|capture.xml|arc1|WG|arcfs|9
)");
    // Publish servers first, each with the parent's login when its mask says
    // so; transfer limits only for the roles the mask gives.
    EXPECT_EQ(sql("SELECT serverid, parentid, user, pass, WorkgroupName, maxSrcTransfers, maxDestTransfers"
                  " FROM tServers ORDER BY rowid"),
              "10|0|editor|s3cret'pw|WG|4|6\n"
              "11|10|editor|s3cret'pw|WG|0|1\n"
              "12|10|c2-user|c2-pw|CWG2|0|1\n"
              "20|0||||0|3\n"
              "30|0||||2|0\n");
    // The first link carries the four values set in studio(). The second takes its values from the
    // master list, and its level is -1 because no preset was set.
    EXPECT_EQ(sql("SELECT serverID, codecConfigName, isDefault, bitRate, chroma, H264Level FROM tServerCodecLink"),
              "10|" + configName(codecs.entries()[59].sampling) + "|1|80000000|422|3\n10|" +
                  configName(codecs.entries()[0].sampling) + "|" +
                  std::to_string(codecs.entries()[0].sampling.getInt(keys::kConfigDefault, 0)) + "|" +
                  std::to_string(codecs.entries()[0].sampling.getInt(keys::kBitRate, 0)) + "|" +
                  tnUtils::Strings::ToUtf8(codecs.entries()[0].sampling.getString(keys::kChromaSampling, L"")) +
                  "|-1\n");

    CCfgServerList read;
    ASSERT_EQ(m_db->GetServers(read), TN_S_OK);
    // Three servers and two publish servers, all in one flat list.
    ASSERT_EQ(read.size(), 5u);
    const CCfgServer& top = *byId(read, 10);
    // studio() sets no type name, so this one was looked up in tServertype by the type id.
    EXPECT_EQ(top.m_typeName, L"GENERICFILESERVER");
    EXPECT_EQ(byId(read, 20)->m_typeName, L"TOLVERN");
    EXPECT_EQ(top.m_password, L"s3cret'pw");
    EXPECT_EQ(top.m_transferHostPassword, L"xfer-pw");
    EXPECT_EQ(top.m_lastRescan, 1700000000123);
    EXPECT_TRUE(top.m_drainVisible);
    EXPECT_FALSE(top.m_browsable);
    // A record fresh from the file does not count as changed.
    EXPECT_FALSE(top.m_modified);
    ASSERT_EQ(top.m_videoSamplings.size(), 2u);
    EXPECT_EQ(configName(*top.m_videoSamplings.at(0)), configName(codecs.entries()[59].sampling));
    EXPECT_EQ(top.m_videoSamplings.at(0)->getInt(keys::kBitRate, 0), 80000000);
    EXPECT_EQ(top.m_videoSamplings.at(0)->getString(keys::kChromaSampling, L""), L"422");
    EXPECT_EQ(top.m_videoSamplings.at(0)->getInt(keys::kH264Preset, -1), 3);
    EXPECT_EQ(byId(read, 11)->m_parentId, 10);

    // Written again as read, the tables do not change.
    const std::string before = sql("SELECT * FROM tServers; SELECT * FROM tServerCodecLink");
    // The publish servers now stand in the list beside their parent instead of inside it. The rows
    // must still come out the same, with the login already taken over and the unused limits
    // already 0.
    ASSERT_EQ(m_db->SaveServers(read), TN_S_OK);
    EXPECT_EQ(sql("SELECT * FROM tServers; SELECT * FROM tServerCodecLink"), before);

    // Every row was logged, and no line shows a password or attribute text.
    EXPECT_EQ(levelsOf(m_log,
                       "SQL Ins Servers: INSERT INTO tServers VALUES (10, 0, 1, 3, 1, 1, 'Drain A', 'NAS1', "
                       "'editor', '******', 'Studio''s store'"),
              (std::vector<std::string>{"debug", "debug"}));
    // Two links, each logged by both saves, make four lines.
    EXPECT_EQ(levelsOf(m_log, "SQL Ins Server Codecs: INSERT INTO tServerCodecLink VALUES (10, '").size(), 4u);
    EXPECT_EQ(linesHolding(m_log, {"s3cret", "xfer-pw", "t0ken", "child-pw", "c2-pw"}), std::vector<std::string>{});
}

TEST_F(ConfigServers, AServerIsReadWithTheColumnsItsFileHas) {
    // The 3.12 layout, without a drain name or an essence handler.
    sql(std::string(kTypes) +
        "DROP TABLE tServers;"
        "CREATE TABLE tServers (serverid integer primary key, parentid integer, servertype integer,"
        " typemask integer, isvisible integer, HOSTNAME varchar(64), transferhostname varchar(64),"
        " isBrowsable integer, rescanOnStartup integer, MetadataOutputMode integer);"
        "INSERT INTO tServers VALUES (1, 0, 1, 67108867, 2, 'nas', 'XFER', 2, 2, -1);"
        // A type no row of tServertype names.
        "INSERT INTO tServers VALUES (2, 0, 7, 1, 1, 'gone', '', 1, 1, -1);");
    CCfgServerList read;
    ASSERT_EQ(m_db->GetServers(read), TN_S_OK);
    // The second row is left out because type 7 has no name, and the read as a whole still
    // succeeds.
    ASSERT_EQ(read.size(), 1u);
    const CCfgServer& only = *read.front();
    // 67108867 is 0x4000003: the two role bits and one high bit, which must not be lost on the
    // way.
    EXPECT_EQ(only.m_typeMask, 0x4000003u);
    EXPECT_EQ(only.m_hostName, L"nas");
    // The transfer host is put into lower case on reading. The host name is not, since NAS1 comes
    // through the round trip of the first test unchanged.
    EXPECT_EQ(only.m_transferHostName, L"xfer");
    // 2 is not 1 for the visibility flags, and not 0 for the others.
    EXPECT_FALSE(only.m_visible);
    EXPECT_FALSE(only.m_rescanOnStartup);
    EXPECT_TRUE(only.m_browsable);
    // A column the file does not have leaves the field at its default and does not make the read
    // fail.
    EXPECT_EQ(only.m_drainName, L"");
    EXPECT_EQ(only.m_metadataOutputMode, -1);
}

TEST_F(ConfigServers, CodecLinksOfTheOlderLayoutAreFoundByTheirCodecBit) {
    const tnMasterCodecList codecs;
    // In this layout a link names its codec by one bit: 128 is 0x80, 64 is 0x40 and 2 is 0x2. The
    // table is replaced as a whole because the columns present decide how links are read.
    sql(std::string(kTypes) +
        "DROP TABLE tServerCodecLink;"
        "CREATE TABLE tServerCodecLink (serverID integer not null, codecType integer not null, isDefault integer,"
        " bitRate integer);"
        "INSERT INTO tServers (serverid, servertype, typemask) VALUES (1, 1, 1);"
        "INSERT INTO tServerCodecLink VALUES (1, 128, 1, 25000000), (1, 64, 1, 0), (1, 2, 0, 0);");
    CCfgServerList read;
    ASSERT_EQ(m_db->GetServers(read), TN_S_OK);
    ASSERT_EQ(read.size(), 1u);
    const tnVSList& samplings = read.front()->m_videoSamplings;
    // Three rows give two samplings, in row order. No entry of the master list answers to 0x40, so
    // that link is skipped with a warning and the ones after it are still read.
    ASSERT_EQ(samplings.size(), 2u);
    EXPECT_EQ(configName(*samplings.at(0)), configName(codecs.findByChoiceMask(0x80)->sampling));
    EXPECT_EQ(samplings.at(0)->getInt(keys::kConfigDefault, -1), 1);
    // The bit rate in the row replaces the one of the master list's entry.
    EXPECT_EQ(samplings.at(0)->getInt(keys::kBitRate, 0), 25000000);
    EXPECT_EQ(configName(*samplings.at(1)), configName(codecs.findByChoiceMask(0x2)->sampling));
    EXPECT_EQ(samplings.at(1)->getInt(keys::kConfigDefault, -1), 0);
    EXPECT_EQ(levelsOf(m_log, "CodecType of 0x40, this isn't supported - ignoring"),
              std::vector<std::string>{"WARNING"});
}

TEST_F(ConfigServers, ACodecLinkTheMasterListDoesNotKnowIsDroppedAtTheNextSave) {
    const tnMasterCodecList codecs;
    const std::string dv = configName(codecs.entries()[0].sampling);
    // The unknown link comes first, which also shows that reading goes on after it.
    sql(std::string(kTypes) + "INSERT INTO tServers (serverid, servertype, typemask) VALUES (1, 1, 1);" +
        "INSERT INTO tServerCodecLink VALUES (1, 'no such configuration', 1, 0, '', -1), (1, '" + dv +
        "', 0, 0, '', -1);");
    CCfgServerList read;
    ASSERT_EQ(m_db->GetServers(read), TN_S_OK);
    ASSERT_EQ(read.front()->m_videoSamplings.size(), 1u);
    // Nothing the row did not set is added to the entry's own sampling.
    tnVS expected = codecs.entries()[0].sampling;
    // The row's default flag of 0 is a real value and is set. Its bit rate of 0, empty chroma and
    // level of -1 mean nothing was given, so the entry's own values stay; comparing whole
    // samplings would reveal an extra key.
    expected.set(keys::kConfigDefault, 0);
    EXPECT_TRUE(*read.front()->m_videoSamplings.at(0) == expected);
    // Saving replaces the stored links with those in memory, so a link that was not read
    // disappears.
    ASSERT_EQ(m_db->SaveServers(read), TN_S_OK);
    EXPECT_EQ(sql("SELECT codecConfigName FROM tServerCodecLink"), dv + "\n");
}

TEST_F(ConfigServers, AFailedWriteKeepsTheTablesAsTheyWereAndItsLineHidesThePasswords) {
    sql(std::string(kTypes) + "INSERT INTO tServers (serverid, servertype, user) VALUES (99, 1, 'old');");
    // Taken before the trigger exists, so the trigger has to be dropped again before the two dumps
    // are compared.
    const std::string before = sql(".dump");
    // Server 30 is the last one in studio(), so the save fails late, with the old row 99 to be
    // replaced and other servers ahead of it. The equal dumps show that the save is undone as a
    // whole.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON tServers WHEN new.serverid = 30 BEGIN SELECT RAISE(ABORT, 'full'); "
        "END;");
    const tnMasterCodecList codecs;
    EXPECT_EQ(m_db->SaveServers(studio(codecs)), TN_E_SQL_STATEMENT);
    sql("DROP TRIGGER refuse");
    EXPECT_EQ(sql(".dump"), before);
    const std::vector<std::string> failed = m_log.linesWith("ExecuteSQL(INSERT INTO tServers VALUES (30, ");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(levelOf(failed.front()), "debug");
    EXPECT_NE(failed.front().find("'******'"), std::string::npos);
    // 19 is SQLite's code for a broken constraint, which RAISE(ABORT) reports together with the
    // trigger's own text.
    EXPECT_NE(failed.front().find("Failed with error (19) : full"), std::string::npos);
    EXPECT_EQ(linesHolding(m_log, {"s3cret", "xfer-pw", "t0ken", "child-pw", "c2-pw"}), std::vector<std::string>{});
}

TEST_F(ConfigServers, PublishTypesAreKeptOutOfTheTypeTable) {
    CCfgServerTypeList types;
    const struct {
        std::int32_t id;
        const wchar_t* name;
    } given[] = {{1, L"GenericFileServer"}, {2, L"AvidEdits"},      {3, L"avidedits"}, {4, L"XPRIPUBLISH"},
                 {5, L"Omneon-Publish"},    {6, L"Omneon-publish"}, {7, L"tolvern"}};
    // Ids 2 to 5 are kept out and the rest are stored in capitals. Ids 5 and 6 differ by a single
    // capital letter and only 6 is stored, so the case of the given name matters here.
    for (const auto& each : given) {
        CCfgServerType type;
        type.m_typeId = each.id;
        type.m_name = each.name;
        types.push_back(type);
    }
    // A row that is not in the list shows that the table is emptied before the types are written.
    sql("INSERT INTO tServertype VALUES (40, 'STALE')");
    ASSERT_EQ(m_db->SaveServerTypes(types), TN_S_OK);
    EXPECT_EQ(sql("SELECT * FROM tServertype ORDER BY typeid"), "1|GENERICFILESERVER\n6|OMNEON-PUBLISH\n7|TOLVERN\n");
    EXPECT_EQ(levelsOf(m_log, "SQL Del tServertype: DELETE FROM tServertype"), std::vector<std::string>{"debug"});
    EXPECT_EQ(levelsOf(m_log, "SQL Ins tServertype: INSERT INTO tServertype VALUES (6, 'OMNEON-PUBLISH')"),
              std::vector<std::string>{"debug"});

    // A name already there in any case adds nothing; a new one takes SQLite's id.
    EXPECT_EQ(m_db->AddServerType(L"Tolvern"), TN_S_OK);
    EXPECT_EQ(m_db->AddServerType(L"archive"), TN_S_OK);
    // The new type gets 8, one above the largest id in the table.
    EXPECT_EQ(sql("SELECT * FROM tServertype ORDER BY typeid"),
              "1|GENERICFILESERVER\n6|OMNEON-PUBLISH\n7|TOLVERN\n8|ARCHIVE\n");
    std::int32_t id = 0;
    // The lookup ignores case. A name that is not found gives 1, which is neither TN_S_OK nor one
    // of the error codes, so callers must tell the three apart.
    EXPECT_EQ(m_db->GetServerTypeId(L"omneon-PUBLISH", id), TN_S_OK);
    EXPECT_EQ(id, 6);
    EXPECT_EQ(m_db->GetServerTypeId(L"nothing", id), 1);
}

TEST_F(ConfigServers, ServersOfATypeMoveToTheReplacingType) {
    // Types 4 and 5 both match the new name when case is ignored, and the servers go to 4.
    sql("INSERT INTO tServertype VALUES (3, 'OmneonProxy'), (4, 'OMNEON'), (5, 'omneon');");
    CCfgServerList servers;
    servers.push_back(server(1, 3, 1));
    servers.push_back(server(2, 4, 1));
    // Server 2 already has type 4, so it is not counted and keeps this name. The two that move
    // take the name as the caller spelled it, not as the table holds it.
    servers.back()->m_typeName = L"server 2 type";
    servers.push_back(server(3, 3, 1));
    // Starts at -1 so that a count left unset would show, even where 0 is expected.
    std::int32_t count = -1;
    ASSERT_EQ(m_db->ReplaceServerType(servers, L"OMNEONPROXY", L"Omneon", count), TN_S_OK);
    EXPECT_EQ(count, 2);
    for (const auto& each : servers) {
        EXPECT_EQ(each->m_serverTypeId, 4) << each->m_serverId;
        EXPECT_EQ(each->m_typeName, each->m_serverId == 2 ? L"server 2 type" : L"Omneon");
    }
    // Without the type to move to, nothing moves.
    ASSERT_EQ(m_db->ReplaceServerType(servers, L"OMNEON", L"nowhere", count), TN_S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(servers.front()->m_serverTypeId, 4);

    sql("DROP TABLE tServertype");
    // With the type table gone the names cannot be read. The call gives 1, and the log has one
    // line from the inner step and one from this call.
    EXPECT_EQ(m_db->ReplaceServerType(servers, L"OMNEON", L"omneon", count), 1);
    EXPECT_EQ(levelsOf(m_log, "ReplaceServerType failed because \"GetServerTypeNames failed\""),
              std::vector<std::string>{"ERROR"});
    EXPECT_EQ(levelsOf(m_log, "GetServerTypeNames failed because \"sqlite3_prepare16 failed\""),
              std::vector<std::string>{"ERROR"});
}
