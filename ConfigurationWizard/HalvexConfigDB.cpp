/*
 * Runs bound SQL commands against one SQLite catalogue file and builds schema creation, checking,
 * versioning and table migration on them. ExecuteSQL and readRows step the statements, both
 * through prepareBound. Operations take their connection from Use, which joins the open
 * transaction's when m_shared is set and otherwise opens one that closes with the operation.
 * Transaction::begin sets m_shared, and commit or the destructor clears it, so begin has to come
 * before any Use that should join.
 */
#include "HalvexConfigDB.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "ConfigLog.h"
#include "Module.h"
#include "StringUtilities.h"
#include "tnErrorStringTable.h"

using namespace ConfigurationWizard;

namespace {

// Never destroyed: a store that is itself a function's static (the process's
// store) lets go of it in its destructor at exit, which may run after this
// function's statics are gone.
std::shared_ptr<HalvexConfigDB>& processAccessor() {
    static auto* accessor = new std::shared_ptr<HalvexConfigDB>;
    return *accessor;
}

std::filesystem::path& namedPluginFolder() {
    static std::filesystem::path folder;
    return folder;
}

// The message belongs to the connection's latest SQLite call, so take it before anything else runs
// there.
std::wstring sqliteMessage(HalvexSQL::DataBase& connection) {
    return tnUtils::Strings::ToWide(sqlite3_errmsg(connection.connection()));
}

// The tables a catalogue is known by; a file holding most of them is one.
constexpr std::array<std::wstring_view, 23> kCountedTables = {
    L"tServers",
    L"tServertype",
    L"tVolumes",
    L"tDefVolume",
    L"tDefaultSrcDestVols",
    L"tTransEngines",
    L"tMovies",
    L"tMovieClips",
    L"tTransMovies",
    L"tWorkstations",
    L"tUserAccess",
    L"tEDLEssenceVolumes",
    L"tPaths",
    L"tEssenceFiles",
    L"tTransferInfo",
    L"tVideoTypes",
    L"tVersion",
    L"tSuperClientCfg",
    L"tSyncServers",
    L"tClipEssenceLink",
    L"tServerCodecLink",
    L"tMediaObjects",
    L"tServerMAMPlugins",
};
// Up to four of the 23 may be missing (23 - 19 = 4): 19 matches pass, 18 do not.
constexpr std::size_t kTablesNeeded = 19;

}  // namespace

// The connection of one operation: the open transaction's, or one of its own.
class HalvexConfigDB::Use {
public:
    // Looks at m_shared once, here. A failed open is not reported by the constructor, so check
    // result() before using connection().
    explicit Use(HalvexConfigDB& db) : m_connection(db.m_shared) {
        if (!m_connection) {
            m_own.open(db.m_path);
            m_connection = &m_own;
        }
    }
    tnResult result() const { return m_connection->state() == SQLITE_OK ? TN_S_OK : TN_E_DATABASE_OPEN; }
    HalvexSQL::DataBase& connection() { return *m_connection; }

private:
    CatalogueConnection m_own;
    // Points at m_own or at the connection a Transaction owns, so it must not be used once that
    // transaction has ended.
    CatalogueConnection* m_connection;
};

// Paths are compared as exact text, so two spellings of one file count as two paths.
std::shared_ptr<HalvexConfigDB> HalvexConfigDB::ForPath(const std::wstring& path) {
    std::shared_ptr<HalvexConfigDB>& accessor = processAccessor();
    if (accessor && accessor->m_path != path) accessor.reset();
    if (!accessor) {
        accessor = std::make_shared<HalvexConfigDB>(path);
        configLog(kLogInfo, L"Creating new DB instance for DB at %s", path);
    }
    return accessor;
}

void HalvexConfigDB::Release() { processAccessor().reset(); }

std::filesystem::path HalvexConfigDB::pluginFolder() {
    const std::filesystem::path& named = namedPluginFolder();
    return named.empty() ? halvex::platform::programFolder() : named;
}

void HalvexConfigDB::setPluginFolder(const std::filesystem::path& folder) { namedPluginFolder() = folder; }

HalvexConfigDB::HalvexConfigDB(std::wstring path) : m_path(std::move(path)), m_schema(catalogueSchemaList()) {}

namespace {

// Prepares the command's text and binds its values: SQLITE_OK, or SQLite's
// failure.
int prepareBound(HalvexSQL::Statement& statement, const SqlCommand& command) {
    int result = statement.prepare(command.text);
    // SQLite prepares blank or comment-only text successfully but yields no statement, so
    // SQLITE_OK alone does not mean there is something to bind to.
    if (result == SQLITE_OK && statement.handle()) {
        const std::vector<HalvexSQL::SqlValue> values = command.boundValues();
        result = statement.bind(values);
    } else if (result == SQLITE_OK && !command.values.empty()) {
        // Values were given but no statement exists to take them; this code makes the callers
        // report a failure.
        result = SQLITE_RANGE;
    }
    return result;
}

}  // namespace

