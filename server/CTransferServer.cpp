/*
 * Holds the queue of waiting transfers and hands each one to an engine slot that has room for it.
 * queueTransfer puts a job into m_pending, the queueProcessor thread wakes and runs a pass, and
 * tryJob moves the job to m_active and starts a transfer thread, whose end is reported through
 * transferEnded. m_lock guards the jobs, loads and engines and is taken again by nested calls, so
 * it has to be recursive. m_eventLock guards only the wake flags and is taken after m_lock, never
 * before it.
 */
#include "CTransferServer.h"

#include <algorithm>
#include <chrono>

#include "CBrowseCfg.h"
#include "CHalvexDB.h"
#include "CTransItems.h"
#include "CTransferCBEndpoint.h"
#include "CatalogueLog.h"
#include "Delays.h"
#include "Registry.h"
#include "StringUtilities.h"
#include "TransThread.h"
#include "tnTransferCBServer.h"
#include "tnTransferClient.h"

using namespace halvexServer;

namespace {

const tnUtils::Delays::Delay kQueueWait{L"TransferServer.QueueWait", std::chrono::milliseconds(5000)};
const tnUtils::Delays::Delay kAfterEnded{L"TransferServer.AfterTransferEnded", std::chrono::milliseconds(250)};
const tnUtils::Delays::Delay kAfterStart{L"TransferServer.AfterStart", std::chrono::milliseconds(1000)};
const tnUtils::Delays::Delay kStopWait{L"TransferServer.StopWait", std::chrono::milliseconds(5000)};

// A server without a limits entry: no slot group matches it but 0xFFFF.
constexpr std::int32_t kNoGroup = 0xFFFF;

bool sameHost(const std::wstring& a, const std::wstring& b) {
    return tnUtils::Strings::ToLower(a) == tnUtils::Strings::ToLower(b);
}

std::int32_t countOf(const std::map<std::int32_t, std::int32_t>& counts, std::int32_t serverId) {
    const auto found = counts.find(serverId);
    return found == counts.end() ? 0 : found->second;
}

}  // namespace

CTransferEngine::CTransferEngine(const TransferEngineSlot& slot, CTransferServer& owner)
    : m_slot(slot), m_owner(owner) {}

bool CTransferEngine::runningJob(TransferParams& out) const {
    std::lock_guard hold(m_jobLock);
    if (!m_job) return false;
    out = *m_job;
    return true;
}

void CTransferEngine::clearJob() {
    std::lock_guard hold(m_jobLock);
    m_job.reset();
    m_sourceMovie = 0;
}

void CTransferEngine::assignJob(const TransferParams& job) {
    std::lock_guard hold(m_jobLock);
    m_job = std::make_unique<TransferParams>(job);
    m_sourceMovie = job.srcMovieID;
}

// Besides answering whether the slot is free, it tidies up: a slot whose thread has ended is
// emptied and counts as free at once. A thread still running keeps the slot busy even if its job
// has already been cleared.
bool CTransferEngine::reap() {
    if (m_thread && m_thread->ended()) {
        m_thread.reset();
        // A thread that ended without clearing its job leaves nothing
        // running: the slot takes the next job.
        clearJob();
    }
    return !m_thread;
}

// The configuration counts as read only when both the limits and the engine list load.
// failTransfer is not set here; when it is empty, tryJob reports failures through a
// CTransferCBEndpoint.
CTransferServer::Environment CTransferServer::Environment::catalogue(CBrowseCfg* clients) {
    Environment env;
    env.readConfiguration = [](Limits& limits, std::vector<TransferEngineSlot>& slots) {
        CHalvexDB::Slot slot;
        return CHalvexDB::GetServerTransferLimits(slot, limits) == 0 && CHalvexDB::GetTransferEngines(slot, slots) == 0;
    };
    env.setPendingRank = [](std::int32_t movieId, std::int32_t rank) {
        return CHalvexDB::SetPendingMovieRank(movieId, rank);
    };
    env.updateMovieStatus = [](std::int32_t movieId, std::int32_t status) {
        return CHalvexDB::UpdateMovieStatus(movieId, status);
    };
    env.clients = clients;
    env.items = CTransItems::Instance();
    env.startThread = startTransferThread;
    env.maxConcurrentTransfers = [] { return tnUtils::Registry::GetMaximumConcurrentTransfers(999); };
    return env;
}

CTransferServer::CTransferServer(Environment environment) : m_env(std::move(environment)) {}

