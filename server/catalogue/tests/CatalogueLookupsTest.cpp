/*
 * Fills small catalogues with SQL and compares what the static CHalvexDB lookups give back with
 * the rows behind it. The fixture class adds the server types that some lookups join to, and the
 * tests then insert just the servers, volumes, movies and clips they need. A lookup is handed a
 * closed slot, opens the catalogue through it and is expected to leave it closed, on a miss as
 * well as on a hit. Out-parameters often start with a stale value, which shows whether a lookup
 * overwrites, clears or leaves them when it finds nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>

#include "CHalvexDB.h"
#include "CTNMovie.h"
#include "CapturedLog.h"
#include "CatalogueRecords.h"
#include "CatalogueTestSupport.h"
#include "tnPath.h"

// The single questions the catalogue answers, on rows the sqlite3 shell
// wrote: the movie behind a media path, covering clips, reference folders,
// essence servers and locations, plug-ins, client limits and the name
// lookups.

using namespace catalogueTest;

namespace {

class CatalogueLookups : public CatalogueFixture {
protected:
    void SetUp() override {
        CatalogueFixture::SetUp();
        // A skip or a fatal assertion in the base SetUp only returns from that function, so
        // control still arrives here. Without this check the insert would run against a catalogue
        // that was not set up.
        if (IsSkipped() || HasFatalFailure()) return;
        sql("INSERT INTO tServerType VALUES (1, 'GenericFileServer'), (12, 'Handler');");
    }
    // A visible, browsable source server of type 1.
    void sourceServer(int id, const std::string& host, const std::string& name) {
        // The values are pasted into the statement as text, so a host or name holding a single
        // quote would have to be passed in already doubled.
        sql("INSERT INTO tServers (serverid, servertype, typemask, isvisible, isBrowsable, hostname, displayname)"
            " VALUES (" +
            std::to_string(id) + ", 1, 1, 1, 1, '" + host + "', '" + name + "');");
    }
};

}  // namespace

// The host picks the server, the root folder the volume, and the remainder must equal a movie's
// internal id. Both volumes hold clips\a.mxf, so picking the wrong root would show up as 10 in
// place of 20.
TEST_F(CatalogueLookups, AMediaPathFindsItsMovieOnlyUnderAWholeRootFolder) {
    sourceServer(1, "media01", "Media");
    // "\share" comes first and is a prefix of "\share2"'s text.
    sql("INSERT INTO tVolumes VALUES (1, 1, 'share', '\\share', NULL), (2, 1, 'share2', '\\share2', NULL);"
        "INSERT INTO tMovies (movieid, volumeid, name, internalid) VALUES"
        " (10, 1, 'a', 'clips\\a.mxf'), (20, 2, 'a', 'clips\\a.mxf'), (30, 2, 'b', 'b.mxf');");
    struct Case {
        const wchar_t* path;
        std::int32_t movie;
    };
    // A bare prefix test would take "\share" for the start of "\share2\clips\a.mxf"; the root has
    // to end at a separator. The same rule turns "\share2x" away from volume 2. Case is ignored in
    // host, root and file name, and "\share\b.mxf" gives 0 because b.mxf exists on volume 2 only.
    const Case cases[] = {
        {L"\\\\media01\\share\\clips\\a.mxf", 10},  {L"\\\\MEDIA01\\Share\\CLIPS\\A.mxf", 10},
        {L"\\\\media01\\share2\\clips\\a.mxf", 20}, {L"\\\\media01\\share2\\b.mxf", 30},
        {L"\\\\media01\\share\\b.mxf", 0},          {L"\\\\media01\\share2x\\b.mxf", 0},
        {L"\\\\media02\\share\\clips\\a.mxf", 0},   {L"\\\\media01\\other\\b.mxf", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.path));
        CHalvexDB::Slot slot;
        EXPECT_EQ(CHalvexDB::GetMovieIDFromPath(slot, c.path), c.movie);
        EXPECT_FALSE(slot.isOpen());
    }
}

TEST_F(CatalogueLookups, AMediaPathWithoutHostAndShareIsNoMovieAndNoQuery) {
    sourceServer(1, "media01", "Media");
    // This root would match C:\media\a.mxf as plain text, so the 0 expected for that path below
    // comes from its missing host and share, not from a missing volume.
    sql("INSERT INTO tVolumes VALUES (1, 1, 'c', 'C:\\media', NULL);");
    CHalvexDB::Slot slot;
    // The configuration is made while the file is there.
    EXPECT_EQ(CHalvexDB::GetMovieIDFromPath(slot, L"\\\\media01\\media\\a.mxf"), 0);
    // With the file moved away, an attempt to query fails and leaves a line in the log. That makes
    // the absence of such a line evidence that no query was tried.
    fs::rename(m_file, m_file.string() + ".away");
    halvex::test::CapturedLog log;
    for (const wchar_t* path : {L"C:\\media\\a.mxf", L"\\\\media01", L"\\media\\a.mxf", L""}) {
        SCOPED_TRACE(utf8(path));
        EXPECT_EQ(CHalvexDB::GetMovieIDFromPath(slot, path), 0);
    }
    EXPECT_TRUE(log.linesWith("ExecueSQL").empty()) << log.text();
    // A well-formed path does reach for the catalogue, which is away.
    EXPECT_EQ(CHalvexDB::GetMovieIDFromPath(slot, L"\\\\media01\\media\\a.mxf"), 0);
    // The counterpart of the empty check above: it proves that a failed query does log this text,
    // spelled just so. Without it, a changed log message would let the earlier check pass for
    // nothing.
    EXPECT_FALSE(log.linesWith("ExecueSQL").empty());
}

TEST_F(CatalogueLookups, TheShortestClipOfAnotherMovieOfTheParentCoversTheStretch) {
    // Clips 103, 104 and 105 all cover 150 to 250 and are shorter than 102, so each would win if
    // its rule were dropped: 103 belongs to the asking movie, 104 has another parent and 105 lies
    // on another volume.
    sql("INSERT INTO tMovies (movieid, volumeid, name) VALUES (30, 1, 'asking'), (31, 1, 'long'), (32, 1, 'short'),"
        " (33, 1, 'cousin'), (34, 2, 'elsewhere');"
        // clip, movie, volume, name, internal, created, duration, videotype, bpf, start tc, parent, error, status,
        // relocatable, relocated ws, edl uid
        "INSERT INTO tMovieClips VALUES"
        " (101, 31, 1, 'long', 'l.mxf', 7, 500, 3, 600, 100, 5, 9, 4, 1, 2, 'u'),"
        " (102, 32, 1, 'it''s short', 's.mxf', 8, 200, 4, 700, 120, 5, 9, 4, 1, 2, 'u'),"
        " (103, 30, 1, 'own', 'o.mxf', 9, 120, 4, 700, 140, 5, 0, 0, 0, 0, NULL),"
        " (104, 33, 1, 'other parent', 'p.mxf', 9, 100, 4, 700, 150, 6, 0, 0, 0, 0, NULL),"
        " (105, 34, 2, 'other volume', 'v.mxf', 9, 100, 4, 700, 150, 5, 0, 0, 0, 0, NULL);");
    struct Case {
        std::int32_t parent, movie, start, length, clip;
    };
    // A clip qualifies when it starts no later and ends no earlier than the stretch. Clip 101 runs
    // from 100 to 600 and 102 from 120 to 320, so 150+100 fits both and the shorter 102 wins,
    // while 150+200 ends at 350 and leaves only 101. Clip 104 matches its stretch exactly, so both
    // bounds are inclusive. In the last case 150 + 0x7fffffff exceeds 32 bits; a wrapped, negative
    // end would make every clip look long enough.
    const Case cases[] = {
        {5, 30, 150, 100, 102},                                                     // both 101 and 102 cover it
        {5, 30, 110, 100, 101},                                                     // 102 starts too late
        {5, 30, 150, 200, 101},                                                     // 102 ends too early
        {5, 30, 50, 100, 0},         {6, 30, 150, 100, 104}, {5, 99, 150, 100, 0},  // a movie without a volume
        {5, 30, 150, 0x7fffffff, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.parent << " " << c.start << "+" << c.length);
        CHalvexDB::Slot slot;
        const auto clip = CHalvexDB::FindSupersetMovieClip(slot, c.parent, c.movie, c.start, c.length);
        EXPECT_FALSE(slot.isOpen());
        EXPECT_EQ(clip ? clip->GetId() : 0, c.clip);
    }
    CHalvexDB::Slot slot;
    const auto clip = CHalvexDB::FindSupersetMovieClip(slot, 5, 30, 150, 100);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->m_movieID, 32);
    EXPECT_EQ(clip->m_volumeID, 1);
    EXPECT_EQ(clip->m_name, L"it's short");
    EXPECT_EQ(clip->m_internalName, L"s.mxf");
    EXPECT_EQ(clip->m_created, 8);
    EXPECT_EQ(clip->m_duration, 200);
    EXPECT_EQ(clip->m_videoType, 4u);
    EXPECT_EQ(clip->m_bytesPerFrame, 700u);
    EXPECT_EQ(clip->m_startTimecode, 120);
    EXPECT_EQ(clip->m_parentMovieID, 5);
    // Only the first eleven columns: the rest as a new clip has them.
    EXPECT_EQ(clip->m_status, 0u);
    // The row holds 9 here, and nonzero or non-empty values in the neighbouring columns too, so
    // the defaults show that these columns were not copied.
    EXPECT_EQ(clip->m_errorCode, 0u);
    EXPECT_FALSE(clip->m_relocatable);
    EXPECT_TRUE(clip->m_edlClipID.empty());
}

TEST_F(CatalogueLookups, AVolumesReferenceFolderFallsBackToTheSystemsOne) {
    // Volume 4 has a row with an empty folder and volume 5 has no row; both must end at the system
    // folder, which is the tPaths row of type 2. The type 1 row is there to be passed over.
    sql("INSERT INTO tPaths VALUES (2, '\\\\refs\\system'), (1, '\\\\data\\shared');"
        "INSERT INTO tReferenceVolumes VALUES (3, '\\\\refs\\volume3'), (4, '');");
    struct Case {
        std::int32_t volume;
        const wchar_t* folder;
    };
    for (const Case c : {Case{0, L"\\\\refs\\system"}, Case{3, L"\\\\refs\\volume3"}, Case{4, L"\\\\refs\\system"},
                         Case{5, L"\\\\refs\\system"}}) {
        SCOPED_TRACE(c.volume);
        CHalvexDB::Slot slot;
        tn::Path folder = tn::Path::folder(L"\\\\stale\\value");
        EXPECT_EQ(CHalvexDB::GetVolumeRefMoviePath(slot, c.volume, folder), 0);
        // Both sides go through tn::Path::folder, so the comparison does not depend on how that
        // function normalises a folder's text.
        EXPECT_EQ(folder.str(), tn::Path::folder(c.folder).str());
        EXPECT_EQ(folder.type(), tn::Path::eFolder);
        EXPECT_FALSE(slot.isOpen());
    }
    // With no system folder left to fall back on, the lookup reports an error and also clears the
    // stale folder, so a caller cannot go on with the old value.
    sql("DELETE FROM tPaths WHERE pathtype = 2");
    for (const std::int32_t volume : {0, 5}) {
        CHalvexDB::Slot slot;
        tn::Path folder = tn::Path::folder(L"\\\\stale\\value");
        EXPECT_EQ(CHalvexDB::GetVolumeRefMoviePath(slot, volume, folder), TN_E_SQL_STATEMENT);
        EXPECT_TRUE(folder.empty());
    }
}

TEST_F(CatalogueLookups, PlugInsComeByPriorityWithTheLastRowsWarning) {
    // The literal 'O''''Neil' stores two quotes in a row. The lookup is expected to return one, so
    // it undoes a second level of quoting that is part of the stored text.
    sql("INSERT INTO tServerMAMPlugins VALUES (1, 'third', 3, 0), (2, 'first', 1, 1), (3, 'O''''Neil', 2, 0),"
        " (4, 'second too', 2, 0);");
    CHalvexDB::Slot slot;
    // The entry already present must survive: this lookup appends to the list. That is why the
    // list is cleared before each later call.
    std::vector<std::wstring> names{L"kept"};
    bool warn = true;
    EXPECT_EQ(CHalvexDB::GetServerMAMPlugins(slot, names, warn), 0);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"kept", L"first", L"O'Neil", L"second too", L"third"}));
    EXPECT_FALSE(warn);
    EXPECT_FALSE(slot.isOpen());

    // Any nonzero value counts as true, here 7. Row 4 has the highest id but not the last place by
    // priority, which is held by 'third' with 0, and the expected flag follows row 4.
    sql("UPDATE tServerMAMPlugins SET warnOnFailure = 7 WHERE id = 4");
    names.clear();
    EXPECT_EQ(CHalvexDB::GetServerMAMPlugins(slot, names, warn), 0);
    EXPECT_TRUE(warn);
    sql("DROP TABLE tServerMAMPlugins");
    names.clear();
    EXPECT_EQ(CHalvexDB::GetServerMAMPlugins(slot, names, warn), TN_E_SQL_STATEMENT);
    EXPECT_TRUE(names.empty());
}

TEST_F(CatalogueLookups, OnlyALimitColumnHoldingOneSetsItsBit) {
    CHalvexDB::Slot slot;
    // Starting with all bits set shows that an empty table yields 0 and does not merely leave the
    // flags alone.
    std::uint32_t flags = 0xffffffff;
    CHalvexDB::CheckFeatureLimitations(slot, flags);
    EXPECT_EQ(flags, 0u);
    // password, source delete, dest delete, global cancel, priority, stop, see source, perform
    sql("INSERT INTO tSuperClientCfg VALUES ('secret', 1, 2, 0, 1, -1, 1, 1);"
        "INSERT INTO tSuperClientCfg VALUES ('other', 1, 1, 1, 1, 1, 1, 1);");
    CHalvexDB::CheckFeatureLimitations(slot, flags);
    // The bits follow the column order after the password, from 0x1 to 0x40. The first row holds
    // 1, 2, 0, 1, -1, 1, 1, so the 2 and the -1 set nothing and 0x1, 0x8, 0x20 and 0x40 remain.
    // The second row would give 0x7f, so only the first one counts.
    EXPECT_EQ(flags, 0x1u | 0x8u | 0x20u | 0x40u);
    EXPECT_FALSE(slot.isOpen());
}

// The path runs from the EDL server through tEDLEssenceVolumes to a volume and on to that volume's
// server. For 50 this is volume 400 on server 40, whose handler type 12 selects the servers
// listed. For 51 it is volume 700 on server 70, which has no handler type, so its own type 1 is
// used; server 80 drops out for want of a volume.
TEST_F(CatalogueLookups, AnEssenceHandlerTypeListsEveryServerOfItsTypeThenTheEssenceServer) {
    // EDL server 50 keeps its essence on volume 400 of server 40.
    sql("INSERT INTO tServers (serverid, servertype, typemask, essencehandlertype) VALUES"
        " (50, 1, 16, 0), (40, 1, 1, 12), (60, 12, 1, 0), (61, 12, 1, 0), (62, 12, 2, 0), (63, 12, 1, 0),"
        " (70, 1, 1, 0), (80, 1, 1, 0);"
        "INSERT INTO tVolumes (volumeid, serverid, name) VALUES (400, 40, 'e'), (630, 63, 'a'), (600, 60, 'b'),"
        " (631, 63, 'c'), (620, 62, 'd'), (700, 70, 'f');"
        "INSERT INTO tEDLEssenceVolumes VALUES (400, 50), (700, 51);");
    // The servers of the type come in the join's row order: compared sorted.
    const auto listed = [](std::int32_t edlServer, std::optional<std::int32_t> last) {
        CHalvexDB::Slot slot;
        // The 99 is in no expected list, so it shows that the lookup replaces the contents.
        std::vector<std::int32_t> servers{99};
        EXPECT_TRUE(CHalvexDB::_getConfiguredEDLEssenceSrvrID(slot, edlServer, servers));
        EXPECT_FALSE(slot.isOpen());
        if (last) {
            EXPECT_FALSE(servers.empty());
            // The list {-1} equals none of the expected ones, so a wrong last entry fails in the
            // caller's comparison. The emptiness test has to come first because back() on an empty
            // vector is undefined.
            if (servers.empty() || servers.back() != *last) return std::vector<std::int32_t>{-1};
            // The last entry is taken off before sorting, which would otherwise lose its position.
            servers.pop_back();
        }
        std::sort(servers.begin(), servers.end());
        return servers;
    };
    // 61 has no volume, 62 is no source, 63 comes once.
    EXPECT_EQ(listed(50, 40), (std::vector<std::int32_t>{60, 63}));
    // Without a handler type: the source servers of the essence server's type.
    EXPECT_EQ(listed(51, std::nullopt), (std::vector<std::int32_t>{40, 70}));
    // No essence volume: an empty list.
    EXPECT_EQ(listed(52, std::nullopt), (std::vector<std::int32_t>{}));
    // The essence server's own id comes last even when it is of the type.
    sql("UPDATE tServers SET servertype = 12 WHERE serverid = 40");
    // Server 40 is now listed twice, once among the servers of type 12 and once at the end. The
    // helper removes only the final one, so 40 stays in the sorted rest.
    EXPECT_EQ(listed(50, 40), (std::vector<std::int32_t>{40, 60, 63}));
}

TEST_F(CatalogueLookups, TheEssenceLocationKeepsItsSeparatorsAndItsPasswordOutOfTheLog) {
    // Server 40 fills every transfer column and has a colon inside its password; server 41 leaves
    // them NULL. Type 12 supplies the name Handler from the row that SetUp inserted.
    sql("INSERT INTO tServers (serverid, servertype, typemask, hostname, transferhostname, transferHostUsername,"
        " transferHostPassword, deleteOnCompletion) VALUES (40, 12, 1, 'store', 'mover', 'ops', 'pa:ss', 1),"
        " (41, 12, 1, 'bare', NULL, NULL, NULL, 0);"
        "INSERT INTO tVolumes (volumeid, serverid, name, rootpath) VALUES (400, 40, 'e', '\\essence'),"
        " (410, 41, 'f', '\\f');"
        "INSERT INTO tEDLEssenceVolumes VALUES (400, 50), (410, 51);");
    halvex::test::CapturedLog log;
    CHalvexDB::Slot slot;
    std::wstring location;
    ASSERT_TRUE(CHalvexDB::GetEssencePath(slot, 50, location));
    EXPECT_EQ(location, L"\\\\store\\essence\\|Handler&mover:ops:pa:ss:1");
    EXPECT_FALSE(slot.isOpen());
    ASSERT_TRUE(CHalvexDB::GetEssencePath(slot, 51, location));
    // NULL columns become empty fields but their colons stay, so the field positions do not shift.
    EXPECT_EQ(location, L"\\\\bare\\f\\|Handler&:::0");
    const auto logged = log.linesWith("HalvexDB: EDL essence [");
    ASSERT_EQ(logged.size(), 2u);
    // The logged copy has the same layout with the password field left empty, which gives two
    // adjacent colons before the flag.
    EXPECT_NE(logged[0].find("&mover:ops::1]"), std::string::npos) << logged[0];
    // This searches the whole captured log, so a statement or another message carrying the
    // password would fail the test too.
    EXPECT_EQ(log.text().find("pa:ss"), std::string::npos);
    location = L"unchanged";
    EXPECT_FALSE(CHalvexDB::GetEssencePath(slot, 52, location));
    EXPECT_EQ(location, L"unchanged");
}

TEST_F(CatalogueLookups, AVolumesNetworkPathIsItsHostAndRootOrItsDrivePath) {
    sql("INSERT INTO tServers (serverid, hostname) VALUES (1, 'media01');"
        "INSERT INTO tVolumes (volumeid, serverid, name, rootpath) VALUES (1, 1, 'a', '\\share'), (2, 1, 'b', "
        "'D:\\media'),"
        " (3, 1, 'c', 'plain'), (4, 1, 'd', '/slash');");
    struct Case {
        std::int32_t volume;
        int result;
        const wchar_t* path;
    };
    // A root without a leading separator gets one, '/slash' keeps its own, and a drive path is
    // returned without the host. Volume 5 has no row: the result changes to 101 and the path is
    // not touched.
    const Case cases[] = {
        {1, 100, L"\\\\media01\\share"}, {2, 100, L"D:\\media"},      {3, 100, L"\\\\media01\\plain"},
        {4, 100, L"\\\\media01/slash"},  {5, 101, L"left as it was"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        CHalvexDB::Slot slot;
        std::wstring path = L"left as it was";
        EXPECT_EQ(CHalvexDB::GetVolumePath(slot, c.volume, path), c.result);
        EXPECT_EQ(path, c.path);
    }
}

TEST_F(CatalogueLookups, NamesWithQuotesFindTheirRows) {
    sql("INSERT INTO tServers (serverid, displayname, typemask, parentid, hostname) VALUES (3, 'Bob''s', 128, -1, "
        "'p1'),"
        " (4, 'Bob''s', 0, -1, 'p2'), (5, 'port', 128, 2, 'child'), (6, 'port 2', 128, -1, 'p3');"
        "INSERT INTO tVolumes (volumeid, serverid, name) VALUES (7, 3, 'Vol ''A'''), (8, 4, 'Dest''''s');"
        "INSERT INTO tDefaultSrcDestVols VALUES (1, 3, 8, 1);"
        "INSERT INTO tWorkstations (WorkstationID, name) VALUES (9, 'Edit-O''Neil');"
        "INSERT INTO tMovies (movieid, volumeid, name) VALUES (11, 7, 'it''s');"
        "INSERT INTO tMovieClips (clipid, movieid, volumeid, name, internalid) VALUES (12, 11, 7, 'c''s', '" +
        std::string(300, 'x') + "');");
    CHalvexDB::Slot slot;
    std::int32_t id = -1;
    EXPECT_EQ(CHalvexDB::GetServerId(slot, L"Bob's", id), 0);
    EXPECT_EQ(id, 3);  // the first row
    // An unknown name is no error here: the result is still 0 and the id is set to 0, so a caller
    // has to look at the id.
    EXPECT_EQ(CHalvexDB::GetServerId(slot, L"Bob", id), 0);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(CHalvexDB::GetVolumeId(slot, L"Vol 'A'", id), 0);
    EXPECT_EQ(id, 7);
    EXPECT_EQ(CHalvexDB::GetWorkstationId(slot, L"EDIT-o'neil", id), 0);
    EXPECT_EQ(id, 9);
    std::wstring text;
    EXPECT_EQ(CHalvexDB::GetWorkstationName(slot, 9, text), 0);
    EXPECT_EQ(text, L"Edit-O'Neil");
    EXPECT_EQ(CHalvexDB::GetWorkstationName(slot, 10, text), 0);
    EXPECT_TRUE(text.empty());
    bool exists = false;
    EXPECT_EQ(CHalvexDB::MovieExistsByName(slot, 7, L"it's", exists), 0);
    EXPECT_TRUE(exists);
    // Movie 11 is on volume 7, so the same name on volume 8 is not found. Unlike the id lookups
    // above, this one reports a miss through its result as well.
    EXPECT_EQ(CHalvexDB::MovieExistsByName(slot, 8, L"it's", exists), 1);
    EXPECT_FALSE(exists);
    EXPECT_EQ(CHalvexDB::GetMovieServer(slot, 11), 3);
    // 12 is the id of a clip, not of a movie, so there is no volume to follow to a server.
    EXPECT_EQ(CHalvexDB::GetMovieServer(slot, 12), 0);

    std::wstring name, internal;
    EXPECT_EQ(CHalvexDB::GetClipInfo(slot, 12, &name, &internal), 0);
    EXPECT_EQ(name, L"c's");
    // The stored name has 300 characters and is cut to 259 without an error.
    EXPECT_EQ(internal, std::wstring(259, L'x'));
    // Either output may be null when the caller does not want it; the result still tells whether
    // the clip exists.
    EXPECT_EQ(CHalvexDB::GetClipInfo(slot, 12, nullptr, nullptr), 0);
    EXPECT_EQ(CHalvexDB::GetClipInfo(slot, 13, &name, nullptr), 1);

    // The destination's volume name read back unescaped.
    EXPECT_EQ(CHalvexDB::GetDefDestServerName(slot, 3, text), 0);
    // The default row of server 3 names volume 8, whose stored name holds a doubled quote. Volume
    // 8 belongs to server 4, also called Bob's, so this text does not tell which of the two
    // servers supplied the name.
    EXPECT_EQ(text, L"Bob's(Dest's)");
    EXPECT_EQ(CHalvexDB::GetDefDestServerName(slot, 4, text), 1);
    EXPECT_EQ(text, L"Bob's(Dest's)");

    // The last top-level port server's host.
    EXPECT_EQ(CHalvexDB::usingPortServer(slot, text), 0);
    // Servers 3 and 6 qualify and the later row wins. Server 5 has the same type mask but a parent
    // of 2.
    EXPECT_EQ(text, L"p3");
    EXPECT_FALSE(slot.isOpen());
}

TEST_F(CatalogueLookups, APortServerIsTopLevelWithParentZeroOrMinusOne) {
    struct Case {
        const char* rows;
        const wchar_t* host;
    };
    // A NULL parent does not count as top level, and neither does a mask of 64 with parent 0. When
    // several rows qualify, the last one supplies the host, whichever of the two parent values it
    // has.
    const Case cases[] = {
        {"(1, 128, 0, 'stored by the configurator')", L"stored by the configurator"},
        {"(1, 128, -1, 'older rows')", L"older rows"},
        {"(1, 128, 1, 'a child'), (2, 128, NULL, 'no parent given'), (3, 64, 0, 'no port server')", L"none"},
        {"(1, 128, -1, 'first'), (2, 128, 0, 'last')", L"last"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        // Each case empties the table first, because the ids repeat and a port server left from
        // the previous case could supply the host.
        sql(std::string("DELETE FROM tServers; INSERT INTO tServers (serverid, typemask, parentid, hostname) VALUES ") +
            c.rows);
        CHalvexDB::Slot slot;
        std::wstring host = L"none";
        // Finding no port server also gives 0 and leaves the host alone, so the "none" set above
        // is the only sign of it.
        EXPECT_EQ(CHalvexDB::usingPortServer(slot, host), 0);
        EXPECT_EQ(host, c.host);
    }
}

TEST_F(CatalogueLookups, AClipsMediaObjectsComeByTypeThenTrack) {
    // The rows go in out of order and mixed with one of clip 6, so the expected order can only
    // come from sorting by type and then by track.
    sql("INSERT INTO tMediaObjects VALUES (5, 2, 1, 'v2t1'), (5, 1, 2, 'a''2'), (6, 1, 1, 'other'), (5, 1, 1, 'a1');");
    CHalvexDB::Slot slot;
    // The stale entry must be gone afterwards: unlike the plug-in list, this one is replaced, and
    // a clip without rows leaves it empty.
    std::deque<MediaObjectEntry> objects{MediaObjectEntry{9, 9, 9, L"stale"}};
    CHalvexDB::GetMovieClipMediaObjects(slot, 5, objects);
    EXPECT_EQ(objects, (std::deque<MediaObjectEntry>{{5, 1, 1, L"a1"}, {5, 1, 2, L"a'2"}, {5, 2, 1, L"v2t1"}}));
    CHalvexDB::GetMovieClipMediaObjects(slot, 7, objects);
    EXPECT_TRUE(objects.empty());
}
