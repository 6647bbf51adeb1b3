#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CatalogueConnection.h"
#include "SchemaEntry.h"
#include "tnResult.h"

struct sqlite3_stmt;

// The configurator's access to one catalogue database file: its schema (made,
// checked, its version row, the procedures of its upgrades) and the statement
// runner every table access uses. One accessor per process, for the
// configurator's user-interface thread. Each operation opens a connection of
// its own and closes it, unless a Transaction of the accessor is open: then
// every operation joins its connection.
//
// Results: 0 success; TN_E_DATABASE_OPEN when the file cannot be opened;
// TN_E_SQL_STATEMENT when a statement cannot be prepared or does not run to
// its end (logged at debug level with the statement and SQLite's message).
class HalvexConfigDB {
public:
    // The process's accessor for the file (a native path); one for another
    // path is destroyed first.
    static HalvexConfigDB& ForPath(const std::wstring& path);
    // Destroys the process's accessor, if any.
    static void Release();

    explicit HalvexConfigDB(std::wstring path);
    HalvexConfigDB(const HalvexConfigDB&) = delete;
    HalvexConfigDB& operator=(const HalvexConfigDB&) = delete;

    const std::wstring& path() const { return m_path; }
    const std::vector<SchemaEntry>& schema() const { return m_schema; }
    // The version last read by ReadVersion (0.0 before).
    SchemaVersion version() const { return m_version; }

    // Prepares the text (one statement) and steps it to its end.
    static tnResult ExecuteSQL(HalvexSQL::DataBase& connection, const std::wstring& text);
    // ExecuteSQL on a connection of this accessor.
    tnResult Execute(const std::wstring& text);
    // The first column of the first row: 0, or 1 and the empty text when there
    // is no row.
    tnResult SelectText(const std::wstring& text, std::wstring& out);

    // Creates every object of a new, empty file at its newest layout, checks
    // the tables and registers the installed server types. A failed CREATE
    // leaves the objects made before it.
    tnResult CreateSchema();
    // 0 when the file holds at least 19 of the 23 tables counted, else
    // TN_E_SQL_STATEMENT.
    tnResult VerifyTables();
    // The single row of tVersion, also kept as version(); TN_E_SQL_STATEMENT
    // when there is none.
    tnResult ReadVersion(std::int32_t& major, std::int32_t& minor);
    // tVersion holds the current version alone afterwards, or what it held.
    tnResult WriteVersion();
    // Registers a tServertype row for each installed server plug-in. The
    // plug-in scan is not built yet: it registers nothing.
    tnResult RegisterPluginServerTypes();

    // Drops the object by its name (missing is no failure) and creates it from
    // the entry of exactly that id and version (none: TN_E_SQL_STATEMENT).
    tnResult RecreateTable(const std::wstring& name, std::int32_t objectId, SchemaVersion version);
    tnResult RecreateIndex(const std::wstring& name, std::int32_t objectId, SchemaVersion version);

    // Executes on the connection the CREATE text of the entry of exactly that
    // id and version (none: TN_E_SQL_STATEMENT).
    tnResult CreateObject(HalvexSQL::DataBase& connection, std::int32_t objectId, SchemaVersion version) const;

    // What a migration does on its connection before its backup is dropped.
    using MigrationStep = std::function<tnResult(HalvexSQL::DataBase& connection)>;
    // Moves the rows of a table to the layout of its entry at the version
    // through the table "<table>Backup": copy, drop, create, insert the
    // backup's rows as `select` picks them (by position), the extra step,
    // drop the backup. The first failing statement ends it.
    tnResult MigrateTable(const std::wstring& table, std::int32_t objectId, SchemaVersion version,
                          const std::wstring& select, const MigrationStep& beforeBackupDropped = {});

    // Every row of a query on a connection, to the reader in turn.
    static tnResult readRows(HalvexSQL::DataBase& connection, const std::wstring& text,
                             const std::function<void(sqlite3_stmt* row)>& reader);

    // One connection and one transaction (begun immediately, so a writer
    // holding the file is waited for before anything runs) that every
    // operation of the accessor joins while it lives; rolled back unless
    // committed. One made while another is open joins that one: its begin and
    // commit do nothing, and the outer one decides.
    class Transaction {
    public:
        explicit Transaction(HalvexConfigDB& db) : m_db(db) {}
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

        tnResult begin();
        tnResult commit();

    private:
        HalvexConfigDB& m_db;
        std::unique_ptr<ConfigurationWizard::CatalogueConnection> m_connection;  // the outermost one's
    };

private:
    class Use;

    const SchemaEntry* findEntry(std::int32_t objectId, SchemaVersion version) const;
    tnResult recreateObject(const wchar_t* kind, const std::wstring& name, std::int32_t objectId,
                            SchemaVersion version);

    std::wstring m_path;
    std::vector<SchemaEntry> m_schema;
    SchemaVersion m_version;
    ConfigurationWizard::CatalogueConnection* m_shared = nullptr;  // the open transaction's
};
