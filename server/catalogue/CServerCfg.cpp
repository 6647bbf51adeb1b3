/*
 * Reads the destination and source server lists from the catalogue and then, if start-up steps
 * were handed in, runs them in a fixed order: connect, make the queue, settle old transfers, start
 * the queue. The steps are one set for the whole process, guarded by a mutex and given out as a
 * shared pointer to const. The lookups at the end walk the loaded lists without a lock, which
 * holds only while nobody changes the lists after Init.
 */
#include "CServerCfg.h"

#include <mutex>

#include "CServer.h"
#include "tnException.h"

namespace {

// A function-local static is built on first use, so setStartup also works when called during
// another file's static initialisation.
std::mutex& startupGuard() {
    static std::mutex guard;
    return guard;
}
std::shared_ptr<const CServerCfg::Startup>& startupSet() {
    static std::shared_ptr<const CServerCfg::Startup> set;
    return set;
}

std::shared_ptr<CServer> findIn(const CHalvexDB::ServerList& servers, std::int32_t serverId) {
    for (const auto& server : servers) {
        if (server->GetId() == serverId) return server;
    }
    return {};
}

}  // namespace

void CServerCfg::setStartup(Startup startup) {
    std::lock_guard hold(startupGuard());
    startupSet() = std::make_shared<const Startup>(std::move(startup));
}

// The returned copy keeps its set alive, so a later setStartup or _forgetStartup cannot free steps
// that an Init is still running.
std::shared_ptr<const CServerCfg::Startup> CServerCfg::startup() {
    std::lock_guard hold(startupGuard());
    return startupSet();
}

void CServerCfg::_forgetStartup() {
    std::lock_guard hold(startupGuard());
    startupSet().reset();
}

CServerCfg::~CServerCfg() {
    // The queue's threads use the servers: stopped before the lists go.
    m_transferManager.reset();
    m_destinationServers.clear();
    m_sourceServers.clear();
}

int CServerCfg::Init() {
    int failed = 0;
    {
        // The slot ends with this block, so the catalogue is not held through it while servers are
        // being connected below.
        CHalvexDB::Slot slot;
        failed = CHalvexDB::GetServers(slot, m_destinationServers, 2);
        if (!failed) failed = CHalvexDB::GetServers(slot, m_sourceServers, 1);
        CHalvexDB::GetExternalPlugins(m_sourceServers, m_destinationServers);
    }
    if (failed) return 1;

    const std::shared_ptr<const Startup> steps = startup();
    if (!steps) return 0;
    for (const auto& server : m_destinationServers) {
        if (steps->connect && !steps->connect(*server)) {
            TN_THROW(tnException, L"Failed to establish connection to Server \"" + server->displayName + L"\"",
                     TN_E_FAIL);
        }
    }
    if (steps->makeTransferManager) m_transferManager = steps->makeTransferManager();
    {
        CHalvexDB::Slot slot;
        // Must come before Start: a transfer the new queue had already begun would otherwise be
        // failed along with the leftovers.
        const auto unfinished = CHalvexDB::FailAllTransferringMovies(slot, kInterruptedByRestart);
        if (steps->clearUnfinished) steps->clearUnfinished(unfinished);
    }
    if (m_transferManager && tnFailed(m_transferManager->Start())) {
        TN_THROW(tnException, L"Failed to start engine(s) - check confguration", TN_E_FAIL);
    }
    return 0;
}

std::shared_ptr<CServer> CServerCfg::GetSrcServer(std::int32_t serverId) const {
    return findIn(m_sourceServers, serverId);
}

std::shared_ptr<CServer> CServerCfg::GetDestServer(std::int32_t serverId) const {
    return findIn(m_destinationServers, serverId);
}
