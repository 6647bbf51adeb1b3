/*
 * Finds a usable control server by walking a list of candidates, then prepares the session on the
 * connections that result. For each candidate a short-lived sync client checks the version and
 * learns the primary host, after which the caller's observer and callback objects are connected to
 * that host. Opening the session comes second and relies on both being connected. Failures travel
 * as result codes throughout, and a candidate that fails at any step leaves the way free for the
 * next.
 */
#include "tnClientStartup.h"

#include <algorithm>
#include <utility>

#include "Instancing.h"
#include "TolvernLog.h"
#include "tnCliSyncClient.h"
#include "tnComResults.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnMarshalFailure.h"
#include "tnMessageHeader.h"
#include "tnObserverCBServer.h"
#include "tnObserverClient.h"

namespace tnCom {

namespace {

void logFailure(char level, const wchar_t* format, tnResult code) {
    TL_WriteLog(level, tnLogModule().c_str(), format, static_cast<std::uint32_t>(code), resultText(code));
}

// The sync service names the primary with its observer request port when the
// control server's instance is not 0; the callback connection goes to the
// callback port of that instance, not to the request port.
std::wstring callbackHost(const std::wstring& primary) {
    // A name without a port passes through as it is; only a name with a colon has its port
    // replaced.
    if (primary.find(L':') == std::wstring::npos) return primary;
    return tnUtils::Instancing::changePortPreservingInstance(primary, kObserverCBPort);
}

// The callback connection throws its failures; both forms end as a code.
tnResult connectCallbacks(tnObserverCBServer& callbacks, const std::wstring& host) {
    try {
        return callbacks.connect(host);
    } catch (const tnException& e) {
        return e.code();
    }
}

tnResult tryCandidate(const std::wstring& candidate, std::vector<std::wstring>& servers, tnObserverClient& observer,
                      tnObserverCBServer& callbacks) {
    // Local to the attempt: the sync connection stays open until the locations have been read and
    // ends on every return path.
    tnCliSyncClient sync;
    tnResult result = sync.connect(candidate);
    if (tnFailed(result)) {
        TL_WriteLog(4, tnLogModule().c_str(), L"Failed connection to Server (%s), error code 0x%08x (%s)", candidate,
                    static_cast<std::uint32_t>(result), resultText(result));
        return result;
    }
    std::int32_t version = 0;
    result = sync.getSyncVersion(version);
    if (tnFailed(result)) {
        logFailure(3, L"Failed to obtain CliSync interface version, error code 0x%08x (%s)", result);
        return result;
    }
    // The match must be exact, so a newer service is turned down just as an older one is.
    if (version != tnMarshalClientSync::kInterfaceVersion) {
        TL_WriteLog(3, tnLogModule().c_str(),
                    L"CliSync interface version mis-match, client version=%d, server version=%d",
                    tnMarshalClientSync::kInterfaceVersion, version);
        return kVersionMismatch;
    }
    std::wstring primary;
    result = sync.getPrimaryServer(primary);
    if (tnFailed(result)) {
        logFailure(3, L"Failed to fetch Server, error code 0x%08x (%s)", result);
        return result;
    }
    // Needed from the observer connection onwards, since earlier steps open nothing but the local
    // sync client. It disconnects both objects even if only one of them got as far as connecting.
    const auto closeBoth = [&] {
        observer.disconnect();
        callbacks.disconnect();
    };
    result = observer.connect(primary);
    if (tnFailed(result)) {
        logFailure(3, L"Failed Observer connection to Server, error code 0x%08x (%s)", result);
        closeBoth();
        return result;
    }
    // A start-up that goes on without this candidate keeps no connection to it.
    result = connectCallbacks(callbacks, callbackHost(primary));
    if (tnFailed(result)) {
        logFailure(3, L"Failed CBObserver connection to Server, error code 0x%08x (%s)", result);
        closeBoth();
        return result;
    }
    std::wstring locations;
    result = sync.getSyncServerLocations(locations);
    if (tnFailed(result)) {
        logFailure(3, L"Failed to fetch sync server locations, error code 0x%08x (%s)", result);
        closeBoth();
        return result;
    }
    // Assigned only after every step has succeeded, so a failed candidate leaves the caller's list
    // as it was. An empty locations text gives an empty list.
    servers = splitServerLocations(locations);
    return result;
}

}  // namespace

std::vector<std::wstring> splitServerLocations(const std::wstring& locations) {
    std::vector<std::wstring> entries;
    std::size_t start = 0;
    while (start <= locations.size()) {
        // The min turns "not found" into the end of the text; without it end + 1 would wrap to 0
        // and the loop would start over. For "a||b" the passes give "a" (0 to 1), nothing (2 to 2)
        // and "b" (3 to 4), then start is 5 and the loop ends.
        const std::size_t end = std::min(locations.find(L'|', start), locations.size());
        if (end > start) entries.push_back(locations.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

tnResult connectToServer(const std::wstring& configuredServer, std::vector<std::wstring>& servers,
                         tnObserverClient& observer, tnObserverCBServer& callbacks) {
    std::vector<std::wstring> candidates;
    if (configuredServer != kNoConfiguredServer) candidates.push_back(configuredServer);
    // A separate copy, because servers is replaced while a candidate is being tried. A configured
    // server that is also in the list gets a second try.
    candidates.insert(candidates.end(), servers.begin(), servers.end());
    tnResult result = TN_E_FAIL;
    for (const auto& candidate : candidates) {
        result = tryCandidate(candidate, servers, observer, callbacks);
        if (tnSucceeded(result)) return result;
    }
    return result;
}

tnResult openObserverSession(tnObserverClient& observer, tnObserverCBServer& callbacks, ObserverEventSink sink,
                             const std::wstring& computerName, const std::wstring& userName, ObserverSession& session) {
    // Clears what an earlier session left, so an early return cannot show old flags or an old
    // accepted version.
    session = ObserverSession{};
    tnResult result = observer.getObserverVersion(session.serverObserverVersion);
    if (tnFailed(result)) return result;
    // 63 is refused, 64 and anything higher goes on. Returning before versionAccepted is set lets
    // the caller tell this failure from a later one.
    if (session.serverObserverVersion < kMinimumObserverVersion) return kVersionMismatch;
    session.versionAccepted = true;
    // The sink before the receiver, so that no callback finds none.
    callbacks.setEventSink(std::move(sink));
    result = callbacks.startReceiver();
    if (tnFailed(result)) return result;
    // The user registers only once the computer has; the limits are read
    // either way. The first failure is the session's.
    tnResult failure = observer.register2(computerName, observer.clientInstanceId());
    if (tnSucceeded(failure)) failure = observer.register2(userName, observer.clientInstanceId());
    if (tnFailed(failure)) logFailure(3, L"Observer->Register Failed, Error code 0x%08x (%s)", failure);
    std::int32_t flags = 0;
    const tnResult limits = observer.getFeatureLimitations(computerName, flags);
    // The super user is recognised by the result code alone, and the flags are then ignored.
    // Otherwise a successful answer keeps its low seven bits: 0x1C5 & 0x7F is 0x45. A failed
    // request leaves featureFlags at 0.
    session.superUser = limits == kSuperUser;
    if (!session.superUser && tnSucceeded(limits)) session.featureFlags = flags & 0x7F;
    if (tnFailed(failure)) return failure;
    // A registration failure takes precedence over one from the limits. Success is always reported
    // as TN_S_OK, so the super-user code reaches the caller only through the session.
    return tnFailed(limits) ? limits : TN_S_OK;
}

std::vector<std::wstring> probeSyncServers(const std::vector<std::wstring>& servers) {
    std::vector<std::wstring> reachable;
    for (const auto& server : servers) {
        // A fresh client for each entry, closed again before the next is tried. Entries are probed
        // one after another, so slow ones add up.
        tnCliSyncClient probe;
        if (tnSucceeded(probe.connect(server))) reachable.push_back(server);
    }
    return reachable;
}

}  // namespace tnCom
