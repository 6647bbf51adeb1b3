#include "HalvexConfigDB.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "ConfigLog.h"
#include "StringUtilities.h"
#include "tnErrorStringTable.h"

using namespace ConfigurationWizard;

namespace {

std::unique_ptr<HalvexConfigDB>& processAccessor() {
    static std::unique_ptr<HalvexConfigDB> accessor;
    return accessor;
}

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
constexpr std::size_t kTablesNeeded = 19;

}  // namespace

// The connection of one operation: the open transaction's, or one of its own.
class HalvexConfigDB::Use {
public:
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
    CatalogueConnection* m_connection;
};

HalvexConfigDB& HalvexConfigDB::ForPath(const std::wstring& path) {
    std::unique_ptr<HalvexConfigDB>& accessor = processAccessor();
    if (accessor && accessor->m_path != path) accessor.reset();
    if (!accessor) {
        accessor = std::make_unique<HalvexConfigDB>(path);
        configLog(kLogInfo, L"Creating new DB instance for DB at %s", path);
    }
    return *accessor;
}

void HalvexConfigDB::Release() { processAccessor().reset(); }

HalvexConfigDB::HalvexConfigDB(std::wstring path) : m_path(std::move(path)), m_schema(catalogueSchemaList()) {}

tnResult HalvexConfigDB::ExecuteSQL(HalvexSQL::DataBase& connection, const std::wstring& text) {
    HalvexSQL::Statement statement(connection);
    int result = statement.prepare(text);
    if (result == SQLITE_OK) {
        do {
            result = statement.step();
        } while (result == SQLITE_ROW);
        if (result == SQLITE_DONE || !statement.handle()) return TN_S_OK;
    }
    CONFIG_DEBUG(kLogDebug, L"ExecuteSQL(%s) Failed with error (%d) : %s", text, result, sqliteMessage(connection));
    return TN_E_SQL_STATEMENT;
}

tnResult HalvexConfigDB::readRows(HalvexSQL::DataBase& connection, const std::wstring& text,
                                  const std::function<void(sqlite3_stmt* row)>& reader) {
    HalvexSQL::Statement statement(connection);
    int result = statement.prepare(text);
    if (result == SQLITE_OK && statement.handle()) {
        while ((result = statement.step()) == SQLITE_ROW) reader(statement.handle());
        if (result == SQLITE_DONE) return TN_S_OK;
    }
    CONFIG_DEBUG(kLogDebug, L"ExecuteSQL Failed with error (%d) : %s", result, sqliteMessage(connection));
    return TN_E_SQL_STATEMENT;
}

tnResult HalvexConfigDB::Execute(const std::wstring& text) {
    Use use(*this);
    if (const tnResult opened = use.result(); opened != TN_S_OK) return opened;
    return ExecuteSQL(use.connection(), text);
}

tnResult HalvexConfigDB::SelectText(const std::wstring& text, std::wstring& out) {
    out.clear();
    Use use(*this);
    if (const tnResult opened = use.result(); opened != TN_S_OK) return opened;
    bool read = false;
    const tnResult result = readRows(use.connection(), text, [&](sqlite3_stmt* row) {
        if (read) return;
        const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
        if (value) out = tnUtils::Strings::ToWide(value);
        read = true;
    });
    if (result != TN_S_OK) return result;
    return read ? TN_S_OK : 1;
}

