/*
 * Loads and stores small configuration tables, converting each row to an in-memory object and
 * back. The readers run one SELECT through onConnection and readRows and append to the caller's
 * container, so a list that already has entries keeps them. The savers replace a table's content
 * as a whole, either by handing prepared inserts to rewriteTable or by a DELETE and inserts on one
 * connection; super users differ, since only a flag on their rows is reset. External plug-ins are
 * attached by server id, so the server tree has to be filled before they are read. The client
 * password and the client limits share one row, which is why saving the limits reads the password
 * back first.
 */
#include <array>
#include <functional>
#include <utility>

#include "ConfigLog.h"
#include "HalvexConfigDB.h"
#include "StringUtilities.h"
#include "tnErrorStringTable.h"

// Engines, super-user workstations, video types, folders, client limits and
// password, sync servers, and the servers' external and asset-management
// plug-ins.

using namespace ConfigurationWizard;
using tnUtils::Strings::ToUpper;

namespace {

struct VideoType {
    std::int32_t code;
    const wchar_t* name;
};

// These rows are written to tVideoTypes as they stand by SaveVideoTypes. The array size is part of
// the type, so a new entry needs the 30 raised with it.
constexpr std::array<VideoType, 30> kVideoTypeNames{{
    {0, L"Unknown"},
    {1, L"DV"},
    {2, L"DVCPRO 25"},
    {3, L"DVCPRO 50"},
    {4, L"IMX 15"},
    {5, L"IMX 30"},
    {6, L"IMX 40"},
    {7, L"IMX 50"},
    {8, L"MPEG"},
    {9, L"WAV"},
    {10, L"DNxHD"},
    {11, L"YUV"},
    {12, L"DVCPROHD"},
    {13, L"AVC-I 50"},
    {14, L"AVC-I 100"},
    {15, L"H.264 AVC"},
    {16, L"ProRes 422 (Proxy)"},
    {17, L"ProRes 422 (LT)"},
    {18, L"ProRes 422"},
    {19, L"ProRes 422 (HQ)"},
    {20, L"ProRes 4444"},
    {21, L"XDCAM"},
    {22, L"JFIF"},
    {23, L"JPEG 2000"},
    {24, L"H.264/AVC Proxy"},
    {25, L"AVC Intra"},
    {26, L"XAVC HD"},
    {27, L"DNxHR"},
    {28, L"XAVC UHD"},
    {29, L"FFV1"},
}};

// The seven client limits follow the password in tSuperClientCfg.
constexpr int kLimitCount = 7;
// Column 0 holds the password, so limit bit n lives in column n + 1.
constexpr int kFirstLimitColumn = 1;

// The server of that id among the servers and, below each, its publish servers.
CCfgServer* findServer(CCfgServerList& servers, std::int32_t id) {
    // The search goes depth first: a server's whole subtree is tried before its next sibling, and
    // the first match in that order wins if an id occurs twice. The returned pointer is still
    // owned by the list, so it is good only while the tree keeps that server; null means that no
    // level has the id.
    for (auto& server : servers) {
        if (server->m_serverId == id) return server.get();
        if (CCfgServer* child = findServer(server->m_childServers, id)) return child;
    }
    return nullptr;
}

}  // namespace

tnResult HalvexConfigDB::GetEngines(std::vector<CCfgEngine>& out) {
    return onConnection([&](HalvexSQL::DataBase& connection) {
        return readRows(connection, L"SELECT halvexhost, transferGroup FROM tTransEngines ORDER BY transferGroup",
                        [&](const HalvexSQL::Statement& row) {
                            CCfgEngine engine;
                            engine.m_host = row.columnText(0);
                            engine.m_transferGroup = static_cast<std::int32_t>(row.columnInt64(1));
                            out.push_back(std::move(engine));
                        });
    });
}

tnResult HalvexConfigDB::SaveEngines(const std::vector<CCfgEngine>& engines) {
    CONFIG_DEBUG(kLogDebug, L"Updating tTransEngines");
    std::vector<SqlCommand> inserts;
    for (const CCfgEngine& engine : engines) {
        // The values follow the table's column order because the INSERT names no columns. The
        // leading NULL stands in the column before host and transfer group.
        inserts.push_back({L"INSERT INTO tTransEngines VALUES (NULL, ?, ?)", {engine.m_host, engine.m_transferGroup}});
    }
    const tnResult result = rewriteTable(L"tTransEngines", inserts);
    if (result != TN_S_OK) CONFIG_DEBUG(kLogDebug, L"Failed to create Transfer Engines in database.");
    return result;
}