tnResult HalvexConfigDB::ExecuteSQL(HalvexSQL::DataBase& connection, const SqlCommand& command) {
    if (command.logAs) CONFIG_DEBUG(kLogDebug, command.logAs, command.logText());
    HalvexSQL::Statement statement(connection);
    int result = prepareBound(statement, command);
    if (result == SQLITE_OK) {
        // Text without a statement counts as done here, while readRows reports the same case as a
        // failure.
        if (!statement.handle()) return TN_S_OK;
        // A statement that returns rows is finished only at SQLITE_DONE, so stepping goes on past
        // them and their values are dropped.
        do {
            result = statement.step();
        } while (result == SQLITE_ROW);
        if (result == SQLITE_DONE) return TN_S_OK;
    }
    CONFIG_DEBUG(kLogDebug, L"ExecuteSQL(%s) Failed with error (%d) : %s", command.logText(), result,
                 sqliteMessage(connection));
    return TN_E_SQL_STATEMENT;
}

// The reader gets the live statement, so it must take its column values before it returns. It
// cannot stop the loop, which is why callers wanting one row keep a flag. Rows before a failing
// step have already reached it.
tnResult HalvexConfigDB::readRows(HalvexSQL::DataBase& connection, const SqlCommand& command,
                                  const std::function<void(const HalvexSQL::Statement& row)>& reader) {
    HalvexSQL::Statement statement(connection);
    int result = prepareBound(statement, command);
    if (result == SQLITE_OK && statement.handle()) {
        while ((result = statement.step()) == SQLITE_ROW) reader(statement);
        if (result == SQLITE_DONE) return TN_S_OK;
    }
    CONFIG_DEBUG(kLogDebug, L"ExecuteSQL Failed with error (%d) : %s", result, sqliteMessage(connection));
    return TN_E_SQL_STATEMENT;
}

tnResult HalvexConfigDB::onConnection(const Work& work) {
    Use use(*this);
    if (const tnResult opened = use.result(); opened != TN_S_OK) return opened;
    return work(use.connection());
}

// begin() puts the connection in m_shared, where onConnection's Use finds it, so the work runs
// inside the transaction. A failure returns early and the destructor of write rolls back. Inside
// an outer transaction nothing is undone here: the outer caller has to act on the failure, or its
// commit keeps the partial work.
tnResult HalvexConfigDB::inTransaction(const Work& work) {
    Transaction write(*this);
    if (const tnResult begun = write.begin(); begun != TN_S_OK) return begun;
    if (const tnResult done = onConnection(work); done != TN_S_OK) return done;
    return write.commit();
}

// The table name is joined into the text because SQL marks stand for values, not names. An empty
// list of inserts leaves the table empty.
tnResult HalvexConfigDB::rewriteTable(const std::wstring& table, const std::vector<SqlCommand>& inserts,
                                      const wchar_t* failedInsert) {
    return inTransaction([&](HalvexSQL::DataBase& connection) {
        if (const tnResult deleted = ExecuteSQL(connection, L"DELETE FROM " + table); deleted != TN_S_OK) {
            return deleted;
        }
        for (const SqlCommand& insert : inserts) {
            if (const tnResult inserted = ExecuteSQL(connection, insert); inserted != TN_S_OK) {
                if (failedInsert) {
                    CONFIG_DEBUG(kLogDebug, L"%s", failedInsert);
                    CONFIG_DEBUG(kLogDebug, L"%s", insert.logText());
                }
                return inserted;
            }
        }
        return TN_S_OK;
    });
}

tnResult HalvexConfigDB::Execute(const SqlCommand& command) {
    return onConnection([&](HalvexSQL::DataBase& connection) { return ExecuteSQL(connection, command); });
}

namespace {

// The first column of the first row of the command through the reading: 0 read,
// 1 no row, or the failure.
template <typename Reading>
tnResult selectFirst(HalvexSQL::DataBase& connection, const SqlCommand& command, Reading reading) {
    bool read = false;
    const tnResult result = HalvexConfigDB::readRows(connection, command, [&](const HalvexSQL::Statement& row) {
        // Later rows are stepped over. The query still runs to its end, so an error after the
        // first row gives the failure although the reading has run.
        if (read) return;
        reading(row);
        read = true;
    });
    if (result != TN_S_OK) return result;
    return read ? TN_S_OK : 1;
}

}  // namespace

