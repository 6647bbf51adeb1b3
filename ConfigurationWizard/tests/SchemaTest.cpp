/*
 * Makes databases through HalvexConfigDB and inspects the files from outside, with SQL run in a
 * separate sqlite3 process, so that what the accessor wrote is not judged by its own reading
 * alone. Failures are provoked by changing the file with the same shell between calls: rows
 * deleted, tables dropped or renamed, a table name taken beforehand. Accessors come from ForPath,
 * one path at a time, and the fixture releases them after the test. The busy-file test instead
 * holds a lock through the sqlite3 library and reads on a second thread.
 */
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <future>

#include "CatalogueConnection.h"
#include "SchemaTestSupport.h"
#include "tnErrorStringTable.h"

// A new catalogue as the configurator creates it, judged by the sqlite3 shell
// against the golden schema (catalogue.sql, the services' tests' fixture);
// its version row; the check that a file is a catalogue; the file's access
// and a busy file.

using namespace schemaTest;
using namespace std::chrono_literals;

namespace {

using CatalogueSchema = SchemaFixture;

// The field is pasted in as an SQL expression, so it may join columns or count rows. A column that
// does not exist prints nothing rather than failing, except under count(*), which prints 0.
std::string column(const fs::path& file, const std::string& table, const std::string& name, const std::string& field) {
    return sqlite(file, "SELECT " + field + " FROM pragma_table_info('" + table + "') WHERE name = '" + name + "'");
}

}  // namespace

TEST_F(CatalogueSchema, ANewFileIsTheGoldenSchema) {
    const fs::path file = newCatalogue();
    EXPECT_EQ(sqlite(file, ".schema"), halvex::test::readFile(halvex::test::buildBin() / "catalogue.sql"));
    // This count also takes in indexes SQLite makes by itself for keys, which have no SQL text and
    // so would not show in .schema.
    EXPECT_EQ(sqlite(file, "SELECT type, count(*) FROM sqlite_master GROUP BY type ORDER BY type"),
              "index|6\ntable|25\n");
}

TEST_F(CatalogueSchema, ANewFileHasTheCurrentLayouts) {
    const fs::path file = newCatalogue();
    struct Case {
        const char* table;
        const char* columns;
    };
    const Case counts[] = {{"tMovies", "14"}, {"tMovieClips", "16"}, {"tTransMovies", "12"}, {"tServers", "41"}};
    for (const Case& c : counts) {
        EXPECT_EQ(sqlite(file, std::string("SELECT count(*) FROM pragma_table_info('") + c.table + "')"),
                  std::string(c.columns) + "\n")
            << c.table;
    }
    // dflt_value is the default as SQL text, so an empty string default prints as two quotes.
    EXPECT_EQ(column(file, "tServers", "autoTransfer", "dflt_value"), "1\n");
    EXPECT_EQ(column(file, "tServerCodecLink", "H264Level", "type || ' ' || dflt_value"), "INTEGER -1\n");
    EXPECT_EQ(column(file, "tEssenceFiles", "avidworkspace", "dflt_value"), "''\n");
    // Counting the matching rows turns an absent column into a visible 0.
    EXPECT_EQ(column(file, "tMovies", "isRelocated", "count(*)"), "0\n");
    // A server row given only its id takes the defaults.
    sqlite(file, "INSERT INTO tServers (serverid) VALUES (1); INSERT INTO tServerCodecLink (serverID) VALUES (1)");
    // quote() tells a null from an empty string, which the shell would print alike.
    EXPECT_EQ(sqlite(file, "SELECT autoTransfer, quote(parentid) FROM tServers"), "1|NULL\n");
    EXPECT_EQ(sqlite(file, "SELECT H264Level FROM tServerCodecLink"), "-1\n");
}

TEST_F(CatalogueSchema, TheVersionRowIsTheCurrentVersionAloneWhateverItHeld) {
    const fs::path file = newCatalogue();
    const auto db = HalvexConfigDB::ForPath(wide(file));
    // In turn: no row, an older version, duplicates beside an older row, and a newer version,
    // which is brought down to 3.31 as well.
    for (const char* held : {"", "(2, 1)", "(3, 31), (3, 31), (1, 0)", "(4, 0)"}) {
        SCOPED_TRACE(held);
        // With nothing held the INSERT is left out too, as VALUES with no list is a syntax error.
        sqlite(file, std::string("DELETE FROM tVersion;") + (*held ? "INSERT INTO tVersion VALUES " : "") + held);
        EXPECT_EQ(db->WriteVersion(), TN_S_OK);
        EXPECT_EQ(sqlite(file, "SELECT major, minor FROM tVersion"), "3|31\n");
        std::int32_t major = 0, minor = 0;
        EXPECT_EQ(db->ReadVersion(major, minor), TN_S_OK);
        EXPECT_EQ((SchemaVersion{major, minor}), kCurrentSchemaVersion);
        EXPECT_EQ(db->version(), kCurrentSchemaVersion);
    }
}

