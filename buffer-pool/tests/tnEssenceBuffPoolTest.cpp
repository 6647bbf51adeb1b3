/*
 * Tests a pool of memory buffers that callers know by handle: rounding of sizes, reuse of freed
 * buffers, taking over idle ones, pinning, and exclusive access from threads. A test gets an
 * accessor from getInstance(), which holds the pool's lock as long as it lives, then allocates a
 * handle, locks it to get the address, unlocks it and frees it. Testing hooks lower the threshold
 * for taking over or make system allocations and pins fail, so rare paths run on demand. Results
 * are judged from addresses, from null for a retired handle, from the pool's counters and from its
 * log file.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "StringUtilities.h"
#include "TestSupport.h"
#include "TolvernLog.h"
#include "tnEssenceBuffPool.h"
#include "tnEssenceBuffPoolTesting.h"

namespace {

constexpr unsigned long k64K = 65536;

using Stats = tnEssenceBuffPoolTesting::Stats;

// Returns a snapshot by value, so a copy taken before a step can be compared with the counters
// after it.
Stats stats() { return tnEssenceBuffPoolTesting::stats(); }

// Every test starts from an empty pool and captures the pool's log lines.
class BufferPool : public ::testing::Test {
protected:
    // Tests count on the reset: they expect handles to start at 1 and counters at 0, so nothing
    // may carry over from the test before.
    void SetUp() override {
        tnEssenceBuffPoolTesting::reset();
        TL_SetLogToService(false);
        TL_SetLogToConsole(false);
        TL_ConfigChanged(7);
        m_log = halvex::test::freshDir("pool") / "pool.log";
        TL_SetLogToFile(true, tnUtils::Strings::ToWide(m_log.string()).c_str());
    }
    void TearDown() override {
        TL_SetLogToFile(false, nullptr);
        tnEssenceBuffPoolTesting::reset();
    }

    // Log lines of the pool that contain this text.
    int logged(const std::string& text) {
        const std::string log = halvex::test::readFile(m_log);
        int count = 0;
        // The search resumes one character after the last match, so it counts occurrences: a text
        // found twice in one line counts twice.
        for (std::size_t pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + 1)) ++count;
        return count;
    }
    std::string logText() { return halvex::test::readFile(m_log); }

    std::filesystem::path m_log;
};

TEST_F(BufferPool, RequestsAreRoundedUpTo64KiB) {
    const struct {
        unsigned long request;
        // The values sit on both sides of the rounding step: 65536 stays as it is, 65537 becomes
        // 131072, and 196607 becomes 196608.
        std::uint64_t size;
    } cases[] = {{1, k64K}, {k64K, k64K}, {k64K + 1, 2 * k64K}, {3 * k64K - 1, 3 * k64K}};
    for (const auto& c : cases) {
        auto pool = tnEssenceBuffPool::getInstance();
        const Stats before = stats();
        const unsigned int handle = pool.alloc(c.request);
        ASSERT_NE(handle, 0u) << c.request;
        // Buffers from earlier rounds are not freed, so the size is measured as growth of the
        // total.
        EXPECT_EQ(stats().total - before.total, c.size) << c.request;
        // The whole rounded size is usable, and the address is page-aligned.
        unsigned char* memory = pool.lock(handle);
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % 4096, 0u);
        std::memset(memory, 0x5A, c.size);
        pool.unlock(handle);
    }
}

TEST_F(BufferPool, SizesThatCannotBeMetFailWithoutTouchingThePool) {
    auto pool = tnEssenceBuffPool::getInstance();
    const unsigned int kept = pool.alloc(k64K);
    // Leaves one buffer in the cache, so the test can tell whether a refused request disturbs it.
    pool.free(pool.alloc(k64K));
    const Stats before = stats();
    // 0xFFFF0001 would wrap to 0 when rounded in 32 bits.
    for (unsigned long request : {0UL, 0xFFFF0001UL, 0x100000000UL, ULONG_MAX}) {
        EXPECT_EQ(pool.alloc(request), 0u) << request;
    }
    const Stats after = stats();
    EXPECT_EQ(after.systemAllocations, before.systemAllocations);
    // Such requests are refused before the path for failed system allocations, which would have
    // emptied the cache.
    EXPECT_EQ(after.cached, 1u);
    EXPECT_NE(pool.lock(kept), nullptr);
    EXPECT_EQ(logged("cannot be met"), 4);
}

TEST_F(BufferPool, FreedBufferIsReusedByExactSizeUnderANewHandle) {
    auto pool = tnEssenceBuffPool::getInstance();
    // 100000 bytes are rounded up to 131072, so the request for 131072 below matches this buffer
    // exactly.
    const unsigned int first = pool.alloc(100000);
    unsigned char* address = pool.lock(first);
    pool.unlock(first);
    pool.free(first);

    const auto allocations = stats().systemAllocations;
    const unsigned int second = pool.alloc(131072);
    EXPECT_NE(second, first);
    EXPECT_EQ(pool.lock(second), address);
    // The memory is in use again, but the old handle must not reach it, or a caller that kept it
    // could write into the next owner's data.
    EXPECT_EQ(pool.lock(first), nullptr);
    EXPECT_EQ(stats().systemAllocations, allocations);

    // A freed 128 KiB buffer does not serve a 64 KiB request.
    pool.unlock(second);
    pool.free(second);
    const unsigned int small = pool.alloc(k64K);
    EXPECT_NE(pool.lock(small), address);
    EXPECT_EQ(stats().systemAllocations, allocations + 1);
    // The cached buffer is the 128 KiB one, passed over by the smaller request.
    EXPECT_EQ(stats().cached, 1u);
}

TEST_F(BufferPool, FreedBuffersOfOneSizeAreReusedInTheOrderFreed) {
    auto pool = tnEssenceBuffPool::getInstance();
    const unsigned int a = pool.alloc(k64K);
    const unsigned int b = pool.alloc(k64K);
    unsigned char* addressA = pool.lock(a);
    unsigned char* addressB = pool.lock(b);
    pool.unlock(a);
    pool.unlock(b);
    pool.free(a);
    pool.free(b);
    // The first buffer freed comes back first; a pool that handed out the latest one first would
    // give addressB here.
    EXPECT_EQ(pool.lock(pool.alloc(k64K)), addressA);
    EXPECT_EQ(pool.lock(pool.alloc(k64K)), addressB);
}

TEST_F(BufferPool, AboveTheThresholdTheLeastRecentlyUsedUnlockedBufferOfTheSizeIsTakenOver) {
    auto pool = tnEssenceBuffPool::getInstance();
    const unsigned int other = pool.alloc(2 * k64K);  // oldest, but of another size
    const unsigned int a = pool.alloc(k64K);
    const unsigned int locked = pool.alloc(k64K);
    const unsigned int c = pool.alloc(k64K);
    unsigned char* addressA = pool.lock(a);
    pool.unlock(a);  // a is now the most recently used
    unsigned char* addressC = pool.lock(c);
    pool.unlock(c);
    // Using a once more moves it behind c, so the unlocked 64 KiB buffers now stand in the order
    // c, a.
    pool.lock(a);
    pool.unlock(a);
    ASSERT_NE(pool.lock(locked), nullptr);  // stays locked: never taken
    // The buffers add up to 5 times 64 KiB, well above this threshold of 2, so the next requests
    // look for a buffer to take over.
    tnEssenceBuffPoolTesting::setFullThreshold(2 * k64K);

    const Stats before = stats();
    const unsigned int takenFromC = pool.alloc(k64K);
    // Taking over retires the old handle: its owner gets null and must be ready to lose an
    // unlocked buffer.
    EXPECT_EQ(pool.lock(c), nullptr);
    EXPECT_EQ(pool.lock(takenFromC), addressC);
    pool.unlock(takenFromC);

    // The buffer taken from c was used just now, so a is the oldest candidate.
    const unsigned int takenFromA = pool.alloc(k64K);
    EXPECT_EQ(pool.lock(a), nullptr);
    EXPECT_EQ(pool.lock(takenFromA), addressA);

    const Stats after = stats();
    EXPECT_EQ(after.systemAllocations, before.systemAllocations);
    EXPECT_EQ(after.total, before.total);
    EXPECT_NE(pool.lock(other), nullptr);
    EXPECT_NE(pool.lock(locked), nullptr);
    // Two buffers were taken over but the message appears once.
    EXPECT_EQ(logged("File buffer pool full attempting to reuse buffers"), 1);

    // With every buffer of the size locked, fresh memory is committed instead.
    pool.lock(takenFromC);
    // The 64 KiB buffers are locked now, and the 128 KiB one does not match, so the pool grows
    // although it is above the threshold.
    const unsigned int fresh = pool.alloc(k64K);
    EXPECT_NE(fresh, 0u);
    EXPECT_EQ(stats().systemAllocations, before.systemAllocations + 1);
    EXPECT_EQ(logged("File buffer pool full attempting to reuse buffers"), 1);
}

TEST_F(BufferPool, TakeOverStartsOnlyAboveTheThreshold) {
    auto pool = tnEssenceBuffPool::getInstance();
    const unsigned int first = pool.alloc(k64K);
    tnEssenceBuffPoolTesting::setFullThreshold(k64K);
    const unsigned int second = pool.alloc(k64K);  // total equals the threshold: fresh memory
    EXPECT_EQ(stats().systemAllocations, 2u);
    // Locking first shows it survived, and also makes it more recently used than second, which
    // decides who is taken next.
    EXPECT_NE(pool.lock(first), nullptr);
    pool.unlock(first);
    pool.alloc(k64K);  // now above it: the least recently used, second, is taken
    EXPECT_EQ(stats().systemAllocations, 2u);
    EXPECT_EQ(pool.lock(second), nullptr);
    EXPECT_NE(pool.lock(first), nullptr);
}

TEST_F(BufferPool, AllocationFailureReleasesCachedBuffersBeforeEvictingBuffersInUse) {
    auto pool = tnEssenceBuffPool::getInstance();
    const unsigned int oldest = pool.alloc(k64K);
    const unsigned int locked = pool.alloc(k64K);
    pool.lock(locked);
    const unsigned int newer = pool.alloc(3 * k64K);
    // Puts a 128 KiB buffer into the cache beside three buffers in use of 64, 64 and 192 KiB.
    pool.free(pool.alloc(2 * k64K));
    ASSERT_EQ(stats().cached, 1u);

    // One refusal: dropping the cache is enough, nothing in use is touched.
    tnEssenceBuffPoolTesting::failSystemAllocations(1);
    const Stats before = stats();
    const unsigned int big = pool.alloc(4 * k64K);
    EXPECT_NE(big, 0u);
    EXPECT_EQ(stats().cached, 0u);
    EXPECT_EQ(stats().inUse, before.inUse + 1);
    // The total covers buffers in use only: in units of 64 KiB it goes from 5 to 9, although the
    // cached buffer of 2 units was released.
    EXPECT_EQ(stats().total, before.total + 4 * k64K);

    // Two refusals: the least recently used unlocked buffer goes, whatever its size.
    tnEssenceBuffPoolTesting::failSystemAllocations(2);
    EXPECT_NE(pool.alloc(5 * k64K), 0u);
    EXPECT_EQ(pool.lock(oldest), nullptr);
    EXPECT_NE(pool.lock(locked), nullptr);
    // Only one buffer is given up for the request; newer and big are unlocked too but were used
    // later than oldest.
    EXPECT_NE(pool.lock(newer), nullptr);
    EXPECT_NE(pool.lock(big), nullptr);
    // In units of 64 KiB: 9 before, less 1 for oldest, plus 5 for the new buffer, gives 13.
    EXPECT_EQ(stats().total, before.total + 4 * k64K - k64K + 5 * k64K);
    EXPECT_EQ(logged("Failed to allocate"), 0);
}

TEST_F(BufferPool, WithNothingToEvictAllocationFailsAndIsLogged) {
    auto pool = tnEssenceBuffPool::getInstance();
    const unsigned int locked = pool.alloc(k64K);
    unsigned char* address = pool.lock(locked);
    // Far more refusals than the pool makes attempts, so no retry can succeed; setting 0
    // afterwards ends them.
    tnEssenceBuffPoolTesting::failSystemAllocations(1000);
    EXPECT_EQ(pool.alloc(k64K), 0u);
    tnEssenceBuffPoolTesting::failSystemAllocations(0);
    EXPECT_EQ(pool.lock(locked), address);
    EXPECT_TRUE(std::regex_search(logText(), std::regex("WARNING .* tnFileBuffers .*: Failed to allocate file buffer "
                                                        "memory -- no available buffers to reuse")))
        << logText();
}

TEST_F(BufferPool, ABufferIsPinnedOnceForAsLongAsThePoolKeepsIt) {
    auto pool = tnEssenceBuffPool::getInstance();
    const unsigned int handle = pool.alloc(k64K);
    EXPECT_EQ(stats().pinnedBytes, 0u);  // not before it is first used
    const struct {
        // A null pointer stands for lock, which returns an address and so does not fit this type.
        void (tnEssenceBuffPool::Singleton::*call)(unsigned int);
        std::uint64_t pinned;
    } steps[] = {
        {nullptr, k64K},                                // lock
        {nullptr, k64K},                                // lock again
        {&tnEssenceBuffPool::Singleton::unlock, k64K},  // one lock left
        {&tnEssenceBuffPool::Singleton::unlock, k64K},  // none left: still pinned
        {&tnEssenceBuffPool::Singleton::unlock, k64K},  // a surplus unlock changes nothing
        {nullptr, k64K},
        {&tnEssenceBuffPool::Singleton::unlock, k64K},
        {&tnEssenceBuffPool::Singleton::free, k64K},  // cached, still pinned
    };
    int step = 0;
    for (const auto& s : steps) {
        if (s.call) {
            (pool.*s.call)(handle);
        } else {
            EXPECT_NE(pool.lock(handle), nullptr);
        }
        EXPECT_EQ(stats().pinnedBytes, s.pinned) << "step " << step++;
    }
    // Reused from the cache, it is locked and unlocked with no system call.
    for (int round = 0; round < 100; ++round) {
        const unsigned int again = pool.alloc(k64K);
        ASSERT_NE(pool.lock(again), nullptr);
        pool.unlock(again);
        pool.free(again);
    }
    // One pin call covers the steps above and the 100 rounds, because a cached buffer keeps its
    // pin for the next owner.
    EXPECT_EQ(stats().pinCalls, 1u);
    EXPECT_EQ(stats().systemAllocations, 1u);
    // Its pin goes with its memory.
    tnEssenceBuffPoolTesting::failSystemAllocations(1);
    const unsigned int other = pool.alloc(2 * k64K);
    EXPECT_NE(other, 0u);
    EXPECT_EQ(stats().cached, 0u);
    EXPECT_EQ(stats().pinnedBytes, 0u);
}

// The pool does not clear memory between owners, so a caller must not expect zeros in a new
// buffer.
TEST_F(BufferPool, AReusedBufferGivesItsNextOwnerTheBytesWritten) {
    auto pool = tnEssenceBuffPool::getInstance();
    const unsigned int first = pool.alloc(k64K);
    unsigned char* memory = pool.lock(first);
    // The pattern differs from byte to byte, so cleared or shifted content would show: index 37
    // gives 259, stored as 3.
    for (unsigned long i = 0; i < k64K; ++i) memory[i] = static_cast<unsigned char>(i * 7);
    pool.unlock(first);
    pool.free(first);
    const unsigned int second = pool.alloc(k64K);
    const unsigned char* reused = pool.lock(second);
    ASSERT_EQ(reused, memory);
    for (unsigned long i = 0; i < k64K; ++i) {
        ASSERT_EQ(reused[i], static_cast<unsigned char>(i * 7)) << i;
    }
    pool.unlock(second);
}

TEST_F(BufferPool, SurplusUnlockDoesNotExposeALockedBufferToTakeOver) {
    // With a threshold of 0 a single buffer already puts the pool above it, so the second request
    // looks for one to take over.
    tnEssenceBuffPoolTesting::setFullThreshold(0);
    auto pool = tnEssenceBuffPool::getInstance();
    const unsigned int handle = pool.alloc(k64K);
    // If the count fell to -1 here, the lock below would bring it only to 0, and the locked buffer
    // would look idle and be taken.
    pool.unlock(handle);
    unsigned char* address = pool.lock(handle);
    const unsigned int other = pool.alloc(k64K);
    EXPECT_NE(other, 0u);
    EXPECT_EQ(pool.lock(handle), address);
    EXPECT_NE(pool.lock(other), address);
}

TEST_F(BufferPool, FreeingALockedBufferClearsItsCountForTheNextOwner) {
    auto pool = tnEssenceBuffPool::getInstance();
    const unsigned int first = pool.alloc(k64K);
    pool.lock(first);
    pool.free(first);
    // The buffer is freed in spite of the lock; the log line names the handle and the count it
    // still had.
    EXPECT_EQ(logged("File buffer freed while locked [Handle=1 LockCount=1]"), 1);

    // The next owner starts with no lock: one lock and one unlock release it,
    // so it can be taken over like any unlocked buffer.
    const unsigned int second = pool.alloc(k64K);
    unsigned char* address = pool.lock(second);
    pool.unlock(second);
    EXPECT_EQ(stats().pinnedBytes, k64K);
    // Set only now, so the request above was served from the cache and the one below has to take
    // over a buffer in use.
    tnEssenceBuffPoolTesting::setFullThreshold(0);
    const unsigned int third = pool.alloc(k64K);
    EXPECT_EQ(pool.lock(second), nullptr);
    EXPECT_EQ(pool.lock(third), address);
    // Three owners in turn used the same memory, which was pinned once.
    EXPECT_EQ(stats().pinCalls, 1u);
}

TEST_F(BufferPool, RefusedPinIsLoggedAndTheAddressStillReturned) {
    tnEssenceBuffPoolTesting::failPins(ENOMEM);
    auto pool = tnEssenceBuffPool::getInstance();
    const unsigned int handle = pool.alloc(k64K);
    unsigned char* address = pool.lock(handle);
    EXPECT_NE(address, nullptr);
    EXPECT_EQ(stats().pinnedBytes, 0u);
    EXPECT_EQ(pool.lock(handle), address);  // the count was raised: no second attempt
    // ENOMEM is 12, which the log shows in hexadecimal as 0xc.
    EXPECT_TRUE(std::regex_search(logText(),
                                  std::regex("info.* tnFileBuffers .*: Failed to lock File Buffer \\[WinError=0xc\\]")))
        << logText();
    EXPECT_EQ(logged("Failed to lock File Buffer"), 1);
}

TEST_F(BufferPool, ARefusedPinIsNotTriedAgainAtEveryLock) {
    tnEssenceBuffPoolTesting::failPins(EPERM);
    auto pool = tnEssenceBuffPool::getInstance();
    const unsigned int handle = pool.alloc(k64K);
    // Each round takes the lock count from 0 to 1 again, so the count alone would not stop another
    // attempt; the pool has to remember the refusal.
    for (int round = 0; round < 10; ++round) {
        ASSERT_NE(pool.lock(handle), nullptr);
        pool.unlock(handle);
    }
    pool.free(handle);
    const unsigned int reused = pool.alloc(k64K);
    EXPECT_NE(pool.lock(reused), nullptr);
    // The refusal stays with the memory, so the next owner of the cached buffer does not cause
    // another attempt either.
    EXPECT_EQ(stats().pinCalls, 1u);
    EXPECT_EQ(logged("Failed to lock File Buffer"), 1);
}

// With the system's limit on pinned memory reached, buffers nobody has locked
// give their pins up to one that is locked; locked ones keep theirs.
TEST_F(BufferPool, AtThePinLimitIdleBuffersGiveTheirPinsToOneInUse) {
    tnEssenceBuffPoolTesting::limitPins(2 * k64K);
    auto pool = tnEssenceBuffPool::getInstance();
    const unsigned int held = pool.alloc(k64K);
    const unsigned int cached = pool.alloc(k64K);
    pool.lock(held);
    pool.lock(cached);
    pool.unlock(cached);
    pool.free(cached);
    EXPECT_EQ(stats().pinnedBytes, 2 * k64K);

    // The cached 64 KiB buffer is too small for this request, so it stays in the cache as the only
    // idle buffer with a pin. Giving that pin up leaves 64 KiB pinned by held, and 128 more would
    // make 192 against a limit of 128.
    const unsigned int fresh = pool.alloc(2 * k64K);
    ASSERT_NE(pool.lock(fresh), nullptr);
    // Only the cached buffer was idle: its 64 KiB are not enough for 128 KiB.
    EXPECT_EQ(stats().pinnedBytes, k64K);
    EXPECT_EQ(logged("Failed to lock File Buffer [WinError=0xc]"), 1);
    // Unlocked but not freed, held now counts as idle, and its pin can be claimed.
    pool.unlock(held);

    // Rounded up to 128 KiB, which fits the limit exactly once held has given up its 64.
    const unsigned int next = pool.alloc(k64K + 1);
    ASSERT_NE(pool.lock(next), nullptr);
    EXPECT_EQ(stats().pinnedBytes, 2 * k64K);  // the held one's pin went to it
    EXPECT_EQ(logged("Failed to lock File Buffer"), 1);
    // Buffers that gave their pins up are not pinned again.
    const std::uint64_t calls = stats().pinCalls;
    pool.lock(held);
    // Served by the cached buffer that lost its pin earlier; neither it nor held causes another
    // pin call.
    const unsigned int again = pool.alloc(k64K);
    pool.lock(again);
    EXPECT_EQ(stats().pinCalls, calls);
}

TEST_F(BufferPool, UnknownAndRetiredHandlesAreIgnored) {
    auto pool = tnEssenceBuffPool::getInstance();
    const unsigned int handle = pool.alloc(k64K);
    EXPECT_EQ(handle, 1u);  // handle 0 means failure and is never issued
    pool.free(handle);
    // A second free of the same handle must not put the buffer into the cache twice, or two later
    // owners would share its memory; the cached count of 1 below shows this.
    pool.free(handle);
    pool.free(0);
    pool.free(4711);
    pool.unlock(handle);
    pool.unlock(4711);
    EXPECT_EQ(pool.lock(handle), nullptr);
    EXPECT_EQ(pool.lock(0), nullptr);
    EXPECT_EQ(pool.lock(4711), nullptr);
    const Stats after = stats();
    EXPECT_EQ(after.cached, 1u);
    EXPECT_EQ(after.inUse, 0u);
    // Wrong handles are passed over without a log line.
    EXPECT_EQ(logText(), "");
}

// Starts a thread that waits for the pool; ready once it got through.
std::future<void> enterFromAnotherThread() {
    // The future's destructor waits for the thread, so a test must release its own accessor before
    // the future goes out of scope, or it would wait for ever.
    return std::async(std::launch::async, [] { auto pool = tnEssenceBuffPool::getInstance(); });
}

TEST_F(BufferPool, MovingAnAccessorPassesItsHoldOnTheLock) {
    std::optional<tnEssenceBuffPool::Singleton> holder;
    {
        auto original = tnEssenceBuffPool::getInstance();
        // The moved-from accessor is destroyed at the end of this block and must not release the
        // lock that holder now carries.
        holder.emplace(std::move(original));
    }
    auto waiter = enterFromAnotherThread();
    // The timeout is the expected result: the other thread is still waiting because this one holds
    // the lock.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    holder.reset();
    EXPECT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(BufferPool, CopiedAccessorsEachHoldTheLock) {
    std::optional<tnEssenceBuffPool::Singleton> copy;
    auto original = std::make_optional(tnEssenceBuffPool::getInstance());
    // The copy takes a further hold on a lock this thread already has, so holds must be counted
    // and the copy must not block.
    copy.emplace(*original);
    original.reset();
    auto waiter = enterFromAnotherThread();
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    copy.reset();
    EXPECT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(BufferPool, ConcurrentCallersKeepTheirOwnData) {
    auto worker = [](unsigned char tag) {
        for (int i = 0; i < 200; ++i) {
            unsigned int handle;
            {
                auto pool = tnEssenceBuffPool::getInstance();
                // Odd tags ask for 128 KiB and even ones for 64 KiB, so two threads share each
                // size and freed buffers can pass between them.
                handle = pool.alloc(k64K * (1 + tag % 2));
                std::memset(pool.lock(handle), tag, k64K);
                pool.unlock(handle);
            }
            // The accessor above ended with its block, so other threads may use the pool between
            // the write and this check. The handle alone keeps the buffer in the meantime.
            auto pool = tnEssenceBuffPool::getInstance();
            const unsigned char* memory = pool.lock(handle);
            // Only the first 64 KiB were filled, whatever the buffer's size, so the last byte
            // checked is at 65535.
            if (!memory || memory[0] != tag || memory[k64K - 1] != tag) return false;
            pool.unlock(handle);
            pool.free(handle);
        }
        return true;
    };
    std::vector<std::future<bool>> workers;
    for (unsigned char tag = 1; tag <= 4; ++tag) workers.push_back(std::async(std::launch::async, worker, tag));
    // Collecting the results waits for the workers, so the count of buffers in use is read after
    // the last free.
    for (auto& w : workers) EXPECT_TRUE(w.get());
    EXPECT_EQ(stats().inUse, 0u);
}

}  // namespace