CTransferServer::~CTransferServer() {
    {
        std::lock_guard hold(m_eventLock);
        m_stop = true;
    }
    m_events.notify_all();
    if (m_processor.joinable()) {
        // The processor stops at its next wait; a pass may still be starting
        // a thread. It touches this object, so it is never left behind.
        const auto since = std::chrono::steady_clock::now();
        m_processor.join();
        if (std::chrono::steady_clock::now() - since > kStopWait.get())
            serverLog(kLogWarning, L"TransferServer QueueProcessor took more than %d ms to stop",
                      static_cast<int>(kStopWait.get().count()));
    }
    // The transfer threads end the runs and hand their jobs back to this
    // object, then the quarantine's test threads and the resubmissions stop:
    // all of them before anything they use goes.
    std::vector<std::unique_ptr<CTransferEngine::Thread>> threads;
    {
        // The threads are only moved out under m_lock and are destroyed after it is released: a
        // thread that is ending calls transferEnded, which needs the same lock, and would
        // otherwise block the shutdown.
        std::lock_guard hold(m_lock);
        for (auto& engine : m_engines) threads.push_back(std::move(engine->m_thread));
    }
    threads.clear();
    m_quarantine.stop();
    m_resubmitStop.set();
    m_resubmissions.joinAll();
}

bool CTransferServer::isQuarantined(const std::wstring& engineHost) const {
    return m_quarantine.isQuarantined(engineHost);
}

bool CTransferServer::quarantineHost(const std::wstring& engineHost, std::shared_ptr<tnTransferClient> client,
                                     std::shared_ptr<tnTransferCBServer> callbacks) {
    return m_quarantine.quarantineHost(engineHost, std::move(client), std::move(callbacks));
}

bool CTransferServer::releaseHost(const std::wstring& engineHost) { return m_quarantine.releaseHost(engineHost); }

// The name is copied first because the job is moved into the new thread. std::system_error, thrown
// when no thread can be created, is logged and the job is not submitted again.
void CTransferServer::resubmitTransfer(TransferParams job) {
    const std::wstring movieName = job.source.movieName.str();
    try {
        m_resubmissions.start([this, job = std::move(job)] { ::resubmitTransfer(job, m_env, m_resubmitStop); });
    } catch (const std::system_error&) {
        serverLog(kLogWarning, L"Failed to re-submit transfer job after error - source movie \"%s\"", movieName);
    }
}

tnResult CTransferServer::Start() {
    Limits limits;
    std::vector<TransferEngineSlot> slots;
    if (!m_env.readConfiguration || !m_env.readConfiguration(limits, slots)) return kEngineConfiguration;
    {
        std::lock_guard hold(m_lock);
        m_limits = std::move(limits);
        for (const auto& slot : slots) {
            serverLog(kLogInfo, L"Loading transfer engine on host %s for Transfer Group %d", slot.engineHost,
                      slot.transferGroup);
            m_engines.push_back(std::make_unique<CTransferEngine>(slot, *this));
        }
    }
    if (!m_engines.empty() && !m_processor.joinable()) m_processor = std::thread([this] { queueProcessor(); });
    return TN_S_OK;
}

// Gives the job a rank one step past the last one. When that would reach kRankCeiling the whole
// queue is renumbered first, and the new job takes the next step after it. The sum is made in 64
// bits so that it cannot overflow before the test.
void CTransferServer::queueTransfer(TransferParams job) {
    std::lock_guard hold(m_lock);
    std::int64_t rank = m_pending.empty() ? kRankStep : std::int64_t{m_pending.back().rank} + kRankStep;
    if (rank >= kRankCeiling) rank = std::int64_t{renumberPending()} + kRankStep;
    m_pending.push_back(std::move(job));
    TransferParams& queued = m_pending.back();
    storeRank(queued, static_cast<std::int32_t>(rank));
    if (queued.bHighPriority) SetPendingPriority(queued.movieID, true);
    setPendingWork(true);
}

// Moves the job to the border between the two groups: with H1 H2 N1 N2 waiting, promoting N2 gives
// H1 H2 N2 N1 and demoting H1 gives H2 H1 N1 N2. The high-priority jobs have to stay ahead of the
// normal ones, because runPass serves the queue from the front.
tnResult CTransferServer::SetPendingPriority(std::int32_t movieId, bool high) {
    serverLog(kLogInfo, L"Pending Transfer for Movie %d set to %s priority.", movieId, high ? L"high" : L"normal");
    std::lock_guard hold(m_lock);
    const auto job = findPending(movieId);
    if (job == m_pending.end()) return kPriorityChangeFailed;
    job->bHighPriority = high ? 1 : 0;
    // Taken out first: a demoted job is not its own first normal job.
    const auto firstNormal = std::find_if(m_pending.begin(), m_pending.end(),
                                          [&](const TransferParams& p) { return &p != &*job && !p.bHighPriority; });
    // A promoted job ends the high group, a demoted one starts the normal group.
    m_pending.splice(firstNormal, m_pending, job);
    if (m_env.updateMovieStatus(movieId, high ? kStatusPriority : kStatusPending) != 0) return kStatusUpdateFailed;
    placeRank(job);
    return TN_S_OK;
}

