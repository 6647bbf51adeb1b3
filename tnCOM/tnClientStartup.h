#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tnObserverEvents.h"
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

// The oldest control server whose observer conversation this client speaks.
inline constexpr std::int32_t kMinimumObserverVersion = 64;
// The feature-limitations answer of a workstation with no limits.
inline constexpr tnResult kSuperUser = TN_S_SUPER_USER;

struct ObserverSession {
    std::int32_t serverObserverVersion = 0;
    // The version was answered and is one this client speaks.
    bool versionAccepted = false;
    bool superUser = false;
    // Bits 0 to 6: one client feature each; 0 for a super user.
    std::int32_t featureFlags = 0;
};

// What the main dialog does first with the connections connectToServer
// opened: checks the server's observer version (its failure, or
// TN_E_COM_VERSION_MISMATCH below version 64, means the client must end; nothing else is
// done then), sets the event sink and starts the callback receiver,
// registers the computer and then the user, each with the client instance
// id, and reads the computer's feature limitations. A failed registration
// (the user's is not sent after the computer's failed) or limitations
// request is the result too, with versionAccepted set: the client must end.
tnResult openObserverSession(tnObserverClient& observer, tnObserverCBServer& callbacks, ObserverEventSink sink,
                             const std::wstring& computerName, const std::wstring& userName, ObserverSession& session);

// The entries of the server list that accept a client-sync connection, in
// list order; no request is sent.
std::vector<std::wstring> probeSyncServers(const std::vector<std::wstring>& servers);

}  // namespace tnCom
