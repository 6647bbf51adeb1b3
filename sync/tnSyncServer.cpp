/*
 * Serves another sync service over one peer connection: it takes the primary's writes, agrees on
 * who is primary, and hands out a copy of the database in chunks. dispatch unmarshals each request
 * into fields, calls one method and marshals the reply from those fields. The role and whether the
 * database is current live in the service's shared status, where this connection is known by its
 * serial. Negotiation feeds that status, and the write methods ask it before they run anything. A
 * copy goes start, continue, end.
 */
#include "tnSyncServer.h"

#include <atomic>
#include <optional>

#include "Instancing.h"
#include "PeerManager.h"
#include "SyncService.h"
#include "SyncSettings.h"
#include "tnException.h"
#include "tnMessageHeader.h"

using syncService::syncLog;

namespace {

// Incremented before use by the constructor, so the first connection gets 1 and each later one a
// new number; atomic, so connections made on different threads cannot share one.
std::atomic<std::uint64_t> g_lastSerial{0};

}  // namespace

tnSyncServer::tnSyncServer(SyncService& service)
    : tnSocketServer(tnCom::kSyncPeersInterface,
                     static_cast<std::uint16_t>(tnUtils::Instancing::instancePort(tnCom::kSyncPeersPort))),
      m_service(service),
      m_serial(++g_lastSerial) {}

tnSyncServer::~tnSyncServer() {
    // Comes first, so that no request is still using m_copy when it is ended below.
    stopReceiver();
    // A copy the backup left open keeps no writes for it any more.
    if (m_copy) m_service.database->endDatabaseTransfer(m_copy, false);
    m_service.status.connectionClosed(m_serial);
}

// Takes m_lock itself, so it must not be called with the lock held: the mutex is not recursive.
std::wstring tnSyncServer::reciprocalServer() const {
    std::lock_guard hold(m_lock);
    return m_reciprocal;
}

void tnSyncServer::dispatch(std::uint16_t methodId, tnMarshalBuffer& body) {
    unmarshalMessage(methodId, body);
    bool served = true;
    switch (methodId) {
        case MSHL_METHOD_SYNC_EXECUTE_SQL:
            m_result = ExecuteSQL(m_sql);
            break;
        case MSHL_METHOD_SYNC_EXECUTE_TRANSACTION_SQL:
            m_result = ExecuteTransactionSQL(m_statements);
            break;
        case MSHL_METHOD_SYNC_PING:
            m_result = 0;
            break;
        case MSHL_METHOD_SYNC_NEGOTIATE_PRIMARY:
            m_result = NegotiatePrimary(m_role, m_databaseTime);
            break;
        case MSHL_METHOD_SYNC_START_DATABASE_TRANSFER:
            m_result = StartDatabaseTransfer();
            break;
        case MSHL_METHOD_SYNC_CONTINUE_DATABASE_TRANSFER:
            m_chunk.assign(kChunkBytes, 0);
            m_result = ContinueDatabaseTransfer(m_chunk);
            break;
        case MSHL_METHOD_SYNC_END_DATABASE_TRANSFER:
            m_result = EndDatabaseTransfer();
            break;
        case MSHL_METHOD_GET_SYNC_VERSION:
            m_result = GetVersion(m_version);
            break;
        case MSHL_METHOD_SYNC_REGISTER_RECIPROCAL_SERVER:
            m_result = RegisterReciprocalServer(m_reciprocalServer);
            break;
        default:
            served = false;
            break;
    }
    const auto replyId = static_cast<std::uint16_t>(methodId + 1);
    tnMarshalBuffer reply;
    // An id outside the table is answered, with nothing in the reply.
    if (served) marshalMessage(replyId, reply);
    // Only the last chunk's bytes live on; the next request refills them.
    m_chunk.clear();
    // clear keeps the capacity, so this asks for the memory back while the connection idles. Both
    // steps come after marshalMessage, which still needs the chunk.
    m_chunk.shrink_to_fit();
    try {
        sendPacket(replyId, reply);
    } catch (const tnException&) {
        syncLog(3, L"tnSyncServer: Problem responding...");
        throw;
    }
}