// The flag in tWorkstations is what makes a super user; workstations without it are not returned.
tnResult HalvexConfigDB::GetSuperUsers(std::vector<CCfgSuperUser>& out) {
    return onConnection([&](HalvexSQL::DataBase& connection) {
        return readRows(connection,
                        L"SELECT WorkstationID, name FROM tWorkstations WHERE IsSuperUser = 1 ORDER BY rowid",
                        [&](const HalvexSQL::Statement& row) {
                            CCfgSuperUser user;
                            user.m_workstationId = static_cast<std::int32_t>(row.columnInt64(0));
                            user.m_name = row.columnText(1);
                            out.push_back(std::move(user));
                        });
    });
}

tnResult HalvexConfigDB::GetWorkstationId(const std::wstring& name, std::int32_t& out) {
    // The name is upper-cased before the comparison, just as SaveSuperUsers does on insert,
    // because SQLite's = on text is case-sensitive by default. Asking for "edit01" therefore finds
    // the row stored as "EDIT01".
    return SelectInt(SqlCommand(L"SELECT WorkstationID FROM tWorkstations WHERE name = ?", {ToUpper(name)}), out);
}

tnResult HalvexConfigDB::SaveSuperUsers(const std::vector<CCfgSuperUser>& users) {
    // Clearing the flag everywhere first is what demotes users who are no longer in the list.
    // Their workstation rows stay, only without the flag.
    if (const tnResult cleared = Execute(L"UPDATE tWorkstations SET IsSuperUser = 0"); cleared != TN_S_OK) {
        return cleared;
    }
    for (const CCfgSuperUser& user : users) {
        std::int32_t id = 0;
        // Users are matched by name alone; the id held in the list entry is not used. A name
        // listed twice is harmless to the table: the second pass finds the row that the first one
        // inserted and updates it.
        const tnResult found = GetWorkstationId(user.m_name, id);
        // Only a real failure ends the save here. A result that is neither a failure nor TN_S_OK
        // means that no row was found, and leads to the INSERT below.
        if (tnFailed(found)) return found;
        // A workstation listed under the name already keeps its row (and the
        // id its essence files name).
        const tnResult saved =
            found == TN_S_OK
                ? Execute(SqlCommand(L"UPDATE tWorkstations SET IsSuperUser = 1 WHERE WorkstationID = ?", {id}))
                : Execute(SqlCommand(L"INSERT INTO tWorkstations VALUES (NULL, 1, ?)", {ToUpper(user.m_name)}));
        if (saved != TN_S_OK) return saved;
    }
    return TN_S_OK;
}

tnResult HalvexConfigDB::SaveVideoTypes() {
    CONFIG_DEBUG(kLogDebug, L"Updating Video Types");
    std::vector<SqlCommand> inserts;
    for (const VideoType& type : kVideoTypeNames) {
        inserts.push_back({L"INSERT INTO tVideoTypes VALUES (?, ?)", {type.code, type.name}});
    }
    return rewriteTable(L"tVideoTypes", inserts);
}

tnResult HalvexConfigDB::GetPath(std::int32_t pathType, std::wstring& out) {
    return SelectText(SqlCommand(L"SELECT path FROM tPaths WHERE pathtype = ?", {pathType}), out);
}

tnResult HalvexConfigDB::SavePath(std::int32_t pathType, const std::wstring& path) {
    // Deleting first keeps one row per path type, so GetPath has a single answer. A type without a
    // row yet simply deletes nothing.
    if (const tnResult deleted = Execute(SqlCommand(L"DELETE FROM tPaths WHERE pathtype = ?", {pathType}));
        deleted != TN_S_OK) {
        return deleted;
    }
    return Execute(SqlCommand(L"INSERT INTO tPaths VALUES (?, ?)", {pathType, path}));
}

