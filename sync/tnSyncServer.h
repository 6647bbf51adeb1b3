#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Database.h"
#include "tnMarshalSync.h"
#include "tnSocketServer.h"

struct SyncService;

// The serving end of one peer connection (interface 0x7000): answers another
// sync service of the cluster on this connection's receiver thread, one
// request at a time. Made by the peer listener for each accepted connection.
//
// A write forwarded by the primary runs only on a backup whose database
// holds every earlier write (its state is current); otherwise, or when it
// fails here, it is answered with a failure (0x80806016, or the write's
// 0x80806010), and the database is no longer counted current, so that the
// primary drops this backup and it copies again. A primary refuses every
// forwarded write (0x81E00001): the sender takes itself for primary too.
//
// A negotiation changes this service's role as the peer conversation says,
// except that a starting service (its election runs), one that follows a
// live primary, and one of a cluster of more than two leave their role
// alone unless the peer says it is primary; two primaries settle by their
// databases' times, and by their names when the times are too close to say.
class tnSyncServer : public tnMarshalSync, public tnSocketServer {
public:
    // Port 60778 of this instance.
    explicit tnSyncServer(SyncService& service);
    ~tnSyncServer() override;

    // What the peer sent with 127; a copy.
    std::wstring reciprocalServer() const;
    // This connection among all of the process's peer connections.
    std::uint64_t serial() const { return m_serial; }

    tnResult RegisterReciprocalServer(const std::wstring& address) override;
    tnResult ExecuteSQL(const std::wstring& sql) override;
    tnResult ExecuteTransactionSQL(const std::vector<std::wstring>& statements) override;
    tnResult NegotiatePrimary(std::int32_t& role, std::uint64_t& databaseTime) override;
    tnResult StartDatabaseTransfer() override;
    tnResult ContinueDatabaseTransfer(std::vector<std::uint8_t>& chunk) override;
    tnResult EndDatabaseTransfer() override;
    tnResult GetVersion(std::int32_t& version) override;

    // A forwarded write a backup cannot take as the primary's next one.
    static constexpr tnResult kNotCurrent = Database::kCopyOver;
    // A forwarded write that reaches a primary.
    static constexpr tnResult kAlsoPrimary = Database::kNotPrimary;
    // Database times of two writing primaries this close (100-ns units, so
    // half a second) say nothing of which is the later.
    static constexpr std::uint64_t kWritingPrimariesMargin = 5'000'000;

    // One request: read, handled, answered under its id plus one. Public for
    // the tests, which drive it without a connection.
    void handle(std::uint16_t methodId, tnMarshalBuffer& body) { dispatch(methodId, body); }

protected:
    void dispatch(std::uint16_t methodId, tnMarshalBuffer& body) override;

private:
    // The role two primaries, or two services neither of which is one, settle
    // on: the later database file here makes this one primary.
    int resolvePrimary(std::uint64_t myTime, std::uint64_t peerTime, bool bothPrimary) const;
    // Whether a negotiation with a peer that is not primary may change the role.
    bool settlesRoleHere() const;

    SyncService& m_service;
    const std::uint64_t m_serial;
    mutable std::mutex m_lock;
    std::wstring m_reciprocal;
    // Present from an accepted 112 until 116, even when the file could not
    // be opened (the copy is then null).
    bool m_transferOpen = false;
    std::shared_ptr<Database::Copy> m_copy;
};
