/*
 * Answers a client's questions about the cluster over one connection. Each request goes through
 * dispatch, which notes the client's host, unmarshals the body into fields inherited from the
 * marshalling base, lets one Get method write its answer into those same fields, and marshals them
 * into a packet sent under the request's id plus one. The answers come from the service's status,
 * its database or constants. Since requests share the fields, one must be finished before the next
 * is dispatched.
 */
#include "tnCliSyncServer.h"

#include "Database.h"
#include "HostResolution.h"
#include "Instancing.h"
#include "StringUtilities.h"
#include "SyncService.h"
#include "SyncSettings.h"
#include "TcpCommsHost.h"
#include "tnException.h"
#include "tnMessageHeader.h"

using syncService::syncLog;
namespace Instancing = tnUtils::Instancing;

tnCliSyncServer::tnCliSyncServer(SyncService& service)
    : tnSocketServer(tnCom::kClientSyncInterface,
                     static_cast<std::uint16_t>(Instancing::instancePort(tnCom::kClientSyncPort))),
      m_service(service) {}

// The receiver is stopped here, in the derived destructor, because it calls dispatch, which uses
// m_lock and m_clientHost, and both are gone by the time the base destructors run.
tnCliSyncServer::~tnCliSyncServer() { stopReceiver(); }

std::wstring tnCliSyncServer::clientHost() const {
    // The copy is made under the lock, since the receiver may be replacing the string through
    // setClientHost meanwhile.
    std::lock_guard hold(m_lock);
    return m_clientHost;
}

void tnCliSyncServer::setClientHost(const std::wstring& host) {
    std::lock_guard hold(m_lock);
    m_clientHost = host;
}

void tnCliSyncServer::dispatch(std::uint16_t methodId, tnMarshalBuffer& body) {
    // Done before the body is read, so an unknown id or a body that fails to unmarshal still
    // updates the host.
    setClientHost(getPeerHost());
    unmarshalMessage(methodId, body);
    bool served = true;
    switch (methodId) {
        case MSHL_METHOD_GET_SYNC_SERVER_LOCATIONS:
            m_result = GetSyncServerLocations(m_firstText);
            break;
        case MSHL_METHOD_GET_PRIMARY_SERVER:
            m_result = GetPrimaryServer(m_secondText);
            break;
        case MSHL_METHOD_GET_PRIMARY_SERVER_ADDRESSES:
            m_result = GetPrimaryServerAddresses(m_secondText);
            break;
        case MSHL_METHOD_GET_SYSTEM_NAME:
            // The reply of 120 carries the name where 105 carries the primary.
            m_result = GetSystemName(m_secondText);
            break;
        case MSHL_METHOD_GET_SYNC_VERSION:
            m_result = GetSyncVersion(m_version);
            break;
        case MSHL_METHOD_GET_SYNC_SERVER_ADDRESSES:
            m_result = GetSyncServerAddresses(m_firstText);
            break;
        default:
            served = false;
            break;
    }
    const auto replyId = static_cast<std::uint16_t>(methodId + 1);
    tnMarshalBuffer reply;
    if (methodId == MSHL_METHOD_GET_SYSTEM_NAME) {
        // The body is built with the layout of 105, while sendPacket below still uses replyId,
        // here 121.
        marshalMessage(MSHL_METHOD_GET_PRIMARY_SERVER + 1, reply);
    } else if (served) {
        marshalMessage(replyId, reply);
    }
    try {
        sendPacket(replyId, reply);
    } catch (const tnException&) {
        syncLog(3, L"tnCliSyncServer: Problem responding...\n");
        throw;
    }
}

tnResult tnCliSyncServer::GetSyncVersion(std::int32_t& version) {
    version = kInterfaceVersion;
    return TN_S_OK;
}

tnResult tnCliSyncServer::GetPrimaryServer(std::wstring& primary) {
    primary = Instancing::instanceHost(m_service.status.remotePrimary(), tnCom::kObserverPort);
    syncLog(6, L"Request for the Primary Control Server hostname or IP address (it is \"%s\")", primary);
    return TN_S_OK;
}

tnResult tnCliSyncServer::GetPrimaryServerAddresses(std::wstring& addresses) {
    const std::wstring name = m_service.status.remotePrimary();
    syncLog(7, L"Resolving \"%s\"...", name);
    // The loop below appends, and dispatch passes a field that is reused between requests, so old
    // text must go first.
    addresses.clear();
    // A name without a port is the one this service recorded for itself as
    // primary: its control server serves this instance, as 104 says.
    unsigned instance = Instancing::currentInstance();
    try {
        // The default set above survives a throw, because the assignment happens only after
        // instanceFromHost has returned.
        if (name.find(L':') != std::wstring::npos) instance = Instancing::instanceFromHost(name);
    } catch (const tnException&) {
        // A port of no instance: this instance's.
    }
    const unsigned observerPort = Instancing::instancePort(tnCom::kObserverPort, instance);
    // A name with no host part is not resolved: the list stays empty and the call still succeeds.
    if (!tnUtils::TcpComms::justHost(name).empty()) {
        // The resolver takes paths, so the name is dressed as a network root and each result is
        // stripped back to its host. Two results a and b with port p give "a:p,b:p".
        for (const auto& path :
             tnUtils::Files::resolveHostInPathToIPAddresses(tn::Path::folder(L"\\\\" + name + L"\\"))) {
            const std::wstring address = tnUtils::Strings::TrimSlashes(tnUtils::Files::hostRoot(path.components()));
            syncLog(7, L"Resolved to %s", address);
            if (!addresses.empty()) addresses += L",";
            addresses += address + L":" + std::to_wstring(observerPort);
        }
    }
    std::wstring shown = L"\"" + addresses + L"\"";
    try {
        // One address shows with its port's meaning; a list as it stands.
        shown = tnUtils::TcpComms::descriptionOfConnectionTo(addresses);
    } catch (const tnException&) {}
    syncLog(6, L"Client has requested the Primary Control Server IP addresses (will return %s)", shown);
    return TN_S_OK;
}

tnResult tnCliSyncServer::GetSystemName(std::wstring& name) {
    name = L"System name";
    return TN_S_OK;
}

tnResult tnCliSyncServer::GetSyncServerLocations(std::wstring& locations) {
    // The database's result code is handed on unchanged and reaches the client through m_result.
    return m_service.database->GetSyncServerLocations(locations);
}

tnResult tnCliSyncServer::GetSyncServerAddresses(std::wstring& addresses) {
    return m_service.database->getIPAddressesOfServerLocationsAsJSON(addresses);
}
