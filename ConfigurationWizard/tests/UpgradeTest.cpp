/*
 * Composes the SQL text of old database files, has the sqlite3 shell create them, upgrades them
 * through HalvexConfigurationDatabase and compares layout, rows or a whole dump with what is
 * expected. The text is put together from table constants, from the golden statements for tables
 * that already have their current layout, and from a version row. Tests append rows of their own
 * before the file is made. An upgrade needs checkVersion first, which loads the version, and then
 * UpgradeSchema. A failed upgrade throws, and both the file and the version held by the model must
 * then be what they were before.
 */
#include <initializer_list>
#include <vector>

#include "HalvexConfigurationDatabase.h"
#include "SchemaTestSupport.h"
#include "tnErrorStringTable.h"

// Files of older releases, made by the sqlite3 shell from the layouts those
// releases wrote, brought to the current schema; the shell judges the result
// against a new file's. The version check at load, the refused versions, and
// failed upgrades that leave the file as it was.

using namespace schemaTest;

namespace {

// Tables no upgrade step changes: every release since 2.5 has them as now.
std::string stableTables() {
    std::string sql;
    // tVersion is made here as an empty table. Its row is added separately, so a test can change
    // it or leave it out.
    for (const char* table :
         {"tServertype", "tDefVolume", "tDefaultSrcDestVols", "tTransEngines", "tUserAccess", "tEDLEssenceVolumes",
          "tPaths", "tWorkstations", "tTransferInfo", "tVideoTypes", "tVersion"}) {
        sql += goldenStatement(table);
    }
    return sql;
}

// Statements come out in the order of the names, so an index must stand after its table: SQLite
// cannot create an index on a table that does not exist yet.
std::string golden(std::initializer_list<const char*> names) {
    std::string sql;
    for (const char* name : names) sql += goldenStatement(name);
    return sql;
}

// One test finds this exact text inside a finished file and replaces it, so the file builders must
// take the version row from here too.
std::string version(SchemaVersion v) {
    return "INSERT INTO tVersion VALUES (" + std::to_string(v.major) + ", " + std::to_string(v.minor) + ");";
}

// The layouts of older releases.
constexpr const char* kOldServers = "CREATE TABLE tServers (serverid integer primary key, hostname varchar(64));";
constexpr const char* kOldVolumes =
    "CREATE TABLE tVolumes (volumeid integer primary key, serverid integer, name varchar(100),"
    " rootpath varchar(256));";
// Has five limits; the current table has seven. The upgrade adds LimitSeeSource and
// LimitPerformTransfer.
constexpr const char* kOldSuperClientCfg =
    "CREATE TABLE tSuperClientCfg (EditServersPassword varchar(256), LimitSourceDelete integer,"
    " LimitDestDelete integer, LimitGlobalCancel integer, LimitPriorityAdjustment integer,"
    " LimitStopTransfer integer);";
// The nine columns that the older layouts of tMovies have in common. Rows are inserted without
// column names, so their order matters. The numbers in the constants' names do not tell which file
// uses them: file21 and file35 take kMovies33, file324 takes kMovies21.
const std::string kMovies33Columns =
    "movieid integer primary key, volumeid integer, name varchar(100), internalid varchar(100), MovieType int,"
    " created bigint, duration bigint, isRecording integer, timecodeStd integer";
const std::string kMovies33 = "CREATE TABLE tMovies (" + kMovies33Columns + ");";
const std::string kMovies25 = "CREATE TABLE tMovies (" + kMovies33Columns + ", isRelocated integer);";
const std::string kMovies21 =
    "CREATE TABLE tMovies (" + kMovies33Columns + ", isOffline integer, isBrowsed integer, validationStatus integer);";
// The ten columns the old clip layouts begin with; later layouts only append to them. The status
// column is first found in kClips34, so for earlier files the upgrade has to work out a status.
const std::string kClips21Columns =
    "clipID integer primary key, movieID integer, volumeID integer, name varchar(100), internalID varchar(100),"
    " created bigint, duration bigint, videoType integer, bytesPerFrame integer, startTimecode bigint";
const std::string kClips21 = "CREATE TABLE tMovieClips (" + kClips21Columns + ");";
const std::string kClips29 = "CREATE TABLE tMovieClips (" + kClips21Columns + ", ParentMovieID integer);";
const std::string kClips34 = "CREATE TABLE tMovieClips (" + kClips21Columns +
                             ", ParentMovieID integer, errorCode integer, status integer, isRelocatable integer,"
                             " relocatedWorkstationId integer);";
// The fifth column is the status, whose numbers the upgrade changes for files at 2.1 and 3.2.
const std::string kTransfers21Columns =
    "currmovieid integer primary key, movieid integer, oldMovieID integer, workstation varchar(100),"
    " status integer, rank integer";
const std::string kTransfers21 = "CREATE TABLE tTransMovies (" + kTransfers21Columns + ");";
const std::string kTransfers33 = "CREATE TABLE tTransMovies (" + kTransfers21Columns + ", isCancelling integer);";
const std::string kTransfers323 = "CREATE TABLE tTransMovies (" + kTransfers21Columns +
                                  ", isCancelling integer, xferIn integer, xferDuration integer,"
                                  " xferRetryExisting integer, xferRelDestPath varchar(500));";
// The essence file names its clip in a column of its own here. The next layout lacks that column,
// and the upgrade turns it into rows of tClipEssenceLink.
constexpr const char* kEssence21 =
    "CREATE TABLE tEssenceFiles (essenceID integer primary key, workstationID integer, name varchar(260),"
    " clipID integer);";
constexpr const char* kEssence27 =
    "CREATE TABLE tEssenceFiles (essenceID integer primary key, workstationid integer, name varchar(260));";
constexpr const char* kCodecLink32 =
    "CREATE TABLE tServerCodecLink (serverID integer not null, codecType integer not null, isDefault integer,"
    " bitRate integer);";
constexpr const char* kCodecLink317 =
    "CREATE TABLE tServerCodecLink (serverID integer not null, codecConfigName text, isDefault integer,"
    " bitRate integer, chroma text);";

// A file as each release left it, with a few rows.
std::string file21() {
    // The rows form one chain: movie 1, its clip 10, that clip's essence file 100, and transfer 5
    // of the same movie with status 6. A test follows each of them through the upgrade.
    return stableTables() + kOldServers + kOldVolumes + kOldSuperClientCfg + kMovies33 + kClips21 + kTransfers21 +
           kEssence21 +
           "CREATE TABLE tSyncServers (Server varchar(64)); CREATE TABLE tCodecs (codecType integer);"
           "INSERT INTO tMovies VALUES (1, 1, 'm1', 'm1.mxf', 0, 100, 250, 0, 1);"
           "INSERT INTO tMovieClips VALUES (10, 1, 1, 'c1', 'c1.mxf', 100, 250, 7, 1000, 0);"
           "INSERT INTO tEssenceFiles VALUES (100, -1, 'c1.V1.mxf', 10);"
           "INSERT INTO tTransMovies VALUES (5, 1, 0, 'bay', 6, 0);"
           "INSERT INTO tSuperClientCfg VALUES ('pw', 1, 0, 0, 0, 0);" +
           version({2, 1});
}

std::string file32() {
    // Leaves the transfer and clip tables empty, so the test of the statuses can add rows under
    // ids of its own.
    return stableTables() + kOldServers + kOldVolumes + kOldSuperClientCfg + kMovies25 + kClips29 + kTransfers21 +
           kEssence27 + kCodecLink32 + golden({"tSyncServers", "tClipEssenceLink", "tMediaObjects"}) + version({3, 2});
}

// The caller supplies the layout of tSuperClientCfg. The insert names its columns because the
// layouts passed in do not start with the same one.
std::string file35(const std::string& superClientCfg) {
    return stableTables() + kOldServers + kOldVolumes + superClientCfg + kMovies33 + kClips34 + kTransfers33 +
           kEssence27 + kCodecLink32 + golden({"tSyncServers", "tClipEssenceLink", "tMediaObjects"}) +
           "INSERT INTO tSuperClientCfg (EditServersPassword, LimitSourceDelete) VALUES ('pw', 1);" + version({3, 5});
}

// The minor version is a whole number, so 3.24 is later than 3.5. By this version tServers,
// tVolumes and tSuperClientCfg have their current layout, while movies, clips, transfers, essence
// files and codec links do not.
std::string file324() {
    return stableTables() + kMovies21 + kClips34 + kTransfers323 + kEssence27 + kCodecLink317 +
           golden({"tServers", "tVolumes", "tSuperClientCfg", "tSyncServers", "tClipEssenceLink", "tMediaObjects",
                   "tReferenceVolumes", "tExternalPlugins", "tServerMAMPlugins", "iMovieClips_movieid",
                   "iClipEssenceLink_ClipID", "iClipEssenceLink_EssenceID"}) +
           version({3, 24});
}

// At 3.29 (an upgrade that stopped after its 3.30 index step) or 3.30.
std::string file330(SchemaVersion at = {3, 30}) {
    // tEssenceFiles is the one table here with an older layout; everything else is already
    // current, including the indexes, which an upgrade starting at 3.29 must put up with.
    return stableTables() + kEssence27 +
           golden({"tServers", "tVolumes", "tMovies", "tMovieClips", "tTransMovies", "tSuperClientCfg", "tSyncServers",
                   "tClipEssenceLink", "tServerCodecLink", "tMediaObjects", "tReferenceVolumes", "tExternalPlugins",
                   "iMovieClips_movieid", "iClipEssenceLink_ClipID", "iClipEssenceLink_EssenceID", "tServerMAMPlugins",
                   "iMovie_name", "iMediaObjects_clipId", "iTransmovies_MovieID"}) +
           version(at);
}

class SchemaUpgrade : public SchemaFixture {
protected:
    // Tests that make several files under the default name must remove each one first, as creating
    // its tables a second time would fail.
    fs::path oldFile(const std::string& sql, const std::string& name = "old.db") {
        const fs::path file = m_folder / name;
        sqlite(file, sql);
        return file;
    }
    // Loads the file's version as the configurator does, then upgrades it.
    void upgrade(const fs::path& file) {
        HalvexConfigurationDatabase model(wide(file));
        // True means that the file needs an upgrade. The call also loads the version that the
        // upgrade starts from.
        EXPECT_TRUE(model.checkVersion());
        EXPECT_EQ(model.UpgradeSchema(), TN_S_OK);
        EXPECT_EQ(model.version(), kCurrentSchemaVersion);
    }
    // The failure an upgrade of the file throws: its step's text and result.
    std::pair<std::wstring, tnResult> failedUpgrade(const fs::path& file) {
        HalvexConfigurationDatabase model(wide(file));
        // Called for the version it loads; the result does not matter here.
        model.checkVersion();
        const SchemaVersion before = model.version();
        try {
            model.UpgradeSchema();
        } catch (const tnDatabaseSaveException& e) {
            // The version in memory must not run ahead of a file that was not upgraded.
            EXPECT_EQ(model.version(), before);
            return {e.message(), e.code()};
        }
        // Without an exception the test fails here, and the empty pair returned does not match an
        // expected failure either.
        ADD_FAILURE() << "the upgrade did not fail";
        return {};
    }
};

}  // namespace

