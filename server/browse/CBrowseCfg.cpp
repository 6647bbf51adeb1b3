/*
 * Keeps the registry of client channels and sends the clients their notices. Each notice follows
 * one path: copyClients takes a snapshot under the client lock, the sends run with that lock
 * released, and a failed send goes through dropClient to LocalRemoveObserverCallback, which erases
 * the entry and queues its UUID until GetDeadConnectionUUIDs collects it. Custom events are the
 * exception to the full broadcast: their registrations lie under a separate lock and are matched
 * against the registered channels on each send. A new client first hears the recorded movie
 * failures and joins the registry only when it has taken them all.
 */
#include "CBrowseCfg.h"

#include <algorithm>
#include <exception>

#include "CHalvexDB.h"
#include "CTNMovie.h"
#include "CatalogueLog.h"
#include "Event.h"
#include "Instancing.h"
#include "RegistryStore.h"
#include "StringUtilities.h"
#include "tnObserverCBClient.h"

using namespace halvexServer;

namespace {

// Four-character tags of the two locks, shown by their diagnostics.
constexpr std::uint32_t kClientLockTag = 0x62636667;  // "bcfg"
constexpr std::uint32_t kEventLockTag = 0x62637665;   // "bcve"
constexpr std::int32_t kWaitSliceMs = 400;

void ensureMachineKey(const wchar_t* path) {
    try {
        halvex::platform::RegKey::create(halvex::platform::RegRoot::LocalMachine,
                                         tnUtils::Instancing::instanceRegPath(path));
    } catch (const std::exception&) {
        // The keys are made for the id generators of later runs; the registry
        // works without them.
    }
}

}  // namespace

CBrowseCfg::CBrowseCfg()
    : m_clientLock(kClientLockTag, kWaitSliceMs),
      m_eventLock(kEventLockTag, kWaitSliceMs),
      m_updateStop(std::make_shared<halvex::platform::Event>(halvex::platform::ResetMode::Auto)) {
    ensureMachineKey(L"Software\\Tolvern\\Halvex\\Server\\Tarsel");
    ensureMachineKey(L"Software\\Tolvern\\Halvex\\Server\\Tarsel\\IDGen");
}

// The order matters: the update thread sends through the registry, so it is stopped before the
// clients are cleared. The plug-ins come last and are handed this pointer while the object's
// members still exist.
CBrowseCfg::~CBrowseCfg() {
    serverLog(kLogDebug, L"Entering destructor CBrowseCfg");
    StopClientUpdate();
    {
        tnCritSectionGuard hold(m_clientLock, "CBrowseCfg::~CBrowseCfg", kLogDebug);
        m_clients.clear();
        m_deadConnections.clear();
    }
    for (const auto& plugin : m_mamPlugins) {
        // Caught per plug-in, so one that fails to close does not keep the rest from being told,
        // and the tnException does not leave the destructor, which would end the process.
        try {
            plugin->unconfigure(this);
        } catch (const tnException& e) {
            serverLog(kLogWarning, L"%s failed to close: %s", plugin->pluginName(), e.message());
        }
    }
    serverLog(kLogDebug, L"Exiting destructor CBrowseCfg");
}

void CBrowseCfg::AddObserverCallback(const std::wstring& uuid, Channel channel) {
    std::vector<std::pair<std::int32_t, tnResult>> failures;
    // The failures are copied only for a UUID not registered yet; a repeated registration is told
    // nothing and goes straight to the emplace below. The list is copied, not consumed, because
    // the next new client needs it too.
    if (!HasObserverCallback(uuid)) {
        std::lock_guard hold(m_newClientNoticeLock);
        failures = m_newClientFailures;
    }
    // Told before it is registered: no other notice goes to the channel yet,
    // and no lock is held while it is sent.
    for (const auto& [movieId, code] : failures) {
        const tnResult told = channel->movieFailed(movieId, code, 0);
        // The first failed send ends the registration. The UUID is not queued as a dead
        // connection, since it never entered the registry.
        if (tnFailed(told)) {
            serverLog(kLogWarning, L"Client %s did not take the failure of movie %d (0x%08x): not registered", uuid,
                      movieId, static_cast<std::uint32_t>(told));
            return;
        }
    }
    tnCritSectionGuard hold(m_clientLock, "CBrowseCfg::AddObserverCallback", kLogDebug);
    // emplace does nothing when the UUID is present, which is how the first channel is kept, even
    // if another thread registered the same UUID while the failures were being sent.
    m_clients.emplace(uuid, std::move(channel));
}

