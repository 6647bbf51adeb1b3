/*
 * Reads two kinds of per-server settings from the SQLite catalogue: codec configurations and
 * external plugins. A codec row holds a configuration name and overrides, so it is looked up in
 * the process-wide master list and becomes an altered copy of that entry. Plugin rows are attached
 * straight to the server objects the caller passes in. Both reads hold the catalogue lock, but
 * codecs go through the caller's slot while plugins open a connection of their own.
 */
#include <sqlite3.h>

#include <filesystem>
#include <memory>

#include "CHalvexCfg.h"
#include "CHalvexDB.h"
#include "CServer.h"
#include "CatalogueLog.h"
#include "HalvexSQL.h"
#include "NativePath.h"
#include "tnAttributeKeys.h"
#include "tnMasterCodecList.h"
#include "tnVS.h"

using namespace halvexServer;
namespace keys = tnAttributeKeys;

namespace {

// Made on the first codec read of the process, under the catalogue lock, and
// kept until the process ends: the list is large and never changes.
const tnMasterCodecList& masterCodecList() {
    static const auto list = std::make_unique<tnMasterCodecList>();
    return *list;
}

constexpr std::int32_t kPresetNotGiven = -1;

// The row's overrides on a copy of the master entry: a rate of 0, an empty
// chroma text and a level of -1 leave the entry's own, except that a proxy
// configuration without a level takes preset 0.
tnVS serverCodec(const tnVS& entry, bool isDefault, std::int32_t bitRate, const std::wstring& chroma,
                 std::int32_t h264Level) {
    // Working on a copy keeps the shared master entry unchanged for later reads. An entry with
    // rate 50 and a row with rate 0, no chroma and level -1 comes back with rate 50, and with
    // preset 0 if it is a proxy; a level of 3 is set on any entry, proxy or not.
    tnVS codec(entry);
    codec.set(keys::kConfigDefault, isDefault ? 1 : 0);
    if (bitRate > 0) codec.set(keys::kBitRate, bitRate);
    if (!chroma.empty()) codec.set(keys::kChromaSampling, chroma);
    if (h264Level != kPresetNotGiven) {
        codec.set(keys::kH264Preset, h264Level);
    } else if (codec.hasAttribute(keys::kH264Proxy)) {
        codec.set(keys::kH264Preset, 0);
    }
    return codec;
}

std::shared_ptr<CServer> findServer(const CHalvexDB::ServerList& servers, std::int32_t serverId) {
    for (const auto& server : servers) {
        if (server->GetId() == serverId) return server;
    }
    return {};
}

}  // namespace

ExternalPlugin CHalvexDB::_externalPluginFromRow(std::int32_t type, const std::wstring& binary,
                                                 const std::wstring& initParam, std::int64_t timeoutSecs) {
    ExternalPlugin plugin;
    // A type the engine does not know would never run: taken as none.
    plugin.type = type == TYPE_PREPROCESSOR || type == TYPE_POSTPROCESSOR ? static_cast<EPluginType>(type) : TYPE_NONE;
    plugin.binary = binary;
    plugin.initParam = initParam;
    plugin.timeoutSecs = static_cast<std::uint32_t>(timeoutSecs);
    return plugin;
}

int CHalvexDB::GetServerCodecs(Slot& slot, std::int32_t serverId, tnVSList& out) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetServerCodecs", kLogDebug);
    const tnMasterCodecList& master = masterCodecList();
    SlotUse use(slot, "CHalvexDB::GetServerCodecs");
    out = tnVSList();
    if (use.openResult() != SQLITE_OK) return 1;
    CatalogueStatement prepared;
    if (_prepare(slot,
                 L"SELECT codecConfigName, isDefault, bitRate, chroma, H264Level   FROM tServerCodecLink  WHERE "
                 L"serverID = ?",
                 {serverId}, prepared) != SQLITE_OK) {
        return 1;
    }
    while (prepared.step() == SQLITE_ROW) {
        const std::wstring configName = prepared.text(0);
        const tnMasterCodecList::Entry* entry = master.findByConfigName(configName);
        // An unknown name ends the whole read with 1, and out keeps the codecs added before it.
        if (!entry) {
            serverLog(kLogError, L"HalvexDB: Config \"%s\" not found in master codec list!", configName);
            return 1;
        }
        out.add(serverCodec(entry->sampling, prepared.int64(1) != 0, prepared.int32(2), prepared.text(3),
                            prepared.int32(4)));
    }
    return 0;
}

int CHalvexDB::GetExternalPlugins(const ServerList& sourceServers, const ServerList& destinationServers) {
    tnCritSectionGuard hold(_lock(), "CHalvexDB::GetExternalPlugins", kLogDebug);
    std::string file;
    if (const int found = _catalogueFile(file); found != SQLITE_OK) return found;
    HalvexSQL::DataBase database;
    if (const int opened = database.open(tnUtils::Strings::ToWide(file)); opened != SQLITE_OK) return opened;
    HalvexSQL::Statement statement(database);
    if (statement.prepare(L"select * from tExternalPlugins") == SQLITE_OK && statement.handle()) {
        // Columns are taken by position from a select of everything, so the declared column order
        // of tExternalPlugins matters here.
        sqlite3_stmt* row = statement.handle();
        while (statement.step() == SQLITE_ROW) {
            const std::int32_t serverId = sqlite3_column_int(row, 1);
            auto server = findServer(sourceServers, serverId);
            // Source servers are searched first, so a server id found in both lists gets the
            // plugin on its source object alone. Rows for a server in neither list are skipped.
            if (!server) server = findServer(destinationServers, serverId);
            if (!server) continue;
            server->AddExternalPlugin(sqlite3_column_int(row, 3),
                                      _externalPluginFromRow(sqlite3_column_int(row, 2), statement.columnText(4),
                                                             statement.columnText(5), sqlite3_column_int64(row, 6)));
        }
    }
    // The statement goes before the connection, as SQLite does not fully close a connection while
    // a statement on it is open. The row handle is dead from here on.
    statement.finalize();
    database.close();
    return 0;
}
