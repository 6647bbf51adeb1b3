#include "ServerMain.h"

#include <algorithm>
#include <chrono>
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
#include "ControlHTTP.h"
#include "ControlQuitEvent.h"
#include "DatabaseCleaning.h"
#include "Heartbeat.h"
#include "LeftoverTransfers.h"
#include "ProcessStatus.h"
#include "Relocate.h"
#include "ServerFileCleaner.h"
#include "ServerOptions.h"
#include "ServerRescan.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "TransferRequests.h"
#include "tnObserverReceiver.h"

using namespace halvexServer;
using halvex::platform::Event;

namespace {

void status(const wchar_t* text) { tnUtils::ProcessStatus::status(text); }

void notice(char level, const wchar_t* text) { TL_SendMessage(level, kLogModule, text); }

// A start request as a client's makes it (request 140 with a clip, 228), for
// what the control server starts itself: the browse threads' automatic
// transfers and the queue's resubmissions.
tnResult startTransfer(CBrowseCfg& clients, halvexObserver::TransferStartRequest request, std::int32_t& newMovieId,
                       std::int32_t retryCount = 0) {
    return halvexObserver::StartTransferEx(clients, request, newMovieId, retryCount);
}

CBrowseServer::TransferStarter automaticTransferStarter(CBrowseCfg& clients) {
    return [&clients](const std::wstring& requester, std::int32_t volumeId, std::int32_t movieId,
                      std::int32_t& newMovieId) {
        halvexObserver::TransferStartRequest request;
        request.workstation = requester;
        request.destVolumeId = volumeId;
        request.srcMovieId = movieId;
        return startTransfer(clients, std::move(request), newMovieId);
    };
}

// The control server's workers that end on its stop event: the browse
// thread of each source server, a rescan thread per server that asks for
// one (a server's first object, destinations first), the heartbeat, the
// cleaners, the essence-file cleanup, a purge per destination server that
// asks for one, and last the receiver of the clients' connections. The
// objects live until every thread has been joined.
class Workers {
public:
    Workers(std::shared_ptr<Event> stop, std::shared_ptr<CBrowseCfg> clients, const CHalvexCfg& configuration)
        : m_stop(std::move(stop)), m_clients(std::move(clients)), m_configuration(configuration) {}
    ~Workers() { join(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void start() {
        startBrowsers();
        startRescans();
        run([this] { heartbeatThread(*m_stop, *m_clients); });
        m_metadataCleaner = std::make_unique<ServerFileCleaning::ServerMetaDataFileCleaner>(sources(), *m_stop);
        run([cleaner = m_metadataCleaner.get()] { cleaner->run(); });
        m_orphanedEssence = std::make_unique<DatabaseCleaning::OrphanedEssenceProcedure>(*m_stop);
        run([procedure = m_orphanedEssence.get()] { procedure->run(); });
        startPurges();
        m_kxrCleaner = std::make_unique<ServerFileCleaning::ServerKXRFileCleaner>(sources(), *m_stop);
        run([cleaner = m_kxrCleaner.get()] { cleaner->run(); });
        m_receiver = std::make_unique<tnObserverReceiver>(m_clients);
        if (!m_receiver->start(m_stop)) serverLog(2, L"Failed to start the observer receiver thread");
    }

    void join() {
        for (CBrowseServer* browser : m_browsers) browser->WaitBrowseThread();
        m_browsers.clear();
        for (std::thread& thread : m_threads)
            if (thread.joinable()) thread.join();
        m_threads.clear();
        if (m_receiver) m_receiver->join();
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
            if (browser->StartBrowseThread(m_stop.get(), m_clients.get(), automaticTransferStarter(*m_clients)))
                m_browsers.push_back(browser);
        }
    }

    void startRescans() {
        std::map<std::int32_t, std::shared_ptr<CServer>> rescanned;
        for (const auto* list : {&m_configuration.destinationServers(), &sources()})
            for (const auto& server : *list)
                if (RescanThread::wanted(*server)) rescanned.emplace(server->GetId(), server);
        for (const auto& [id, server] : rescanned) {
            serverLog(kLogInfo, L"Setting up rescan thread for server %s", server->displayName);
            m_rescans.push_back(std::make_unique<RescanThread>(server, *m_stop, *m_clients));
            run([rescan = m_rescans.back().get()] { rescan->run(); });
        }
    }

    void startPurges() {
        for (const auto& server : m_configuration.destinationServers()) {
            if (!DatabaseCleaning::DatabasePurgeStaleMovies::wanted(*server)) continue;
            m_purges.push_back(
                std::make_unique<DatabaseCleaning::DatabasePurgeStaleMovies>(server, *m_stop, *m_clients));
            run([purge = m_purges.back().get()] { purge->PurgingProc(); });
        }
    }

    std::shared_ptr<Event> m_stop;
    std::shared_ptr<CBrowseCfg> m_clients;
    const CHalvexCfg& m_configuration;
    std::vector<CBrowseServer*> m_browsers;
    std::vector<std::unique_ptr<RescanThread>> m_rescans;
    std::unique_ptr<ServerFileCleaning::ServerMetaDataFileCleaner> m_metadataCleaner;
    std::unique_ptr<DatabaseCleaning::OrphanedEssenceProcedure> m_orphanedEssence;
    std::vector<std::unique_ptr<DatabaseCleaning::DatabasePurgeStaleMovies>> m_purges;
    std::unique_ptr<ServerFileCleaning::ServerKXRFileCleaner> m_kxrCleaner;
    std::vector<std::thread> m_threads;
    std::unique_ptr<tnObserverReceiver> m_receiver;
};

// What the transfer threads and the engine's callbacks ask of the rest of
// the control server: the reference file copied into an editing volume, a
// clip's essence relocated, a failed transfer started again. The registry
// is only borrowed: the configuration outlives this program's main.
void completeEnvironment(CTransferServer::Environment& environment, const std::weak_ptr<CBrowseCfg>& registry) {
    environment.copyMovieRefFile = [](EServerType serverType, std::int32_t volumeId, std::int32_t movieId) {
        return halvexObserver::xferMovieRefFile(static_cast<std::int32_t>(serverType), volumeId, movieId);
    };
    environment.relocateClip = [registry](const std::wstring& workstation, std::int32_t volumeId, std::int32_t movieId,
                                          std::int32_t clipId) {
        const auto clients = registry.lock();
        return clients ? halvexObserver::RelocateEssenceFiles(*clients, workstation, volumeId, movieId, clipId)
                       : TN_E_FAIL;
    };
    environment.startTransferEx = [registry](const std::wstring& requester, std::int32_t destVolumeId,
                                             std::int32_t srcMovieId, std::int32_t srcClipId,
                                             const std::wstring& subFolder, std::int32_t inPoint, std::int32_t duration,
                                             const std::wstring& movieName, const std::wstring& urn,
                                             std::int32_t urnType, std::int32_t& newMovieId, std::int32_t retryCount) {
        const auto clients = registry.lock();
        if (!clients) return TN_E_FAIL;
        halvexObserver::TransferStartRequest request;
        request.workstation = requester;
        request.destVolumeId = destVolumeId;
        request.srcMovieId = srcMovieId;
        request.clipId = srcClipId;
        request.relativeDestPath = subFolder;
        request.inPoint = inPoint;
        request.duration = duration;
        request.newMovieName = movieName;
        request.parentName = urn;
        request.urnType = urnType;
        return startTransfer(*clients, std::move(request), newMovieId, retryCount);
    };
}

// What the configuration does at its making for the control server: the
// destination servers' shares, the transfer queue on the catalogue's engines,
// the client-update thread.
void setConfigurationStartup(const std::shared_ptr<CBrowseCfg>& clients) {
    CHalvexDB::setSourceServerMaker([] { return std::make_shared<CBrowseServer>(); });
    CServerCfg::Startup startup;
    startup.connect = [](CServer& server) { return CServerRequests::Connect(server); };
    startup.makeTransferManager = [registry = std::weak_ptr<CBrowseCfg>(clients),
                                   raw = clients.get()]() -> std::unique_ptr<CServerCfg::TransferManager> {
        auto environment = CTransferServer::Environment::catalogue(raw);
        completeEnvironment(environment, registry);
        return std::make_unique<CTransferServer>(std::move(environment));
    };
    startup.clearUnfinished = [clients](const std::vector<CHalvexDB::UnfinishedTransfer>& unfinished) {
        clearUnfinishedTransfers(unfinished, *clients);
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

// The HTTP control on its thread, from before the sync service is reached,
// so that "/status" answers through the whole start-up. It ends on the quit
// event; a start-up that fails on the way ends it through the quit event's
// copy in this process, which the sync service does not see.
class HttpControl {
public:
    explicit HttpControl(ControlQuitEvent& quit) : m_quit(quit) {
        try {
            m_thread = std::thread([&quit] { runControlHTTP(quit.event(), [&quit] { quit.set(); }); });
        } catch (const std::system_error& e) {
            serverLog(2, L"Failed to start the HTTP control thread [error: %d]", e.code().value());
        }
    }
    ~HttpControl() {
        if (!m_thread.joinable()) return;
        m_quit.event().set();
        m_thread.join();
    }
    HttpControl(const HttpControl&) = delete;
    HttpControl& operator=(const HttpControl&) = delete;

    void join() {
        if (m_thread.joinable()) m_thread.join();
    }

private:
    ControlQuitEvent& m_quit;
    std::thread m_thread;
};

// What the configuration runs stops with it, whichever way the program
// ends: transfers still being initialised first (they work on the queue and
// the catalogue), then the client updates and the transfer queue.
class ConfigurationStop {
public:
    ConfigurationStop(CBrowseCfg& clients, CHalvexCfg& configuration)
        : m_clients(clients), m_configuration(configuration) {}
    ~ConfigurationStop() { stop(); }
    ConfigurationStop(const ConfigurationStop&) = delete;
    ConfigurationStop& operator=(const ConfigurationStop&) = delete;

    void stop() {
        if (m_stopped) return;
        m_stopped = true;
        if (!halvexObserver::waitForTransferInitialisations(kInitialisationWait))
            serverLog(kLogWarning, L"A transfer initialisation was still running at shutdown");
        m_clients.StopClientUpdate();
        m_configuration.stopTransfers();
    }

private:
    static constexpr std::chrono::seconds kInitialisationWait{30};
    bool m_stopped = false;
    CBrowseCfg& m_clients;
    CHalvexCfg& m_configuration;
};

int runServer(const ServerOptions& options, std::size_t argumentCount) {
    status(L"initialising");
    notice(kLogNotice, L"********* Starting Halvex Server *********");
    const auto quit = openQuitEvent(options);
    if (!quit) return 1;
    HttpControl http(*quit);

    status(L"connecting to sync");
    notice(kLogNotice, L"Establish connection to local Sync's database");
    const auto clients = std::make_shared<CBrowseCfg>();
    setConfigurationStartup(clients);
    {
        CHalvexDB::Slot slot;
        CHalvexDB::_init(slot, static_cast<unsigned>(std::max(options.waitSyncTimeout, 0)), &quit->event());
    }

    status(L"reading config");
    const auto stop = std::make_shared<Event>(halvex::platform::ResetMode::Manual);
    // Asked twice: a failed making leaves nothing behind, so the second ask
    // is a fresh attempt.
    CHalvexCfg::Instance();
    const std::shared_ptr<CHalvexCfg> configuration = CHalvexCfg::Instance();
    if (!configuration) {
        notice(2, L"HalvexServer was unable to read configuration - exiting");
        return 1;
    }
    ConfigurationStop stopping(*clients, *configuration);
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
    Workers workers(stop, clients, *configuration);
    workers.start();
    // No service-discovery library is used: the server is not announced.
    if (options.discovery) notice(kLogInfo, L"Bonjour not available");

    status(L"ready");
    quit->event().wait();

    notice(kLogNotice, L"Interrupted - Exiting...");
    status(L"terminating");
    stop->set();
    workers.join();
    http.join();
    stopping.stop();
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
