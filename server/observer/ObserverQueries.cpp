/*
 * Gives request handlers the configuration, a server's online state and a server description for
 * clients, reporting failure as null or false instead of a tnException from loading the
 * configuration.
 */
#include "ObserverQueries.h"

#include "CHalvexCfg.h"
#include "CServer.h"
#include "CatalogueLog.h"
#include "tnException.h"

using namespace halvexServer;

namespace halvexObserver {

std::shared_ptr<CHalvexCfg> configuration() {
    try {
        return CHalvexCfg::Instance();
    } catch (const tnException&) {
        return nullptr;
    }
}

bool isServerOnline(std::int32_t serverId) {
    // -1 is what a failed id lookup hands in; it counts as offline.
    if (serverId == -1) {
        serverLog(kLogNotice, L"Failed to get the ServerID from the ID");
        return false;
    }
    const auto config = configuration();
    // A missing configuration ends in the same answer as an unknown server.
    const auto server = config ? config->GetServer(serverId) : nullptr;
    if (!server) {
        serverLog(kLogNotice, L"Failed to get the Server from the ServerID %d", serverId);
        return false;
    }
    if (server->isOffline()) {
        serverLog(kLogNotice, L"Failed because the Server is offline");
        return false;
    }
    return true;
}

TNServer serverInfoFromServer(const CServer& server) {
    TNServer info = server.toServerInfo();
    info.strDrainName = server.GetDrainName();
    // Both passwords are emptied in the copy only; the server keeps its own.
    info.PrimaryCredentials.strPass.clear();
    info.TransferCredentials.strPass.clear();
    return info;
}

}  // namespace halvexObserver
