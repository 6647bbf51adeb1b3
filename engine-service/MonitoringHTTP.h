#pragma once

#include "Event.h"
#include "VerySimpleHTTPServer.h"

// The engine service's monitoring interface: GET "/version", "/process" and
// "/status", POST "/terminate"; every other request is refused with 403
// "Forbidden". Paths compare exactly.
class MonitoringHTTP : public VerySimpleHTTPServer::GetHandler, public VerySimpleHTTPServer::PostHandler {
public:
    void handleGet(VerySimpleHTTPServer::Connection connection, const VerySimpleHTTPServer::Request& request) override;
    // "/terminate" answers "OK", then ends the process at once with exit
    // code 0: the idle engine is left running and the pid file stays (no
    // process holds it, so it reads as stale).
    void handlePost(VerySimpleHTTPServer::Connection connection, const VerySimpleHTTPServer::Request& request) override;
};

// The HTTP thread: serves the monitoring interface on monitoringPort() until
// the stop event is set. A server that fails is logged, and the service goes
// on without the interface.
void runMonitoringServer(halvex::platform::Event& stopEvent);
