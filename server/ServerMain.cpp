#include "ServerMain.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "CBrowseCfg.h"
#include "CBrowseServer.h"
#include "CHalvexCfg.h"
#include "CHalvexDB.h"
#include "CHalvexDBMovieCache.h"
#include "CServerRequests.h"
#include "CTransferServer.h"
#include "CatalogueLog.h"
#include "ControlQuitEvent.h"
#include "DatabaseCleaning.h"
#include "Heartbeat.h"
#include "ProcessStatus.h"
#include "ServerFileCleaner.h"
#include "ServerOptions.h"
#include "ServerRescan.h"
#include "StringUtilities.h"
#include "TolvernLog.h"

using namespace halvexServer;
using halvex::platform::Event;

namespace {

void status(const wchar_t* text) { tnUtils::ProcessStatus::status(text); }

void notice(char level, const wchar_t* text) { TL_SendMessage(level, kLogModule, text); }

// The control server's workers that end on its stop event: the browse
// thread of each source server, a rescan thread per server that asks for
// one (a server's first object, destinations first), the heartbeat, the
// cleaners, the essence-file cleanup and a purge per destination server that
// asks for one. The objects live until every thread has been joined.
class Workers {
public:
    Workers(Event& stop, CBrowseCfg& clients, const CHalvexCfg& configuration)
        : m_stop(stop), m_clients(clients), m_configuration(configuration) {}
    ~Workers() { join(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void start() {
        startBrowsers();
        startRescans();
        run([this] { heartbeatThread(m_stop, m_clients); });
        m_metadataCleaner = std::make_unique<ServerFileCleaning::ServerMetaDataFileCleaner>(sources(), m_stop);
        run([cleaner = m_metadataCleaner.get()] { cleaner->run(); });
        m_orphanedEssence = std::make_unique<DatabaseCleaning::OrphanedEssenceProcedure>(m_stop);
        run([procedure = m_orphanedEssence.get()] { procedure->run(); });
        startPurges();
        m_kxrCleaner = std::make_unique<ServerFileCleaning::ServerKXRFileCleaner>(sources(), m_stop);
        run([cleaner = m_kxrCleaner.get()] { cleaner->run(); });
    }

    void join() {
        for (CBrowseServer* browser : m_browsers) browser->WaitBrowseThread();
        m_browsers.clear();
        for (std::thread& thread : m_threads)
            if (thread.joinable()) thread.join();
        m_threads.clear();
    }

private:
    const CHalvexDB::ServerList& sources() const { return m_configuration.sourceServers(); }

    void run(std::function<void()> body) {
        try {
            m_threads.emplace_back(std::move(body));
        } catch (const std::system_error& e) {
            serverLog(2, L"Failed to start a worker thread [error: %d]", e.code().value());
        }
    }

    void startBrowsers() {
        for (const auto& server : sources()) {
            auto* browser = dynamic_cast<CBrowseServer*>(server.get());
            if (!browser) continue;
            serverLog(kLogDebug, L"Initialising Browser %s", server->displayName);
            if (browser->StartBrowseThread(&m_stop, &m_clients)) m_browsers.push_back(browser);
        }
    }

    void startRescans() {
        std::map<std::int32_t, std::shared_ptr<CServer>> rescanned;
        for (const auto* list : {&m_configuration.destinationServers(), &sources()})
            for (const auto& server : *list)
                if (RescanThread::wanted(*server)) rescanned.emplace(server->GetId(), server);
        for (const auto& [id, server] : rescanned) {
            serverLog(kLogInfo, L"Setting up rescan thread for server %s", server->displayName);
            m_rescans.push_back(std::make_unique<RescanThread>(server, m_stop, m_clients));
            run([rescan = m_rescans.back().get()] { rescan->run(); });
        }
    }

    void startPurges() {
        for (const auto& server : m_configuration.destinationServers()) {
            if (!DatabaseCleaning::DatabasePurgeStaleMovies::wanted(*server)) continue;
            m_purges.push_back(std::make_unique<DatabaseCleaning::DatabasePurgeStaleMovies>(server, m_stop, m_clients));
            run([purge = m_purges.back().get()] { purge->PurgingProc(); });
        }
    }

    Event& m_stop;
    CBrowseCfg& m_clients;
    const CHalvexCfg& m_configuration;
    std::vector<CBrowseServer*> m_browsers;
    std::vector<std::unique_ptr<RescanThread>> m_rescans;
    std::unique_ptr<ServerFileCleaning::ServerMetaDataFileCleaner> m_metadataCleaner;
    std::unique_ptr<DatabaseCleaning::OrphanedEssenceProcedure> m_orphanedEssence;
    std::vector<std::unique_ptr<DatabaseCleaning::DatabasePurgeStaleMovies>> m_purges;
    std::unique_ptr<ServerFileCleaning::ServerKXRFileCleaner> m_kxrCleaner;
    std::vector<std::thread> m_threads;
};

// What the configuration does at its making for the control server: the
// destination servers' shares, the transfer queue on the catalogue's engines,
// the client-update thread.
void setConfigurationStartup(const std::shared_ptr<CBrowseCfg>& clients) {
    CHalvexDB::setSourceServerMaker([] { return std::make_shared<CBrowseServer>(); });
    CServerCfg::Startup startup;
    startup.connect = [](CServer& server) { return CServerRequests::Connect(server); };
    startup.makeTransferManager = [clients]() -> std::unique_ptr<CServerCfg::TransferManager> {
        return std::make_unique<CTransferServer>(CTransferServer::Environment::catalogue(clients.get()));
    };
    startup.startClientUpdate = [clients] { return static_cast<int>(clients->StartClientUpdate()); };
    CServerCfg::setStartup(std::move(startup));
}

std::unique_ptr<ControlQuitEvent> openQuitEvent(const ServerOptions& options) {
    const std::wstring& name = options.quitEventName;
    if (name.empty())
        serverLog(kLogInfo, L"No named quit-event provided - create own private one");
    else
        serverLog(kLogInfo, L"Using provided named quit-event \"%s\"", name);
    std::unique_ptr<ControlQuitEvent> quit;
    try {
        quit = ControlQuitEvent::make(name);
    } catch (const std::system_error& e) {
        serverLog(2, L"CreateEvent failed (error %d)", e.code().value());
        return nullptr;
    }
    if (!quit) serverLog(2, L"OpenEvent \"%s\" failed (error %d)", name, 2);
    return quit;
}

int runServer(const ServerOptions& options, std::size_t argumentCount) {
    status(L"initialising");
    notice(kLogNotice, L"********* Starting Halvex Server *********");
    const auto quit = openQuitEvent(options);
    if (!quit) return 1;

    status(L"connecting to sync");
    notice(kLogNotice, L"Establish connection to local Sync's database");
    const auto clients = std::make_shared<CBrowseCfg>();
    setConfigurationStartup(clients);
    {
        CHalvexDB::Slot slot;
        CHalvexDB::_init(slot, static_cast<unsigned>(std::max(options.waitSyncTimeout, 0)), &quit->event());
    }

    status(L"reading config");
    Event stop(halvex::platform::ResetMode::Manual);
    CHalvexCfg::Instance();
    const std::shared_ptr<CHalvexCfg> configuration = CHalvexCfg::Instance();
    if (!configuration) {
        notice(2, L"HalvexServer was unable to read configuration - exiting");
        return 1;
    }
    // The configuration's own threads end with it, whichever way this does.
    struct Stopping {
        CBrowseCfg& clients;
        CHalvexCfg& configuration;
        ~Stopping() {
            clients.StopClientUpdate();
            configuration.stopTransfers();
        }
    } stopping{*clients, *configuration};
    status(L"initialising cache");
    CHalvexDBMovieCache::Instance();
    if (argumentCount < 2) {
        notice(kLogNotice, L"Halvex Server should be launched by HalvexSync - exiting");
        return 1;
    }

    status(L"starting mam plugins");
    clients->LoadMAMPlugins();
    notice(kLogInfo, L"Successfully configured.");
    status(L"starting browsers");
    Workers workers(stop, *clients, *configuration);
    workers.start();
    // No service-discovery library is used: the server is not announced.
    if (options.discovery) notice(kLogInfo, L"Bonjour not available");

    status(L"ready");
    quit->event().wait();

    notice(kLogNotice, L"Interrupted - Exiting...");
    status(L"terminating");
    stop.set();
    workers.join();
    serverLog(kLogNotice, L"Exit code = %d", 0);
    return 0;
}

}  // namespace

int halvexServerMain(const std::vector<std::wstring>& arguments) {
    TL_SetLogToConsole(true);
    TL_HKLMInitialise();
    ServerOptions options;
    try {
        if (const auto code = readServerCommandLine(arguments, options, std::cout, std::cerr)) return *code;
    } catch (const tnException& e) {
        // A log file that cannot be opened.
        std::cerr << tnUtils::Strings::ToNarrow(e.message()) << std::endl;
        return 1;
    }
    try {
        return runServer(options, arguments.size());
    } catch (const tnException& e) {
        serverLog(kLogError, L"%s (error 0x%x), at %s (%d)", e.message(), static_cast<std::uint32_t>(e.code()),
                  e.file(), e.line());
        const int code = tnFailed(e.code()) ? 1 : 0;
        serverLog(kLogNotice, L"Exit code = %d", code);
        return code;
    }
}
