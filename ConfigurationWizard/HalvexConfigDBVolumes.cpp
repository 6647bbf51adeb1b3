/*
 * Reads and writes volumes and the volume choices of each server. GetVolumes needs servers with
 * their ids set; it puts every volume both into its server and into one flat list, and SaveVolumes
 * later rebuilds the tables from such a flat list. The two per-server choices use a negative
 * volume id for "none": the readers preset -1 and the savers write no row for it. FlushVolume
 * stands apart and deletes the catalogue rows below a volume while leaving the volume itself in
 * place.
 */
#include <algorithm>

#include "ConfigLog.h"
#include "HalvexConfigDB.h"
#include "StringUtilities.h"
#include "tnErrorStringTable.h"

// Volumes with their reference roots, a volume's catalogue rows, and the
// servers' default destination and EDL essence volumes.

using namespace ConfigurationWizard;
using HalvexSQL::UnescapeQuotes;

namespace {

// The archive text as tVolumes.extras holds it: on one line, without tabs.
std::wstring storedExtras(const tnAttributes& extras) {
    std::wstring text = extras.toXml();
    // Only these three characters go; spaces stay. An archive text of "<a>", a line break, a tab
    // and "<b/></a>" is stored as "<a><b/></a>".
    std::erase_if(text, [](wchar_t c) { return c == L'\r' || c == L'\n' || c == L'\t'; });
    return text;
}

// A row of tVolumes by column name. Extras that are no attribute archive
// throw the archive's exception.
void readVolumeColumns(const HalvexSQL::Statement& row, CCfgVolume& volume) {
    // The query is a SELECT *, so columns are found by name and their order does not matter.
    // Unknown columns are ignored, and a column that is not there leaves the member at its initial
    // value. The server id is not taken from here; GetVolumes sets it.
    for (int index = 0; index < row.columnCount(); ++index) {
        const std::string name = row.columnOriginName(index);
        if (isColumn(name, "volumeid")) {
            volume.m_volumeId = static_cast<std::int32_t>(row.columnInt64(index));
        } else if (isColumn(name, "name")) {
            volume.m_name = UnescapeQuotes(row.columnText(index));
        } else if (isColumn(name, "rootpath")) {
            volume.m_rootPath = UnescapeQuotes(row.columnText(index));
        } else if (isColumn(name, "extras")) {
            volume.m_extras = tnAttributes(UnescapeQuotes(row.columnText(index)));
        }
    }
}

}  // namespace

tnResult HalvexConfigDB::GetVolumes(CCfgServerList& servers, CCfgVolumeList& out) {
    return onConnection([&](HalvexSQL::DataBase& connection) {
        // The list may already hold volumes. Remembering its old size lets the second pass look up
        // reference roots only for the volumes added by this call.
        const std::size_t first = out.size();
        for (auto& server : servers) {
            // The exception is caught inside the row callback and noted here, so it does not
            // travel through readRows. The remaining rows of the server are still read, and the
            // error is returned after the query has ended.
            bool unreadable = false;
            const tnResult read =
                readRows(connection,
                         SqlCommand(L"SELECT * FROM tVolumes WHERE serverid = ? ORDER BY rowid", {server->m_serverId}),
                         [&](const HalvexSQL::Statement& row) {
                             auto volume = std::make_shared<CCfgVolume>();
                             try {
                                 readVolumeColumns(row, *volume);
                             } catch (const std::exception&) {
                                 unreadable = true;
                                 // The unreadable volume enters neither list. Volumes read before
                                 // it stay in both, so the caller must not treat the lists as
                                 // complete when this function returns an error.
                                 return;
                             }
                             volume->m_serverId = server->m_serverId;
                             // Server and flat list point to the same object, so the reference
                             // root filled in below through out also shows in the server's list.
                             // The move comes last because it empties the local pointer.
                             server->m_volumes.push_back(volume);
                             out.push_back(std::move(volume));
                         });
            if (read != TN_S_OK) return read;
            if (unreadable) {
                // Saving the volume without its settings would lose them.
                configLog(kLogError, L"The settings of a volume of server %s cannot be read", server->m_displayName);
                return TN_E_DB_INVALID_CONTENT;
            }
        }
        for (std::size_t index = first; index < out.size(); ++index) {
            CCfgVolume& volume = *out[index];
            // The lookup needs the volume id, so it runs after the volumes are loaded. No row
            // leaves the reference root as it was constructed; with several rows the last one read
            // stays.
            const tnResult read = readRows(
                connection,
                SqlCommand(L"SELECT rootpath FROM tReferenceVolumes WHERE volumeid = ?", {volume.m_volumeId}),
                [&](const HalvexSQL::Statement& row) { volume.m_referenceRoot = UnescapeQuotes(row.columnText(0)); });
            if (read != TN_S_OK) return read;
        }
        return TN_S_OK;
    });
}

