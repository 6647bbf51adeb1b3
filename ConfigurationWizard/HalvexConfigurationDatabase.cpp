/*
 * Decides whether a database file needs an upgrade and carries it out. checkVersion reads the
 * stored version into m_version, refuses versions it cannot handle and tells whether an upgrade is
 * due; UpgradeSchema then works from m_version, so it has to run afterwards. The upgrade is driven
 * by a table of steps sorted by version: the first step newer than the file is found, and it and
 * all later ones run inside one transaction that ends with the new version number. Most steps hand
 * MigrateTable a select list that maps the old columns to the new layout, with constants for
 * columns the old table did not have.
 */
#include "HalvexConfigurationDatabase.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "ConfigLog.h"
#include "HalvexConfigDB.h"
#include "StringUtilities.h"
#include "tnErrorStringTable.h"

using namespace ConfigurationWizard;

namespace {

// Transfer statuses were renumbered at 3.3.
struct StatusRemap {
    std::int32_t from;
    std::int32_t to;
};
// Some old numbers share a new one: 4 and 12 both become 3, 7 and 13 both become 6. The old status
// cannot be worked out again from the new one.
constexpr StatusRemap kStatusRemap[] = {
    {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6}, {8, 7}, {9, 8}, {10, 9}, {11, 10}, {12, 3}, {13, 6}, {14, 11},
};

using IntPairs = std::vector<std::pair<std::int32_t, std::int32_t>>;

tnResult readPairs(HalvexSQL::DataBase& connection, const std::wstring& text, IntPairs& out) {
    // The rows are collected in memory, so the updates made from them start only after the SELECT
    // has finished.
    return HalvexConfigDB::readRows(connection, text, [&](const HalvexSQL::Statement& row) {
        out.emplace_back(static_cast<std::int32_t>(row.columnInt64(0)), static_cast<std::int32_t>(row.columnInt64(1)));
    });
}

// One update per pair, each made from its two numbers by the maker.
template <typename Maker>
tnResult updateEach(HalvexSQL::DataBase& connection, const IntPairs& pairs, Maker statement) {
    // The first failing update ends the loop and its result is returned; an empty list counts as
    // success.
    for (const auto& [first, second] : pairs) {
        if (const tnResult result = HalvexConfigDB::ExecuteSQL(connection, statement(first, second));
            result != TN_S_OK) {
            return result;
        }
    }
    return TN_S_OK;
}

// 3.3: the transfer rows take the new status numbers.
tnResult renumberTransferStatuses(HalvexSQL::DataBase& connection) {
    IntPairs rows;
    if (const tnResult read = readPairs(connection, L"SELECT currmovieid, status FROM tTransMovies", rows);
        read != TN_S_OK) {
        return read;
    }
    // Each status is mapped from the value read before any update, so it is shifted once. A second
    // run would shift it again, for example 5 to 4 and then 4 to 3.
    return updateEach(connection, rows, [](std::int32_t id, std::int32_t status) {
        return SqlCommand(L"UPDATE tTransMovies SET status = ? WHERE currmovieid = ?",
                          {RemapTransferStatus(status), id});
    });
}

// 3.3: a clip is relocated when its movie was, and a clip of a movie under
// transfer takes that transfer's (renumbered) status.
tnResult carryClipStates(HalvexSQL::DataBase& connection) {
    // This reads isRelocated from tMovies, so it has to run before the 3.3 step that rebuilds
    // tMovies without that column.
    if (const tnResult relocated =
            HalvexConfigDB::ExecuteSQL(connection,
                                       L"UPDATE tMovieClips SET isRelocated = 1 WHERE movieid IN (SELECT movieid FROM "
                                       L"tMovies WHERE isRelocated = 1)");
        relocated != TN_S_OK) {
        return relocated;
    }
    IntPairs rows;
    if (const tnResult read = readPairs(connection, L"SELECT movieid, status FROM tTransMovies", rows);
        read != TN_S_OK) {
        return read;
    }
    // The status is copied without RemapTransferStatus because the tTransMovies step has already
    // converted it: an old 5 is a 4 by now, and the clips take 4. If a movie has several transfer
    // rows, the last one read decides.
    return updateEach(connection, rows, [](std::int32_t movie, std::int32_t status) {
        return SqlCommand(L"UPDATE tMovieClips SET status = ? WHERE movieid = ?", {status, movie});
    });
}

// 2.7: the clip column of the essence files becomes the link table.
tnResult linkClipsToEssence(HalvexConfigDB& db) {
    return db.MigrateTable(
        L"tEssenceFiles", kEssenceFilesTable, {2, 7}, L"essenceID, workstationID, name",
        [&db](HalvexSQL::DataBase& connection) {
            // The link table has to exist before the INSERT below can fill it.
            if (const tnResult made = db.CreateObject(connection, kClipEssenceLinkTable, {2, 7}); made != TN_S_OK) {
                return made;
            }
            // The new tEssenceFiles no longer has the clip ids, so they are taken from the backup
            // of the old table. An old row with clip 7 and essence 3 becomes the link (7, 3).
            return HalvexConfigDB::ExecuteSQL(
                connection, L"INSERT INTO tClipEssenceLink SELECT clipID, essenceID FROM tEssenceFilesBackup");
        });
}

// 3.6: the two client limits of 3.6, unless the table has them already.
tnResult addClientLimits(HalvexConfigDB& db) {
    // SQLite keeps each table's CREATE statement in sqlite_master, so searching that text shows
    // which columns exist. Text and table name are compared in lower case because the statement
    // keeps the case in which it was written.
    std::wstring create;
    const tnResult read = db.SelectText(
        L"SELECT sql FROM sqlite_master WHERE type = 'table' AND lower(name) = 'tsuperclientcfg'", create);
    if (tnFailed(read)) return read;
    create = tnUtils::Strings::ToLower(create);
    // The select list below adds two values to whatever the table has. A table that already has
    // all eight columns would supply ten values, so it is left as it is.
    if (create.find(L"limitseesource") != std::wstring::npos &&
        create.find(L"limitperformtransfer") != std::wstring::npos) {
        return TN_S_OK;
    }
    return db.MigrateTable(L"tSuperClientCfg", kSuperClientCfgTable, {3, 6}, L"*, 0, 0");
}

// 3.25: archive files recorded as plain movies become archive movies.
tnResult addArchiveColumns(HalvexConfigDB& db) {
    if (const tnResult migrated = db.MigrateTable(L"tMovies", kMoviesTable, {3, 25}, L"*, 0, 1"); migrated != TN_S_OK) {
        return migrated;
    }
    // The movie type is checked as well, so only plain movies change and other types keep theirs.
    // LIKE ignores the case of ASCII letters by default in SQLite, so "clip.TAR" is matched too.
    return db.Execute(L"UPDATE tMovies SET MovieType = 3 WHERE MovieType = 1 AND internalid LIKE '%.tar'");
}

// 3.27: the transfer's source clip, in a transaction of its own.
tnResult addSourceClip(HalvexConfigDB& db) {
    HalvexConfigDB::Transaction migration(db);
    if (const tnResult begun = migration.begin(); begun != TN_S_OK) return begun;
    // Existing transfers get -1 in the new last column.
    if (const tnResult migrated = db.MigrateTable(L"tTransMovies", kTransMoviesTable, {3, 27}, L"*, -1");
        migrated != TN_S_OK) {
        return migrated;
    }
    return migration.commit();
}

// The columns of tMovieClips up to isRelocatable, as every layout from 3.3 on
// carries them.
const std::wstring kClipColumnsToRelocatable =
    L"clipid, movieid, volumeid, name, internalid, created, duration, videotype, bytesPerFrame, startTimecode, "
    L"ParentMovieID, errorCode, status, isRelocatable";

struct UpgradeStep {
    // The step runs on files with a lower version than this; a file already at it skips the step.
    SchemaVersion version;
    // Text of the exception thrown when the step fails. The first pending step also lends its text
    // to a transaction that cannot be started.
    const wchar_t* failure;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get all
    // they need through db.
    tnResult (*run)(HalvexConfigDB& db);
};

// The steps of every upgrade, in the order they run; a step runs on a file
// older than its version. Within 3.3 the order matters: the transfer rows are
// renumbered first, the clips then take their statuses from them and their
// relocation flag from tMovies, and tMovies loses its flag last.
const UpgradeStep kUpgradeSteps[] = {
    {{2, 5},
     L"Adding 'relocated' column to tMovies table",
     [](HalvexConfigDB& db) {
         // In a select list, * passes on every old column in order and the constants after it fill
         // the new ones. Existing movies thus start with relocated at 0.
         return db.MigrateTable(L"tMovies", kMoviesTable, {2, 5}, L"*, 0");
     }},
    {{2, 5},
     L"Updating tSyncServers table",
     [](HalvexConfigDB& db) {
         return db.RecreateTable(L"tSyncServers", kSyncServersTable, {2, 5});
     }},
    {{2, 7}, L"Adding tClipEssenceLink table", linkClipsToEssence},
    {{2, 9},
     L"Adding 'parent' to tMovieClips table",
     [](HalvexConfigDB& db) {
         // The final 0 fills the new parent column for clips that had none.
         return db.MigrateTable(
             L"tMovieClips", kMovieClipsTable, {2, 9},
             L"clipID, movieID, volumeID, name, internalID, created, duration, videoType, bytesPerFrame, "
             L"startTimecode, 0");
     }},
    {{2, 9},
     L"Updating tMediaObjects table",
     [](HalvexConfigDB& db) {
         return db.RecreateTable(L"tMediaObjects", kMediaObjectsTable, {2, 9});
     }},
    {{3, 2},
     L"Modifying Server<->Codec linkage",
     [](HalvexConfigDB& db) {
         // IF EXISTS makes a missing tCodecs no error, and the result of the drop is not looked
         // at; the step's outcome is that of RecreateTable.
         db.Execute(L"DROP TABLE IF EXISTS tCodecs");
         return db.RecreateTable(L"tServerCodecLink", kServerCodecLinkTable, {3, 2});
     }},
    {{3, 3},
     L"Migrating tTransMoves table to v3.3",
     [](HalvexConfigDB& db) {
         // The old status numbers are copied unchanged here and converted by the function passed
         // last. The closing 0 fills a seventh column.
         return db.MigrateTable(L"tTransMovies", kTransMoviesTable, {3, 3},
                                L"currmovieid, movieid, oldMovieID, workstation, status, rank, 0",
                                renumberTransferStatuses);
     }},
    {{3, 3},
     L"Migrating tMovieClips table to v3.3",
     [](HalvexConfigDB& db) {
         // The constants after ParentMovieID give each clip error code 0, status 4 and
         // isRelocatable 1, then 0 for the column after that. carryClipStates then overwrites the
         // status of clips whose movie is under transfer, so 4 remains for the others.
         return db.MigrateTable(
             L"tMovieClips", kMovieClipsTable, {3, 3},
             L"clipid, movieid, volumeid, name, internalid, created, duration, videotype, bytesPerFrame, "
             L"startTimecode, ParentMovieID, 0, 4, 1, 0",
             carryClipStates);
     }},
    {{3, 3},
     L"Migrating tMovies table to v3.3",
     [](HalvexConfigDB& db) {
         // The columns are listed one by one in order to leave out the relocation flag, which the
         // clips have taken over in the step before.
         return db.MigrateTable(L"tMovies", kMoviesTable, {3, 3},
                                L"movieid, volumeid, name, internalid, MovieType, created, duration, isRecording, "
                                L"timecodeStd");
     }},
    {{3, 4},
     L"Migrating tMovieClips to v3.4",
     [](HalvexConfigDB& db) {
         // The column behind isRelocatable is not copied but starts at 0 for each clip.
         return db.MigrateTable(L"tMovieClips", kMovieClipsTable, {3, 4}, kClipColumnsToRelocatable + L", 0");
     }},
    {{3, 6},
     L"Updating tReferenceVolumes table",
     [](HalvexConfigDB& db) {
         return db.RecreateTable(L"tReferenceVolumes", kReferenceVolumesTable, {3, 6});
     }},
    {{3, 6}, L"Updating tSuperClientCfg table", addClientLimits},
    {{3, 7},
     L"Updating tExternalPlugins table",
     [](HalvexConfigDB& db) {
         return db.RecreateTable(L"tExternalPlugins", kExternalPluginsTable, {3, 7});
     }},
    {{3, 8},
     L"Updating tMovies table",
     [](HalvexConfigDB& db) {
         // Select lists with * build on the layout left by the step before. From the nine tMovies
         // columns of 3.3 the count goes to 10 here, 11 at 3.11, 12 at 3.21 and 14 at 3.25, so a
         // tMovies step put in between has to fit this chain.
         return db.MigrateTable(L"tMovies", kMoviesTable, {3, 8}, L"*, 0");
     }},
    {{3, 11},
     L"Updating tMovies table",
     [](HalvexConfigDB& db) {
         return db.MigrateTable(L"tMovies", kMoviesTable, {3, 11}, L"*, 1");
     }},
    {{3, 12},
     L"Updating tServers table",
     [](HalvexConfigDB& db) {
         return db.RecreateTable(L"tServers", kServersTable, {3, 12});
     }},
    {{3, 17},
     L"Updating tServerCodecLink table",
     [](HalvexConfigDB& db) {
         return db.RecreateTable(L"tServerCodecLink", kServerCodecLinkTable, {3, 17});
     }},
    {{3, 19},
     L"Creating MovieClip MovieID Index",
     [](HalvexConfigDB& db) {
         return db.RecreateIndex(L"iMovieClips_movieid", kMovieClipsMovieIdIndex, {3, 19});
     }},
    {{3, 20},
     L"Updating tServers table",
     [](HalvexConfigDB& db) {
         return db.RecreateTable(L"tServers", kServersTable, {3, 20});
     }},
    {{3, 20},
     L"Updating tVolumes table",
     [](HalvexConfigDB& db) {
         return db.RecreateTable(L"tVolumes", kVolumesTable, {3, 20});
     }},
    {{3, 21},
     L"Updating tMovies table",
     [](HalvexConfigDB& db) {
         return db.MigrateTable(L"tMovies", kMoviesTable, {3, 21}, L"*, 0");
     }},
    {{3, 22},
     L"Creating ClipEssenceLink ClipID Index",
     [](HalvexConfigDB& db) {
         return db.RecreateIndex(L"iClipEssenceLink_ClipID", kClipEssenceLinkClipIdIndex, {3, 22});
     }},
    {{3, 22},
     L"Creating ClipEssenceLink EssenceID Index",
     [](HalvexConfigDB& db) {
         return db.RecreateIndex(L"iClipEssenceLink_EssenceID", kClipEssenceLinkEssenceIdIndex, {3, 22});
     }},
    {{3, 23},
     L"Updating tTransMovies table",
     [](HalvexConfigDB& db) {
         // Four constants extend the seven columns of 3.3 to eleven; the 3.27 step adds the
         // twelfth.
         return db.MigrateTable(L"tTransMovies", kTransMoviesTable, {3, 23}, L"*, -1, -1, 0, ''");
     }},
    {{3, 23},
     L"Adding tServerMAMPlugins table",
     [](HalvexConfigDB& db) {
         return db.RecreateTable(L"tServerMAMPlugins", kServerMAMPluginsTable, {3, 23});
     }},
    {{3, 24},
     L"Updating tServers table",
     [](HalvexConfigDB& db) {
         return db.RecreateTable(L"tServers", kServersTable, {3, 24});
     }},
    {{3, 25}, L"Updating tMovies table", addArchiveColumns},
    {{3, 26},
     L"Creating tMovies name index",
     [](HalvexConfigDB& db) {
         return db.RecreateIndex(L"iMovie_name", kMovieNameIndex, {3, 26});
     }},
    {{3, 26},
     L"Creating tMediaObjects(clipid) index",
     [](HalvexConfigDB& db) {
         return db.RecreateIndex(L"iMediaObjects_clipId", kMediaObjectsClipIdIndex, {3, 26});
     }},
    {{3, 27},
     L"Updating tServerCodecLink table",
     [](HalvexConfigDB& db) {
         return db.RecreateTable(L"tServerCodecLink", kServerCodecLinkTable, {3, 27});
     }},
    {{3, 27}, L"Updating tTransMovies table", addSourceClip},
    {{3, 28},
     L"Migrating tMovieClips to v3.28",
     [](HalvexConfigDB& db) {
         // relocatedWorkstationId is carried over this time, and only the last column is new, with
         // NULL for existing clips.
         return db.MigrateTable(L"tMovieClips", kMovieClipsTable, {3, 28},
                                kClipColumnsToRelocatable + L", relocatedWorkstationId, NULL");
     }},
    {{3, 29},
     L"Creating tTransMovies movieid index",
     [](HalvexConfigDB& db) {
         return db.RecreateIndex(L"iTransmovies_MovieID", kTransMoviesMovieIdIndex, {3, 29});
     }},
    {{3, 30},
     L"Creating tMediaClips movieid index",
     [](HalvexConfigDB& db) {
         // The same index with the same definition as in the 3.19 step; tMovieClips has been
         // migrated once more in between, at 3.28.
         return db.RecreateIndex(L"iMovieClips_movieid", kMovieClipsMovieIdIndex, {3, 30});
     }},
    {{3, 31},
     L"Migrating tMovieClips to v3.31",
     [](HalvexConfigDB& db) {
         // Essence files that are already there get an empty text in the new fourth column.
         return db.MigrateTable(L"tEssenceFiles", kEssenceFilesTable, {3, 31}, L"essenceID, workstationid, name, ''");
     }},
};

// The bound itself is refused: 2.0 is too old, while 2.1 is upgraded.
constexpr SchemaVersion kOldestUpgradable{2, 0};
// Both ends belong to the refused range, so 3.12 and 3.17 can still be upgraded.
constexpr SchemaVersion kUnsupportedBranchFirst{3, 13};
constexpr SchemaVersion kUnsupportedBranchLast{3, 16};

}  // namespace

