#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tnMarshalSync.h"
#include "tnSocketBase.h"

// A sync service's connecting end of the peer conversation with one other
// sync service: one per peer thread, connected, used and connected again
// after a loss by that thread, and shared with the threads that forward
// writes. Calls from several threads run one at a time, each exchange whole.
//
// No call throws: a failure of the transport or of a body comes back as the
// call's negative result (E_FAIL for anything without a code); otherwise the
// result is the serving end's. A peer that does not start its reply within
// the delay "tnCOM.SyncReplyWait" (30 s) loses the connection and the call
// fails with 0x8000000B, so a hung peer never holds a forwarded write for
// good; a connect gives up after "tnCOM.SyncConnectWait" (10 s).
class tnSyncClient : public tnMarshalSync, public tnSocketBase {
public:
    // Port 60778 of the peer's instance; not yet connected.
    explicit tnSyncClient(unsigned peerInstance);
    ~tnSyncClient() override;

    tnResult RegisterReciprocalServer(const std::wstring& address) override;
    tnResult ExecuteSQL(const std::wstring& sql) override;
    tnResult ExecuteTransactionSQL(const std::vector<std::wstring>& statements) override;
    tnResult NegotiatePrimary(std::int32_t& role, std::uint64_t& databaseTime) override;
    tnResult StartDatabaseTransfer() override;
    // chunk: the bytes of the reply (none when no reply was read). A chunk
    // that comes with a failure is no part of the file.
    tnResult ContinueDatabaseTransfer(std::vector<std::uint8_t>& chunk) override;
    tnResult EndDatabaseTransfer() override;
    tnResult GetVersion(std::int32_t& version) override;

    // The peer's host as the peer thread set it before connecting.
    void setHost(const std::wstring& host);
    std::wstring host() const;
    // host:port.
    std::wstring hostAndPort() const;
    // From any thread: ends a call waiting on the peer at once (it fails),
    // and the connection with it.
    void wake() { wakeConnection(); }
    // Closes the connection after the call under way, if any, has ended.
    void disconnectBetweenCalls();

private:
    // One request and its reply, with the lock held.
    tnResult call(std::uint16_t methodId);

    std::mutex m_lock;
    mutable std::mutex m_hostLock;
    std::wstring m_host;
};