tnResult HalvexConfigDB::SelectInt(const SqlCommand& command, std::int32_t& out) {
    // Cleared before the connection is opened, so a failed open also leaves 0 rather than the
    // caller's old value.
    out = 0;
    return onConnection([&](HalvexSQL::DataBase& connection) {
        return selectFirst(connection, command, [&](const HalvexSQL::Statement& row) {
            out = static_cast<std::int32_t>(row.columnInt64(0));
        });
    });
}

tnResult HalvexConfigDB::SelectText(const SqlCommand& command, std::wstring& out) {
    out.clear();
    return onConnection([&](HalvexSQL::DataBase& connection) {
        return selectFirst(connection, command, [&](const HalvexSQL::Statement& row) { out = row.columnText(0); });
    });
}

tnResult HalvexConfigDB::CreateSchema() {
    {
        // The enclosing braces end this Use, closing its own connection, before VerifyTables takes
        // another.
        Use use(*this);
        if (const tnResult opened = use.result(); opened != TN_S_OK) return opened;
        // The list runs by object id, each object's layouts oldest first: the
        // last entry of an object is its newest.
        for (std::size_t i = 0; i < m_schema.size(); ++i) {
            // Skips an entry when the next has the same id: for ids 4, 4, 7 the first 4 is passed
            // over, and the second 4 and the 7 are created.
            if (i + 1 < m_schema.size() && m_schema[i + 1].objectId == m_schema[i].objectId) continue;
            if (const tnResult made = ExecuteSQL(use.connection(), m_schema[i].createText); made != TN_S_OK) {
                return made;
            }
        }
    }
    if (const tnResult verified = VerifyTables(); verified != TN_S_OK) {
        configLog(kLogError, L"Failed to Verify Database after Init()");
        return verified;
    }
    return RegisterPluginServerTypes();
}

// Compares table names by exact case and looks at nothing else, so a listed table with an older
// layout still counts.
tnResult HalvexConfigDB::VerifyTables() {
    Use use(*this);
    if (const tnResult opened = use.result(); opened != TN_S_OK) return opened;
    std::size_t found = 0;
    const tnResult listed = readRows(
        use.connection(), L"SELECT name FROM sqlite_master WHERE type = 'table'", [&](const HalvexSQL::Statement& row) {
            const std::wstring table = row.columnText(0);
            if (std::find(kCountedTables.begin(), kCountedTables.end(), table) != kCountedTables.end()) {
                ++found;
            }
        });
    if (listed != TN_S_OK) return listed;
    return found >= kTablesNeeded ? TN_S_OK : TN_E_SQL_STATEMENT;
}

// m_version is set only after the query has run to its end and given a row, so a failed read
// leaves version() as it was. Without a row, major and minor keep the caller's values too.
tnResult HalvexConfigDB::ReadVersion(std::int32_t& major, std::int32_t& minor) {
    Use use(*this);
    if (const tnResult opened = use.result(); opened != TN_S_OK) return opened;
    bool read = false;
    const tnResult result =
        readRows(use.connection(), L"SELECT major, minor FROM tVersion", [&](const HalvexSQL::Statement& row) {
            if (read) return;
            major = static_cast<std::int32_t>(row.columnInt64(0));
            minor = static_cast<std::int32_t>(row.columnInt64(1));
            read = true;
        });
    if (result != TN_S_OK) return result;
    if (!read) return TN_E_SQL_STATEMENT;
    m_version = {major, minor};
    return TN_S_OK;
}

// version() does not change here; it gives the new numbers after the next ReadVersion.
tnResult HalvexConfigDB::WriteVersion() {
    // Both statements or neither: a file left without its version row would
    // load as 0.0 and be refused as too old.
    Transaction write(*this);
    if (const tnResult begun = write.begin(); begun != TN_S_OK) return begun;
    // Made after begin() so that it picks up the transaction's connection, which begin() has
    // already checked to be open.
    Use use(*this);
    const SqlCommand insert(L"INSERT INTO tVersion VALUES (?, ?)",
                            {kCurrentSchemaVersion.major, kCurrentSchemaVersion.minor});
    for (const SqlCommand& command : {SqlCommand(L"DELETE FROM tVersion"), insert}) {
        if (const tnResult result = ExecuteSQL(use.connection(), command); result != TN_S_OK) return result;
    }
    return write.commit();
}

// Matches both numbers exactly, with no fallback to the nearest older layout. The pointer is into
// m_schema.
const SchemaEntry* HalvexConfigDB::findEntry(std::int32_t objectId, SchemaVersion version) const {
    const auto found = std::find_if(m_schema.begin(), m_schema.end(), [&](const SchemaEntry& entry) {
        return entry.objectId == objectId && entry.version == version;
    });
    return found == m_schema.end() ? nullptr : &*found;
}