std::int32_t RemapTransferStatus(std::int32_t oldStatus) {
    // A status that is not in the table becomes 0, which covers the old 0 and 1 as well as unknown
    // numbers such as 15. Listed ones take their partner, for example 5 gives 4 and 12 gives 3.
    const auto* found = std::find_if(std::begin(kStatusRemap), std::end(kStatusRemap),
                                     [&](const StatusRemap& remap) { return remap.from == oldStatus; });
    return found == std::end(kStatusRemap) ? 0 : found->to;
}

bool HalvexConfigurationDatabase::checkVersion() {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    // If the version cannot be read, m_version keeps its earlier value and the checks below judge
    // that one.
    if (HalvexConfigDB::ForPath(m_path)->ReadVersion(major, minor) == TN_S_OK) m_version = {major, minor};
    CONFIG_DEBUG(kLogDebug, L"This DB version %d.%d", m_version.major, m_version.minor);
    if (m_version > kCurrentSchemaVersion) {
        CONFIG_DEBUG(kLogDebug, L"This DB version %d.%d is too recent for this configuration application",
                     m_version.major, m_version.minor);
        TN_THROW(tnDatabaseTooRecentException, L"The database is too recent for this configuration application",
                 TN_E_FAIL);
    }
    // False means that nothing needs doing, true at the end that UpgradeSchema should follow.
    // Files too old to upgrade also give true here; UpgradeSchema is the one that refuses them.
    if (m_version == kCurrentSchemaVersion) return false;
    if (m_version >= kUnsupportedBranchFirst && m_version <= kUnsupportedBranchLast) {
        CONFIG_DEBUG(kLogDebug, L"Current DB version %d.%d - there is no migration from this verion", m_version.major,
                     m_version.minor);
        TN_THROW(tnDatabaseUnsupportedBranchException, L"There is no migration from this database version", TN_E_FAIL);
    }
    CONFIG_DEBUG(kLogDebug, L"Current DB version %d.%d, file will be upgraded", kCurrentSchemaVersion.major,
                 kCurrentSchemaVersion.minor);
    return true;
}

