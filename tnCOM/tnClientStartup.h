#pragma once

#include <string>
#include <vector>

#include "tnResult.h"

class tnObserverClient;
class tnObserverCBServer;

// The desktop client's way to its control server at start-up: ask a sync
// service which host is the primary, check the conversation's version, then
// open both observer connections to that host. The client application calls
// these; they touch neither the registry nor the user interface.
namespace tnCom {

// A configured server name that names none.
inline constexpr wchar_t kNoConfiguredServer[] = L"???";

// The entries of a sync server locations text: each "|" ends one; empty
// entries are dropped.
std::vector<std::wstring> splitServerLocations(const std::wstring& locations);

// Tries the configured server (unless it is "???"), then each entry of the
// server list, until one succeeds. A candidate is a sync service's host,
// optionally with ":port". On success both connections are open to the
// primary control server the service names, and servers holds the sync
// server locations it gave. Otherwise both connections are closed and the
// result is the last candidate's failure (E_FAIL when there was none); each
// failed step is logged. The callback receiver is not started.
tnResult connectToServer(const std::wstring& configuredServer, std::vector<std::wstring>& servers,
                         tnObserverClient& observer, tnObserverCBServer& callbacks);

// The entries of the server list that accept a client-sync connection, in
// list order; no request is sent.
std::vector<std::wstring> probeSyncServers(const std::vector<std::wstring>& servers);

}  // namespace tnCom