tnResult HalvexConfigDB::CreateSchema() {
    {
        Use use(*this);
        if (const tnResult opened = use.result(); opened != TN_S_OK) return opened;
        // The list runs by object id, each object's layouts oldest first: the
        // last entry of an object is its newest.
        for (std::size_t i = 0; i < m_schema.size(); ++i) {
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

tnResult HalvexConfigDB::VerifyTables() {
    Use use(*this);
    if (const tnResult opened = use.result(); opened != TN_S_OK) return opened;
    std::size_t found = 0;
    const tnResult listed =
        readRows(use.connection(), L"SELECT name FROM sqlite_master WHERE type = 'table'", [&](sqlite3_stmt* row) {
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
            if (!name) return;
            const std::wstring table = tnUtils::Strings::ToWide(name);
            if (std::find(kCountedTables.begin(), kCountedTables.end(), table) != kCountedTables.end()) ++found;
        });
    if (listed != TN_S_OK) return listed;
    return found >= kTablesNeeded ? TN_S_OK : TN_E_SQL_STATEMENT;
}

tnResult HalvexConfigDB::ReadVersion(std::int32_t& major, std::int32_t& minor) {
    Use use(*this);
    if (const tnResult opened = use.result(); opened != TN_S_OK) return opened;
    bool read = false;
    const tnResult result = readRows(use.connection(), L"SELECT major, minor FROM tVersion", [&](sqlite3_stmt* row) {
        if (read) return;
        major = sqlite3_column_int(row, 0);
        minor = sqlite3_column_int(row, 1);
        read = true;
    });
    if (result != TN_S_OK) return result;
    if (!read) return TN_E_SQL_STATEMENT;
    m_version = {major, minor};
    return TN_S_OK;
}

tnResult HalvexConfigDB::WriteVersion() {
    // Both statements or neither: a file left without its version row would
    // load as 0.0 and be refused as too old.
    Transaction write(*this);
    if (const tnResult begun = write.begin(); begun != TN_S_OK) return begun;
    Use use(*this);
    const std::wstring insert = L"INSERT INTO tVersion VALUES (" + std::to_wstring(kCurrentSchemaVersion.major) +
                                L", " + std::to_wstring(kCurrentSchemaVersion.minor) + L")";
    for (const std::wstring& text : {std::wstring(L"DELETE FROM tVersion"), insert}) {
        if (const tnResult result = ExecuteSQL(use.connection(), text); result != TN_S_OK) return result;
    }
    return write.commit();
}

tnResult HalvexConfigDB::RegisterPluginServerTypes() { return TN_S_OK; }

const SchemaEntry* HalvexConfigDB::findEntry(std::int32_t objectId, SchemaVersion version) const {
    const auto found = std::find_if(m_schema.begin(), m_schema.end(), [&](const SchemaEntry& entry) {
        return entry.objectId == objectId && entry.version == version;
    });
    return found == m_schema.end() ? nullptr : &*found;
}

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

tnResult HalvexConfigDB::MigrateTable(const std::wstring& table, std::int32_t objectId, SchemaVersion version,
                                      const std::wstring& select, const MigrationStep& beforeBackupDropped) {
    Use use(*this);
    if (const tnResult opened = use.result(); opened != TN_S_OK) return opened;
    HalvexSQL::DataBase& connection = use.connection();
    const std::wstring backup = table + L"Backup";
    for (const std::wstring& text :
         {L"CREATE TABLE " + backup + L" AS SELECT * FROM " + table, L"DROP TABLE " + table}) {
        if (const tnResult result = ExecuteSQL(connection, text); result != TN_S_OK) return result;
    }
    if (const tnResult made = CreateObject(connection, objectId, version); made != TN_S_OK) return made;
    const std::wstring insert = L"INSERT INTO " + table + L" SELECT " + select + L" FROM " + backup;
    if (const tnResult inserted = ExecuteSQL(connection, insert); inserted != TN_S_OK) return inserted;
    if (beforeBackupDropped) {
        if (const tnResult result = beforeBackupDropped(connection); result != TN_S_OK) return result;
    }
    return ExecuteSQL(connection, L"DROP TABLE " + backup);
}

HalvexConfigDB::Transaction::~Transaction() {
    if (!m_connection) return;
    m_db.m_shared = nullptr;
    ExecuteSQL(*m_connection, L"ROLLBACK");
}

tnResult HalvexConfigDB::Transaction::begin() {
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
    if (committed != TN_S_OK) return committed;
    m_db.m_shared = nullptr;
    m_connection.reset();
    return TN_S_OK;
}
