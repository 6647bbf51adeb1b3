#pragma once

#include <cstdint>
#include <memory>

#include "CHalvexDB.h"
#include "tnPath.h"

class CServer;

// The control server's configuration, one per process: where the catalogue
// file is, and the configured servers (visible, browsable source servers and
// visible destination servers), kept for the life of the process. It is made
// by the first catalogue access, which needs it to find the file: the path is
// read, the catalogue's schema version checked and the servers loaded. When
// the path or the version is wrong nothing is made, and every catalogue
// access then fails; the next access tries again.
class CHalvexCfg {
public:
    // The configuration, made on the first call (under the catalogue lock);
    // null when it cannot be made.
    static std::shared_ptr<CHalvexCfg> Instance();
    // The machine setting "DBPath" (the key "Software\Tolvern\Halvex\Server",
    // the same for every instance) moved into the instance's folder; false,
    // logged, when the key or the value cannot be read or the value is no
    // text. An empty value gives an empty path.
    static bool ReadDBPath(tn::Path& path);

    tn::Path GetDBPath() const { return m_dbPath; }
    // A configured server: the source servers looked at first; empty when
    // unknown.
    std::shared_ptr<CServer> GetServer(std::int32_t serverId) const;
    // Sets a configured server's off-line flag; an unknown id changes nothing.
    void SetServerOffline(std::int32_t serverId, bool offline) const;
    const CHalvexDB::ServerList& sourceServers() const { return m_sourceServers; }
    const CHalvexDB::ServerList& destinationServers() const { return m_destinationServers; }

    // Tests only: the next Instance makes the configuration again.
    static void _forget();

    explicit CHalvexCfg(const tn::Path& dbPath) : m_dbPath(dbPath) {}

private:
    // While Instance makes the configuration (under the catalogue lock): the
    // one being made, whose file the loading of the servers opens.
    static CHalvexCfg* making();

    tn::Path m_dbPath;
    CHalvexDB::ServerList m_sourceServers;
    CHalvexDB::ServerList m_destinationServers;

    friend class CHalvexDB;
};