tnResult HalvexConfigDB::GetFeatureLimits(std::uint32_t& mask) {
    // The mask is cleared before the query, so an empty table or a failed read yields no limits
    // instead of the caller's old value.
    mask = 0;
    return onConnection([&](HalvexSQL::DataBase& connection) {
        bool read = false;
        return readRows(connection, L"SELECT * FROM tSuperClientCfg ORDER BY rowid",
                        [&](const HalvexSQL::Statement& row) {
                            // Only the first row by row id counts. exchange returns the old flag
                            // and sets it, so the first call goes on and later ones return.
                            if (std::exchange(read, true)) return;
                            // The column count is checked as well because older layouts have fewer
                            // limit columns; bits without a column stay 0. With the password and
                            // five limits there are six columns, so the loop ends after bit 4. A
                            // row with 1 in columns 1 and 3 sets bits 0 and 2, which gives mask 5.
                            for (int bit = 0; bit < kLimitCount && kFirstLimitColumn + bit < row.columnCount(); ++bit) {
                                if (row.columnInt64(kFirstLimitColumn + bit) == 1) mask |= 1u << bit;
                            }
                        });
    });
}

tnResult HalvexConfigDB::GetClientPassword(std::wstring& out) {
    const tnResult read = SelectText(L"SELECT EditServersPassword FROM tSuperClientCfg ORDER BY rowid", out);
    // The result 1 is turned into success, leaving whatever SelectText put in out.
    // SaveFeatureLimits depends on this, since it stops on anything other than TN_S_OK.
    return read == 1 ? TN_S_OK : read;
}

tnResult HalvexConfigDB::SaveFeatureLimits(std::uint32_t mask) {
    std::wstring password;
    // Without the password the table would lose it.
    if (const tnResult read = GetClientPassword(password); read != TN_S_OK) return read;
    // The password goes first, then one 0 or 1 per limit, lowest bit first: mask 5 gives password,
    // 1, 0, 1, 0, 0, 0, 0. These eight values must match the eight placeholders of the INSERT, so
    // a change to kLimitCount needs a change there too. Bits from 7 up are dropped.
    std::vector<SqlParameter> row{secretValue(password)};
    for (int bit = 0; bit < kLimitCount; ++bit) row.emplace_back((mask >> bit) & 1u);
    return onConnection([&](HalvexSQL::DataBase& connection) {
        if (const tnResult deleted = ExecuteSQL(connection, L"DELETE FROM tSuperClientCfg"); deleted != TN_S_OK) {
            return deleted;
        }
        // The table is empty: the row takes row id 1.
        return ExecuteSQL(connection, SqlCommand(L"INSERT INTO tSuperClientCfg VALUES (?, ?, ?, ?, ?, ?, ?, ?)", row));
    });
}

tnResult HalvexConfigDB::SaveClientPassword(const std::wstring& password) {
    // Row id 1 is the row that SaveFeatureLimits inserts. With no such row the UPDATE changes
    // nothing, so the limits have to be saved before a password can be stored in an empty table.
    return Execute(
        SqlCommand(L"UPDATE tSuperClientCfg SET EditServersPassword = ? WHERE rowid = 1", {secretValue(password)}));
}

tnResult HalvexConfigDB::GetSyncServers(std::vector<std::wstring>& out) {
    // The layout of tSyncServers that this query expects comes with the 2.5 upgrade step. Files up
    // to 2.4 return 1 without running a query, and out is left alone.
    if (m_version <= SchemaVersion{2, 4}) return 1;
    return onConnection([&](HalvexSQL::DataBase& connection) {
        return readRows(connection, L"SELECT Server FROM tSyncServers ORDER BY rowid",
                        [&](const HalvexSQL::Statement& row) { out.push_back(row.columnText(0)); });
    });
}

tnResult HalvexConfigDB::SaveSyncServers(const std::vector<std::wstring>& hosts) {
    std::vector<SqlCommand> inserts;
    // The hosts are inserted in list order, and GetSyncServers reads by row id to get the same
    // order back.
    for (const std::wstring& host : hosts) inserts.push_back({L"INSERT INTO tSyncServers VALUES (NULL, ?)", {host}});
    return rewriteTable(L"tSyncServers", inserts);
}