tnResult CTransferServer::MovePendingTransfer(std::int32_t movieId, bool above, std::int32_t otherMovieId) {
    serverLog(kLogInfo, L"Pending Transfer Movie %d set %s Movie %d.", movieId, above ? L"above" : L"below",
              otherMovieId);
    std::lock_guard hold(m_lock);
    const auto job = findPending(movieId);
    const auto other = findPending(otherMovieId);
    if (job == m_pending.end() || other == m_pending.end()) return kOrderChangeFailed;
    // A move across the groups is refused, as it could put a normal job ahead of a high-priority
    // one.
    if ((job->bHighPriority != 0) != (other->bHighPriority != 0)) return kOrderChangeOtherGroup;
    m_pending.splice(above ? other : std::next(other), m_pending, job);
    placeRank(job);
    return TN_S_OK;
}

bool CTransferServer::cancelPending(std::int32_t movieId) {
    std::lock_guard hold(m_lock);
    const auto job = findPending(movieId);
    if (job == m_pending.end()) return false;
    m_pending.erase(job);
    return true;
}

bool CTransferServer::cancelPendingJob(std::int32_t movieId) {
    if (!cancelPending(movieId)) return false;
    if (m_env.items) m_env.items->MovieCancelled(movieId);
    return true;
}

// Only asks for the cancellation through the item table; the job stays in m_active until
// transferEnded takes it out. The lock is released before the table is called.
bool CTransferServer::cancelTransferring(std::int32_t movieId) {
    {
        std::lock_guard hold(m_lock);
        if (std::none_of(m_active.begin(), m_active.end(),
                         [&](const TransferParams& p) { return p.movieID == movieId; }))
            return false;
    }
    return m_env.items && m_env.items->CancelMovie(movieId);
}

// A report for a movie that is not active changes nothing, so the server loads and m_running are
// lowered once for each start.
void CTransferServer::transferEnded(std::int32_t movieId, bool requeue) {
    std::lock_guard hold(m_lock);
    const auto job =
        std::find_if(m_active.begin(), m_active.end(), [&](const TransferParams& p) { return p.movieID == movieId; });
    if (job == m_active.end()) return;
    adjustServerLoad(*job, -1);
    if (requeue) {
        // Back among the jobs of its own group by its old rank: a normal job
        // never goes ahead of a high-priority one.
        const bool high = job->bHighPriority != 0;
        // With high-priority ranks 200 and 400 and a normal rank 500 waiting, a high-priority job
        // of rank 300 goes before 400 and one of rank 450 before 500. A normal job of rank 450
        // also goes before 500, behind the high-priority ones.
        const auto before = std::find_if(m_pending.begin(), m_pending.end(), [&](const TransferParams& p) {
            const bool pHigh = p.bHighPriority != 0;
            return (high && !pHigh) || (high == pHigh && p.rank > job->rank);
        });
        m_pending.splice(before, m_active, job);
    } else {
        m_active.erase(job);
    }
    --m_running;
    if (!m_pending.empty()) signalEnded();
}

// Servers without a limits entry are passed over. startJob adds 1 and transferEnded takes it off
// again, so the job must keep the same source and destination ids between the two.
void CTransferServer::adjustServerLoad(const TransferParams& job, std::int32_t n) {
    std::lock_guard hold(m_lock);
    if (const auto source = m_limits.find(job.source.serverID); source != m_limits.end())
        source->second.runningSrcTransfers += n;
    if (const auto dest = m_limits.find(job.dest.serverID); dest != m_limits.end())
        dest->second.runningDestTransfers += n;
}

std::vector<TransferParams> CTransferServer::pendingJobs() const {
    std::lock_guard hold(m_lock);
    return {m_pending.begin(), m_pending.end()};
}

std::vector<TransferParams> CTransferServer::activeJobs() const {
    std::lock_guard hold(m_lock);
    return {m_active.begin(), m_active.end()};
}

CTransferServer::Limits CTransferServer::serverLimits() const {
    std::lock_guard hold(m_lock);
    return m_limits;
}

std::vector<TransferEngineSlot> CTransferServer::engineSlots() const {
    std::lock_guard hold(m_lock);
    std::vector<TransferEngineSlot> out;
    for (const auto& engine : m_engines) out.push_back(engine->m_slot);
    return out;
}