void CBrowseCfg::TellNewClientsMovieFailed(std::int32_t movieId, tnResult code) {
    // Clients already registered are not told by this call; it only extends the list that
    // AddObserverCallback copies. Entries are not compared, so a movie recorded twice is told
    // twice.
    std::lock_guard hold(m_newClientNoticeLock);
    m_newClientFailures.emplace_back(movieId, code);
}

// Unlike LocalRemoveObserverCallback, this leaves the dead-connection queue alone. An unknown UUID
// is ignored.
void CBrowseCfg::RemoveObserverCallback(const std::wstring& uuid) {
    tnCritSectionGuard hold(m_clientLock, "CBrowseCfg::RemoveObserverCallback", kLogDebug);
    m_clients.erase(uuid);
}

void CBrowseCfg::GetDeadConnectionUUIDs(std::list<std::wstring>& out) {
    tnCritSectionGuard hold(m_clientLock, "CBrowseCfg::GetDeadConnectionUUIDs", kLogDebug);
    // The caller's list is replaced, not appended to. A moved-from list has an unspecified
    // content, so the clear is what guarantees that no UUID is handed over twice.
    out = std::move(m_deadConnections);
    m_deadConnections.clear();
}

bool CBrowseCfg::HasObserverCallback(const std::wstring& uuid) {
    tnCritSectionGuard hold(m_clientLock, "CBrowseCfg::HasObserverCallback", kLogDebug);
    return m_clients.count(uuid) != 0;
}

void CBrowseCfg::LocalRemoveObserverCallback(const std::wstring& uuid) {
    tnCritSectionGuard hold(m_clientLock, "CBrowseCfg::LocalRemoveObserverCallback", kLogDebug);
    // A client can fail a heartbeat and a notice at once: the observer
    // endpoint closes its connection once.
    if (std::find(m_deadConnections.begin(), m_deadConnections.end(), uuid) == m_deadConnections.end()) {
        m_deadConnections.push_back(uuid);
    }
    m_clients.erase(uuid);
}

// Copies the shared pointers, not the channels. A channel therefore lives until the walk over the
// copy ends, even when its client is removed meanwhile, and such a client may still get the notice
// under way.
CBrowseCfg::Clients CBrowseCfg::copyClients(const char* activity) {
    tnCritSectionGuard hold(m_clientLock, activity, kLogDebug);
    return m_clients;
}

// Both references point into the caller's copy of the registry, so erasing the entry in m_clients
// invalidates neither of them.
void CBrowseCfg::dropClient(const std::wstring& uuid, const tnObserverCBClient& channel, const char* operation,
                            tnResult result) {
    serverLog(kLogWarning,
              L"Problem with client callback interface (%s) trying to \"%s\", error 0x%x - dropping client",
              channel.peerDescription(), tnUtils::Strings::ToWide(operation), static_cast<std::uint32_t>(result));
    LocalRemoveObserverCallback(uuid);
}

template <typename Send>
void CBrowseCfg::notifyClients(const char* operation, Send&& send) {
    // Sent from a copy, outside the client lock: a client that stops reading
    // holds its own channel until its send times out, never the registry, and
    // clients dropped on the way do not disturb the walk.
    const Clients clients = copyClients(operation);
    for (const auto& [uuid, channel] : clients) {
        const tnResult result = send(*channel);
        // A failure ends only this client's part; the loop goes on to the next one and nothing is
        // returned to the caller.
        if (tnFailed(result)) dropClient(uuid, *channel, operation, result);
    }
}

void CBrowseCfg::ServerUpdate(std::int32_t serverId, std::int32_t state) {
    // Anything but 0 counts as off line, so 1 and 2 give the same status.
    const auto status = state == 0 ? SVR_ONLINE : SVR_OFFLINE;
    notifyClients("CBrowseCfg::ServerUpdate",
                  [&](tnObserverCBClient& client) { return client.serverUpdate(serverId, status); });
}

void CBrowseCfg::Add_MovieStoreDelta(std::int32_t serverId, const std::vector<const CTNMovie*>& movies) {
    // Read before the client lock: the cache's lock comes after the
    // catalogue lock, which a caller may hold, and never after ours.
    tnObserverCB::MovieList infos;
    for (const CTNMovie* movie : movies) {
        std::unique_ptr<CTNMovie> cached;
        // Clients get the cached state of the movie, not the caller's object, which serves only
        // for its id. Null pointers and movies missing from the cache are left out; the notice
        // goes out even if the list ends up empty.
        if (movie && CHalvexDB::GetCachedMovie(movie->GetId(), cached) == 0 && cached) {
            infos.push_back(cached->toMovieInfo());
        }
    }
    notifyClients("CBrowseCfg::Add_MovieStoreDelta",
                  [&](tnObserverCBClient& client) { return client.addedMovies(serverId, infos); });
}

