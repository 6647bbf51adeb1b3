#pragma once

#include "BasePorts.h"
#include "VerySimpleHTTPServer.h"

struct SyncService;

// The base port of the interface; the instance's port is 16 per instance above it.
constexpr unsigned kSyncHttpPort = tnUtils::Instancing::kSyncHttpBasePort;

// The sync service's HTTP interface for monitoring and control, on port
// kSyncHttpPort of the instance. GET "/version", "/status", "/process", "/primary"
// and "/warningserrors"; POST "/terminate" (answered "OK", then the service
// shuts down) and "/primecrash" (answered "OK", nothing more). Paths compare
// exactly; anything else is refused with 403 "Forbidden".
class SyncHTTP : public VerySimpleHTTPServer::GetHandler, public VerySimpleHTTPServer::PostHandler {
public:
    explicit SyncHTTP(SyncService& service) : m_service(service) {}

    void handleGet(VerySimpleHTTPServer::Connection connection, const VerySimpleHTTPServer::Request& request) override;
    void handlePost(VerySimpleHTTPServer::Connection connection, const VerySimpleHTTPServer::Request& request) override;

private:
    SyncService& m_service;
};

// The HTTP thread: serves until the service's stop event is set. A server
// that fails (its port taken) is logged, and the service goes on without it.
void runHTTPServer(SyncService& service);
