#include "CHalvexCfg.h"

#include <mutex>

#include "CServer.h"
#include "CatalogueLog.h"
#include "Instancing.h"
#include "Registry.h"

using namespace halvexServer;

namespace {

constexpr const wchar_t* kServerKey = L"Software\\Tolvern\\Halvex\\Server";
constexpr const wchar_t* kDBPathValue = L"DBPath";

// The configuration once made: read by any thread without the catalogue lock.
std::mutex& configurationGuard() {
    static std::mutex guard;
    return guard;
}
std::shared_ptr<CHalvexCfg>& configuration() {
    static std::shared_ptr<CHalvexCfg> made;
    return made;
}
// The one being made; only under the catalogue lock.
CHalvexCfg*& configurationBeingMade() {
    static CHalvexCfg* being = nullptr;
    return being;
}

std::shared_ptr<CHalvexCfg> madeConfiguration() {
    std::lock_guard hold(configurationGuard());
    return configuration();
}

}  // namespace

std::shared_ptr<CHalvexCfg> CHalvexCfg::Instance() {
    if (auto made = madeConfiguration()) return made;
    tnCritSectionGuard hold(CHalvexDB::_lock(), "CHalvexCfg::Instance", kLogDebug);
    if (auto made = madeConfiguration()) return made;
    // Asked again while being made: the file is the one being made's (see
    // CHalvexDB::openFile); nothing to hand out yet.
    if (configurationBeingMade()) return nullptr;

    tn::Path path;
    if (!ReadDBPath(path)) return nullptr;
    auto candidate = std::make_shared<CHalvexCfg>(path);
    struct Making {
        explicit Making(CHalvexCfg* config) { configurationBeingMade() = config; }
        ~Making() { configurationBeingMade() = nullptr; }
    } making(candidate.get());

    if (!CHalvexDB::Version()) return nullptr;
    CHalvexDB::Slot slot;
    CHalvexDB::GetServers(slot, candidate->m_sourceServers, 1);
    CHalvexDB::GetServers(slot, candidate->m_destinationServers, 2);

    std::lock_guard publish(configurationGuard());
    configuration() = candidate;
    return candidate;
}

bool CHalvexCfg::ReadDBPath(tn::Path& path) {
    std::wstring value;
    try {
        // A value of another type, of an odd length or without its
        // terminator is refused by the reader.
        value =
            tnUtils::Registry::ReadLocalMachineString(tnUtils::Instancing::instanceRegPath(kServerKey), kDBPathValue);
    } catch (const tnException&) {
        serverLog(kLogError, L"Failed to read all server entries from the registry");
        return false;
    }
    path = tn::Path::file(value.empty() ? value : tnUtils::Instancing::instanceDbFilePath(tn::Path::file(value)));
    return true;
}

std::shared_ptr<CServer> CHalvexCfg::GetServer(std::int32_t serverId) const {
    for (const auto* list : {&m_sourceServers, &m_destinationServers}) {
        for (const auto& server : *list) {
            if (server->GetId() == serverId) return server;
        }
    }
    return {};
}

void CHalvexCfg::SetServerOffline(std::int32_t serverId, bool offline) const {
    if (const auto server = GetServer(serverId)) server->setOffline(offline);
}

void CHalvexCfg::_forget() {
    std::lock_guard hold(configurationGuard());
    configuration().reset();
}

CHalvexCfg* CHalvexCfg::making() { return configurationBeingMade(); }