std::int32_t CTransferServer::runningTransfers() const {
    std::lock_guard hold(m_lock);
    return m_running;
}

void CTransferServer::_setRank(std::int32_t movieId, std::int32_t rank) {
    std::lock_guard hold(m_lock);
    if (const auto job = findPending(movieId); job != m_pending.end()) job->rank = rank;
}

void CTransferServer::queueProcessor() {
    try {
        for (;;) {
            const Wake wake = waitForWork();
            if (wake == Wake::stop) return;
            // A slot becomes free only when its thread has ended, which can be a little after the
            // job was reported over; the pause gives it that time. A false result means the server
            // is stopping.
            if (wake == Wake::ended && !pause(kAfterEnded.get())) return;
            runPass();
        }
    } catch (...) {
        serverLog(2, L"Unhandled Exception in TransferServer QueueProcessor");
    }
}

// Stop comes before work, and work before a finished transfer. m_transferEnded stays set when work
// is returned and is seen on a later call; m_pendingWork is cleared by runPass and not here. A
// timeout also leads to a pass, so a change that sends no signal, such as a raised limit on
// concurrent transfers, is still noticed.
CTransferServer::Wake CTransferServer::waitForWork() {
    std::unique_lock hold(m_eventLock);
    m_events.wait_for(hold, kQueueWait.get(), [&] { return m_stop || m_pendingWork || m_transferEnded; });
    if (m_stop) return Wake::stop;
    if (m_pendingWork) return Wake::work;
    if (m_transferEnded) {
        m_transferEnded = false;
        return Wake::ended;
    }
    return Wake::timeout;
}

bool CTransferServer::pause(std::chrono::milliseconds length) {
    std::unique_lock hold(m_eventLock);
    return !m_events.wait_for(hold, length, [&] { return m_stop; });
}

// Walks the queue from the front and ends at the first job that starts or fails. If jobs remain,
// the work flag stays set and the next pass begins again at the front with new counts, so
// high-priority jobs get the first chance each time. When nothing could start, the flag is cleared
// and the processor sleeps until a signal or the timeout.
void CTransferServer::runPass() {
    std::lock_guard hold(m_lock);
    if (m_pending.empty()) {
        setPendingWork(false);
        return;
    }
    // Room a waiting high-priority job holds on its servers for this pass.
    std::map<std::int32_t, std::int32_t> sourceCounts;
    std::map<std::int32_t, std::int32_t> destCounts;
    for (auto job = m_pending.begin(); job != m_pending.end();) {
        const auto next = std::next(job);
        const Outcome outcome = tryJob(job, sourceCounts, destCounts);
        if (outcome != Outcome::none) {
            setPendingWork(!m_pending.empty());
            return;
        }
        job = next;
    }
    setPendingWork(false);
}

CTransferServer::Outcome CTransferServer::tryJob(Jobs::iterator job, std::map<std::int32_t, std::int32_t>& sourceCounts,
                                                 std::map<std::int32_t, std::int32_t>& destCounts) {
    const std::int32_t sourceId = job->source.serverID;
    const std::int32_t destId = job->dest.serverID;
    const auto source = m_limits.find(sourceId);
    const auto dest = m_limits.find(destId);
    // Reserved room counts like running transfers: with a source limit of 2, one transfer running
    // and one high-priority job waiting on that server, 1 + 1 < 2 fails and a normal job behind it
    // waits. A server without a limits entry has no room.
    const bool serverRoom =
        source != m_limits.end() && dest != m_limits.end() &&
        countOf(sourceCounts, sourceId) + source->second.runningSrcTransfers < source->second.maxSrcTransfers &&
        countOf(destCounts, destId) + dest->second.runningDestTransfers < dest->second.maxDestTransfers;
    const bool countRoom = m_running >= 0 && static_cast<std::uint32_t>(m_running) < m_env.maxConcurrentTransfers();
    const std::int32_t sourceGroup = source == m_limits.end() ? kNoGroup : source->second.transferGroup;
    const std::int32_t destGroup = dest == m_limits.end() ? kNoGroup : dest->second.transferGroup;

    bool candidate = false;
    for (auto& engine : m_engines) {
        const bool free = engine->reap();
        const std::int32_t group = engine->transferGroup();
        // Group 0 on a server accepts every engine, while another group needs an engine of the
        // same group, and both servers have to agree: groups 0 and 3 leave only engines of group
        // 3.
        if ((sourceGroup != 0 && sourceGroup != group) || (destGroup != 0 && destGroup != group)) continue;
        if (isQuarantined(engine->engineHost())) continue;
        // A busy engine is still a candidate and keeps the job waiting, whereas a job without a
        // single candidate is taken out and failed below.
        candidate = true;
        if (serverRoom && countRoom && free && !sourceMovieRunsOnHost(engine->engineHost(), job->srcMovieID)) {
            startJob(job, *engine);
            return Outcome::started;
        }
    }
    if (!candidate) {
        serverLog(kLogError, L"Failed transfer of movie %s - all possible Transfer Engines are quarantined",
                  job->source.file);
        const TransferParams failed = *job;
        m_pending.erase(job);
        if (m_env.failTransfer)
            m_env.failTransfer(failed, kNoTransferEngine);
        else
            CTransferCBEndpoint(0, L"", m_env).transferError(failed.movieID, 0, true, kNoTransferEngine);
        return Outcome::failed;
    }
    if (job->bHighPriority) {
        ++sourceCounts[sourceId];
        ++destCounts[destId];
    }
    return Outcome::none;
}

