/*
 * Loads the configurator's working copy from the service table, the store and the registry, and
 * writes it back in Save. The constructor reads the service states first, because the store is
 * loaded only where the control service is installed, and Save takes the same branch later. The
 * stop and start methods walk one table of services and share the state fields and m_stopped, so a
 * save runs as stop, Save, then start or restart. A tnException or std::exception thrown inside
 * Save ends as a log line, a message and false.
 */
#include "ConfigSet.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "ConfigLog.h"
#include "ConfigurationExceptions.h"
#include "ConfigurationRegistry.h"
#include "Delays.h"
#include "ExternalProcess.h"
#include "PartialRestore.h"
#include "Registry.h"
#include "ServerStore.h"
#include "tnException.h"

namespace HS = tnUtils::HalvexServer;
using namespace ConfigurationWizard;

namespace {

constexpr wchar_t kServerKey[] = L"Software\\Tolvern\\Halvex\\Server";

// A stop request returns at once: the save must not begin before the service
// has let go of the catalogue. The wait gives up only when the service has
// kept running for the whole of it.
const tnUtils::Delays::Delay kServiceStopWait{L"KXRConfig.ServiceStopWait", std::chrono::seconds(30)};
const tnUtils::Delays::Delay kServicePoll{L"KXRConfig.ServicePoll", std::chrono::milliseconds(100)};

// Any state but unavailable counts as installed, including one that is neither running nor
// stopped.
bool installed(HS::Status state) { return state != HS::STATUS_UNAVAILABLE; }

// One of the three services: how it is tested, started and stopped.
struct Service {
    // Points at the ConfigSet field with this service's last known state, so that one loop can
    // serve all the services through this->*service.state.
    HS::Status ConfigSet::*state;
    HS::Status (*test)();
    bool (*start)();
    bool (*stop)();
};

// The index service calls take a service name; these wrappers fix it, so that they fit the
// argument-free function pointers of Service.
HS::Status testIndexer() { return HS::TestIndexStatus(kIndexerServiceName); }
bool startIndexer() { return HS::StartIndexService(kIndexerServiceName); }
bool stopIndexer() { return HS::StopIndexService(kIndexerServiceName); }

// An entry's position is also its index in m_stopped, and the loops stop and start in this order,
// so moving an entry changes both.
const std::array<Service, 3> kServices{{
    {&ConfigSet::m_controlState, HS::TestSyncStatus, HS::StartSyncService, HS::StopSyncService},
    {&ConfigSet::m_engineState, HS::TestEngineStatus, HS::StartEngineService, HS::StopEngineService},
    {&ConfigSet::m_indexerState, testIndexer, startIndexer, stopIndexer},
}};

// Returns the last state tested, so that the caller can tell a wait that ran out (still running)
// from a service that ended. The first test comes before any sleep, and any state other than
// running ends the wait. The steady clock keeps a change of the system time from stretching or
// cutting it.
HS::Status waitUntilStopped(const Service& service) {
    const auto until = std::chrono::steady_clock::now() + kServiceStopWait.get();
    HS::Status state = service.test();
    while (state == HS::STATUS_RUNNING && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(kServicePoll.get());
        state = service.test();
    }
    return state;
}

std::wstring hostName() { return tnUtils::Process::GetComputerNameW(); }

std::wstring failureText(const tnException& failure) {
    // "0x", eight digits and the terminator need 11 characters. The unsigned cast prints a code of
    // -1 as 0xFFFFFFFF, and 5 is padded to 0x00000005.
    wchar_t code[16];
    std::swprintf(code, std::size(code), L"0x%08X", static_cast<unsigned>(failure.code()));
    return failure.message() + L" (" + code + L")";
}

}  // namespace

const std::array<const wchar_t*, 8> kLogLevelNames{L"Emergency", L"Alert",  L"Critical", L"Error",
                                                   L"Warning",   L"Notice", L"Info",     L"Debug"};