tnResult tnSyncServer::RegisterReciprocalServer(const std::wstring& address) {
    syncLog(7, L"tnSyncServer::RegisterReciprocalServer: \"%s\"", address);
    std::lock_guard hold(m_lock);
    m_reciprocal = address;
    return TN_S_OK;
}

tnResult tnSyncServer::ExecuteSQL(const std::wstring& sql) {
    const std::wstring shown = syncService::sqlForLog(sql);
    syncLog(7, L"Received SQL update from another Sync Server (%s)", shown);
    SyncRedundancyStatus& status = m_service.status;
    // Checked before forwardedWrite, so on a primary the write neither runs nor reaches the
    // status's bookkeeping.
    if (status.role() == SyncRedundancyStatus::kPrimary) {
        // Two services take themselves for primary: the sender must not count
        // this one as holding its write.
        syncLog(4,
                L"Received SQL from a peer sync server whilst I am primary - this should not happen, SQL "
                L"ignored:\n\"%s\"",
                shown);
        return kAlsoPrimary;
    }
    // Run goes on to the database, Ignore drops the write yet answers success, and Refuse answers
    // kNotCurrent.
    switch (status.forwardedWrite(m_serial)) {
        case SyncRedundancyStatus::ForwardedWrite::Run:
            break;
        case SyncRedundancyStatus::ForwardedWrite::Ignore:
            syncLog(7, L"Received SQL with no valid database, ignoring it.");
            return TN_S_OK;
        case SyncRedundancyStatus::ForwardedWrite::Refuse:
            syncLog(7, L"Received SQL with no valid database, ignoring it.");
            return kNotCurrent;
    }
    syncLog(7, L"tnSyncServer::ExecuteSQL \"%s\"", shown);
    const tnResult result = m_service.database->executeSQL(sql, false);
    // A failed write leaves a gap, so the database stops counting as current and later writes are
    // not run on top of it.
    if (tnFailed(result)) status.databaseMissedAWrite();
    return result;
}

// Makes the same checks in the same order as ExecuteSQL, so a change to one belongs in the other.
// The whole list goes to the database in one call; only its first statement is logged.
tnResult tnSyncServer::ExecuteTransactionSQL(const std::vector<std::wstring>& statements) {
    const std::wstring first =
        statements.empty() ? std::wstring(L"no statements") : syncService::sqlForLog(statements.front());
    syncLog(7, L"Received SQL update from another Sync Server (%s)", first);
    SyncRedundancyStatus& status = m_service.status;
    if (status.role() == SyncRedundancyStatus::kPrimary) {
        // Refused with a code, not by closing the connection: the sender may
        // be copying this service's database over it.
        syncLog(3,
                L"Received SQL from a peer sync server whilst I am primary - this should not happen, SQL "
                L"ignored:\n\"%s\"",
                first);
        return kAlsoPrimary;
    }
    switch (status.forwardedWrite(m_serial)) {
        case SyncRedundancyStatus::ForwardedWrite::Run:
            break;
        case SyncRedundancyStatus::ForwardedWrite::Ignore:
            syncLog(7, L"Received SQL transaction with no valid database, ignoring it.");
            return TN_S_OK;
        case SyncRedundancyStatus::ForwardedWrite::Refuse:
            syncLog(7, L"Received SQL transaction with no valid database, ignoring it.");
            return kNotCurrent;
    }
    syncLog(7, L"tnSyncServer::ExecuteTransactionSQL \"%s\"", first);
    const tnResult result = m_service.database->executeTransactionSQL(statements, false);
    if (tnFailed(result)) status.databaseMissedAWrite();
    return result;
}

