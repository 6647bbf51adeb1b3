/*
 * Loads servers and server types from the catalogue and writes them back. SaveServers and
 * SaveServerTypes replace whole tables inside inTransaction, so whatever the caller's list lacks
 * is gone after the commit. GetServerTypeNames supplies the map of ids to upper-cased names that
 * GetServerTypeId and ReplaceServerType search. ReplaceServerType changes the list in memory
 * alone, so SaveServers has to follow for the file to change.
 */
#include <algorithm>

#include "ConfigLog.h"
#include "HalvexConfigDB.h"
#include "StringUtilities.h"
#include "tnErrorStringTable.h"

// The servers with their codec links, and the server types.

using namespace ConfigurationWizard;
using tnUtils::Strings::ToUpper;

namespace {

// The types of editing systems' publish servers, which the configurator keeps
// out of tServertype.
bool isPublishType(const std::wstring& name) {
    // The first two names match in any case, but the last test uses the name as given:
    // "Abc-Publish" matches and "ABC-PUBLISH" does not.
    const std::wstring upper = ToUpper(name);
    return upper == L"AVIDEDITS" || upper == L"XPRIPUBLISH" || name.find(L"-Publish") != std::wstring::npos;
}

// The child as it is stored: with its parent's login when it uses it.
tnResult saveChild(HalvexSQL::DataBase& connection, const CCfgServer& parent, const CCfgServer& child) {
    if (!(child.m_typeMask & CCfgServer::kParentLogin)) return child.SaveRow(connection);
    // The parent's login goes into a copy, so the child in the caller's list keeps its own values.
    CCfgServer row(child);
    row.m_user = parent.m_user;
    row.m_password = parent.m_password;
    row.m_workgroupName = parent.m_workgroupName;
    return row.SaveRow(connection);
}

}  // namespace

// Servers are collected first and their codec links read once that query has ended. Results are
// appended to `out`, which is not emptied. If a codec read fails, the servers finished before it
// are already there.
tnResult HalvexConfigDB::GetServers(CCfgServerList& out) {
    return onConnection([&](HalvexSQL::DataBase& connection) {
        CCfgServerList read;
        // SELECT * gives the columns of tServers followed by those of tServertype, so changing
        // either table's columns changes the row that readColumns receives.
        const tnResult listed = readRows(connection,
                                         L"SELECT * FROM tServers INNER JOIN tServertype ON tServers.servertype = "
                                         L"tServertype.typeid ORDER BY tServers.rowid",
                                         [&](const HalvexSQL::Statement& row) {
                                             auto server = std::make_unique<CCfgServer>();
                                             server->readColumns(row);
                                             read.push_back(std::move(server));
                                         });
        if (listed != TN_S_OK) return listed;
        for (auto& server : read) {
            if (const tnResult codecs = server->ReadCodecLinks(connection); codecs != TN_S_OK) return codecs;
            // Cleared after both reads have filled the server, so that it starts out matching the
            // file.
            server->m_modified = false;
            out.push_back(std::move(server));
        }
        return TN_S_OK;
    });
}

tnResult HalvexConfigDB::SaveServers(const CCfgServerList& servers) {
    return inTransaction([&](HalvexSQL::DataBase& connection) {
        CONFIG_DEBUG(kLogDebug, L"Updating Servers");
        // Both deletes come before the first SaveRow, because they empty the tables and would take
        // newly saved rows with them.
        if (const tnResult deleted = ExecuteSQL(connection, L"DELETE FROM tServers"); deleted != TN_S_OK) {
            return deleted;
        }
        CONFIG_DEBUG(kLogDebug, L"Updating ServerCodecLink");
        if (const tnResult deleted = ExecuteSQL(connection, L"DELETE FROM tServerCodecLink"); deleted != TN_S_OK) {
            return deleted;
        }
        for (const auto& server : servers) {
            // A server A with children A1 and A2 is saved in the order A1, A2, A. The first
            // failure ends the save and the transaction is rolled back or left to the outer one.
            for (const auto& child : server->m_childServers) {
                if (const tnResult saved = saveChild(connection, *server, *child); saved != TN_S_OK) return saved;
            }
            if (const tnResult saved = server->SaveRow(connection); saved != TN_S_OK) return saved;
        }
        return TN_S_OK;
    });
}

