/*
 * Turns each call of the peer conversation into one request and its reply. A method puts its
 * arguments into inherited marshalling fields, call runs the exchange on this object's own
 * connection, and the method copies the results out of the fields. Since fields and connection are
 * shared by the calls, m_lock is held from the first field written to the last one read.
 */
#include "tnSyncClient.h"

#include "Delays.h"
#include "Instancing.h"
#include "TcpCommsHost.h"
#include "TolvernLog.h"
#include "tnLogModule.h"
#include "tnMessageHeader.h"
#include "tnRequestTransaction.h"

namespace {

const tnUtils::Delays::Delay kSyncReplyWait{L"tnCOM.SyncReplyWait", std::chrono::milliseconds(30000)};
const tnUtils::Delays::Delay kSyncConnectWait{L"tnCOM.SyncConnectWait", std::chrono::milliseconds(10000)};

template <typename... Args>
void debugLog(const wchar_t* format, const Args&... args) {
    TL_WriteLog(7, tnLogModule().c_str(), format, args...);
}

}  // namespace

// The port follows the instance in steps of 16: instance 2 gives 60778 + 2 * 16 = 60810. The sum
// must fit in 16 bits.
tnSyncClient::tnSyncClient(unsigned peerInstance)
    : tnSocketBase(tnCom::kSyncPeersInterface,
                   static_cast<std::uint16_t>(tnUtils::Instancing::instancePort(tnCom::kSyncPeersPort, peerInstance)),
                   true) {
    // Both limits are set once, before any connect, and hold for the object's life.
    setConnectWait(kSyncConnectWait.get());
    setFirstByteWait(kSyncReplyWait.get());
    debugLog(L"tnSyncClient::ctor");
}

tnSyncClient::~tnSyncClient() = default;

tnResult tnSyncClient::call(std::uint16_t methodId) {
    // The object goes in twice, as marshaller and as socket. m_lock is not recursive, so nothing
    // reached from here may take it again.
    return tnCom::requestTransaction(*this, *this, methodId, m_result);
}

tnResult tnSyncClient::RegisterReciprocalServer(const std::wstring& address) {
    std::lock_guard hold(m_lock);
    debugLog(L"tnSyncClient::RegisterReciprocalServer: connect to my server on %s",
             tnUtils::TcpComms::descriptionOfConnectionTo(address));
    m_reciprocalServer = address;
    return call(MSHL_METHOD_SYNC_REGISTER_RECIPROCAL_SERVER);
}

tnResult tnSyncClient::ExecuteSQL(const std::wstring& sql) {
    std::lock_guard hold(m_lock);
    debugLog(L"tnSyncClient::ExecuteSQL");
    m_sql = sql;
    const tnResult result = call(MSHL_METHOD_SYNC_EXECUTE_SQL);
    // Cleared whatever the result, so the statement is not held until the next call.
    m_sql.clear();
    return result;
}

tnResult tnSyncClient::ExecuteTransactionSQL(const std::vector<std::wstring>& statements) {
    std::lock_guard hold(m_lock);
    debugLog(L"tnSyncClient::ExecuteTransactionSQL");
    m_statements = statements;
    const tnResult result = call(MSHL_METHOD_SYNC_EXECUTE_TRANSACTION_SQL);
    m_statements.clear();
    return result;
}

tnResult tnSyncClient::NegotiatePrimary(std::int32_t& role, std::uint64_t& databaseTime) {
    std::lock_guard hold(m_lock);
    // In and out: the caller's values are loaded first because the same fields take the reply.
    m_role = role;
    m_databaseTime = databaseTime;
    const tnResult result = call(MSHL_METHOD_SYNC_NEGOTIATE_PRIMARY);
    // A failed call leaves what was sent, or what a reply read before it failed.
    role = m_role;
    databaseTime = m_databaseTime;
    return result;
}

tnResult tnSyncClient::StartDatabaseTransfer() {
    std::lock_guard hold(m_lock);
    debugLog(L"tnSyncClient::StartDatabaseTransfer");
    return call(MSHL_METHOD_SYNC_START_DATABASE_TRANSFER);
}

tnResult tnSyncClient::ContinueDatabaseTransfer(std::vector<std::uint8_t>& chunk) {
    std::lock_guard hold(m_lock);
    debugLog(L"tnSyncClient::ContinueDatabaseTransfer");
    // Emptied first, so a call that fails before its reply is read cannot hand back the previous
    // chunk.
    m_chunk.clear();
    const tnResult result = call(MSHL_METHOD_SYNC_CONTINUE_DATABASE_TRANSFER);
    // The swap hands the bytes over without a copy and leaves the caller's old content in m_chunk,
    // hence the second clear.
    chunk.swap(m_chunk);
    m_chunk.clear();
    return result;
}

tnResult tnSyncClient::EndDatabaseTransfer() {
    std::lock_guard hold(m_lock);
    debugLog(L"tnSyncClient::EndDatabaseTransfer");
    return call(MSHL_METHOD_SYNC_END_DATABASE_TRANSFER);
}

tnResult tnSyncClient::GetVersion(std::int32_t& version) {
    std::lock_guard hold(m_lock);
    debugLog(L"tnSyncClient::GetVersion");
    const tnResult result = call(MSHL_METHOD_GET_SYNC_VERSION);
    debugLog(L"CliSyncClient: Sent MSHL_METHOD_GET_SYNC_VERSION (returned 0x%x)", static_cast<std::uint32_t>(result));
    // Copied after a failure too, when it may still be the value of an earlier call; the result
    // decides whether it counts.
    version = m_version;
    return result;
}

void tnSyncClient::setHost(const std::wstring& host) {
    // A lock of its own, so the host can be read or set while a call holds m_lock waiting on the
    // peer.
    std::lock_guard hold(m_hostLock);
    m_host = host;
}

std::wstring tnSyncClient::host() const {
    std::lock_guard hold(m_hostLock);
    return m_host;
}

std::wstring tnSyncClient::hostAndPort() const { return host() + L":" + std::to_wstring(getPort()); }

void tnSyncClient::disconnectBetweenCalls() {
    // This can wait as long as the call under way; wake does not take this lock and can cut that
    // call short.
    std::lock_guard hold(m_lock);
    disconnect();
}
