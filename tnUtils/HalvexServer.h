#pragma once

#include <string>

#include "tnExport.h"

// Starting, stopping and testing the system's services on this host: the sync
// service and the engine service by their fixed names, the outside indexing
// service by the name the caller gives. A service is an entry of the host's
// service table; a running one is the process its pid file names, when that
// process runs the registered program.
namespace tnUtils::HalvexServer {

enum Status {
    STATUS_UNAVAILABLE = 0,  // not registered
    STATUS_STOPPED = 1,
    STATUS_RUNNING = 2,
};

TN_EXPORT Status TestSyncStatus();
TN_EXPORT Status TestEngineStatus();
TN_EXPORT Status TestIndexStatus(const std::wstring& serviceName);

// Start the registered program with its registered arguments, in a session of
// its own, and record its pid file. False when the service is not registered,
// is disabled, runs already or cannot be started. Returns at once.
TN_EXPORT bool StartSyncService();
TN_EXPORT bool StartEngineService();
TN_EXPORT bool StartIndexService(const std::wstring& serviceName);

// Ask a running service to stop (SIGTERM) and return at once; false only when
// the service is not registered.
TN_EXPORT bool StopSyncService();
TN_EXPORT bool StopEngineService();
TN_EXPORT bool StopIndexService(const std::wstring& serviceName);

// The user the sync service runs as: the owner of its process while it runs,
// else the user who would start it (this process's); empty when the service
// is not registered.
TN_EXPORT std::wstring GetSyncServiceUserName();

}  // namespace tnUtils::HalvexServer