tnResult HalvexConfigDB::SaveVolumes(const CCfgVolumeList& volumes) {
    return inTransaction([&](HalvexSQL::DataBase& connection) {
        // Both tables are emptied before the first insert, since each save rewrites them in full.
        // An empty list therefore leaves no volumes and no reference roots.
        for (const wchar_t* table : {L"DELETE FROM tVolumes", L"DELETE FROM tReferenceVolumes"}) {
            if (const tnResult deleted = ExecuteSQL(connection, table); deleted != TN_S_OK) return deleted;
        }
        for (const auto& volume : volumes) {
            const SqlCommand insert =
                logged(L"SQL Ins Vols: %s", SqlCommand(L"INSERT INTO tVolumes VALUES (?, ?, ?, ?, ?)",
                                                       {volume->m_volumeId, volume->m_serverId, volume->m_name,
                                                        volume->m_rootPath, storedExtras(volume->m_extras)}));
            if (const tnResult inserted = ExecuteSQL(connection, insert); inserted != TN_S_OK) return inserted;
            // "No reference root" is stored as a missing row, not as an empty path, and GetVolumes
            // reads it back that way.
            if (volume->m_referenceRoot.empty()) continue;
            const SqlCommand reference =
                logged(L"SQL Ins Ref Vols: %s", SqlCommand(L"INSERT INTO tReferenceVolumes VALUES (?, ?)",
                                                           {volume->m_volumeId, volume->m_referenceRoot}));
            if (const tnResult inserted = ExecuteSQL(connection, reference); inserted != TN_S_OK) return inserted;
        }
        return TN_S_OK;
    });
}

tnResult HalvexConfigDB::FlushVolume(std::int32_t volumeId) {
    CONFIG_DEBUG(kLogDebug, L"Flushing Volume %d", volumeId);
    // The clip query nests the movie query, so a statement built from either has exactly one
    // placeholder, which takes the volume id. The last step has none.
    const std::wstring movies = L"SELECT movieid FROM tMovies WHERE volumeid = ?";
    const std::wstring clips = L"SELECT clipid FROM tMovieClips WHERE movieid IN (" + movies + L")";
    // Children before their parents; the essence files last, once no clip
    // links to them.
    const std::vector<SqlCommand> steps = {
        {L"DELETE FROM tMediaObjects WHERE clipID IN (" + clips + L")", {volumeId}},
        {L"DELETE FROM tClipEssenceLink WHERE clipID IN (" + clips + L")", {volumeId}},
        {L"DELETE FROM tMovieClips WHERE movieid IN (" + movies + L")", {volumeId}},
        {L"DELETE FROM tTransMovies WHERE movieid IN (" + movies + L")", {volumeId}},
        {L"DELETE FROM tMovies WHERE volumeid = ?", {volumeId}},
        {L"DELETE FROM tEssenceFiles WHERE essenceID NOT IN (SELECT essenceID FROM tClipEssenceLink)"},
    };
    return onConnection([&](HalvexSQL::DataBase& connection) {
        // The order cannot be turned round: the subqueries find clips and links through
        // tMovieClips and tMovies, so with the parents gone they would match nothing and leave the
        // children behind. The last step is not tied to the volume; it removes every essence file
        // without a link, whichever volume it came from.
        for (const SqlCommand& step : steps) {
            if (const tnResult done = ExecuteSQL(connection, step); done != TN_S_OK) return done;
        }
        return TN_S_OK;
    });
}