tnResult HalvexConfigDB::GetExternalPlugins(CCfgServerList& servers) {
    return onConnection([&](HalvexSQL::DataBase& connection) {
        return readRows(
            connection,
            L"SELECT serverid, priority, type, binary, initparam, timeoutsecs FROM tExternalPlugins ORDER BY rowid",
            [&](const HalvexSQL::Statement& row) {
                CCfgServer* server = findServer(servers, static_cast<std::int32_t>(row.columnInt64(0)));
                // A row whose server is not in the tree is skipped without an error, so it will be
                // missing after the next save.
                if (!server) return;
                ExternalPlugin plugin;
                const std::int64_t type = row.columnInt64(2);
                // Only the two known plug-in types are cast; any other number in the column
                // becomes TYPE_NONE, so the enum never holds an unlisted value from the file.
                plugin.type = type == TYPE_PREPROCESSOR || type == TYPE_POSTPROCESSOR ? static_cast<EPluginType>(type)
                                                                                      : TYPE_NONE;
                plugin.binary = row.columnText(3);
                plugin.initParam = row.columnText(4);
                plugin.timeoutSecs = static_cast<std::uint32_t>(row.columnInt64(5));
                // The priority is the key: a later row with the same server and priority replaces
                // the earlier one.
                server->m_externalPlugins[static_cast<std::int32_t>(row.columnInt64(1))] = std::move(plugin);
            });
    });
}

tnResult HalvexConfigDB::SaveExternalPlugins(const CCfgServerList& servers) {
    return onConnection([&](HalvexSQL::DataBase& connection) {
        if (const tnResult deleted = ExecuteSQL(connection, L"DELETE FROM tExternalPlugins"); deleted != TN_S_OK) {
            return deleted;
        }
        // The id runs on across all servers and levels, because the nested calls share this one
        // counter by reference.
        std::int32_t nextId = 1;
        // A std::function is used because the lambda calls itself by name to reach the child
        // servers at any depth.
        const std::function<tnResult(const CCfgServerList&)> save = [&](const CCfgServerList& list) {
            for (const auto& server : list) {
                // Priorities are renumbered from 0 for each server in the order of the map, not
                // copied from its keys: plug-ins held under 10 and 20 are stored as 0 and 1. The
                // braces evaluate nextId++ and priority++ from left to right, once per row.
                std::int32_t priority = 0;
                for (const auto& [order, plugin] : server->m_externalPlugins) {
                    const SqlCommand insert =
                        logged(L"SQL saveServerExternalPlugins: %s",
                               SqlCommand(L"INSERT INTO tExternalPlugins VALUES (?, ?, ?, ?, ?, ?, ?)",
                                          {nextId++, server->m_serverId, static_cast<std::int32_t>(plugin.type),
                                           priority++, plugin.binary, plugin.initParam, plugin.timeoutSecs}));
                    if (const tnResult inserted = ExecuteSQL(connection, insert); inserted != TN_S_OK) return inserted;
                }
                if (const tnResult children = save(server->m_childServers); children != TN_S_OK) return children;
            }
            return TN_S_OK;
        };
        return save(servers);
    });
}

tnResult HalvexConfigDB::GetMAMPlugins(std::vector<CCfgMAMPlugin>& out, std::int32_t& warnOnFailure) {
    // The setting is one value for the whole list, yet it is stored on every row. The read takes
    // it from the first row in priority order, and an empty table gives 0.
    warnOnFailure = 0;
    bool first = true;
    return onConnection([&](HalvexSQL::DataBase& connection) {
        return readRows(connection,
                        L"SELECT name, priority, warnOnFailure FROM tServerMAMPlugins ORDER BY priority, id",
                        [&](const HalvexSQL::Statement& row) {
                            if (std::exchange(first, false)) {
                                warnOnFailure = static_cast<std::int32_t>(row.columnInt64(2));
                            }
                            out.push_back({row.columnText(0), static_cast<std::int32_t>(row.columnInt64(1))});
                        });
    });
}

tnResult HalvexConfigDB::SaveMAMPlugins(const std::vector<CCfgMAMPlugin>& plugins, std::int32_t warnOnFailure) {
    return onConnection([&](HalvexSQL::DataBase& connection) {
        const SqlCommand clear = logged(L"SQL saveMAMPlugins: %s", SqlCommand(L"DELETE FROM tServerMAMPlugins"));
        if (const tnResult deleted = ExecuteSQL(connection, clear); deleted != TN_S_OK) return deleted;
        // warnOnFailure is repeated in each row, so with an empty plug-in list it is not stored
        // and GetMAMPlugins reads it back as 0.
        for (const CCfgMAMPlugin& plugin : plugins) {
            const SqlCommand insert =
                logged(L"SQL saveMAMPlugins: %s", SqlCommand(L"INSERT INTO tServerMAMPlugins VALUES (NULL, ?, ?, ?)",
                                                             {plugin.m_name, plugin.m_priority, warnOnFailure}));
            if (const tnResult inserted = ExecuteSQL(connection, insert); inserted != TN_S_OK) return inserted;
        }
        return TN_S_OK;
    });
}