bool CTransferServer::sourceMovieRunsOnHost(const std::wstring& host, std::int32_t sourceMovie) {
    for (auto& engine : m_engines) {
        if (engine->reap()) continue;
        if (engine->runningSourceMovie() == sourceMovie && sameHost(engine->engineHost(), host)) return true;
    }
    return false;
}

// The job must be in m_active and counted before the thread starts, because transferEnded looks
// for it there when the run is over. splice keeps the iterator valid through the move and back.
void CTransferServer::startJob(Jobs::iterator job, CTransferEngine& engine) {
    m_active.splice(m_active.end(), m_pending, job);
    ++m_running;
    adjustServerLoad(*job, 1);
    engine.assignJob(*job);
    engine.m_thread = m_env.startThread ? m_env.startThread(engine) : nullptr;
    if (!engine.m_thread) {
        // Nothing runs the job: it waits in the queue again.
        serverLog(kLogError, L"Failed to start the transfer thread for movie %d on host %s", job->movieID,
                  engine.engineHost());
        engine.clearJob();
        transferEnded(job->movieID, true);
    }
    pause(kAfterStart.get());
}

// Picks the midpoint between the neighbours, so only one job changes: between 100 and 200 it takes
// 150. Ranks 100 and 101 leave no whole number between them, so the queue is renumbered. The first
// job counts 0 as the rank before it, and the last one ends up one kRankStep past its predecessor.
void CTransferServer::placeRank(Jobs::iterator job) {
    const std::int64_t a = job == m_pending.begin() ? 0 : std::prev(job)->rank;
    const auto next = std::next(job);
    const std::int64_t b = next == m_pending.end() ? a + 2 * kRankStep : next->rank;
    if (b - a < 2) {
        renumberPending();
        return;
    }
    storeRank(*job, static_cast<std::int32_t>((a + b) / 2));
    if (m_env.clients) m_env.clients->UpdatePendingTransferPriorities({{job->movieID, job->rank, job->bHighPriority}});
}

// Spreads the ranks to kRankStep, twice kRankStep and so on in queue order, tells the clients in
// one message and returns the last rank, 0 for an empty queue.
std::int32_t CTransferServer::renumberPending() {
    CBrowseCfg::PriorityList priorities;
    std::int32_t rank = 0;
    for (auto& job : m_pending) {
        rank += kRankStep;
        storeRank(job, rank);
        priorities.push_back({job.movieID, job.rank, job.bHighPriority});
    }
    if (m_env.clients) m_env.clients->UpdatePendingTransferPriorities(priorities);
    return rank;
}

void CTransferServer::storeRank(TransferParams& job, std::int32_t rank) {
    job.rank = rank;
    if (m_env.setPendingRank) m_env.setPendingRank(job.movieID, rank);
}

CTransferServer::Jobs::iterator CTransferServer::findPending(std::int32_t movieId) {
    return std::find_if(m_pending.begin(), m_pending.end(),
                        [&](const TransferParams& p) { return p.movieID == movieId; });
}

// Callers hold m_lock, so a clear by runPass cannot wipe out the flag of a job queued at the same
// moment. Clearing wakes nobody, as it brings no work.
void CTransferServer::setPendingWork(bool set) {
    {
        std::lock_guard hold(m_eventLock);
        m_pendingWork = set;
    }
    if (set) m_events.notify_all();
}

// Kept apart from the work flag, so that waitForWork can tell a finished transfer from a new job
// and queueProcessor can add its pause.
void CTransferServer::signalEnded() {
    {
        std::lock_guard hold(m_eventLock);
        m_transferEnded = true;
    }
    m_events.notify_all();
}
