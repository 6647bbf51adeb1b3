#pragma once

#include <cstdint>
#include <memory>

#include "ServerRecords.h"

class CHalvexCfg;
class CServer;

// What the observer handlers ask of every server they touch.
namespace halvexObserver {

// The configuration, or null when it cannot be made: a start-up failure
// thrown while making it is, to a request, a missing configuration.
std::shared_ptr<CHalvexCfg> configuration();

// Whether the configured server of the id is there and on line (each refusal
// logged): -1, an id no server has and a server marked off line all give
// false.
bool isServerOnline(std::int32_t serverId);

// A configured server as the server lists of the observer requests send it.
// Both logins go out with empty passwords: clients are told who a server
// logs in as, never its secrets.
TNServer serverInfoFromServer(const CServer& server);

}  // namespace halvexObserver
