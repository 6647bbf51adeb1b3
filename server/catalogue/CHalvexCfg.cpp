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
std::shared_ptr<CHalvexCfg>& configurationBeingMade() {
    static std::shared_ptr<CHalvexCfg> being;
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
    // Asked again by a catalogue access of the making itself.
    if (configurationBeingMade()) return configurationBeingMade();

    tn::Path path;
    if (!ReadDBPath(path)) return nullptr;
    auto candidate = std::make_shared<CHalvexCfg>(path);
    // However the making ends, a failed one leaves nothing behind, and the
    // next call starts again.
    struct Making {
        explicit Making(std::shared_ptr<CHalvexCfg> config) { configurationBeingMade() = std::move(config); }
        ~Making() { configurationBeingMade().reset(); }
    } making(candidate);

    if (!CHalvexDB::Version()) return nullptr;
    if (candidate->m_serverCfg.Init() > 0) return nullptr;
    if (const auto startup = CServerCfg::startup(); startup && startup->startClientUpdate) {
        if (startup->startClientUpdate() > 0) return nullptr;
    }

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
    if (auto server = m_serverCfg.GetSrcServer(serverId)) return server;
    return m_serverCfg.GetDestServer(serverId);
}

void CHalvexCfg::SetServerOffline(std::int32_t serverId, bool offline) const {
    if (const auto server = GetServer(serverId)) server->setOffline(offline);
}

void CHalvexCfg::_forget() {
    std::lock_guard hold(configurationGuard());
    configuration().reset();
}

CHalvexCfg* CHalvexCfg::making() { return configurationBeingMade().get(); }