TEST_F(SchemaUpgrade, EveryOldFileEndsWithTheLayoutOfANewOne) {
    // The measure is a file made new by the current code, so a change to the schema that lacks an
    // upgrade step shows up as a difference here.
    const std::string current = layout(newCatalogue("reference.db"));
    struct Case {
        const char* name;
        std::string sql;
    };
    const Case cases[] = {
        {"2.1", file21()},
        {"3.2", file32()},
        {"3.5", file35(kOldSuperClientCfg)},
        {"3.24", file324()},
        {"3.29 with the 3.30 index made", file330({3, 29})},
        {"3.30", file330()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = oldFile(c.sql);
        upgrade(file);
        EXPECT_EQ(layout(file), current);
        EXPECT_EQ(sqlite(file, "SELECT major, minor FROM tVersion"), "3|31\n");
        // The next case creates its tables in a file of the same name.
        fs::remove(file);
    }
}

TEST_F(SchemaUpgrade, TheRowsOfAFileAt21ComeThroughEveryStep) {
    const fs::path file = oldFile(file21());
    upgrade(file);
    // The first nine values are the row as inserted; the last five are what the upgrade puts in
    // the columns a 2.1 file does not have.
    EXPECT_EQ(sqlite(file, "SELECT * FROM tMovies"), "1|1|m1|m1.mxf|0|100|250|0|1|0|1|0|0|1\n");
    // The clip takes the status of its movie's transfer, renumbered (6 is 5).
    EXPECT_EQ(sqlite(file, "SELECT *, quote(edlClipUID) FROM tMovieClips"),
              "10|1|1|c1|c1.mxf|100|250|7|1000|0|0|0|5|1|0||NULL\n");
    // The status 6 has become 5, and the last six values fill the added columns.
    EXPECT_EQ(sqlite(file, "SELECT * FROM tTransMovies"), "5|1|0|bay|5|0|0|-1|-1|0||-1\n");
    // The shell prints NULL and an empty string alike, as nothing. With quote() they differ: the
    // workspace added here is an empty string, while the clip's edlClipUID above is NULL.
    EXPECT_EQ(sqlite(file, "SELECT *, quote(avidworkspace) FROM tEssenceFiles"), "100|-1|c1.V1.mxf||''\n");
    // Essence file 100 named clip 10 in its own row; the pair is now a row of the link table.
    EXPECT_EQ(sqlite(file, "SELECT * FROM tClipEssenceLink"), "10|100\n");
    EXPECT_EQ(sqlite(file, "SELECT * FROM tSuperClientCfg"), "pw|1|0|0|0|0|0|0\n");
    // Neither the old codec table nor a backup table that a step worked with may be left behind.
    EXPECT_EQ(sqlite(file, "SELECT count(*) FROM sqlite_master WHERE name IN ('tCodecs') OR name LIKE '%Backup'"),
              "0\n");
}

// Old numbers 2 to 11 go down by one, 12 joins 4 at 3, 13 joins 7 at 6, and 14 becomes 11. Old and
// new numbers overlap, so each row may be changed only once: 4 becomes 3, and a later pass from 3
// to 2 would move it again.
TEST_F(SchemaUpgrade, TransferStatusesOf32AreRenumberedAndTheirClipsFollow) {
    // Old status to new; any number without a meaning becomes 0.
    const std::pair<int, int> statuses[] = {{2, 1},   {3, 2}, {4, 3},  {5, 4},   {6, 5},  {7, 6},
                                            {8, 7},   {9, 8}, {10, 9}, {11, 10}, {12, 3}, {13, 6},
                                            {14, 11}, {0, 0}, {1, 0},  {15, 0},  {-1, 0}};
    std::string rows;
    for (const auto& [from, to] : statuses) {
        // For an old status n the movie is 100 + n, the transfer 200 + n and the clip 300 + n.
        // With n from -1 to 15 the movies are 99 to 115, so movie 50 below is free to stand for
        // one without a transfer.
        const std::string movie = std::to_string(100 + from);
        rows += "INSERT INTO tTransMovies VALUES (" + std::to_string(200 + from) + ", " + movie + ", 0, 'bay', " +
                std::to_string(from) + ", 0);";
        rows += "INSERT INTO tMovieClips VALUES (" + std::to_string(300 + from) + ", " + movie +
                ", 1, 'c', 'c.mxf', 0, 25, 1, 0, 0, 0);";
    }
    // A clip of a movie that is under no transfer.
    rows += "INSERT INTO tMovieClips VALUES (400, 50, 1, 'c', 'c.mxf', 0, 25, 1, 0, 0, 0);";
    const fs::path file = oldFile(file32() + rows);
    upgrade(file);
    for (const auto& [from, to] : statuses) {
        SCOPED_TRACE(from);
        const std::string expected = std::to_string(to) + "\n";
        EXPECT_EQ(sqlite(file, "SELECT status FROM tTransMovies WHERE currmovieid = " + std::to_string(200 + from)),
                  expected);
        EXPECT_EQ(sqlite(file, "SELECT status FROM tMovieClips WHERE clipid = " + std::to_string(300 + from)),
                  expected);
    }
    // A clip whose movie has no transfer gets 4, not the 0 that unknown transfer statuses become.
    EXPECT_EQ(sqlite(file, "SELECT status FROM tMovieClips WHERE clipid = 400"), "4\n");
}

TEST_F(SchemaUpgrade, ClientLimitsOf35AreAddedUnlessTheTableHasThem) {
    const fs::path old = oldFile(file35(kOldSuperClientCfg), "old.db");
    upgrade(old);
    // The two added limits are 0, while the four limits the insert did not set stay NULL and print
    // as nothing.
    EXPECT_EQ(sqlite(old, "SELECT * FROM tSuperClientCfg"), "pw|1|||||0|0\n");

    // A table of another layout that has both limits stays as it is.
    const std::string own =
        "CREATE TABLE tSuperClientCfg (id integer primary key, EditServersPassword varchar(256),"
        " LimitSourceDelete integer, LimitDestDelete integer, LimitGlobalCancel integer,"
        " LimitPriorityAdjustment integer, LimitStopTransfer integer, LIMITSEESOURCE integer,"
        " LimitPerformTransfer integer);";
    // One of the two limits is spelled in capitals, so the check for existing columns has to
    // ignore case. The id in front would be lost if the table were rebuilt in the usual layout.
    const fs::path kept = oldFile(file35(own), "kept.db");
    // The text of the CREATE statement is compared along with the row, so even a rebuild that kept
    // the data would show.
    const std::string before = sqlite(kept,
                                      "SELECT sql FROM sqlite_master WHERE name = 'tSuperClientCfg';"
                                      "SELECT * FROM tSuperClientCfg");
    upgrade(kept);
    EXPECT_EQ(sqlite(kept,
                     "SELECT sql FROM sqlite_master WHERE name = 'tSuperClientCfg';"
                     "SELECT * FROM tSuperClientCfg"),
              before);
}

TEST_F(SchemaUpgrade, ArchiveFilesOf324BecomeArchiveMovies) {
    const fs::path file = oldFile(file324() +
                                  "INSERT INTO tMovies VALUES (1, 1, 'a', 'arch.tar', 1, 0, 25, 0, 1, 0, 1, 0),"
                                  " (2, 1, 'b', 'clip.mxf', 1, 0, 25, 0, 1, 0, 1, 0),"
                                  " (3, 1, 'c', 'other.tar', 2, 0, 25, 0, 1, 0, 1, 0);");
    upgrade(file);
    // Only movie 1 changes, from type 1 to 3, because it has both type 1 and a name ending in
    // .tar. Movie 2 has the type without the ending, movie 3 the ending without the type. The
    // added columns are the same for all three.
    EXPECT_EQ(sqlite(file, "SELECT movieid, MovieType, archiveSource, archiveType FROM tMovies ORDER BY movieid"),
              "1|3|0|1\n2|1|0|1\n3|2|0|1\n");
}

TEST_F(SchemaUpgrade, EssenceFilesOf330KeepTheirRows) {
    const fs::path file = oldFile(file330() + "INSERT INTO tEssenceFiles VALUES (1, 5, 'a.mxf'), (2, -1, 'b.mxf');");
    upgrade(file);
    // The new workspace column is filled with an empty string, not NULL.
    EXPECT_EQ(sqlite(file, "SELECT essenceID, workstationid, name, quote(avidworkspace) FROM tEssenceFiles"),
              "1|5|a.mxf|''\n2|-1|b.mxf|''\n");
}

TEST_F(SchemaUpgrade, ACurrentFileIsNotTouched) {
    const fs::path file = newCatalogue();
    sqlite(file, "INSERT INTO tPaths VALUES (1, 'share')");
    const std::string bytes = halvex::test::readFile(file);
    const auto written = fs::last_write_time(file);
    HalvexConfigurationDatabase model(wide(file));
    // False means that there is nothing to do. UpgradeSchema may still be called and then succeeds
    // without writing.
    EXPECT_FALSE(model.checkVersion());
    EXPECT_EQ(model.UpgradeSchema(), TN_S_OK);
    EXPECT_EQ(halvex::test::readFile(file), bytes);
    // Equal bytes alone would not reveal a file rewritten with the same content; the time of the
    // last write does.
    EXPECT_EQ(fs::last_write_time(file), written);
}

TEST_F(SchemaUpgrade, TheVersionCheckRefusesTooRecentAndBranchVersions) {
    enum Outcome { kCurrent, kUpgrade, kTooRecent, kBranch };
    struct Case {
        const char* row;
        Outcome outcome;
    };
    // The cases sit on both sides of each limit: 3.12 and 3.17 are accepted around the refused
    // 3.13 and 3.16, and 3.32 is the first version past the current 3.31. 2.0 and a missing row
    // count as upgradable here; it is UpgradeSchema that turns them down.
    const Case cases[] = {
        {"", kUpgrade},        {"(2, 0)", kUpgrade},    {"(3, 12)", kUpgrade},
        {"(3, 13)", kBranch},  {"(3, 16)", kBranch},    {"(3, 17)", kUpgrade},
        {"(3, 31)", kCurrent}, {"(3, 32)", kTooRecent}, {"(4, 0)", kTooRecent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const fs::path file = m_folder / "version.db";
        fs::remove(file);
        // An empty text stands for a tVersion table without a row, so the insert is left out.
        sqlite(file, goldenStatement("tVersion") + (*c.row ? std::string("INSERT INTO tVersion VALUES ") + c.row : ""));
        HalvexConfigurationDatabase model(wide(file));
        switch (c.outcome) {
            case kCurrent:
                EXPECT_FALSE(model.checkVersion());
                break;
            case kUpgrade:
                EXPECT_TRUE(model.checkVersion());
                break;
            case kTooRecent:
                EXPECT_THROW(model.checkVersion(), tnDatabaseTooRecentException);
                break;
            case kBranch:
                EXPECT_THROW(model.checkVersion(), tnDatabaseUnsupportedBranchException);
                break;
        }
    }
}

TEST_F(SchemaUpgrade, AFileAt20OrWithoutVersionIsRefusedUntouched) {
    for (const std::string& row : {version({2, 0}), std::string()}) {
        SCOPED_TRACE(row);
        std::string sql = file21();
        // Swaps the version row of a complete 2.1 file for 2.0 or for nothing, so the refusal can
        // only come from the version and not from the layout.
        sql.replace(sql.find(version({2, 1})), version({2, 1}).size(), row);
        const fs::path file = oldFile(sql);
        const std::string before = dump(file);
        // checkVersion lets both files pass, so the refusal has to come from UpgradeSchema, and as
        // TN_E_FAIL, not as the error of an SQL statement.
        EXPECT_EQ(failedUpgrade(file),
                  std::make_pair(std::wstring(L"Halvex Database is too old to be updated. You will need to create a "
                                              L"new database."),
                                 TN_E_FAIL));
        EXPECT_EQ(dump(file), before);
        fs::remove(file);
    }
}

TEST_F(SchemaUpgrade, AFailedStepLeavesTheFileAsItWas) {
    struct Case {
        const char* name;
        std::string sql;
        const wchar_t* failure;
    };
    // In the first case the failure comes at the very end: the table changes are done when the
    // trigger refuses to let the old version row go. In the second, steps have already run when
    // the transfer step finds the name of its backup table taken. What was done before the failure
    // has to be undone in both.
    const Case cases[] = {
        {"the version row refused by a trigger",
         file330() + "CREATE TRIGGER keepVersion BEFORE DELETE ON tVersion BEGIN SELECT RAISE(ABORT, 'kept'); END;",
         L"Updating Database Version after upgrade"},
        {"a step after others, its backup's name taken", file324() + "CREATE TABLE tTransMoviesBackup (x);",
         L"Updating tTransMovies table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = oldFile(c.sql);
        const std::string before = dump(file);
        EXPECT_EQ(failedUpgrade(file), std::make_pair(std::wstring(c.failure), TN_E_SQL_STATEMENT));
        // The dump covers the whole file, so neither a finished step nor a half-made backup table
        // may remain.
        EXPECT_EQ(dump(file), before);
        fs::remove(file);
    }
}

TEST_F(SchemaUpgrade, AnIndexIsRecreatedAsOftenAsAsked) {
    const fs::path file = newCatalogue();
    const auto db = HalvexConfigDB::ForPath(wide(file));
    for (int i = 0; i < 2; ++i) {
        // The index exists from the start in a new catalogue, so even the first call has to
        // replace one, not just create it.
        EXPECT_EQ(db->RecreateIndex(L"iMovieClips_movieid", kMovieClipsMovieIdIndex, {3, 30}), TN_S_OK);
    }
    EXPECT_EQ(sqlite(file, "SELECT count(*) FROM sqlite_master WHERE name = 'iMovieClips_movieid'"), "1\n");
    // The same call for the same index fails when it is given 3.18, so the version passed in
    // decides the outcome and not only the state of the file.
    EXPECT_EQ(db->RecreateIndex(L"iMovieClips_movieid", kMovieClipsMovieIdIndex, {3, 18}), TN_E_SQL_STATEMENT);
}
