/*
 * Writes server, volume, plug-in and default-volume rows as SQL text, reads them back through
 * CHalvexDB and compares the records with values worked out by hand. The fixture's SetUp puts in
 * the type names, server() builds the text for one server row, and read() fetches one server and
 * checks that its slot was closed. The table-driven tests store case i under id i + 1 and write
 * their rows before the first read. Where a test drops a table to see a read fail, it does so
 * last, because its earlier reads need that table.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "CHalvexCfg.h"
#include "CHalvexDB.h"
#include "CServer.h"
#include "CatalogueTestSupport.h"

// The configured servers and volumes as the catalogue layer reads them from
// rows the sqlite3 shell wrote: the type mask, the wrapper flag, the publish
// pair, the logins, root paths and quotes, the lists and the configuration.

using namespace catalogueTest;

namespace {

// Makes an SQL text literal by doubling the single quotes inside, so O'Brien becomes 'O''Brien'.
// Without this a quote in a name or in the attribute XML would end the literal early.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

class ServerReads : public CatalogueFixture {
protected:
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // asked for here before sql() is used.
    void SetUp() override {
        CatalogueFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Server rows refer to these ids twice: servertype 1 gives serverNameType, and
        // essencehandlertype 2 gives essenceHandlerName.
        sql("INSERT INTO tServerType VALUES (1, 'GenericFileServer'), (2, 'Handler')");
    }
    // A visible, browsable server of type 1; more columns as "name=value, ...".
    static std::string server(int id, const std::string& name, std::uint64_t mask, const std::string& more = "") {
        // The extra columns go into an UPDATE after the INSERT, so they can also replace a value
        // set here, as "isvisible = 0" does. They are pasted in as SQL, so text values must bring
        // their own quotes.
        std::ostringstream out;
        out << "INSERT INTO tServers (serverid, servertype, typemask, isvisible, isBrowsable, displayname) VALUES ("
            << id << ", 1, " << mask << ", 1, 1, " << quoted(name) << ");";
        if (!more.empty()) out << "UPDATE tServers SET " << more << " WHERE serverid = " << id << ";";
        return out.str();
    }
    // An unknown id is not an error: the result is still 0 and the server that comes back has id
    // -1. The slot must be closed again when the call returns.
    std::shared_ptr<CServer> read(std::int32_t id) {
        CHalvexDB::Slot slot;
        std::shared_ptr<CServer> out;
        EXPECT_EQ(CHalvexDB::GetServer(slot, id, out), 0);
        EXPECT_FALSE(slot.isOpen());
        return out;
    }
};

// Keeps the order of the list, so comparing the names checks the sorting as well as the content.
std::vector<std::wstring> namesOf(const CHalvexDB::ServerList& servers) {
    std::vector<std::wstring> names;
    for (const auto& s : servers) names.push_back(s->displayName);
    return names;
}

}  // namespace

// Server type and storage type are worked out separately from one mask, each by its own order of
// rules, so most rows here pair bits to show which one wins.
TEST_F(ServerReads, TheTypeMaskGivesServerAndStorageType) {
    struct Case {
        std::uint64_t mask;
        std::int32_t serverType, storageType, flag;
    };
    // In 0x4 | 0x8 | 0x20000 | 0x20, bit 0x4 beats 0x8 and gives server type 1, and 0x20 beats
    // 0x20000 and gives storage type 7. Storage bits do not count for every server type: 0x4000000
    // with 0x20 still has storage type 0. In these rows the flag is 1 exactly where 0x200 is set,
    // whatever the other bits are. Bits 32 and 33 need the 64-bit literal, since shifting a 32-bit
    // one that far is undefined.
    const Case cases[] = {
        {0x4 | 0x20, 1, 7, 0},  // Avid with Unity storage
        {0x8, 2, 1, 0},         // Avid edits alone: Avid storage
        {0x4 | 0x20000, 1, 12, 0},
        {0x8 | 0x40, 2, 8, 0},
        {0x4 | 0x80, 1, 9, 0},
        {0x4 | 0x800000, 1, 18, 0},
        {0x4 | 0x8 | 0x20000 | 0x20, 1, 7, 0},  // first rules win
        {0x2000000 | 0x400000, 19, 17, 0},
        {0x4000000, 20, 0, 0},
        {0x4000000 | 0x20, 20, 0, 0},
        {0x4000 | 0x8000, 10, 0, 0},      // bit 15 before 14
        {0x100000 | 0x200000, 16, 0, 0},  // bit 21 before 20
        {0x10 | (1ull << 33), 3, 0, 0},
        {1ull << 33, 28, 0, 0},
        {1ull << 32, 27, 0, 0},
        {0x40000000, 25, 0, 0},
        {0x80000000, 26, 0, 0},
        {0x20000000, 24, 0, 0},
        {0x3, 0, 0, 0},  // source and destination only
        {0x200 | 0x1, 0, 0, 1},
        {0x200 | 0x8, 2, 1, 1},
        {0x200 | 0x2000000, 19, 0, 1},
    };
    std::string rows;
    for (std::size_t i = 0; i < std::size(cases); ++i) rows += server(static_cast<int>(i + 1), "s", cases[i].mask);
    sql(rows);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].mask);
        const auto s = read(static_cast<std::int32_t>(i + 1));
        EXPECT_EQ(s->serverType, cases[i].serverType);
        EXPECT_EQ(s->storageType, cases[i].storageType);
        EXPECT_EQ(s->typeMaskFlag, cases[i].flag);
    }
}

// Three rules that look at a column's content: which videoWrapper bits raise the flag, how the two
// PUBLISH attributes limit each other, and when the transfer login falls back to the host login.
TEST_F(ServerReads, WrapperFlagPublishPairAndLogins) {
    struct Case {
        std::string more;
        bool wrapperFlag, sequences, flat;
        ServerLogin transfer;
    };
    // The host columns are the same in each row, so a transfer login equal to this one was taken
    // over from the host.
    const ServerLogin host{L"store", L"WG", L"user", L"secret"};
    // Both publish flags start as true, and a PUBLISH attribute set to yes or 1 turns the other
    // one off. With both set, flat wins: sequences is false and flat is true. An attribute with an
    // empty value counts as not set. An empty transfer host name is treated like a missing one,
    // but a named host brings its own login, and its missing workgroup stays empty instead of
    // being filled from the host.
    const Case cases[] = {
        {"videoWrapper = 64", true, true, true, host},  // 0x40, an MXF wrapper; no transfer host: the host login
        {"videoWrapper = 2", false, true, true, host},
        {"videoWrapper = 4194304, transferhostname = '', ServerAttributes = 'PUBLISH_SEQ_ONLY=yes;'", true, true, false,
         host},
        {"ServerAttributes = 'PUBLISH_FLAT_ONLY=1;'", false, false, true, host},
        {"ServerAttributes = 'PUBLISH_SEQ_ONLY=yes;PUBLISH_FLAT_ONLY=yes;'", false, false, true, host},
        {"ServerAttributes = 'PUBLISH_SEQ_ONLY=;'", false, true, true, host},
        {"transferhostname = 'xfer', transferHostUsername = 'xu', transferHostPassword = 'xp'", false, true, true,
         ServerLogin{L"xfer", L"", L"xu", L"xp"}},
    };
    std::string rows;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        rows += server(static_cast<int>(i + 1), "s", 1,
                       "hostname = 'store', WorkgroupName = 'WG', user = 'user', pass = 'secret', " + cases[i].more);
    }
    sql(rows);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].more);
        const auto s = read(static_cast<std::int32_t>(i + 1));
        // Compared as zero or not zero, because the expected value is a bool and the exact number
        // is not part of this check.
        EXPECT_EQ(s->wrapperFlag != 0, cases[i].wrapperFlag);
        EXPECT_EQ(s->publishSequences, cases[i].sequences);
        EXPECT_EQ(s->publishFlat, cases[i].flat);
        EXPECT_EQ(s->hostLogin, host);
        EXPECT_EQ(s->transferLogin, cases[i].transfer);
    }
}

// One server with nearly every column filled is read twice, by its id and through one of its
// volumes, because the two reads fill different fields.
TEST_F(ServerReads, EveryColumnOfAServerAndItsVolumes) {
    tnAttributes extras;
    extras.set(L"quota", 5);
    // The name 'O''''Brien' reaches the table as O''Brien, since SQL halves the quotes once, and
    // the read has to halve them again. The volumes cover a relative, a UNC, a drive and a bare
    // root path, and attributes that are XML, NULL and empty. Plug-in row 4 belongs to server 5
    // and must not turn up here.
    sql(server(4, "Edit store", 0x1 | 0x1000,
               "hostname = 'store', user = 'u', pass = 'p', WorkgroupName = 'WG', isdrainvisible = 1, "
               "drainname = 'drain', rescanInterval = 6, lastRescan = 133000000000000000, rescanOnStartup = 7, "
               "autoTransfer = 2, transferhostname = 'xfer', MetadataSuccessPath = 'ok', MetadataFailurePath = 'bad', "
               "MetadataTempPath = 'tmp', GenealogyOutputPath = 'gen', MetadataOutputMode = 3, transportType = 1, "
               "videoWrapper = 1024, ServerAttributes = 'A=1;', MetadataDlgFile = 'dlg.xml', arcdrvhostname = 'arc', "
               "archiveFileSystemName = 'afs', essencehandlertype = 2, deleteOnCompletion = 1, "
               "archiveOnCompletion = 1, acceptsInPlace = 1, edlArchivePath = 'edl'") +
        "INSERT INTO tVolumes VALUES (40, 4, 'O''''Brien', 'media\\clips\\', " + quoted(utf8(extras.toXml())) +
        "), (41, 4, 'Second', '\\\\srv\\share\\', NULL), (42, 4, 'Third', 'D:\\', ''), (43, 4, 'Root', '\\', NULL);"
        "INSERT INTO tDefaultSrcDestVols VALUES (1, 4, 77, 1);"
        "INSERT INTO tExternalPlugins VALUES (1, 4, 1, 2, 'second', '-b', 30), (2, 4, 0, 1, 'first', '-a', 10),"
        " (3, 4, 1, 2, 'taken', '-c', 5), (4, 5, 1, 3, 'other', '', 1);");
    const auto s = read(4);
    EXPECT_EQ(s->GetId(), 4);
    EXPECT_EQ(s->displayName, L"Edit store");
    EXPECT_EQ(s->serverType, SRVR_GENERIC_EDL);
    EXPECT_EQ(s->drainVisible, 1);
    EXPECT_TRUE(s->drainName.empty());  // the one-server read leaves the drain out
    EXPECT_EQ(s->rescanInterval, 6);
    // This value does not fit in 32 bits, so the column has to be read as a 64-bit integer.
    EXPECT_EQ(s->lastRescan, 133000000000000000);
    // The column holds 7: any value but zero is meant to come out as 1, while autoTransfer below
    // keeps its 2.
    EXPECT_EQ(s->rescanOnStartup, 1);
    EXPECT_EQ(s->autoTransfer, 2);
    // Naming a transfer host is enough to stop the fallback, so user, password and workgroup are
    // empty here although the host login has them.
    EXPECT_EQ(s->transferLogin, (ServerLogin{L"xfer", L"", L"", L""}));
    EXPECT_EQ(s->metadataSuccessPath, L"ok");
    EXPECT_EQ(s->metadataFailurePath, L"bad");
    EXPECT_EQ(s->metadataTempPath, L"tmp");
    EXPECT_EQ(s->genealogyOutputPath, L"gen");
    EXPECT_EQ(s->metadataOutputMode, 3);
    EXPECT_EQ(s->transportType, TRANSPORT_FTP);
    EXPECT_EQ(s->videoWrapper, 1024u);
    EXPECT_EQ(s->serverAttributes, L"A=1;");
    EXPECT_EQ(s->metadataDlgFile, L"dlg.xml");
    EXPECT_EQ(s->serverNameType, L"GenericFileServer");
    EXPECT_EQ(s->essenceHandlerName, L"Handler");
    EXPECT_EQ(s->archiveDriveHostName, L"arc");
    EXPECT_EQ(s->archiveFileSystemName, L"afs");
    // Volume 77 has no row in tVolumes: the id is passed on as stored, without a lookup.
    EXPECT_EQ(s->defaultDestVolume, 77);
    // Only the read of a volume's server fills these.
    EXPECT_FALSE(s->deleteOnCompletion);
    EXPECT_TRUE(s->edlArchivePath.empty());
    EXPECT_TRUE(s->externalPlugins.empty());

    // Fatal, because the lines below index into the list.
    ASSERT_EQ(s->volumes.size(), 4u);
    EXPECT_EQ(s->volumes[0]->GetId(), 40);
    EXPECT_EQ(s->volumes[0]->name, L"O'Brien");  // pairs of quotes made one
    EXPECT_EQ(s->volumes[0]->rootPath, L"\\media\\clips");
    EXPECT_TRUE(s->volumes[0]->attributes.isEqual(L"quota", 5));
    EXPECT_EQ(s->volumes[1]->rootPath, L"\\\\srv\\share");
    EXPECT_TRUE(s->volumes[1]->attributes.empty());
    EXPECT_EQ(s->volumes[2]->rootPath, L"D:");
    EXPECT_EQ(s->volumes[3]->rootPath, L"\\");

    // Volume 41 leads back to server 4, this time with the completion flags, the EDL path and the
    // plug-ins.
    std::shared_ptr<CServer> ofVolume;
    CHalvexDB::Slot slot;
    EXPECT_EQ(CHalvexDB::GetServerFromVol(slot, 41, ofVolume), 0);
    ASSERT_TRUE(ofVolume);
    EXPECT_TRUE(ofVolume->deleteOnCompletion);
    EXPECT_TRUE(ofVolume->archiveOnCompletion);
    EXPECT_TRUE(ofVolume->acceptsInPlace);
    EXPECT_EQ(ofVolume->edlArchivePath, L"edl");
    EXPECT_EQ(ofVolume->volumes.size(), 4u);
    // By priority; the second row of priority 2 is dropped.
    ASSERT_EQ(ofVolume->externalPlugins.size(), 2u);
    EXPECT_EQ(ofVolume->externalPlugins.at(1), (ExternalPlugin{TYPE_NONE, L"first", L"-a", 10}));
    EXPECT_EQ(ofVolume->externalPlugins.at(2), (ExternalPlugin{TYPE_PREPROCESSOR, L"second", L"-b", 30}));
    // Starts out equal to ofVolume, so that an untouched result can be told from one that was
    // cleared. The call still returns 0, so the caller cannot learn from the result that there was
    // no row.
    std::shared_ptr<CServer> none = ofVolume;
    EXPECT_EQ(CHalvexDB::GetServerFromVol(slot, 99, none), 0);
    EXPECT_EQ(none, ofVolume);  // no row: out as it was
}

// No server rows are written, so these reads have to work from the volume tables alone.
TEST_F(ServerReads, VolumesOnTheirOwn) {
    // Volume 41 belongs to server 5 but is a default of server 4, which shows below whose id the
    // list entry carries. The third default row is for server 5 and must be left out.
    sql("INSERT INTO tVolumes VALUES (40, 4, 'It''''s', 'media', NULL), (41, 5, 'Two', '\\\\srv\\x\\', NULL);"
        "INSERT INTO tDefaultSrcDestVols VALUES (1, 4, 41, 1), (2, 4, 40, 0), (3, 5, 40, 1);");
    CHalvexDB::Slot slot;
    std::shared_ptr<CVolume> volume;
    EXPECT_EQ(CHalvexDB::GetVolume(slot, 40, volume), 0);
    EXPECT_EQ(volume->GetId(), 40);
    EXPECT_EQ(volume->name, L"It's");
    EXPECT_EQ(volume->rootPath, L"\\media");
    // The variable still holds volume 40 here, so the -1 below proves that it was replaced. This
    // differs from GetServerFromVol, which leaves its argument alone.
    EXPECT_EQ(CHalvexDB::GetVolume(slot, 99, volume), 0);
    EXPECT_EQ(volume->GetId(), -1);  // an empty volume
    EXPECT_TRUE(volume->name.empty());

    std::vector<std::wstring> names;
    EXPECT_EQ(CHalvexDB::getAllVolumesNames(slot, names), 0);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"It's", L"Two"}));
    EXPECT_EQ(CHalvexDB::getAllVolumesIds(), (std::vector<std::int32_t>{40, 41}));

    CHalvexDB::VolumeList defaults;
    EXPECT_EQ(CHalvexDB::GetDefaultVolumes(slot, 4, defaults), 0);
    ASSERT_EQ(defaults.size(), 2u);
    // This is the server the defaults were asked for, not the 5 in the volume's own row.
    EXPECT_EQ(defaults[0]->serverId, 4);
    EXPECT_EQ(defaults[0]->GetId(), 41);
    EXPECT_TRUE(defaults[0]->isActive);
    EXPECT_EQ(defaults[1]->GetId(), 40);
    EXPECT_FALSE(defaults[1]->isActive);

    // The three reads report the same failure in different ways: kSqlFailed, 1 and an empty list.
    // For getAllVolumesIds a failure therefore looks the same as a catalogue without volumes.
    sql("DROP TABLE tVolumes");
    EXPECT_EQ(CHalvexDB::GetVolume(slot, 40, volume), CHalvexDB::kSqlFailed);
    EXPECT_EQ(CHalvexDB::getAllVolumesNames(slot, names), 1);
    EXPECT_TRUE(CHalvexDB::getAllVolumesIds().empty());
}

TEST_F(ServerReads, SourceAndDestinationListsAndTheConfiguration) {
    // Alpha has both bits and belongs in both lists. Hidden and Not browsed are sources that must
    // be left out. Destination is not browsable either and is still listed, since that column
    // counts for sources alone.
    sql(server(1, "Zulu", 0x1) + server(2, "Alpha", 0x1 | 0x2) + server(3, "Hidden", 0x1, "isvisible = 0") +
        server(4, "Not browsed", 0x1, "isBrowsable = 0") + server(5, "Drain", 0x1, "drainname = 'sink'") +
        server(6, "Destination", 0x2, "isBrowsable = 0") +
        "INSERT INTO tDefaultSrcDestVols VALUES (1, 1, 60, 1);"
        "INSERT INTO tVolumes VALUES (60, 6, 'Out', 'out', NULL), (10, 1, 'In', 'in', NULL);");
    CHalvexDB::Slot slot;
    CHalvexDB::ServerList sources, destinations, other;
    EXPECT_EQ(CHalvexDB::GetServers(slot, sources, 1), 0);
    // Sorted by name, not by id: the ids run 2, 5, 1.
    EXPECT_EQ(namesOf(sources), (std::vector<std::wstring>{L"Alpha", L"Drain", L"Zulu"}));
    // The list read fills the drain name, unlike the read of a single server.
    EXPECT_EQ(sources[1]->drainName, L"sink");
    // Volume 60 is on server 6, so a default destination may lie on another server than the
    // source.
    EXPECT_EQ(sources[2]->defaultDestVolume, 60);
    EXPECT_EQ(sources[0]->defaultDestVolume, -1);
    ASSERT_EQ(sources[2]->volumes.size(), 1u);
    EXPECT_EQ(CHalvexDB::GetServers(slot, destinations, 2), 0);
    EXPECT_EQ(namesOf(destinations), (std::vector<std::wstring>{L"Alpha", L"Destination"}));
    EXPECT_EQ(destinations[1]->defaultDestVolume, -1);  // not read for destinations
    EXPECT_EQ(CHalvexDB::GetServers(slot, other, 3), 1);
    EXPECT_TRUE(other.empty());
    // A server that is not browsed is still read on its own; an unknown id
    // gives an empty server.
    EXPECT_EQ(read(4)->displayName, L"Not browsed");
    EXPECT_EQ(read(99)->GetId(), -1);
    EXPECT_EQ(read(99)->defaultDestVolume, -1);

    // Source servers are made as the control server asks.
    CHalvexDB::setSourceServerMaker([] {
        // The path marks servers that came from the maker. It survives the read, so the rows are
        // read into the object the maker returned.
        auto made = std::make_shared<CServer>();
        made->edlArchivePath = L"made here";
        return made;
    });
    CHalvexDB::ServerList made;
    CHalvexDB::GetServers(slot, made, 1);
    // The maker is set for the whole class, so it is taken out again before the configuration is
    // asked for its servers.
    CHalvexDB::setSourceServerMaker(nullptr);
    EXPECT_EQ(made.front()->edlArchivePath, L"made here");

    const auto config = CHalvexCfg::Instance();
    ASSERT_TRUE(config);
    EXPECT_EQ(namesOf(config->sourceServers()), namesOf(sources));
    EXPECT_EQ(namesOf(config->destinationServers()), namesOf(destinations));
    // The source list is looked at first.
    EXPECT_EQ(config->GetServer(2), config->sourceServers()[0]);
    EXPECT_EQ(config->GetServer(6), config->destinationServers()[1]);
    // Server 4 can be read by id but is in neither list, and the configuration knows just the
    // listed ones.
    EXPECT_FALSE(config->GetServer(4));
    config->SetServerOffline(6, true);
    // An id in neither list is ignored.
    config->SetServerOffline(42, true);
    EXPECT_TRUE(config->GetServer(6)->isOffline());
    EXPECT_FALSE(config->GetServer(1)->isOffline());
    EXPECT_EQ(CHalvexCfg::Instance(), config);  // one per process

    // The source server rows fail: the list is left as far as it came.
    sql("DROP TABLE tServerType");
    CHalvexDB::ServerList failed;
    EXPECT_EQ(CHalvexDB::GetServers(slot, failed, 1), 1);
    EXPECT_TRUE(failed.empty());
    std::shared_ptr<CServer> one;
    // The result is 0 although the server row could not be read, so a caller has to look at the id
    // to know whether it got a server.
    EXPECT_EQ(CHalvexDB::GetServer(slot, 1, one), 0);  // the default destination still reads
    EXPECT_EQ(one->GetId(), -1);
}
