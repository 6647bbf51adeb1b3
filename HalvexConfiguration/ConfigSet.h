#pragma once

#include <array>
#include <set>
#include <string>

#include "HalvexServer.h"

namespace ConfigurationWizard {
class ServerStore;
class KxrServerTypes;
}  // namespace ConfigurationWizard

// Everything the configurator edits on a partial-restore host, gathered once
// from the service table, the catalogue and the registry. The pages change it
// in memory; only Save writes anything.
class ConfigSet {
public:
    using Status = tnUtils::HalvexServer::Status;

    // The host's store and partial-restore types.
    ConfigSet();
    // The store and types given, which outlive the set. Throws what the
    // store's load and the types' discovery throw.
    ConfigSet(ConfigurationWizard::ServerStore& store, ConfigurationWizard::KxrServerTypes& types);

    // Asks each running service to stop, in the order control, engine,
    // indexer, and waits until it no longer runs. False when a request failed
    // or a service still runs.
    bool StopServices();
    // Starts each installed service that does not run, in the same order.
    // False when a start was refused.
    bool StartServices();
    // Starts again those of the services that ran before StopServices.
    bool RestartStoppedServices();

    // Writes the catalogue (when the control service is installed) and the
    // registry values. False after a message when the working root is not
    // acceptable, the partial-restore set-up fails or the store cannot be
    // saved; nothing is then written to the registry. Throws nothing.
    bool Save();

    // "Halvex Sync": the main server, then every other control server in
    // order, ";" between; empty when there is no main server.
    std::wstring halvexSyncValue() const;

    // The catalogue file as the services read it from "DBPath".
    std::wstring databasePath() const;

    Status m_controlState = tnUtils::HalvexServer::STATUS_UNAVAILABLE;
    Status m_engineState = tnUtils::HalvexServer::STATUS_UNAVAILABLE;
    Status m_indexerState = tnUtils::HalvexServer::STATUS_UNAVAILABLE;
    int m_logLevel = 6;
    int m_indexerLogLevel = 6;
    std::wstring m_indexRoot;
    std::wstring m_mainServer;
    std::set<std::wstring> m_engines;
    std::set<std::wstring> m_controlServers;
    int m_maxTransfers = 5;
    bool m_changed = false;

private:
    void readServiceStates();

    ConfigurationWizard::ServerStore& m_store;
    ConfigurationWizard::KxrServerTypes& m_types;
    // Which services StopServices stopped, in the order control, engine,
    // indexer.
    std::array<bool, 3> m_stopped{};
};

// The outside indexing service's name in the service table.
constexpr wchar_t kIndexerServiceName[] = L"TolvernKXRIndex";

// The log levels' names, index = level.
extern const std::array<const wchar_t*, 8> kLogLevelNames;

// The three services' status lines, "\r\n" between; whether any runs, and
// whether any installed one is stopped.
std::wstring describeServices(const ConfigSet& config, bool& anyRunning, bool& anyStopped);