// Adds to the map without emptying it; an id already there gets the name from the table.
tnResult HalvexConfigDB::GetServerTypeNames(std::map<std::int32_t, std::wstring>& out) {
    const tnResult result = onConnection([&](HalvexSQL::DataBase& connection) {
        return readRows(connection, L"SELECT typeid, manufacturer FROM tServertype",
                        [&](const HalvexSQL::Statement& row) {
                            out[static_cast<std::int32_t>(row.columnInt64(0))] = ToUpper(row.columnText(1));
                        });
    });
    if (result != TN_S_OK) {
        // Any failure other than opening the file gets the prepare wording, including one that
        // occurs while stepping through the rows.
        configLog(kLogError, L"GetServerTypeNames failed because \"%s\"",
                  result == TN_E_DATABASE_OPEN ? L"sqlite3_open16 failed" : L"sqlite3_prepare16 failed");
    }
    return result;
}

tnResult HalvexConfigDB::GetServerTypeId(const std::wstring& name, std::int32_t& out) {
    std::map<std::int32_t, std::wstring> names;
    if (const tnResult read = GetServerTypeNames(names); read != TN_S_OK) return read;
    const std::wstring wanted = ToUpper(name);
    // The map runs in ascending id order, so if ids 3 and 8 share the name, 3 is returned. Without
    // a match `out` is left untouched.
    for (const auto& [id, typeName] : names) {
        if (typeName == wanted) {
            out = id;
            return TN_S_OK;
        }
    }
    return 1;
}

tnResult HalvexConfigDB::SaveServerTypes(const CCfgServerTypeList& types) {
    return inTransaction([&](HalvexSQL::DataBase& connection) {
        if (const tnResult deleted =
                ExecuteSQL(connection, logged(L"SQL Del tServertype: %s", SqlCommand(L"DELETE FROM tServertype")));
            deleted != TN_S_OK) {
            return deleted;
        }
        for (const CCfgServerType& type : types) {
            // The table has already been emptied, so a skipped type that had a row loses it.
            if (isPublishType(type.m_name)) continue;
            // The list's own ids are written, since tServers refers to its types by typeid and new
            // ids would break that link.
            const SqlCommand insert =
                logged(L"SQL Ins tServertype: %s",
                       SqlCommand(L"INSERT INTO tServertype VALUES (?, ?)", {type.m_typeId, ToUpper(type.m_name)}));
            if (const tnResult inserted = ExecuteSQL(connection, insert); inserted != TN_S_OK) return inserted;
        }
        return TN_S_OK;
    });
}

// Test and insert are one statement, so no other writer can add the name between them. The result
// is 0 whether or not a row was added.
tnResult HalvexConfigDB::AddServerType(const std::wstring& name) {
    const std::wstring upper = ToUpper(name);
    return Execute(
        SqlCommand(L"INSERT INTO tServertype (manufacturer) SELECT ? WHERE NOT EXISTS "
                   L"(SELECT 1 FROM tServertype WHERE upper(manufacturer) = ?)",
                   {upper, upper}));
}

tnResult HalvexConfigDB::ReplaceServerType(CCfgServerList& servers, const std::wstring& from, const std::wstring& to,
                                           std::int32_t& count) {
    count = 0;
    std::map<std::int32_t, std::wstring> names;
    if (GetServerTypeNames(names) != TN_S_OK) {
        configLog(kLogError, L"ReplaceServerType failed because \"%s\"", L"GetServerTypeNames failed");
        return 1;
    }
    std::vector<std::int32_t> fromIds;
    std::vector<std::int32_t> toIds;
    for (const auto& [id, name] : names) {
        if (name == ToUpper(from)) fromIds.push_back(id);
        if (name == ToUpper(to)) toIds.push_back(id);
    }
    // Having no target type is not an error: no server changes and the count stays 0.
    if (toIds.empty()) return TN_S_OK;
    // Only the list's own entries are visited, not the servers in their m_childServers.
    for (auto& server : servers) {
        if (std::find(fromIds.begin(), fromIds.end(), server->m_serverTypeId) == fromIds.end()) continue;
        // The ids were gathered in ascending order, so the lowest is used: with `from` ids 2 and 5
        // and `to` ids 4 and 9, servers of types 2 and 5 both become type 4.
        server->m_serverTypeId = toIds.front();
        // Takes the caller's spelling, not the upper-cased name that was compared.
        server->m_typeName = to;
        ++count;
    }
    return TN_S_OK;
}
