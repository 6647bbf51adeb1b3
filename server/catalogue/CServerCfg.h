#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CHalvexDB.h"
#include "tnResult.h"

class CServer;

// What the control server knows of the servers it serves: the configured
// source and destination servers, read once at start-up and never changed
// afterwards (so any thread reads them without a lock), and the transfer
// queue made from them.
//
// The catalogue layer reads the servers by itself. Connecting the destination
// servers, clearing the transfers an earlier run left and starting the queue
// belong to the control server, which hands them in as its start-up
// (setStartup) before the first catalogue access; without one (tools, the
// layer's own tests) the configuration only reads.
class CServerCfg {
public:
    // The transfer queue as the configuration owns it: started once, stopped
    // and freed with the configuration.
    class TransferManager {
    public:
        virtual ~TransferManager() = default;
        // Reads the limits and engines and starts the queue: 0, or a failure
        // (negative) that stops the start-up.
        virtual tnResult Start() = 0;
        // A deletion's cancellation. Takes the movie's job out of the queue
        // while it still waits (under the queue lock) and marks its transfer
        // item cancelled (result 0, state 2): true when there was one.
        virtual bool cancelPendingJob(std::int32_t /*movieId*/) { return false; }
        // Marks the movie's running transfer for cancelling unless its item
        // has ended or is ending: true when marked.
        virtual bool cancelTransferring(std::int32_t /*movieId*/) { return false; }
        // A client's start request made a transfer record and queued: 0, or
        // the failure, after which the destination movie is gone again. A
        // queue that takes no jobs answers E_NOTIMPL.
        virtual tnResult initTransfer(const std::optional<std::wstring>& /*workstation*/, std::int32_t /*destVolumeId*/,
                                      std::int32_t /*srcMovieId*/, std::int32_t /*srcClipId*/, bool /*retry*/,
                                      std::int32_t /*movieId*/, const std::wstring& /*subFolder*/,
                                      std::int32_t /*inPoint*/, std::int32_t /*duration*/,
                                      const std::wstring& /*movieName*/, const std::wstring& /*urn*/,
                                      std::int32_t /*urnType*/, std::int32_t /*numRetries*/) {
            return TN_E_NOTIMPL;
        }
        // A client's changes of the pending order: 0, or TN_E_PRIORITY_CHANGE (the
        // movie is not pending), TN_E_DB_MOVIE_STATUS_UPDATE (its status was not written);
        // TN_E_ORDER_CHANGE_STARTED (either movie is not pending), TN_E_ORDER_CHANGE_OTHER_USER (the two are
        // of different priority). Nothing is pending in a queue without jobs.
        virtual tnResult SetPendingPriority(std::int32_t /*movieId*/, bool /*high*/) { return TN_E_PRIORITY_CHANGE; }
        virtual tnResult MovePendingTransfer(std::int32_t /*movieId*/, bool /*above*/, std::int32_t /*otherMovieId*/) {
            return TN_E_ORDER_CHANGE_STARTED;
        }
    };

    // The code of a transfer an earlier run left unfinished, failed at the
    // start-up: "Transfer interrupted by a restart of the control server."
    static constexpr tnResult kInterruptedByRestart = TN_E_TRANSFER_INTERRUPTED_BY_RESTART;

    struct Startup {
        // The server's share connection with its login: false when it fails.
        std::function<bool(CServer&)> connect;
        // The queue, made after the servers are connected.
        std::function<std::unique_ptr<TransferManager>()> makeTransferManager;
        // The client-update thread, started last: a result above 0 fails the
        // configuration.
        std::function<int()> startClientUpdate;
        // What the transfers an earlier run left unfinished (now failed) left
        // behind, removed, and their failure told, before the queue starts.
        std::function<void(const std::vector<CHalvexDB::UnfinishedTransfer>&)> clearUnfinished = {};
    };
    static void setStartup(Startup startup);
    // The start-up set, or null.
    static std::shared_ptr<const Startup> startup();
    // Tests only: none set.
    static void _forgetStartup();

    CServerCfg() = default;
    CServerCfg(const CServerCfg&) = delete;
    CServerCfg& operator=(const CServerCfg&) = delete;
    // The queue stopped and freed first, then the lists.
    virtual ~CServerCfg();

    // Reads the destination and source servers and their external plug-ins:
    // 1 when a server list cannot be read. With a start-up, connects every
    // destination server, makes the queue, fails the unfinished transfers
    // (kInterruptedByRestart) and has what they left cleared, and starts the
    // queue; throws tnException when a server cannot be connected or the
    // queue does not start.
    int Init();

    // The first server of the list with the id; empty when none.
    std::shared_ptr<CServer> GetSrcServer(std::int32_t serverId) const;
    std::shared_ptr<CServer> GetDestServer(std::int32_t serverId) const;
    const CHalvexDB::ServerList& sourceServers() const { return m_sourceServers; }
    const CHalvexDB::ServerList& destinationServers() const { return m_destinationServers; }
    // Null until Init makes it (and without a start-up).
    TransferManager* transferManager() const { return m_transferManager.get(); }
    // The control server's shutdown, once its request and browse threads
    // have ended: the queue stopped and freed, its transfer threads joined.
    void stopTransferManager() { m_transferManager.reset(); }

private:
    CHalvexDB::ServerList m_sourceServers;
    CHalvexDB::ServerList m_destinationServers;
    std::unique_ptr<TransferManager> m_transferManager;
};
