#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CServerCfg.h"
#include "EngineQuarantine.h"
#include "Event.h"
#include "JoinedThreads.h"
#include "TransferEngines.h"
#include "TransferParams.h"
#include "tnObserverCB.h"
#include "tnResult.h"

class CBrowseCfg;
class CTransItems;
class CTransferServer;
class tnTransferClient;
class tnTransferCBServer;

// One transfer that may run at a time on an engine host: the catalogue's
// group and host text, and while a transfer thread runs on it, that thread
// and a copy of its job.
//
// The transfer thread clears the job and the source movie id itself when it
// ends, without the queue's lock; the queue only reads them, so both have a
// guard of their own.
class CTransferEngine {
public:
    // A running transfer thread as the queue sees it.
    class Thread {
    public:
        virtual ~Thread() = default;
        virtual bool ended() const = 0;
    };

    CTransferEngine(const TransferEngineSlot& slot, CTransferServer& owner);

    std::int32_t transferGroup() const { return m_slot.transferGroup; }
    const std::wstring& engineHost() const { return m_slot.engineHost; }
    CTransferServer& owner() const { return m_owner; }

    // A copy of the running job; false when the slot holds none.
    bool runningJob(TransferParams& out) const;
    // 0 when idle.
    std::int32_t runningSourceMovie() const { return m_sourceMovie.load(); }
    // The transfer thread's last step.
    void clearJob();

private:
    friend class CTransferServer;

    void assignJob(const TransferParams& job);
    // Drops the handle of a thread that has ended; true when the slot has no
    // running thread afterwards.
    bool reap();

    TransferEngineSlot m_slot;
    CTransferServer& m_owner;
    std::unique_ptr<Thread> m_thread;
    mutable std::mutex m_jobLock;
    std::unique_ptr<TransferParams> m_job;
    std::atomic<std::int32_t> m_sourceMovie{0};
};

// The control server's transfer queue: the pending jobs in priority order,
// the running ones, the engine slots and every server's transfer limits. Its
// queue processor starts at most one pending job per pass on a free slot of
// the right transfer group, within the servers' limits and the concurrent
// transfer limit.
//
// Everything the queue asks of the rest of the control server comes in as
// its Environment: the catalogue reads and writes, the clients, the starter
// of transfer threads, the report of a job no engine can take, and what the
// transfer threads ask. The defaults are the catalogue's and the registry's.
// The queue owns the engine quarantine and the resubmissions.
//
// Locks: one re-entrant lock over the lists, the limits and the counts (the
// processor holds it for a whole pass). The catalogue and client locks are
// taken inside it, never the reverse.
class CTransferServer : public CServerCfg::TransferManager {
public:
    using Limits = std::map<std::int32_t, ServerTransferLimits>;
    using ThreadStarter = std::function<std::unique_ptr<CTransferEngine::Thread>(CTransferEngine&)>;

    static constexpr std::int32_t kRankStep = 1024;
    static constexpr std::int64_t kRankCeiling = 2000000000;
    // Movie statuses the priority changes write.
    static constexpr std::int32_t kStatusPending = 2;
    static constexpr std::int32_t kStatusPriority = 7;

    static constexpr tnResult kPriorityChangeFailed = TN_E_PRIORITY_CHANGE;
    static constexpr tnResult kOrderChangeFailed = TN_E_ORDER_CHANGE_STARTED;
    static constexpr tnResult kOrderChangeOtherGroup = TN_E_ORDER_CHANGE_OTHER_USER;
    static constexpr tnResult kStatusUpdateFailed = TN_E_DB_MOVIE_STATUS_UPDATE;
    static constexpr tnResult kNoTransferEngine = TN_E_ENGINE_CONNECT;
    static constexpr tnResult kEngineConfiguration = TN_E_ENGINE_CONFIGURATION;

    struct Environment {
        // Every server's limits, then the engine slots: false when either
        // cannot be read.
        std::function<bool(Limits&, std::vector<TransferEngineSlot>&)> readConfiguration;
        // Failure flags, as the catalogue's updates give them.
        std::function<int(std::int32_t movieId, std::int32_t rank)> setPendingRank;
        std::function<int(std::int32_t movieId, std::int32_t status)> updateMovieStatus;
        // The clients told of changed ranks; may be null.
        CBrowseCfg* clients = nullptr;
        // Starts the transfer thread on the slot, which holds the job; a null
        // handle is a thread that could not start.
        ThreadStarter startThread;
        // A job taken out of the queue because no engine slot can ever take
        // it: the transfer failed with the code, its movie to be deleted.
        // Null: reported as the engine's callbacks report a failure.
        std::function<void(const TransferParams&, tnResult)> failTransfer;
        std::function<std::uint32_t()> maxConcurrentTransfers;
        // The transfer item table a transfer's initialisation, its thread and
        // the engine's callbacks record in; may be null.
        std::shared_ptr<CTransItems> items;

        // What the transfer threads and the engine's callbacks ask of the
        // rest of the control server. A missing one is nothing to do: no
        // reference file to copy (0), no relocation (0), no resubmission
        // (E_NOTIMPL).
        // The movie's reference file copied into its volume after a
        // successful transfer (destination server type, volume, movie).
        using CopyMovieRefFile = std::function<tnResult(EServerType, std::int32_t volumeId, std::int32_t movieId)>;
        // The clip's essence moved to its relocated workstation's folder.
        using RelocateClip = std::function<tnResult(const std::wstring& workstation, std::int32_t volumeId,
                                                    std::int32_t movieId, std::int32_t clipId)>;
        // A start request made again for a job that failed on the network:
        // requester, destination volume, source movie and clip, sub-folder,
        // in point, duration, new movie name, URN and its type, out the new
        // movie's id, the retry count.
        using StartTransferEx = std::function<tnResult(
            const std::wstring& requester, std::int32_t destVolumeId, std::int32_t srcMovieId, std::int32_t srcClipId,
            const std::wstring& subFolder, std::int32_t inPoint, std::int32_t duration, const std::wstring& movieName,
            const std::wstring& urn, std::int32_t urnType, std::int32_t& newMovieId, std::int32_t retryCount)>;
        CopyMovieRefFile copyMovieRefFile;
        RelocateClip relocateClip;
        StartTransferEx startTransferEx;