ConfigSet::ConfigSet() : ConfigSet(BKXRConfiguration::ServerStore::instance(), KxrServerTypes::instance()) {}

ConfigSet::ConfigSet(ServerStore& store, KxrServerTypes& types) : m_store(store), m_types(types) {
    readServiceStates();
    // Without the control service the catalogue is not read: both host sets stay empty, and
    // m_logLevel and m_maxTransfers keep the defaults of their declarations.
    if (installed(m_controlState)) {
        m_store.Load();
        m_types.Discover(m_store);
        m_logLevel = m_types.m_logLevel;
        for (const CCfgEngine& engine : m_store.GetEngineList()) m_engines.insert(engine.m_host);
        for (const std::wstring& host : m_store.GetSyncServerList()) m_controlServers.insert(host);
        m_maxTransfers = static_cast<int>(tnUtils::Registry::GetMaximumConcurrentTransfers(5));
    }
    KXRIndexer::CConfig indexer;
    indexer.read();  // logs a missing key itself; the defaults stand
    m_indexerLogLevel = indexer.loggingLevel;
    m_indexRoot = indexer.indexRoot;
    // Keeps the first host only: "A;B" gives "A". Without a semicolon find returns npos and substr
    // takes the whole text. halvexSyncValue builds the rest of the list again from
    // m_controlServers.
    m_mainServer = indexer.mainServers.substr(0, indexer.mainServers.find(L';'));
    if (installed(m_controlState) && m_mainServer.empty()) m_mainServer = hostName();
}

void ConfigSet::readServiceStates() {
    for (const Service& service : kServices) this->*service.state = service.test();
}

// Goes by the states stored earlier, so a service that did not run at the last reading is passed
// over. One failure does not end the loop; the services after it are still asked to stop.
bool ConfigSet::StopServices() {
    bool stopped = true;
    for (std::size_t at = 0; at < kServices.size(); ++at) {
        const Service& service = kServices[at];
        if (this->*service.state != HS::STATUS_RUNNING) continue;
        const bool sent = service.stop();
        // Only an accepted request is worth waiting for; after a refused one a single test brings
        // the stored state up to date.
        this->*service.state = sent ? waitUntilStopped(service) : service.test();
        m_stopped[at] = sent;
        if (!sent || this->*service.state == HS::STATUS_RUNNING) stopped = false;
    }
    return stopped;
}

bool ConfigSet::StartServices() {
    bool started = true;
    for (std::size_t at = 0; at < kServices.size(); ++at) {
        const Service& service = kServices[at];
        const HS::Status state = this->*service.state;
        // Unlike RestartStoppedServices, which goes by m_stopped, this also picks up installed
        // services that were not running before the save.
        if (!installed(state) || state == HS::STATUS_RUNNING) continue;
        if (!service.start()) started = false;
        this->*service.state = service.test();
        // Clearing the mark, even after a refused start, keeps a later RestartStoppedServices from
        // trying this service again.
        m_stopped[at] = false;
    }
    return started;
}

bool ConfigSet::RestartStoppedServices() {
    bool started = true;
    for (std::size_t at = 0; at < kServices.size(); ++at) {
        const Service& service = kServices[at];
        if (!m_stopped[at]) continue;
        // Cleared before the start, so that one stop leads to at most one restart attempt from
        // here.
        m_stopped[at] = false;
        if (this->*service.state == HS::STATUS_RUNNING) continue;
        if (!service.start()) started = false;
        this->*service.state = service.test();
    }
    return started;
}

std::wstring ConfigSet::halvexSyncValue() const {
    std::wstring value = m_mainServer;
    if (value.empty()) return value;
    for (const std::wstring& host : m_controlServers) {
        // The main server already stands first and must not appear twice: with main server B and
        // control servers A, B and C the value is "B;A;C".
        if (host != m_mainServer) value += L";" + host;
    }
    return value;
}

std::wstring ConfigSet::databasePath() const { return m_store.model().GetDBPath(); }