tnResult HalvexConfigDB::GetDefaultVolumes(CCfgServerList& servers) {
    return onConnection([&](HalvexSQL::DataBase& connection) {
        for (auto& server : servers) {
            // The presets are set before the query, so a server without a row ends up with "none"
            // and not with values from an earlier load.
            server->m_defaultDestinationActive = false;
            server->m_defaultDestinationVolumeId = -1;
            bool read = false;
            const tnResult result = readRows(
                connection,
                SqlCommand(L"SELECT isactive, destvolid FROM tDefaultSrcDestVols WHERE srcserverid = ? ORDER BY rowid",
                           {server->m_serverId}),
                [&](const HalvexSQL::Statement& row) {
                    // The first row by row id wins; further rows for the server are ignored.
                    if (std::exchange(read, true)) return;
                    // Only the value 1 counts as active.
                    server->m_defaultDestinationActive = row.columnInt64(0) == 1;
                    server->m_defaultDestinationVolumeId = static_cast<std::int32_t>(row.columnInt64(1));
                });
            if (result != TN_S_OK) return result;
        }
        return TN_S_OK;
    });
}

tnResult HalvexConfigDB::SaveDefaultServers(const CCfgServerList& servers) {
    std::vector<SqlCommand> inserts;
    const auto add = [&](const CCfgServer& server) {
        // A negative id means that no volume is chosen, so no row is written and the active flag
        // is not kept either. Volume id 0 is a valid choice and is stored.
        if (server.m_defaultDestinationVolumeId < 0) return;
        inserts.push_back(
            {L"INSERT INTO tDefaultSrcDestVols VALUES (NULL, ?, ?, ?)",
             {server.m_serverId, server.m_defaultDestinationVolumeId, server.m_defaultDestinationActive ? 1 : 0}});
    };
    for (const auto& server : servers) {
        add(*server);
        // Direct children get rows of their own, keyed by their own server id.
        for (const auto& child : server->m_childServers) add(*child);
    }
    return rewriteTable(L"tDefaultSrcDestVols", inserts, L"Failed to Insert into tDefaultSrcDestVols SQL follows:");
}

tnResult HalvexConfigDB::GetEDLEssenceVolumes(CCfgServerList& servers) {
    return onConnection([&](HalvexSQL::DataBase& connection) {
        for (auto& server : servers) {
            // As with the default destination, -1 stands for no volume and is set first, so that a
            // missing row clears an older value.
            server->m_edlEssenceVolumeId = -1;
            bool read = false;
            const tnResult result =
                readRows(connection,
                         SqlCommand(L"SELECT volumeid FROM tEDLEssenceVolumes WHERE serverid = ? ORDER BY rowid",
                                    {server->m_serverId}),
                         [&](const HalvexSQL::Statement& row) {
                             if (std::exchange(read, true)) return;
                             server->m_edlEssenceVolumeId = static_cast<std::int32_t>(row.columnInt64(0));
                         });
            if (result != TN_S_OK) return result;
        }
        return TN_S_OK;
    });
}

tnResult HalvexConfigDB::SaveEDLEssenceVolumes(const CCfgServerList& servers) {
    std::vector<SqlCommand> inserts;
    for (const auto& server : servers) {
        if (server->m_edlEssenceVolumeId < 0) continue;
        // The volume id comes before the server id here, the reverse of the default destination
        // rows; the INSERT names no columns, so this order decides where each number lands.
        inserts.push_back(
            {L"INSERT INTO tEDLEssenceVolumes VALUES (?, ?)", {server->m_edlEssenceVolumeId, server->m_serverId}});
    }
    return rewriteTable(L"tEDLEssenceVolumes", inserts, L"Failed to Insert into tEDLEssenceVolumes SQL follows:");
}