tnResult HalvexConfigurationDatabase::UpgradeSchema() {
    // This also covers a second call: a finished upgrade sets m_version to the current version, so
    // nothing runs again.
    if (m_version >= kCurrentSchemaVersion) return TN_S_OK;
    if (m_version <= kOldestUpgradable) {
        TN_THROW(tnDatabaseSaveException,
                 L"Halvex Database is too old to be updated. You will need to create a new database.", TN_E_FAIL);
    }
    const std::shared_ptr<HalvexConfigDB> accessor = HalvexConfigDB::ForPath(m_path);
    HalvexConfigDB& db = *accessor;
    // Finds where the file enters the step table. A 3.21 file skips everything up to and including
    // the 3.21 step and starts with the ClipID index of 3.22.
    const auto* step = std::find_if(std::begin(kUpgradeSteps), std::end(kUpgradeSteps),
                                    [&](const UpgradeStep& candidate) { return m_version < candidate.version; });
    // One transaction spans all steps and the version number. It is committed only at the very
    // end, so an exception from a step leaves the function before the commit.
    HalvexConfigDB::Transaction upgrade(db);
    if (const tnResult begun = upgrade.begin(); begun != TN_S_OK) {
        TN_THROW(tnDatabaseSaveException, step->failure, begun);
    }
    // No version check is needed inside the loop, because the table is sorted and everything after
    // the first newer step is newer too. A step added out of order would be skipped for some files
    // or run on files that already have it.
    for (; step != std::end(kUpgradeSteps); ++step) {
        // Only failures stop the upgrade; a step may return another code than TN_S_OK and the next
        // one still runs.
        if (const tnResult result = step->run(db); tnFailed(result)) {
            TN_THROW(tnDatabaseSaveException, step->failure, result);
        }
    }
    // The version is written after the last step and before the commit, so the new number and the
    // new layout reach the file together. If writing it fails, the commit is not attempted.
    tnResult written = db.WriteVersion();
    if (written == TN_S_OK) written = upgrade.commit();
    if (written != TN_S_OK) TN_THROW(tnDatabaseSaveException, L"Updating Database Version after upgrade", written);
    // Set only after the commit succeeded, so that after an exception m_version still gives the
    // file's old version.
    m_version = kCurrentSchemaVersion;
    return TN_S_OK;
}