void CBrowseCfg::Del_MovieStoreDelta(std::int32_t serverId, const std::vector<const CTNMovie*>& movies) {
    tnObserverCB::MovieList infos;
    for (const CTNMovie* movie : movies) {
        // Built from the caller's object, in contrast to Add_MovieStoreDelta, so the notice does
        // not depend on the cache still holding a deleted movie.
        if (movie) infos.push_back(movie->toMovieInfo());
    }
    notifyClients("CBrowseCfg::Del_MovieStoreDelta",
                  [&](tnObserverCBClient& client) { return client.deletedMovies(serverId, infos); });
}

void CBrowseCfg::ClipRelocatable(std::int32_t movieId, std::int32_t clipId) {
    notifyClients("CBrowseCfg::ClipRelocatable",
                  [&](tnObserverCBClient& client) { return client.clipRelocatable(movieId, clipId); });
}

void CBrowseCfg::ClipRelocated(std::int32_t movieId, std::int32_t clipId, std::int32_t workstationId) {
    notifyClients("CBrowseCfg::ClipRelocated",
                  [&](tnObserverCBClient& client) { return client.clipRelocated(movieId, clipId, workstationId); });
}

void CBrowseCfg::UpdatePendingTransferPriorities(const PriorityList& priorities) {
    notifyClients("CBrowseCfg::UpdatePendingTransferPriorities",
                  [&](tnObserverCBClient& client) { return client.updatePendingTransferPriorities(priorities); });
}

void CBrowseCfg::SendHeartbeat(std::uint8_t status) {
    // As every notice, sent without the client lock; the channel's own lock
    // keeps a beat off the wire while a notice is on it.
    const Clients clients = copyClients("CBrowseCfg::SendHeartbeat");
    int count = 0;
    for (const auto& [uuid, channel] : clients) {
        serverLog(kLogDebug, L"Sending heartbeat %d of %d (with status %d), to %s (%s)", count++,
                  static_cast<int>(clients.size()), static_cast<int>(status), channel->peerDescription(), uuid);
        const tnResult result = channel->sendHeartbeat(status);
        if (tnFailed(result)) dropClient(uuid, *channel, "CBrowseCfg::SendHeartbeat", result);
    }
}

tnResult CBrowseCfg::RegisterClientForCustomEvents(const std::wstring& uuid, const std::wstring& eventName) {
    serverLog(kLogDebug, L"CBrowseCfg::RegisterClientForCustomEvents: Registering \"%s\" for event \"%s\"", uuid,
              eventName);
    tnCritSectionGuard hold(m_eventLock, "CBrowseCfg::RegisterClientForCustomEvents", kLogDebug);
    // The first registration for a name creates its set, and a repeated one changes nothing. The
    // UUID is not checked against the registry; CustomEvent sorts that out when it sends.
    m_customEvents[eventName].insert(uuid);
    return TN_S_OK;
}

void CBrowseCfg::CustomEvent(const std::wstring& eventName, const std::wstring& payload, std::int32_t& out) {
    out = 0;
    // Works in three steps so that the two locks are never held together: copy the registered
    // UUIDs under the event lock, look up their channels under the client lock, then send with
    // neither held.
    std::set<std::wstring> registered;
    {
        tnCritSectionGuard hold(m_eventLock, "CBrowseCfg::CustomEvent", kLogDebug);
        const auto found = m_customEvents.find(eventName);
        // An event nobody registered for ends here, with out already set to 0.
        if (found == m_customEvents.end()) return;
        registered = found->second;
    }
    Clients channels;
    {
        tnCritSectionGuard hold(m_clientLock, "CBrowseCfg::CustomEvent", kLogDebug);
        for (const auto& uuid : registered) {
            const auto found = m_clients.find(uuid);
            // A UUID registered for the event but without a channel is skipped. With A and B
            // registered and only B connected, channels holds B alone.
            if (found != m_clients.end()) channels.emplace(uuid, found->second);
        }
    }
    for (const auto& [uuid, channel] : channels) {
        const tnResult result = channel->customEvent(eventName, payload);
        if (tnFailed(result)) dropClient(uuid, *channel, "CBrowseCfg::CustomEvent", result);
    }
}
