/*
 * Checks how CTransferServer ranks, starts, requeues and cancels jobs. Recorder fills the
 * CTransferServer::Environment with callbacks that note each call, and the tests compare those
 * notes with the queue's own lists and counters. Before Start a queue just keeps its list, so the
 * ranking tests leave it unstarted and need no waiting. After Start, passes run in the background
 * and call the Recorder from there; its lists are therefore locked, and a test calls settle before
 * it reads them. A Recorder has to outlive the queues that use it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CBrowseCfg.h"
#include "CTransItems.h"
#include "CTransferServer.h"
#include "CapturedLog.h"
#include "Delays.h"
#include "ProtocolTestSupport.h"
#include "Registry.h"
#include "tnObserverCBClient.h"

// The transfer queue with its catalogue, clients and transfer threads stood
// in for: the thread starter records which job went to which engine host and
// hands back a thread the test ends, as the transfer thread would.

using namespace std::chrono_literals;

namespace {

// With no source movie given, each job gets its own, 1000 plus its movie id, so the rule against
// one source movie running twice on a host does not interfere. A test of that rule passes the same
// number to several jobs.
TransferParams job(std::int32_t movieId, std::int32_t source, std::int32_t dest, bool high = false,
                   std::int32_t sourceMovie = 0) {
    TransferParams p;
    p.movieID = movieId;
    p.srcMovieID = sourceMovie ? sourceMovie : 1000 + movieId;
    p.source.serverID = source;
    p.dest.serverID = dest;
    p.source.file = L"clip" + std::to_wstring(movieId);
    p.bHighPriority = high ? 1 : 0;
    return p;
}

// A maximum of 0 closes the server in that role: limits(2, 1, 9, 0) lets server 2 be a source for
// nine transfers but a destination for none.
ServerTransferLimits limits(std::int32_t id, std::int32_t group, std::int32_t maxSrc, std::int32_t maxDest) {
    return {id, group, maxSrc, maxDest, 0, 0};
}

// The queue's outside world, recorded.
class Recorder {
public:
    // No system thread is behind this. The queue owns the object and may destroy it, so the flag
    // is shared: the copy kept in Started stays valid for finish to set.
    struct Thread : CTransferEngine::Thread {
        std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
        bool ended() const override { return done->load(); }
    };
    struct Started {
        std::int32_t movieId;
        std::wstring host;
        // Points at an engine the queue passed to startThread, so it may be used only while that
        // queue exists.
        CTransferEngine* engine;
        std::shared_ptr<std::atomic<bool>> done;
    };

    // The callbacks capture this object by pointer, but the limits, slots and maximum by value, so
    // a caller may pass temporaries.
    CTransferServer::Environment environment(CTransferServer::Limits limits, std::vector<TransferEngineSlot> slots,
                                             std::uint32_t maxTransfers = 999, bool readable = true) {
        CTransferServer::Environment env;
        // The outputs are filled even when the answer is false, so a test can see that the queue
        // drops slots from a configuration it could not read.
        env.readConfiguration = [=](CTransferServer::Limits& outLimits, std::vector<TransferEngineSlot>& outSlots) {
            outLimits = limits;
            outSlots = slots;
            return readable;
        };
        env.setPendingRank = [this](std::int32_t movieId, std::int32_t rank) {
            std::lock_guard hold(m_lock);
            ranks.emplace_back(movieId, rank);
            return 0;
        };
        // The status is noted before the answer is chosen, so a refused update is in the list too.
        env.updateMovieStatus = [this](std::int32_t movieId, std::int32_t status) {
            std::lock_guard hold(m_lock);
            statuses.emplace_back(movieId, status);
            return failStatus ? 1 : 0;
        };
        // The queue must have given the engine its job before it asks for a thread, since the
        // movie id recorded here is read from the engine. Returning null instead of a thread tells
        // the queue that the start failed.
        env.startThread = [this](CTransferEngine& engine) -> std::unique_ptr<CTransferEngine::Thread> {
            TransferParams running;
            EXPECT_TRUE(engine.runningJob(running));
            auto thread = std::make_unique<Thread>();
            std::lock_guard hold(m_lock);
            started.push_back({running.movieID, engine.engineHost(), &engine, thread->done});
            return thread;
        };
        env.failTransfer = [this](const TransferParams& p, tnResult code) {
            std::lock_guard hold(m_lock);
            failed.emplace_back(p.movieID, code);
        };
        env.maxConcurrentTransfers = [maxTransfers] { return maxTransfers; };
        return env;
    }

    // The transfer thread's end: its slot cleared, the queue told.
    void finish(CTransferServer& queue, std::int32_t movieId, bool requeue = false) {
        // Taking a copy releases m_lock before the queue is called, so callbacks the queue makes
        // in return can take the lock themselves.
        Started s = startedOf(movieId);
        ASSERT_NE(s.engine, nullptr) << movieId;
        s.engine->clearJob();
        queue.transferEnded(movieId, requeue);
        // The flag goes up last: the queue sees the thread as ended only when the slot is clear
        // and the end has been reported.
        s.done->store(true);
    }

    Started startedOf(std::int32_t movieId) {
        std::lock_guard hold(m_lock);
        // A requeued job is recorded once for each start, so the search runs from the newest entry
        // back to find the engine it holds now. A null engine means it never started.
        for (auto s = started.rbegin(); s != started.rend(); ++s)
            if (s->movieId == movieId) return *s;
        return {0, L"", nullptr, nullptr};
    }
    std::vector<std::pair<std::int32_t, std::wstring>> starts() {
        std::lock_guard hold(m_lock);
        std::vector<std::pair<std::int32_t, std::wstring>> out;
        for (const auto& s : started) out.emplace_back(s.movieId, s.host);
        return out;
    }
    std::vector<std::pair<std::int32_t, tnResult>> failures() {
        std::lock_guard hold(m_lock);
        return failed;
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> takeRanks() {
        std::lock_guard hold(m_lock);
        // Reading empties the list, so each check sees just the ranks written since the one
        // before.
        return std::exchange(ranks, {});
    }

    // Waits until the counts are reached, then for several passes more, so
    // what should not start has had its chances.
    void settle(std::size_t starts, std::size_t failures = 0) {
        // The counts cover the Recorder's whole life, not new events: after one start, the next is
        // awaited with settle(2). Running out of time is not reported here; the caller's own
        // checks then fail.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard hold(m_lock);
                if (started.size() >= starts && failed.size() >= failures) break;
            }
            std::this_thread::sleep_for(2ms);
        }
        // With a pass every 5 ms this leaves room for up to about 24 more passes. For settle(0) it
        // is the whole wait.
        std::this_thread::sleep_for(120ms);
    }

    // These two are public and used without the lock. The test that does so leaves its queue
    // unstarted, so no background pass writes to them meanwhile.
    bool failStatus = false;
    std::vector<std::pair<std::int32_t, std::int32_t>> statuses;

private:
    std::mutex m_lock;
    std::vector<std::pair<std::int32_t, std::int32_t>> ranks;
    std::vector<Started> started;
    std::vector<std::pair<std::int32_t, tnResult>> failed;
};

// The peer's line of a callback: "CB <id> <body in hex> <items>", without
// the body.
std::string callback(const std::string& line) {
    std::istringstream in(line);
    std::string word, id, body, items;
    in >> word >> id >> body;
    std::getline(in >> std::ws, items);
    return word == "CB" ? id + " " + items : line;
}

std::vector<std::int32_t> movies(const std::vector<TransferParams>& jobs) {
    std::vector<std::int32_t> out;
    for (const auto& j : jobs) out.push_back(j.movieID);
    return out;
}
std::vector<std::int32_t> ranksOf(const std::vector<TransferParams>& jobs) {
    std::vector<std::int32_t> out;
    for (const auto& j : jobs) out.push_back(j.rank);
    return out;
}

class TransferQueue : public ::testing::Test {
protected:
    void SetUp() override {
        // A pass every 5 ms and no pause after a start, so a test sees dozens.
        tnUtils::Delays::set(L"TransferServer.QueueWait", 5ms);
        tnUtils::Delays::set(L"TransferServer.AfterTransferEnded", 1ms);
        tnUtils::Delays::set(L"TransferServer.AfterStart", 1ms);
    }
    // The delays are set by name for the whole process, so without the reset later tests would run
    // at this pace too.
    void TearDown() override {
        for (const auto* name :
             {L"TransferServer.QueueWait", L"TransferServer.AfterTransferEnded", L"TransferServer.AfterStart"})
            tnUtils::Delays::reset(name);
    }
    // Made anew for each test and, as a fixture member, destroyed after the queues that live in
    // the test's body.
    Recorder m_recorder;
};

}  // namespace

TEST_F(TransferQueue, RanksGrowBy1024AndMovesTakeTheMiddleOrRenumber) {
    {
        CTransferServer queue(m_recorder.environment({}, {}));
        // The queue is not started, so all three jobs stay pending and their ranks can be compared
        // exactly.
        for (std::int32_t movie : {1, 2, 3}) queue.queueTransfer(job(movie, 1, 2));
        EXPECT_EQ(m_recorder.takeRanks(),
                  (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 1024}, {2, 2048}, {3, 3072}}));
        // A job moved to the end takes the last rank plus 1024.
        ASSERT_EQ(queue.MovePendingTransfer(1, false, 3), TN_S_OK);
        // Job 1 gets 3072 + 1024 = 4096 while the others keep their ranks, so a single rank is
        // written to the catalogue. The false in the call puts the job behind the one named; true
        // puts it in front.
        EXPECT_EQ(movies(queue.pendingJobs()), (std::vector<std::int32_t>{2, 3, 1}));
        EXPECT_EQ(ranksOf(queue.pendingJobs()), (std::vector<std::int32_t>{2048, 3072, 4096}));
        EXPECT_EQ(m_recorder.takeRanks(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{1, 4096}}));
    }
    struct Case {
        const char* name;
        std::int32_t before, after;       // the neighbours' ranks
        std::vector<std::int32_t> ranks;  // then, in list order
        std::size_t stored;               // ranks written to the catalogue
    };
    // Between 1024 and 3072 the middle is 2048 and one rank is written. Between 1024 and 1025 no
    // whole number is free, so the list is numbered again in steps of 1024 and three are written.
    // A gap of two is the smallest that still works: 1024 and 1026 leave 1025.
    const Case cases[] = {
        {"between 1024 and 3072", 1024, 3072, {1024, 2048, 3072}, 1},
        {"between 1024 and 1025: renumbered", 1024, 1025, {1024, 2048, 3072}, 3},
        {"between 1024 and 1026", 1024, 1026, {1024, 1025, 1026}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTransferServer queue(m_recorder.environment({}, {}));
        for (std::int32_t movie : {1, 2, 3}) queue.queueTransfer(job(movie, 1, 2));
        queue._setRank(1, c.before);
        queue._setRank(2, c.after);
        // The moved job starts just above the second neighbour, so the ranks rise along the list
        // before the move as the queue expects.
        queue._setRank(3, c.after + 1);
        // Drops the ranks written while the list was set up, so the count below is that of the
        // move alone.
        m_recorder.takeRanks();
        ASSERT_EQ(queue.MovePendingTransfer(3, true, 2), TN_S_OK);
        EXPECT_EQ(movies(queue.pendingJobs()), (std::vector<std::int32_t>{1, 3, 2}));
        EXPECT_EQ(ranksOf(queue.pendingJobs()), c.ranks);
        EXPECT_EQ(m_recorder.takeRanks().size(), c.stored);
    }
}

TEST_F(TransferQueue, QueueingNearTheCeilingRenumbersFirst) {
    struct Case {
        std::int32_t last;
        std::vector<std::int32_t> ranks;
    };
    // A new job takes the last rank plus 1024, which has to stay below 2000000000. From 2000000000
    // - 1024 the sum would be exactly the ceiling, so the list is renumbered and the new job gets
    // 3072. One lower, the sum is 2000000000 - 1 and the old ranks stand.
    const Case cases[] = {
        {2000000000 - 1024, {1024, 2048, 3072}},
        {2000000000 - 1025, {1024, 2000000000 - 1025, 2000000000 - 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        CTransferServer queue(m_recorder.environment({}, {}));
        queue.queueTransfer(job(1, 1, 2));
        queue.queueTransfer(job(2, 1, 2));
        queue._setRank(2, c.last);
        queue.queueTransfer(job(3, 1, 2));
        EXPECT_EQ(ranksOf(queue.pendingJobs()), c.ranks);
    }
}

TEST_F(TransferQueue, PriorityChangesMoveBetweenTheGroupsAndSetTheStatus) {
    CTransferServer queue(m_recorder.environment({}, {}));
    for (std::int32_t movie : {1, 2, 3}) queue.queueTransfer(job(movie, 1, 2));
    queue.queueTransfer(job(4, 1, 2, true));
    // A high-priority job ends the high group: here, the list's head.
    EXPECT_EQ(movies(queue.pendingJobs()), (std::vector<std::int32_t>{4, 1, 2, 3}));
    // A change of priority moves the job to the border between the groups: a raised one becomes
    // the last of the high group, a lowered one the first of the normal group.
    EXPECT_EQ(queue.SetPendingPriority(3, true), TN_S_OK);
    EXPECT_EQ(movies(queue.pendingJobs()), (std::vector<std::int32_t>{4, 3, 1, 2}));
    EXPECT_EQ(queue.SetPendingPriority(4, false), TN_S_OK);
    EXPECT_EQ(movies(queue.pendingJobs()), (std::vector<std::int32_t>{3, 4, 1, 2}));
    // Status 7 marks a waiting high-priority job and 2 a normal one. Job 4 was queued as high,
    // which already wrote a 7; queueing the normal jobs wrote no status.
    EXPECT_EQ(m_recorder.statuses, (std::vector<std::pair<std::int32_t, std::int32_t>>{{4, 7}, {3, 7}, {4, 2}}));
    const auto pending = queue.pendingJobs();
    for (std::size_t i = 1; i < pending.size(); ++i)
        EXPECT_LT(pending[i - 1].rank, pending[i].rank) << "ranks follow the list";

    // An unknown movie gets a different code from each call, and the comparison after these three
    // refusals shows that none of them changed the order.
    EXPECT_EQ(queue.SetPendingPriority(99, true), TN_E_PRIORITY_CHANGE);
    EXPECT_EQ(queue.MovePendingTransfer(99, true, 1), TN_E_ORDER_CHANGE_STARTED);
    EXPECT_EQ(queue.MovePendingTransfer(3, true, 1), TN_E_ORDER_CHANGE_OTHER_USER)
        << "a high job among the normal ones";
    EXPECT_EQ(movies(queue.pendingJobs()), (std::vector<std::int32_t>{3, 4, 1, 2}));

    // A failed status update: the job is in its new group with its old rank.
    m_recorder.failStatus = true;
    // The list is 3, 4, 1, 2 here, so index 3 is job 2, the one about to be raised.
    const std::int32_t rank = queue.pendingJobs()[3].rank;
    EXPECT_EQ(queue.SetPendingPriority(2, true), TN_E_DB_MOVIE_STATUS_UPDATE);
    // Job 3 is alone in the high group, so index 1 is that group's end. The error comes after the
    // move in the list and before a new rank is given.
    EXPECT_EQ(queue.pendingJobs()[1].movieID, 2);
    EXPECT_EQ(queue.pendingJobs()[1].rank, rank);
}

TEST_F(TransferQueue, StartReadsTheConfigurationOnce) {
    halvex::test::CapturedLog log;
    // A host may be listed more than once, each entry being a slot of its own. The queue has to
    // keep the order and the repeats.
    const std::vector<TransferEngineSlot> slots{{1, L"A"}, {1, L"B"}, {1, L"A"}, {1, L"B"}, {1, L"A"}};
    {
        CTransferServer queue(m_recorder.environment({{1, limits(1, 1, 5, 5)}}, slots));
        EXPECT_EQ(queue.Start(), TN_S_OK);
        EXPECT_EQ(queue.engineSlots(), slots);
        EXPECT_TRUE(log.contains("Loading transfer engine on host B for Transfer Group 1"));
    }
    // This configuration does supply slots but reports failure, so the empty list below shows that
    // they were not taken over.
    CTransferServer unreadable(m_recorder.environment({}, slots, 999, false));
    EXPECT_EQ(unreadable.Start(), TN_E_ENGINE_CONFIGURATION);
    EXPECT_TRUE(unreadable.engineSlots().empty());

    // No slots: nothing ever starts.
    CTransferServer idle(m_recorder.environment({{1, limits(1, 1, 5, 5)}}, {}));
    EXPECT_EQ(idle.Start(), TN_S_OK);
    idle.queueTransfer(job(1, 1, 1));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(m_recorder.starts().empty());
}

TEST_F(TransferQueue, PassesStartWhatTheGroupsLimitsAndHostsAllow) {
    using Starts = std::vector<std::pair<std::int32_t, std::wstring>>;
    using Failures = std::vector<std::pair<std::int32_t, tnResult>>;
    const tnResult noEngine = TN_E_ENGINE_CONNECT;
    struct Case {
        const char* name;
        // In the first case high job 1 waits because server 2 takes no transfers as a destination.
        // It still claims the one source place of server 1, so job 2 waits as well, while job 3
        // comes from server 5 and starts.
        CTransferServer::Limits limits;
        // Slots are tried in order, so the host expected for each start is known. Host names match
        // without regard to case: with A, a and B, source movie 9 runs on A and then on B, and the
        // third job waits although slot a is free.
        std::vector<TransferEngineSlot> slots;
        std::vector<TransferParams> jobs;
        // The maximum holds jobs back without failing them: with 0 nothing starts, and with 2 the
        // third job waits although slot C is free.
        std::uint32_t maxTransfers;
        Starts starts;
        // A job fails when no configured slot could take it, not when a slot is just busy. Server
        // 3 is in group 1 and the one slot in group 2, so job 2 of that case fails; job 1, between
        // two servers of group 0, may use it.
        Failures failures;
    };
    // All four servers are in group 1 with room for nine transfers each way, so in the cases that
    // use them the limits hold nothing back. Servers 7 and 8 are absent, which makes them the
    // servers without limits.
    const CTransferServer::Limits roomy{
        {1, limits(1, 1, 9, 9)}, {2, limits(2, 1, 9, 9)}, {3, limits(3, 1, 9, 9)}, {5, limits(5, 1, 9, 9)}};
    const Case cases[] = {
        {"a high job waiting for its destination holds its source's room, not other servers'",
         {{1, limits(1, 1, 1, 9)}, {2, limits(2, 1, 9, 0)}, {3, limits(3, 1, 9, 9)}, {5, limits(5, 1, 9, 9)}},
         {{1, L"A"}, {1, L"B"}, {1, L"C"}},
         {job(1, 1, 2, true), job(2, 1, 3), job(3, 5, 3)},
         999,
         {{3, L"A"}},
         {}},
        {"one source movie never twice on a host, whatever its case",
         roomy,
         {{1, L"A"}, {1, L"a"}, {1, L"B"}},
         {job(1, 1, 2, false, 9), job(2, 1, 2, false, 9), job(3, 1, 2, false, 9)},
         999,
         {{1, L"A"}, {2, L"B"}},
         {}},
        {"a server of group 0 uses the slots of every group",
         {{1, limits(1, 0, 9, 9)}, {2, limits(2, 0, 9, 9)}, {3, limits(3, 1, 9, 9)}},
         {{2, L"G2"}},
         {job(1, 1, 2), job(2, 3, 2)},
         999,
         {{1, L"G2"}},
         {{2, noEngine}}},
        {"a server without limits fails without a slot of group 0xFFFF",
         roomy,
         {{1, L"A"}},
         {job(1, 7, 2), job(2, 1, 2)},
         999,
         {{2, L"A"}},
         {{1, noEngine}}},
        {"a server without limits waits with a slot of group 0xFFFF",
         roomy,
         {{0xFFFF, L"X"}, {1, L"A"}},
         {job(1, 7, 8), job(2, 1, 2)},
         999,
         {{2, L"A"}},
         {}},
        {"MaximumTransfers 0", roomy, {{1, L"A"}}, {job(1, 1, 2)}, 0, {}, {}},
        {"the concurrent limit",
         roomy,
         {{1, L"A"}, {1, L"B"}, {1, L"C"}},
         {job(1, 1, 2), job(2, 1, 2), job(3, 1, 2)},
         2,
         {{1, L"A"}, {2, L"B"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own Recorder, so its counts start at zero. It is declared before the
        // queue and so destroyed after it.
        Recorder recorder;
        CTransferServer queue(recorder.environment(c.limits, c.slots, c.maxTransfers));
        // All jobs are in the list before Start, so the first pass already weighs them against
        // each other and the order of starts is fixed.
        for (const auto& j : c.jobs) queue.queueTransfer(j);
        ASSERT_EQ(queue.Start(), TN_S_OK);
        recorder.settle(c.starts.size(), c.failures.size());
        EXPECT_EQ(recorder.starts(), c.starts);
        EXPECT_EQ(recorder.failures(), c.failures);
        // Each job must be running, waiting or failed; a sum that is off means one was lost or
        // counted twice.
        EXPECT_EQ(queue.activeJobs().size() + queue.pendingJobs().size() + c.failures.size(), c.jobs.size());
        EXPECT_EQ(queue.runningTransfers(), static_cast<std::int32_t>(c.starts.size()));
    }
}

TEST_F(TransferQueue, AnEndedTransferFreesItsSlotAndItsServersRoom) {
    // Two slots but one source place on server 1: what holds the second job back is the server's
    // limit, not a lack of engines.
    CTransferServer queue(
        m_recorder.environment({{1, limits(1, 1, 1, 9)}, {2, limits(2, 1, 9, 9)}}, {{1, L"A"}, {1, L"B"}}));
    queue.queueTransfer(job(1, 1, 2));
    queue.queueTransfer(job(2, 1, 2));
    ASSERT_EQ(queue.Start(), TN_S_OK);
    m_recorder.settle(1);
    ASSERT_EQ(m_recorder.starts().size(), 1u) << "the source allows one transfer";
    EXPECT_EQ(queue.serverLimits()[1].runningSrcTransfers, 1);
    EXPECT_EQ(queue.serverLimits()[2].runningDestTransfers, 1);

    queue.transferEnded(42, false);  // not active: nothing changes
    EXPECT_EQ(queue.runningTransfers(), 1);

    m_recorder.finish(queue, 1);
    m_recorder.settle(2);
    EXPECT_EQ(m_recorder.starts().size(), 2u);
    // The count is 1 again, not 2: the end of job 1 gave its place back before job 2 took it.
    EXPECT_EQ(queue.serverLimits()[1].runningSrcTransfers, 1);

    // An engine out of reach: the job waits again with its old rank, ahead
    // of later ones.
    m_recorder.finish(queue, 2, true);
    // The requeued job is alone in the queue, so it starts again at once as the third start.
    m_recorder.settle(3);
    EXPECT_EQ(m_recorder.starts().back().first, 2);
}

TEST_F(TransferQueue, ARequeuedJobGoesBackByItsRankWithinItsGroup) {
    // One slot and one source place force the jobs to run one at a time, which makes the order of
    // starts show the order of the list.
    CTransferServer queue(m_recorder.environment({{1, limits(1, 1, 1, 9)}, {2, limits(2, 1, 9, 9)}}, {{1, L"A"}}));
    queue.queueTransfer(job(1, 1, 2));  // 1024
    queue.queueTransfer(job(2, 1, 2));  // 2048
    ASSERT_EQ(queue.Start(), TN_S_OK);
    m_recorder.settle(1);
    queue.queueTransfer(job(3, 1, 2, true));  // ahead of 2
    // Job 1 returns with its rank of 1024, which puts it before job 2 at 2048 but still behind job
    // 3, since the high group comes first whatever the ranks.
    m_recorder.finish(queue, 1, true);
    // The source allows one transfer at a time, so the start order is the
    // queue's: the high job, then 1 by its old rank, then 2.
    for (std::int32_t movie : {3, 1}) {
        m_recorder.settle(m_recorder.starts().size() + 1);
        EXPECT_EQ(m_recorder.starts().back().first, movie);
        m_recorder.finish(queue, movie);
    }
    // The four starts are jobs 1, 3, 1 again and 2.
    m_recorder.settle(4);
    EXPECT_EQ(movies(queue.activeJobs()), (std::vector<std::int32_t>{2}));
}

TEST_F(TransferQueue, AThreadThatCannotStartLeavesItsJobWaiting) {
    auto env = m_recorder.environment({{1, limits(1, 1, 9, 9)}, {2, limits(2, 1, 9, 9)}}, {{1, L"A"}});
    // Copied before the member is replaced, so the wrapper can pass later calls on to the
    // Recorder. The refused first call is not recorded as a start.
    const auto starter = env.startThread;
    // Counted in the queue's background pass and read by the test, hence atomic. The wrapper
    // refers to it, so it is declared before the queue and outlives it.
    std::atomic<int> attempts{0};
    env.startThread = [&](CTransferEngine& engine) -> std::unique_ptr<CTransferEngine::Thread> {
        if (attempts++ == 0) return nullptr;
        return starter(engine);
    };
    CTransferServer queue(env);
    queue.queueTransfer(job(1, 1, 2));
    ASSERT_EQ(queue.Start(), TN_S_OK);
    m_recorder.settle(1);
    EXPECT_EQ(attempts.load(), 2) << "the job went again on a later pass";
    EXPECT_EQ(movies(queue.activeJobs()), (std::vector<std::int32_t>{1}));
    EXPECT_TRUE(queue.pendingJobs().empty());
    // Both counts are 1 although two starts were tried, so what the failed one had reserved was
    // given back.
    EXPECT_EQ(queue.runningTransfers(), 1);
    EXPECT_EQ(queue.serverLimits()[1].runningSrcTransfers, 1);
    m_recorder.finish(queue, 1);
}

TEST_F(TransferQueue, ARenumberReachesTheClientsAs216) {
    TNCOM_NEED_PYTHON();
    halvex::platform::Socket listening;
    // The port has to be listening before the peer is launched, because the peer connects to it
    // and the accept below waits for that connection.
    const auto port = tnComTest::listenOnInstance(listening, tnCom::kObserverCBPort);
    ASSERT_TRUE(port);
    halvex::test::Child peer(
        std::vector<std::string>{"python3", tnComTest::peerScript(), "callback-client", std::to_string(*port)},
        std::vector<std::string>{}, true);
    auto channel = std::make_shared<tnObserverCBClient>();
    ASSERT_EQ(channel->accept(listening, 30, false), 0);
    ASSERT_EQ(peer.readLine(), "CONNECTED");
    CBrowseCfg clients;
    clients.AddObserverCallback(L"uuid-a", channel);

    auto env = m_recorder.environment({}, {});
    // The queue gets a plain pointer to the registry, so the registry is declared outside the
    // block in which the queue lives.
    env.clients = &clients;
    {
        CTransferServer queue(env);
        queue.queueTransfer(job(5, 1, 2));
        queue.queueTransfer(job(6, 1, 2));
        queue._setRank(5, 1024);
        queue._setRank(6, 1025);
        // Job 7 is queued with 1025 + 1024 = 2049, leaving jobs 5 and 6 as neighbours with no rank
        // free between them.
        queue.queueTransfer(job(7, 1, 2));
        ASSERT_EQ(queue.MovePendingTransfer(7, true, 6), TN_S_OK);
        // One message carries the new ranks of the whole list, in list order. It is the first line
        // read after the connection, so queueing the jobs sent the client nothing.
        EXPECT_EQ(callback(peer.readLine()), "216 [5:1024:0,7:2048:0,6:3072:0]");
        ASSERT_EQ(queue.MovePendingTransfer(5, false, 6), TN_S_OK);
        // A move that finds room reports just the moved job, here with 3072 + 1024 = 4096.
        EXPECT_EQ(callback(peer.readLine()), "216 [5:4096:0]");
    }
    peer.writeLine("quit");
}

TEST_F(TransferQueue, TheRegistrysMaximumTransfersIsReadEveryPass) {
    tnUtils::Registry::SetMaximumConcurrentTransfers(0);
    auto env = m_recorder.environment({{1, limits(1, 1, 9, 9)}, {2, limits(2, 1, 9, 9)}}, {{1, L"A"}});
    // Borrows the real reader of the registry setting from the catalogue environment; the other
    // callbacks remain the Recorder's.
    env.maxConcurrentTransfers = CTransferServer::Environment::catalogue(nullptr).maxConcurrentTransfers;
    CTransferServer queue(env);
    queue.queueTransfer(job(1, 1, 2));
    ASSERT_EQ(queue.Start(), TN_S_OK);
    m_recorder.settle(0);
    EXPECT_TRUE(m_recorder.starts().empty()) << "MaximumTransfers 0";
    // The setting changes while the queue is running, and the waiting job then starts without
    // another Start or a new request.
    tnUtils::Registry::SetMaximumConcurrentTransfers(1);
    m_recorder.settle(1);
    EXPECT_EQ(m_recorder.starts().size(), 1u);
    // The setting outlasts this test, so it is raised again to keep later ones from being held to
    // a single transfer.
    tnUtils::Registry::SetMaximumConcurrentTransfers(999);
}

// A deletion cancels through the queue: a waiting job leaves it with its item
// cancelled; a running one's items are marked cancelling for its thread.
TEST_F(TransferQueue, ADeletionCancelsAWaitingJobOrMarksARunningOne) {
    auto env = m_recorder.environment({{1, limits(1, 1, 1, 9)}, {2, limits(2, 1, 9, 9)}}, {{1, L"A"}});
    // The test and the queue share the items, so the test can look up what a cancellation did to
    // them.
    auto items = std::make_shared<CTransItems>();
    env.items = items;
    CTransferServer queue(env);
    queue.queueTransfer(job(1, 1, 2));
    queue.queueTransfer(job(2, 1, 2));
    ASSERT_EQ(queue.Start(), TN_S_OK);
    m_recorder.settle(1);
    ASSERT_EQ(movies(queue.activeJobs()), (std::vector<std::int32_t>{1}));
    // The recorded thread does no work on items, so the test makes the item of the running movie
    // itself for the cancellation to mark.
    items->MovieCreated(1);

    // The two calls divide the jobs between them: cancelTransferring answers for running jobs and
    // cancelPendingJob for waiting ones. Each returns false for the other's jobs, so a caller can
    // tell which case it met.
    EXPECT_FALSE(queue.cancelTransferring(2)) << "waiting, not running";
    ASSERT_TRUE(queue.cancelPendingJob(2));
    EXPECT_TRUE(queue.pendingJobs().empty());
    bool cancelling = true;
    ASSERT_EQ(items->IsMovieCancelling(2, cancelling), TN_S_OK) << "the cancelled job has its item";
    EXPECT_FALSE(queue.cancelPendingJob(2)) << "once only";

    EXPECT_FALSE(queue.cancelPendingJob(1)) << "running, not waiting";
    ASSERT_TRUE(queue.cancelTransferring(1));
    ASSERT_EQ(items->IsMovieCancelling(1, cancelling), TN_S_OK);
    EXPECT_TRUE(cancelling);
    EXPECT_FALSE(queue.cancelTransferring(3)) << "no such job";
    // Marking the items does not end the transfer. The job still ends as its thread would end it,
    // by clearing the slot and telling the queue.
    m_recorder.finish(queue, 1);
}
