#pragma once

#include <json/value.h>

#include <functional>
#include <optional>
#include <string>

#include "BasePorts.h"
#include "VerySimpleHTTPServer.h"
#include "Waitable.h"

// The base port of the control server's HTTP control; the instance's port is
// 16 per instance above it.
constexpr unsigned kControlHttpPort = tnUtils::Instancing::kControlHttpBasePort;

// The control server's HTTP interface for monitoring and control. GET
// "/version", "/process", "/status", "/warningserrors" and "/volumesbyname"
// compare exactly; a path containing "/volumesbyname/" or
// "/moviesbyvolumename/" names a volume by what follows that text. POST
// "/terminate" answers "OK" and then sets the quit event; POST
// "/primedcrashes" primes or defuses a planned crash. Anything else, and a
// volume the catalogue does not know, is refused with 403 "Forbidden"; an
// empty list answers null.
class ControlHTTP : public VerySimpleHTTPServer::GetHandler, public VerySimpleHTTPServer::PostHandler {
public:
    // setQuitEvent ends the control server; it runs once the reply to
    // "/terminate" has gone.
    explicit ControlHTTP(std::function<void()> setQuitEvent) : m_setQuitEvent(std::move(setQuitEvent)) {}

    void handleGet(VerySimpleHTTPServer::Connection connection, const VerySimpleHTTPServer::Request& request) override;
    void handlePost(VerySimpleHTTPServer::Connection connection, const VerySimpleHTTPServer::Request& request) override;

    // The replies, without a connection: a refusal is a tnException with the
    // HTTP status as its code (403, or 400 for "/primedcrashes" without a
    // body). A POST that ends the control server sets terminate.
    static Json::Value getReply(const std::string& path);
    static Json::Value postReply(const std::string& path, const std::optional<std::string>& body, bool& terminate);

private:
    std::function<void()> m_setQuitEvent;
};

// The HTTP thread: serves on port kControlHttpPort of the instance until the quit event
// is set. A server that fails as a whole is logged, and the control server
// goes on without HTTP control.
void runControlHTTP(halvex::platform::Waitable& quitEvent, std::function<void()> setQuitEvent);
