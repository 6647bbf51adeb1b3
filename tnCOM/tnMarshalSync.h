#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tnMarshalHalvex.h"
#include "tnResult.h"

// The peer conversation between the sync services of a cluster (interface
// 0x7000): the primary's writes forwarded to each backup, the negotiation of
// who is primary, the copy of the whole database file in chunks, a request to
// connect back, and a version query. The connecting end (tnSyncClient) and
// the serving end (the sync service's tnSyncServer) share this class, so one
// marshal defines the bodies in both directions. Texts carry 32-bit lengths.
//
// A request with a body ends with the sender's result item, which the
// receiver does not use; 110 has none. The reply of 127 (128) has no body.
class tnMarshalSync : public tnMarshalHalvex {
public:
    enum Method : std::uint16_t {
        MSHL_METHOD_SYNC_EXECUTE_SQL = 100,
        MSHL_METHOD_SYNC_PING = 108,
        MSHL_METHOD_SYNC_NEGOTIATE_PRIMARY = 110,
        MSHL_METHOD_SYNC_START_DATABASE_TRANSFER = 112,
        MSHL_METHOD_SYNC_CONTINUE_DATABASE_TRANSFER = 114,
        MSHL_METHOD_SYNC_END_DATABASE_TRANSFER = 116,
        MSHL_METHOD_GET_SYNC_VERSION = 122,
        MSHL_METHOD_SYNC_REGISTER_RECIPROCAL_SERVER = 127,
        MSHL_METHOD_SYNC_EXECUTE_TRANSACTION_SQL = 132,
    };
    // Roles as the negotiation carries them.
    enum Role : std::int32_t { kStatusUnknown = 0, kPrimary = 1, kSecondary = 2 };
    // The peer interface's version, as the serving end answers 122.
    static constexpr std::int32_t kInterfaceVersion = 55;
    // The chunks of a database copy.
    static constexpr std::size_t kChunkBytes = 8192;
    // A copy's last chunk (the system's end-of-file code); E_PENDING: a copy
    // is still open on this connection.
    static constexpr std::int32_t kLastChunk = 38;
    static constexpr std::int32_t kPending = TN_E_PENDING;

    // "Status Unknown", "Primary", "Secondary"; "Role <n>" for others.
    static std::wstring roleName(std::int32_t role);

    // Ids outside the table move nothing.
    void marshal(std::uint16_t methodId, tnMarshalBuffer& buffer) override;

    virtual tnResult RegisterReciprocalServer(const std::wstring& address) = 0;
    virtual tnResult ExecuteSQL(const std::wstring& sql) = 0;
    virtual tnResult ExecuteTransactionSQL(const std::vector<std::wstring>& statements) = 0;
    // In: this end's role and database time; out: the other end's.
    virtual tnResult NegotiatePrimary(std::int32_t& role, std::uint64_t& databaseTime) = 0;
    virtual tnResult StartDatabaseTransfer() = 0;
    virtual tnResult ContinueDatabaseTransfer(std::vector<std::uint8_t>& chunk) = 0;
    virtual tnResult EndDatabaseTransfer() = 0;
    virtual tnResult GetVersion(std::int32_t& version) = 0;

protected:
    std::int32_t m_result = 0;
    std::wstring m_sql;
    std::vector<std::wstring> m_statements;
    // host[:port], the address the sender asks to be connected back on.
    std::wstring m_reciprocalServer;
    std::int32_t m_version = 0;
    // The last write of the sender's database file, in 100-ns units since
    // 1601 (UTC); 0 without a file.
    std::uint64_t m_databaseTime = 0;
    std::int32_t m_role = kStatusUnknown;
    std::vector<std::uint8_t> m_chunk;
};
