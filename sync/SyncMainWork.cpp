/*
 * Carries the sync service from start to finish: HTTP thread, own name, peer manager, reserved
 * ports, election, receiver threads, then a supervision loop. Peers must be able to connect before
 * the wait for a database file and before the election, because both depend on what other syncs
 * send. The SyncService object is the shared state, and the waits here end on its stop event.
 * shutdownSync sets that event, while runSyncService and the destructor wait for the threads.
 */
#include <string>

#include "FileFunctions.h"
#include "HostName.h"
#include "Instancing.h"
#include "Ipv4.h"
#include "ProcessStatus.h"
#include "StringUtilities.h"
#include "SyncHTTP.h"
#include "SyncReceivers.h"
#include "SyncService.h"
#include "SyncSettings.h"
#include "TcpCommsHost.h"
#include "tnMessageHeader.h"

using syncService::syncLog;
namespace Instancing = tnUtils::Instancing;

namespace {

// host[:peer port of this instance], the host being the fully qualified name
// of this computer (its plain name when that cannot be found); empty when
// even the plain name cannot be read.
std::wstring ownNameInCluster() {
    syncLog(6, L"Getting hostname");
    std::wstring host;
    try {
        host = tnUtils::Host::GetLocalHostName();
    } catch (const tnException& e) {
        syncLog(6, L"gethostname failed, error %d", e.code());
        return {};
    }
    // The plain name with its instance is the fallback. fullName stays empty when the lookup
    // fails, so the log line below then describes an empty FQDN.
    std::wstring ownName = Instancing::instanceHost(host, tnCom::kSyncPeersPort);
    std::wstring fullName;
    if (const auto official = halvex::platform::canonicalHostName(tnUtils::Strings::ToNarrow(host))) {
        fullName = Instancing::instanceHost(tnUtils::Strings::ToWide(*official), tnCom::kSyncPeersPort);
        ownName = fullName;
    } else {
        syncLog(6, L"gethostbyname failed");
    }
    syncLog(6, L"Hostname is \"%s\" (instance %d), FQDN is \"%s\" (instance %d)", tnUtils::TcpComms::justHost(ownName),
            Instancing::instanceFromHost(ownName), tnUtils::TcpComms::justHost(fullName),
            Instancing::instanceFromHost(fullName));
    return ownName;
}

// True once the database file exists; false when the service stops first.
bool waitForDatabaseFile(SyncService& service) {
    for (;;) {
        if (tnUtils::Files::FileExists(service.databaseFile)) {
            syncLog(7, L"Database %s", L"exists");
            return true;
        }
        syncLog(7, L"Database %s", L"does not exist");
        tnUtils::ProcessStatus::status(L"waiting to receive database");
        syncLog(6, L"No database, waiting for a Primary to connect and sync one with us...");
        if (service.stop.wait(syncService::kDatabaseFileWait.get())) return false;
    }
}

void startThread(SyncService& service, void (*body)(SyncService&), const wchar_t* name) {
    // service is captured by reference, so it must outlive the thread. A throw here leaves
    // runSyncService before its own clean-up; the SyncService destructor then stops and reaps what
    // was started.
    if (!service.threads.startNamedThread([&service, body] { body(service); }, name)) {
        TN_THROW(tnException, std::wstring(L"Could not start the thread ") + name, TN_E_FAIL);
    }
}

}  // namespace

SyncService::SyncService(const tn::Path& file, bool startServer)
    : databaseFile(file), startControlServer(startServer), database(std::make_shared<Database>(file)) {
    status.attach(this);
}

SyncService::~SyncService() {
    // The stop event comes first, since the reaping and the join below would otherwise wait for
    // loops that have no reason to end. The status gives up its pointers to the peer manager and
    // the listener before peerListener is reset.
    stop.set();
    stopControlServer(*this);
    if (peers) peers->stopPeers();
    while (!threads.empty()) threads.reapFinishedThreads();
    if (http.joinable()) http.join();
    if (database) database->setForwarder(nullptr);
    status.initialise(ownName, startControlServer, nullptr, nullptr);
    status.attach(nullptr);
    peerListener.reset();
}

void shutdownSync(SyncService& service) {
    syncLog(6, L"Halvex Sync is shutting down");
    stopMonitor(service);
    stopControlServer(service);
    service.running = false;
    // None of the service's threads is reaped here, so a listener thread can call this
    // (SyncListener::run does) without waiting for itself. The event wakes runSyncService, which
    // does the reaping.
    service.stop.set();
}

void runSyncService(SyncService& service) {
    tnUtils::ProcessStatus::status(L"initialising");
    syncLog(5, L"HalvexSync started");
    // Assigning to a std::thread that is still joinable would terminate the process, hence the
    // test.
    if (!service.http.joinable()) service.http = std::thread([&service] { runHTTPServer(service); });
    service.ownName = ownNameInCluster();

    service.peers = std::make_shared<PeerManager>(service, service.ownName);
    service.database->setForwarder(service.peers);

    tnUtils::ProcessStatus::status(L"election");
    syncLog(5,
            L"Starting thread to accept connections from other HalvexSyncs, our peers, will create tnSyncServers "
            L"to handle each connection");
    // Another process of this instance holds a port: this one goes before
    // it elects anything or starts a control server beside the other's.
    reservePorts(service);
    service.peerListener = std::make_shared<tnSyncReceiver>(service);
    startThread(service, peerReceiverThread, L"PeerReceiver");
    service.status.initialise(service.ownName, service.startControlServer, service.peers, service.peerListener);

    syncLog(5, L"Establishing who is Primary...");
    if (waitForDatabaseFile(service)) {
        syncLog(5, L"Database exists");
        const bool primary = electPrimary(service);
        // electPrimary also returns false when the service stops. Without this test a stopping
        // service would take the secondary role and could start copying a database.
        if (!service.stop.isSignalled()) {
            service.status.setRole(primary ? SyncRedundancyStatus::kPrimary : SyncRedundancyStatus::kSecondary);
            service.status.setElecting(false);
            syncLog(5, L"Starting database thread");
            startThread(service, databaseReceiverThread, L"Database");
            syncLog(5, L"Starting thread to accept connections from HalvexClients");
            startThread(service, clientReceiverThread, L"Accept observers");
            // No service-discovery library on this platform: nothing is announced.
            syncLog(6, L"Bonjour not available");
            tnUtils::ProcessStatus::status(L"ready");
            do {
                takeOverCheck(service);
            } while (!service.stop.wait(syncService::kSupervisionWait.get()));
        }
    }
    tnUtils::ProcessStatus::status(L"terminating");
    // The stop event is set on each path to this point, so the receiver loops are already ending
    // when their threads are reaped.
    service.peers->stopPeers();
    while (!service.threads.empty()) service.threads.reapFinishedThreads();
    if (service.http.joinable()) service.http.join();
    syncLog(5, L"HalvexSync finished.");
}
