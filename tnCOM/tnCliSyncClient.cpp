/*
 * Runs one client-sync request at a time over this object's connection and hands the answer to the
 * caller. The request methods take the lock, go through transact, and copy the wanted field before
 * letting go, because the next request reuses the same fields for its own reply.
 */
#include "tnCliSyncClient.h"

#include "Instancing.h"
#include "TolvernLog.h"
#include "tnLogModule.h"
#include "tnMessageHeader.h"
#include "tnRequestTransaction.h"

tnCliSyncClient::tnCliSyncClient()
    : tnSocketBase(tnCom::kClientSyncInterface,
                   static_cast<std::uint16_t>(tnUtils::Instancing::instancePort(tnCom::kClientSyncPort)), false) {}

tnCliSyncClient::~tnCliSyncClient() = default;

// The object is passed twice because it is both the marshalled message and the socket that carries
// it. The caller must hold m_lock.
tnResult tnCliSyncClient::transact(std::uint16_t methodId) {
    return tnCom::requestTransaction(*this, *this, methodId, m_result, tnCom::ReplyCheck::kBodyRequired);
}

// member refers to one of this object's own fields, so it shows the text as it stands after the
// exchange. The copy is made even when the request failed, so text means something only with a
// successful result.
tnResult tnCliSyncClient::textRequest(std::uint16_t methodId, const std::wstring& member, std::wstring& text) {
    std::lock_guard hold(m_lock);
    const tnResult result = transact(methodId);
    text = member;
    return result;
}

tnResult tnCliSyncClient::getSyncServerLocations(std::wstring& locations) {
    return textRequest(MSHL_METHOD_GET_SYNC_SERVER_LOCATIONS, m_firstText, locations);
}

tnResult tnCliSyncClient::getSyncVersion(std::int32_t& version) {
    std::lock_guard hold(m_lock);
    const tnResult result = transact(MSHL_METHOD_GET_SYNC_VERSION);
    TL_WriteLog(7, tnLogModule().c_str(), L"CliSyncClient: Sent MSHL_METHOD_GET_SYNC_VERSION (returned 0x%x)",
                static_cast<std::uint32_t>(result));
    version = m_version;
    return result;
}

tnResult tnCliSyncClient::getPrimaryServer(std::wstring& host) {
    return textRequest(MSHL_METHOD_GET_PRIMARY_SERVER, m_secondText, host);
}

tnResult tnCliSyncClient::getPrimaryServerAddresses(std::wstring& addresses) {
    return textRequest(MSHL_METHOD_GET_PRIMARY_SERVER_ADDRESSES, m_secondText, addresses);
}

tnResult tnCliSyncClient::getSyncServerAddresses(std::wstring& addresses) {
    return textRequest(MSHL_METHOD_GET_SYNC_SERVER_ADDRESSES, m_firstText, addresses);
}

tnResult tnCliSyncClient::sendUnnamedRequest() {
    std::lock_guard hold(m_lock);
    return transact(kUnnamedRequest);
}