        // The catalogue's reads and updates, the registry's limit, the
        // process's transfer item table, the transfer threads on the
        // engines; the rest is the caller's to give.
        static Environment catalogue(CBrowseCfg* clients);
    };

    explicit CTransferServer(Environment environment);
    // Stops the processor and frees the slots.
    ~CTransferServer() override;
    CTransferServer(const CTransferServer&) = delete;
    CTransferServer& operator=(const CTransferServer&) = delete;

    // Reads the limits and the slots and starts the processor when there is a
    // slot: 0, or TN_E_ENGINE_CONFIGURATION when the configuration cannot be read.
    tnResult Start() override;

    const Environment& environment() const { return m_env; }

    // The engine quarantine (EngineQuarantine.h), by the slots' host texts.
    bool isQuarantined(const std::wstring& engineHost) const;
    bool quarantineHost(const std::wstring& engineHost, std::shared_ptr<tnTransferClient> client,
                        std::shared_ptr<tnTransferCBServer> callbacks);
    bool releaseHost(const std::wstring& engineHost);

    // Starts the job again as a new start request after the resubmission
    // wait (60 s, "TransferServer.ResubmitWait"), on a thread of its own
    // that owns its copy of the job; a shutdown ends the wait and drops it.
    void resubmitTransfer(TransferParams job);

    // A client's start request made a transfer record: the destination movie
    // and its transfer row added, the asset-management plug-ins told, the job
    // queued and the movie's item created. 0, or TN_E_DB_TRANSFER_START (a lookup failed,
    // a server's attribute text is too long, an EDL source without essence
    // path), TN_E_DB_RETRY_NOT_PERMITTED (the movie cannot be added), TN_E_EDL_SOURCE_SERVERS (the source's
    // essence servers cannot be read); after a failure the movie is deleted
    // again and its item failed. The caller runs one at a time.
    tnResult initTransfer(const std::optional<std::wstring>& workstation, std::int32_t destVolumeId,
                          std::int32_t srcMovieId, std::int32_t srcClipId, bool retry, std::int32_t movieId,
                          const std::wstring& subFolder, std::int32_t inPoint, std::int32_t duration,
                          const std::wstring& movieName, const std::wstring& urn, std::int32_t urnType,
                          std::int32_t numRetries) override;

    // Appends the job with the next rank (renumbering first near the
    // ceiling); a high-priority job moves to the end of the high group.
    void queueTransfer(TransferParams job);
    tnResult SetPendingPriority(std::int32_t movieId, bool high) override;
    tnResult MovePendingTransfer(std::int32_t movieId, bool above, std::int32_t otherMovieId) override;
    // A client's cancel: true when the movie's job was pending.
    bool cancelPending(std::int32_t movieId);
    // A deletion's cancellation (the observer's): the waiting job taken out
    // and its transfer item cancelled; a running one's items marked
    // cancelling for its thread to stop. True when there was such a job.
    bool cancelPendingJob(std::int32_t movieId) override;
    bool cancelTransferring(std::int32_t movieId) override;
    // The transfer thread's end: the job leaves the active list, back into
    // the pending list by its rank when requeue is set.
    void transferEnded(std::int32_t movieId, bool requeue);
    void adjustServerLoad(const TransferParams& job, std::int32_t n);

    // Copies, for the observer endpoint and tests.
    std::vector<TransferParams> pendingJobs() const;
    std::vector<TransferParams> activeJobs() const;
    Limits serverLimits() const;
    std::vector<TransferEngineSlot> engineSlots() const;
    std::int32_t runningTransfers() const;
    // Tests only: the pending job's rank, set without storing it.
    void _setRank(std::int32_t movieId, std::int32_t rank);

private:
    using Jobs = std::list<TransferParams>;

    enum class Wake { stop, work, ended, timeout };
    enum class Outcome { none, started, failed };

    void queueProcessor();
    Wake waitForWork();
    // False when the stop came first.
    bool pause(std::chrono::milliseconds length);
    void runPass();
    Outcome tryJob(Jobs::iterator job, std::map<std::int32_t, std::int32_t>& sourceCounts,
                   std::map<std::int32_t, std::int32_t>& destCounts);
    bool sourceMovieRunsOnHost(const std::wstring& host, std::int32_t sourceMovie);
    void startJob(Jobs::iterator job, CTransferEngine& engine);
    void placeRank(Jobs::iterator job);
    std::int32_t renumberPending();
    void storeRank(TransferParams& job, std::int32_t rank);
    Jobs::iterator findPending(std::int32_t movieId);
    void setPendingWork(bool set);
    void signalEnded();

    Environment m_env;
    mutable std::recursive_mutex m_lock;
    Limits m_limits;
    std::vector<std::unique_ptr<CTransferEngine>> m_engines;
    Jobs m_pending;
    Jobs m_active;
    std::int32_t m_running = 0;

    std::mutex m_eventLock;
    std::condition_variable m_events;
    bool m_stop = false;
    bool m_pendingWork = false;
    bool m_transferEnded = false;
    std::thread m_processor;

    EngineQuarantine m_quarantine;
    // The resubmissions waiting; they stop with the queue.
    halvex::platform::Event m_resubmitStop{halvex::platform::ResetMode::Manual};
    JoinedThreads m_resubmissions;
};