TEST_F(CatalogueSchema, AVersionThatCannotBeReadIsAFailure) {
    const fs::path file = newCatalogue();
    const auto db = HalvexConfigDB::ForPath(wide(file));
    std::int32_t major = 7, minor = 7;
    sqlite(file, "DELETE FROM tVersion");
    // A missing row fails just as a missing table does below; a file that cannot be opened has its
    // own code.
    EXPECT_EQ(db->ReadVersion(major, minor), TN_E_SQL_STATEMENT);
    sqlite(file, "DROP TABLE tVersion");
    EXPECT_EQ(db->ReadVersion(major, minor), TN_E_SQL_STATEMENT);
    EXPECT_EQ(db->WriteVersion(), TN_E_SQL_STATEMENT);
    // version() returns no result code, so a failed read shows as a default SchemaVersion.
    EXPECT_EQ(db->version(), (SchemaVersion{}));

    // SQLite makes a missing file but not a missing folder, so the open itself fails.
    const auto nowhere = HalvexConfigDB::ForPath(wide(m_folder / "no such folder" / "x.db"));
    EXPECT_EQ(nowhere->ReadVersion(major, minor), TN_E_DATABASE_OPEN);
    EXPECT_EQ(nowhere->VerifyTables(), TN_E_DATABASE_OPEN);
    EXPECT_EQ(nowhere->CreateSchema(), TN_E_DATABASE_OPEN);
}

TEST_F(CatalogueSchema, AFileIsACatalogueWithNineteenOfTheCountedTables) {
    // Two of the 25 tables do not count, which leaves 23. Dropping four gives 19, still a
    // catalogue; a fifth gives 18, which is not.
    const std::string fourCountedGone =
        "DROP TABLE tDefVolume; DROP TABLE tUserAccess; DROP TABLE tPaths; DROP TABLE tMediaObjects;";
    struct Case {
        const char* name;
        std::string change;
        tnResult result;
    };
    // In the last case 19 counted tables remain, but one no longer matches by case. It is renamed
    // by way of another name because SQLite takes names differing only in case as the same and
    // refuses the direct change.
    const Case cases[] = {
        {"all 25", "", TN_S_OK},
        {"the two uncounted gone", "DROP TABLE tReferenceVolumes; DROP TABLE tExternalPlugins;", TN_S_OK},
        {"19 counted", fourCountedGone, TN_S_OK},
        {"18 counted", fourCountedGone + " DROP TABLE tTransferInfo;", TN_E_SQL_STATEMENT},
        {"19, one named in another case",
         fourCountedGone + " ALTER TABLE tTransferInfo RENAME TO renamed; ALTER TABLE renamed RENAME TO ttransferinfo;",
         TN_E_SQL_STATEMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = newCatalogue();
        if (!c.change.empty()) sqlite(file, c.change);
        EXPECT_EQ(HalvexConfigDB::ForPath(wide(file))->VerifyTables(), c.result);
        // newCatalogue uses the same file name in each round, and CreateSchema fails on tables
        // that already exist.
        fs::remove(file);
    }
    // The folder exists, so opening works and the failure comes from finding no tables.
    EXPECT_EQ(HalvexConfigDB::ForPath(wide(m_folder / "empty.db"))->VerifyTables(), TN_E_SQL_STATEMENT);
}

// Tables made before the failure stay in the file: tServertype and tServers follow the tVolumes
// that the shell put there first.
TEST_F(CatalogueSchema, CreatingStopsAtTheFirstObjectThatCannotBeMade) {
    const fs::path file = m_folder / "taken.db";
    sqlite(file, "CREATE TABLE tVolumes (x)");
    EXPECT_EQ(HalvexConfigDB::ForPath(wide(file))->CreateSchema(), TN_E_SQL_STATEMENT);
    EXPECT_EQ(sqlite(file, "SELECT name FROM sqlite_master ORDER BY rowid"), "tVolumes\ntServertype\ntServers\n");
}

TEST_F(CatalogueSchema, TheFileIsForItsOwnerAndGroupOnly) {
    // With the mask at 0 the mode comes from the code alone; a usual mask of 022 would turn 0660
    // into 0640 and hide bits set for others. The mask belongs to the whole process, so it is put
    // back at once.
    const mode_t previous = ::umask(0);
    const fs::path file = newCatalogue();
    ::umask(previous);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, static_cast<fs::perms>(0660));

    // One made by another tool loses others' access at the first connection.
    const fs::path other = m_folder / "other.db";
    sqlite(other, "CREATE TABLE tVersion (major integer not null, minor integer not null)");
    // Others' bits are cleared and none are added: 0646 becomes 0640, and the group still cannot
    // write.
    fs::permissions(other, static_cast<fs::perms>(0646));
    std::int32_t major = 0, minor = 0;
    // The result is ignored because the table has no row; connecting is what changes the mode.
    HalvexConfigDB::ForPath(wide(other))->ReadVersion(major, minor);
    EXPECT_EQ(fs::status(other).permissions() & fs::perms::mask, static_cast<fs::perms>(0640));
}

TEST_F(CatalogueSchema, ABusyFileIsWaitedFor) {
    const fs::path file = newCatalogue();
    const std::wstring wait = ConfigurationWizard::kCatalogueBusyWait.name();
    // A wait far longer than the test needs, so a slow machine does not make the read give up
    // before the commit.
    ASSERT_TRUE(tnUtils::Delays::set(wait, 60s));
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
    // The exclusive transaction keeps the other connection out, and the changed minor version
    // shows later that the read ran after the commit.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE; UPDATE tVersion SET minor = 30", nullptr, nullptr, nullptr),
              SQLITE_OK);
    const auto db = HalvexConfigDB::ForPath(wide(file));
    std::int32_t major = 0, minor = 0;
    auto read = std::async(std::launch::async, [&] { return db->ReadVersion(major, minor); });
    // Without a wait the read would have failed at once.
    EXPECT_EQ(read.wait_for(300ms), std::future_status::timeout);
    // The commit has to come before read.get(), which would otherwise block until the wait ran
    // out.
    ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
    EXPECT_EQ(read.get(), TN_S_OK);
    EXPECT_EQ((SchemaVersion{major, minor}), (SchemaVersion{3, 30}));
    tnUtils::Delays::reset(wait);
}