int tnSyncServer::resolvePrimary(std::uint64_t myTime, std::uint64_t peerTime, bool bothPrimary) const {
    // Two primaries both write: times that close are a race, not an order.
    const std::uint64_t margin = bothPrimary ? kWritingPrimariesMargin : 0;
    std::optional<bool> mine;
    // Comparing first keeps the unsigned subtraction from wrapping. With a margin of 5,000,000,
    // times of 20,000,000 and 14,000,000 differ by 6,000,000 and the later wins; 20,000,000 and
    // 17,000,000 differ by 3,000,000 and go on to the names, as does a difference equal to the
    // margin. With margin 0, one unit decides.
    if (myTime > peerTime && myTime - peerTime > margin) {
        mine = true;
    } else if (peerTime > myTime && peerTime - myTime > margin) {
        mine = false;
    } else if (const std::wstring peer = reciprocalServer(); !peer.empty()) {
        // Both sides order the two names alike, so they settle alike.
        const SyncRank own = m_service.peers ? m_service.peers->ownRank(0) : PeerManager::rankOf(m_service.ownName, 0);
        mine = own > PeerManager::rankOf(peer, 0);
    } else {
        // Without a registered peer name only the times are left: the later wins however small the
        // difference, and equal times make this side secondary.
        mine = myTime > peerTime;
    }
    if (*mine) {
        syncLog(6, L"Determined that I am Primary");
        return SyncRedundancyStatus::kPrimary;
    }
    syncLog(6, L"Determined that other sync is Primary");
    return SyncRedundancyStatus::kSecondary;
}

bool tnSyncServer::settlesRoleHere() const {
    // The election settles a starting service's role; a service that
    // follows a live primary stays as it is; among more than two the
    // take-over check settles who follows a lost primary.
    if (m_service.status.electing()) return false;
    const auto peers = m_service.peers;
    // With a peer manager, a peerCount of 1 may still settle here, while 2 already means a cluster
    // of three and leaves the role alone.
    return !peers || (!peers->knowsLivePrimary() && peers->peerCount() <= 1);
}

// Both arguments come in with the peer's values and go back with this side's. A primary peer makes
// a non-primary secondary outright; two primaries compare times; a primary facing a non-primary
// keeps its role; two non-primaries compare times only if settlesRoleHere agrees.
tnResult tnSyncServer::NegotiatePrimary(std::int32_t& role, std::uint64_t& databaseTime) {
    SyncRedundancyStatus& status = m_service.status;
    const int mine = status.role();
    // Taken once, so the time that decides is also the time reported back.
    const std::uint64_t myTime = negotiationTime(m_service);
    int newRole = mine;
    // A backup gets the primary's writes on the connection it negotiates on.
    if (role == SyncRedundancyStatus::kPrimary && mine != SyncRedundancyStatus::kPrimary) {
        status.primaryNegotiated(m_serial);
    }
    if (role == SyncRedundancyStatus::kPrimary) {
        if (mine == SyncRedundancyStatus::kPrimary) {
            newRole = resolvePrimary(myTime, databaseTime, true);
        } else {
            if (mine == SyncRedundancyStatus::kStatusUnknown) syncLog(6, L"Determined that other sync is Primary");
            newRole = SyncRedundancyStatus::kSecondary;
        }
    } else if (mine != SyncRedundancyStatus::kPrimary && settlesRoleHere()) {
        newRole = resolvePrimary(myTime, databaseTime, false);
    }
    // Unknown remains only when this role was unknown and nothing settled it; the status is then
    // left alone and the peer is told unknown.
    if (newRole != SyncRedundancyStatus::kStatusUnknown) status.setRole(newRole);
    role = newRole;
    // Overwritten last, since resolvePrimary needs the peer's time.
    databaseTime = myTime;
    return TN_S_OK;
}

tnResult tnSyncServer::StartDatabaseTransfer() {
    syncLog(7, L"Start database transfer");
    if (m_transferOpen) return kPending;
    // Set before the database answers, so even a start that fails has to be ended before another
    // is accepted.
    m_transferOpen = true;
    // The peer name is empty unless RegisterReciprocalServer came first.
    return m_service.database->startDatabaseTransfer(m_copy, reciprocalServer());
}

tnResult tnSyncServer::ContinueDatabaseTransfer(std::vector<std::uint8_t>& chunk) {
    syncLog(7, L"tnSyncServer::ContinueDatabaseTransfer");
    return m_service.database->continueDatabaseTransfer(m_copy.get(), chunk);
}

tnResult tnSyncServer::EndDatabaseTransfer() {
    syncLog(7, L"End database transfer");
    // An end without a start, or a second end, succeeds and does not touch the database.
    if (!m_transferOpen) return TN_S_OK;
    m_transferOpen = false;
    return m_service.database->endDatabaseTransfer(m_copy);
}

tnResult tnSyncServer::GetVersion(std::int32_t& version) {
    syncLog(7, L"tnSyncServer: GetVersion");
    version = kInterfaceVersion;
    return TN_S_OK;
}
