#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ControlServer.h"
#include "Database.h"
#include "Event.h"
#include "PeerManager.h"
#include "Socket.h"
#include "SyncRedundancyStatus.h"
#include "SyncThreads.h"
#include "tnPath.h"

class tnSyncReceiver;

// What the parts of one sync service share. The program makes one for the
// process; a test may make one after another in its own process. The main
// work fills in the own name, the peer manager and the peer listener before
// any thread that uses them starts.
struct SyncService {
    SyncService(const tn::Path& databaseFile, bool startControlServer);
    // Stops what is left: the peer threads, then the peer listener.
    ~SyncService();
    SyncService(const SyncService&) = delete;
    SyncService& operator=(const SyncService&) = delete;

    // Set once, by shutdownSync: ends the main work, the listeners and the
    // peer threads.
    halvex::platform::Event stop{halvex::platform::ResetMode::Manual};
    // Ends the control server's monitor.
    halvex::platform::Event monitorStop{halvex::platform::ResetMode::Manual};
    std::atomic<bool> running{false};

    const tn::Path databaseFile;
    const bool startControlServer;
    std::shared_ptr<Database> database;
    SyncRedundancyStatus status;
    // This service's name in the cluster: host[:peer port of the instance].
    std::wstring ownName;
    std::shared_ptr<PeerManager> peers;
    std::shared_ptr<tnSyncReceiver> peerListener;
    // The control server while this service is primary and starts one.
    ControlServer controlServer;
    // The HTTP interface's thread, from the start of the main work to the stop.
    std::thread http;
    // The listening ports the main work bound before the election, by base
    // port, until their listeners take them.
    std::mutex reservedLock;
    std::map<unsigned, halvex::platform::Socket> reservedPorts;
    // Set when a listener could not listen on its port: the program exits 1.
    std::atomic<bool> failed{false};
    // Last, so that its threads are waited for before the rest goes.
    ThreadRegistry threads;
};

// Every way of stopping the service ends here: "Halvex Sync is shutting
// down", the monitor told to stop (waited for up to 1 s), the control server
// stopped, then the stop event. May run more than once, on any thread.
void shutdownSync(SyncService& service);

// The main work (see SyncMainWork.cpp): returns once the stop event is set.
// Throws tnException when the service cannot run at all, a port it cannot
// listen on among them (before any election).
void runSyncService(SyncService& service);