bool ConfigSet::Save() {
    try {
        // The work is done on a copy. m_indexRoot takes the root only after the last write, so a
        // failed save leaves the page's text as it was.
        std::wstring root = m_indexRoot;
        if (!validateWorkingRoot(root)) return false;
        if (installed(m_controlState)) {
            if (!setUpPartialRestore(m_store, m_types, root)) return false;
            std::vector<CCfgEngine> engines;
            for (const std::wstring& host : m_engines) engines.push_back(CCfgEngine{host, 1});
            m_store.SetEngines(engines);
            // Bound by reference, so that the assignment replaces the store's own list and not a
            // copy of it.
            auto& syncServers = m_store.GetSyncServerList();
            syncServers.assign(m_controlServers.begin(), m_controlServers.end());
            const auto maximum = static_cast<unsigned long>(m_maxTransfers);
            // The page has one maximum, which goes to the store as the destination limit of the
            // file-server and AVI types and as the source limit of the archive type.
            m_store.SetMaximumDestinationTransfers(maximum, m_types.m_fileServerTypeId.get());
            m_store.SetMaximumDestinationTransfers(maximum, m_types.m_aviTypeId.get());
            m_store.SetMaximumSourceTransfers(maximum, m_types.m_archiveTypeId.get());
            m_store.Save();
            // Written after the catalogue, so a failed save changes no value
            // the services read.
            tnUtils::Registry::SetMaximumConcurrentTransfers(static_cast<std::uint32_t>(m_maxTransfers));
            m_types.m_logLevel = m_logLevel;
            Registry::SetLogLevel(m_logLevel);
        }
        tnUtils::Registry::WriteLocalMachineValue(kServerKey, L"DBPath", databasePath());
        tnUtils::Registry::WriteLocalMachineValue(Registry::kIndexerKey, L"Index Root", root);
        tnUtils::Registry::WriteLocalMachineValue(Registry::kIndexerKey, L"Logging Level",
                                                  static_cast<std::uint32_t>(m_indexerLogLevel));
        tnUtils::Registry::WriteLocalMachineValue(Registry::kIndexerKey, L"Halvex Sync", halvexSyncValue());
        m_indexRoot = root;
        return true;
    } catch (const tnException& failure) {
        configLog(kLogError, L"Saving the configuration failed: %s", failureText(failure).c_str());
        showError(L"The configuration was not saved:\n" + failureText(failure), L"KXR Configuration");
    } catch (const std::exception& failure) {
        configLog(kLogError, L"Saving the configuration failed: %hs", failure.what());
        showError(L"The configuration was not saved:\n" + tnUtils::Strings::ToWide(failure.what()),
                  L"KXR Configuration");
    }
    return false;
}

std::wstring describeServices(const ConfigSet& config, bool& anyRunning, bool& anyStopped) {
    static constexpr std::array<const wchar_t*, 3> names{L"KXR Control Service", L"KXR Engine", L"Indexer WEB Service"};
    const std::array<HS::Status, 3> states{config.m_controlState, config.m_engineState, config.m_indexerState};
    // Both flags are reset here, so the caller's earlier values do not matter. A state shown as
    // "Undefined" raises neither of them.
    anyRunning = false;
    anyStopped = false;
    std::wstring text;
    for (std::size_t at = 0; at < names.size(); ++at) {
        const wchar_t* word = L"Undefined";
        switch (states[at]) {
            case HS::STATUS_UNAVAILABLE:
                word = L"Not Installed";
                break;
            case HS::STATUS_STOPPED:
                word = L"Stopped";
                break;
            case HS::STATUS_RUNNING:
                word = L"Running";
                break;
        }
        if (states[at] == HS::STATUS_RUNNING) anyRunning = true;
        if (states[at] == HS::STATUS_STOPPED) anyStopped = true;
        if (at > 0) text += L"\r\n";
        text += std::wstring(names[at]) + L" -- " + word;
    }
    return text;
}
