#pragma once

#include <cstdint>
#include <memory>

#include "CHalvexDB.h"
#include "CServerCfg.h"
#include "tnPath.h"

class CServer;

// The control server's configuration, one per process: where the catalogue
// file is, the configured servers (visible, browsable source servers and
// visible destination servers) with the transfer queue made from them, kept
// for the life of the process. It is made by the first catalogue access,
// which needs it to find the file: the path is read, the catalogue's schema
// version checked and the server configuration made (CServerCfg::Init), then
// the control server's client-update thread started (CServerCfg::Startup).
// When a step fails nothing is made, and every catalogue access then fails;
// the next access tries again. The client registry joins it with the client
// callbacks.
class CHalvexCfg {
public:
    // The configuration, made on the first call (under the catalogue lock);
    // null when it cannot be made. Asked for while being made (by the
    // catalogue accesses of the making), the one being made. An exception of
    // the server configuration (a server that cannot be connected, a queue
    // that does not start) leaves through it, and nothing is made.
    static std::shared_ptr<CHalvexCfg> Instance();
    // The machine setting "DBPath" (the key "Software\Tolvern\Halvex\Server",
    // the same for every instance) moved into the instance's folder; false,
    // logged, when the key or the value cannot be read or the value is no
    // text. An empty value gives an empty path.
    static bool ReadDBPath(tn::Path& path);

    explicit CHalvexCfg(const tn::Path& dbPath) : m_dbPath(dbPath) {}
    CHalvexCfg(const CHalvexCfg&) = delete;
    CHalvexCfg& operator=(const CHalvexCfg&) = delete;
    virtual ~CHalvexCfg() = default;

    tn::Path GetDBPath() const { return m_dbPath; }
    // A configured server: the source servers looked at first; empty when
    // unknown.
    std::shared_ptr<CServer> GetServer(std::int32_t serverId) const;
    std::shared_ptr<CServer> GetSrcServer(std::int32_t serverId) const { return m_serverCfg.GetSrcServer(serverId); }
    std::shared_ptr<CServer> GetDestServer(std::int32_t serverId) const { return m_serverCfg.GetDestServer(serverId); }
    // Sets a configured server's off-line flag; an unknown id changes nothing.
    void SetServerOffline(std::int32_t serverId, bool offline) const;
    const CHalvexDB::ServerList& sourceServers() const { return m_serverCfg.sourceServers(); }
    const CHalvexDB::ServerList& destinationServers() const { return m_serverCfg.destinationServers(); }
    const CServerCfg& serverCfg() const { return m_serverCfg; }
    // The control server's shutdown (CServerCfg::stopTransferManager).
    void stopTransfers() { m_serverCfg.stopTransferManager(); }

    // Tests only: the next Instance makes the configuration again.
    static void _forget();

private:
    // While Instance makes the configuration (under the catalogue lock): the
    // one being made, whose file the catalogue accesses of the making open.
    static CHalvexCfg* making();

    // Destroyed last: its queue is stopped before the rest goes.
    CServerCfg m_serverCfg;
    tn::Path m_dbPath;

    friend class CHalvexDB;
};