// The drop runs before the entry is looked up, so pass an id and version that the schema list
// holds: otherwise the old object is gone and nothing replaces it.
tnResult HalvexConfigDB::recreateObject(const wchar_t* kind, const std::wstring& name, std::int32_t objectId,
                                        SchemaVersion version) {
    Use use(*this);
    if (const tnResult opened = use.result(); opened != TN_S_OK) return opened;
    ExecuteSQL(use.connection(), std::wstring(L"DROP ") + kind + L" IF EXISTS " + name);
    return CreateObject(use.connection(), objectId, version);
}

tnResult HalvexConfigDB::CreateObject(HalvexSQL::DataBase& connection, std::int32_t objectId,
                                      SchemaVersion version) const {
    const SchemaEntry* entry = findEntry(objectId, version);
    return entry ? ExecuteSQL(connection, entry->createText) : TN_E_SQL_STATEMENT;
}

tnResult HalvexConfigDB::RecreateTable(const std::wstring& name, std::int32_t objectId, SchemaVersion version) {
    return recreateObject(L"TABLE", name, objectId, version);
}

tnResult HalvexConfigDB::RecreateIndex(const std::wstring& name, std::int32_t objectId, SchemaVersion version) {
    return recreateObject(L"INDEX", name, objectId, version);
}

// Opens no transaction of its own. Run it within one: otherwise the statements commit one at a
// time, and a failure midway can leave the rows in the backup alone.
tnResult HalvexConfigDB::MigrateTable(const std::wstring& table, std::int32_t objectId, SchemaVersion version,
                                      const std::wstring& select, const MigrationStep& beforeBackupDropped) {
    Use use(*this);
    if (const tnResult opened = use.result(); opened != TN_S_OK) return opened;
    HalvexSQL::DataBase& connection = use.connection();
    // For tServers this is tServersBackup. If a table of that name exists, the first statement
    // fails before anything is dropped.
    const std::wstring backup = table + L"Backup";
    // CREATE TABLE AS SELECT keeps rows and column names but not keys or defaults, and DROP TABLE
    // takes the table's indexes with it, so those have to be recreated separately.
    for (const std::wstring& text :
         {L"CREATE TABLE " + backup + L" AS SELECT * FROM " + table, L"DROP TABLE " + table}) {
        if (const tnResult result = ExecuteSQL(connection, text); result != TN_S_OK) return result;
    }
    if (const tnResult made = CreateObject(connection, objectId, version); made != TN_S_OK) return made;
    // Without a column list, the select must yield one value per column of the new layout, in
    // order. Going from (a, b) to (a, b, c) needs something like "a, b, 0".
    const std::wstring insert = L"INSERT INTO " + table + L" SELECT " + select + L" FROM " + backup;
    if (const tnResult inserted = ExecuteSQL(connection, insert); inserted != TN_S_OK) return inserted;
    // The backup still exists here, so the step can read columns that the new layout no longer
    // has.
    if (beforeBackupDropped) {
        if (const tnResult result = beforeBackupDropped(connection); result != TN_S_OK) return result;
    }
    return ExecuteSQL(connection, L"DROP TABLE " + backup);
}

HalvexConfigDB::Transaction::~Transaction() {
    // Null when this transaction joined another, failed to begin or has committed: there is
    // nothing to undo.
    if (!m_connection) return;
    // Cleared first, so that no later operation joins a connection that closes with this object.
    m_db.m_shared = nullptr;
    ExecuteSQL(*m_connection, L"ROLLBACK");
}

tnResult HalvexConfigDB::Transaction::begin() {
    // Leaves m_connection null, which is how commit() and the destructor know that this one merely
    // joined.
    if (m_db.m_shared) return TN_S_OK;
    auto connection = std::make_unique<CatalogueConnection>();
    if (connection->open(m_db.m_path) != SQLITE_OK) return TN_E_DATABASE_OPEN;
    if (const tnResult begun = ExecuteSQL(*connection, L"BEGIN IMMEDIATE"); begun != TN_S_OK) return begun;
    m_connection = std::move(connection);
    m_db.m_shared = m_connection.get();
    return TN_S_OK;
}

tnResult HalvexConfigDB::Transaction::commit() {
    if (!m_connection) return TN_S_OK;
    const tnResult committed = ExecuteSQL(*m_connection, L"COMMIT");
    // m_connection stays set after a failed COMMIT, so the destructor still rolls back.
    if (committed != TN_S_OK) return committed;
    m_db.m_shared = nullptr;
    m_connection.reset();
    return TN_S_OK;
}
