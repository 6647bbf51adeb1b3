/*
 * Exercises the block pool through its public calls: acquire lends a block as a shared pointer,
 * dropping the last copy puts the block on the free list, and usedCount, freeCount and size tell
 * where the blocks are. The tests build their own pools, so their counts start at zero. A block's
 * data address serves as its identity: the same address from a later acquire means the block was
 * reused. The last two tests deal with lifetime, where a lent block keeps its pool alive, and with
 * use from several threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "CapturedLog.h"
#include "TransferBufferPool.h"

using halvex::test::CapturedLog;

namespace {

constexpr std::uint32_t k128K = 0x20000;

using Block = std::shared_ptr<TransferByteVec>;

}  // namespace

TEST(TransferBufferPool, RequestsAreRoundedUpTo128KiBOfAlignedWritableMemory) {
    const auto pool = std::make_shared<TransferBufferPool>();
    // One step is 131072 bytes: 131073 needs two steps, and 5 * 131072 - 7 = 655353 goes up to
    // 655360.
    const struct {
        std::uint32_t request;
        std::uint32_t capacity;
    } cases[] = {{1, k128K}, {2, k128K}, {k128K, k128K}, {k128K + 1, 2 * k128K}, {5 * k128K - 7, 5 * k128K}};
    // Keeps the blocks lent; otherwise each would go back at the end of its round and the used
    // count below would not reach the number of cases.
    std::vector<Block> held;
    for (const auto& c : cases) {
        Block block = pool->acquire(c.request);
        EXPECT_EQ(block->capacity, c.capacity) << c.request;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block->data) % 64, 0u) << c.request;
        std::memset(block->data, 0xA5, block->capacity);  // the sanitizer checks every byte is ours
        held.push_back(block);
    }
    EXPECT_EQ(pool->usedCount(), std::size(cases));
    EXPECT_EQ(pool->freeCount(), 0u);
}

TEST(TransferBufferPool, ASizeBeyond32BitsAfterRoundingIsOutOfMemory) {
    const auto pool = std::make_shared<TransferBufferPool>();
    // 0xFFFFFFFF would round up to 0x100000000, one more than 32 bits hold. The largest multiple
    // of 0x20000 that fits is 0xFFFE0000, so the next request, one byte above it, fails as well.
    EXPECT_THROW(pool->acquire(0xFFFFFFFFu), std::bad_alloc);
    EXPECT_THROW(pool->acquire(0xFFFE0001u), std::bad_alloc);
    EXPECT_EQ(pool->size(), 0u);
}

TEST(TransferBufferPool, FreeBlocksServeOnlyRequestsOfExactlyTheirSize) {
    const auto pool = std::make_shared<TransferBufferPool>();
    Block large = pool->acquire(0x40000);
    const std::uint8_t* largeData = large->data;
    large.reset();
    ASSERT_EQ(pool->freeCount(), 1u);

    Block small = pool->acquire(0x20000);
    EXPECT_NE(small->data, largeData) << "a larger free block is not split";
    EXPECT_EQ(pool->freeCount(), 1u);
    EXPECT_EQ(pool->usedCount(), 1u);

    // 0x30000 is one and a half steps and rounds up to 0x40000, the size of the block still free.
    Block again = pool->acquire(0x30000);
    EXPECT_EQ(again->data, largeData) << "rounded to the free block's size";
    EXPECT_EQ(pool->freeCount(), 0u);
    EXPECT_EQ(pool->size(), 2u);
}

TEST(TransferBufferPool, BlocksComeBackInTheOrderTheyWereReleased) {
    const auto pool = std::make_shared<TransferBufferPool>();
    Block first = pool->acquire(k128K);
    Block second = pool->acquire(k128K);
    Block third = pool->acquire(k128K);
    // The addresses are noted before the resets, which leave the pointers null. The order third,
    // first, second matches neither the order of lending nor a last-in, first-out list, which
    // would give second, first, third.
    const std::uint8_t* released[] = {third->data, first->data, second->data};
    third.reset();
    first.reset();
    second.reset();
    std::vector<Block> again;
    for (const std::uint8_t* expected : released) {
        // Holding each block makes the next acquire move on to the next free one.
        again.push_back(pool->acquire(k128K));
        EXPECT_EQ(again.back()->data, expected);
    }
    EXPECT_EQ(pool->size(), 3u);
}

TEST(TransferBufferPool, ABlockSharedByManyReturnsOnlyWithTheLastAndUnknownBlocksAreIgnored) {
    const auto pool = std::make_shared<TransferBufferPool>();
    Block block = pool->acquire(k128K);
    Block sharer = block;
    block.reset();
    EXPECT_EQ(pool->usedCount(), 1u);
    sharer.reset();
    EXPECT_EQ(pool->freeCount(), 1u);
    EXPECT_EQ(pool->usedCount(), 0u);

    const auto otherPool = std::make_shared<TransferBufferPool>();
    Block stranger = otherPool->acquire(k128K);
    // The block belongs to the other pool, so neither pool's counts may change.
    pool->release(stranger.get());
    pool->release(nullptr);
    EXPECT_EQ(pool->freeCount(), 1u);
    EXPECT_EQ(pool->usedCount(), 0u);
    EXPECT_EQ(otherPool->usedCount(), 1u);
    // A block released twice is only on the free list once.
    Block lent = pool->acquire(k128K);
    TransferByteVec* raw = lent.get();
    // lent still owns the block, so raw stays a valid pointer through both calls.
    pool->release(raw);
    pool->release(raw);
    EXPECT_EQ(pool->freeCount(), 1u);
    EXPECT_EQ(pool->usedCount(), 0u);
}

TEST(TransferBufferPool, GrowthIsLoggedAtTheHundredthBlockAndEveryTwentiethAfter) {
    CapturedLog log;
    const auto pool = std::make_shared<TransferBufferPool>();
    std::vector<Block> held;
    // Nothing is given back during the loop, so each one-byte request makes a new block, and the
    // counts 100, 120 and 140 are all reached.
    for (int i = 0; i < 140; ++i) held.push_back(pool->acquire(1));
    // Reuse makes no new block and logs nothing.
    held.back().reset();
    // The reset above must come first: an assignment alone would acquire while the old block was
    // still lent and so make a 141st block.
    held.back() = pool->acquire(1);

    const auto lines = log.linesWith("Vector Pool Size Growing to");
    // Must stop the test on a mismatch, as the loop below uses the line number as an index into
    // three counts.
    ASSERT_EQ(lines.size(), 3u) << log.text();
    const char* counts[] = {"to 100", "to 120", "to 140"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(counts[i]), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find("info"), std::string::npos) << lines[i];
    }
    EXPECT_EQ(pool->size(), 140u);
}

TEST(TransferBufferPool, ReleasingFreeBlocksKeepsTheLentOnesAndLaterRequestsMakeNewBlocks) {
    const auto pool = std::make_shared<TransferBufferPool>();
    Block lent = pool->acquire(k128K);
    const std::uint8_t* lentData = lent->data;
    std::vector<Block> returned;
    for (int i = 0; i < 3; ++i) returned.push_back(pool->acquire(2 * k128K));
    returned.clear();
    ASSERT_EQ(pool->freeCount(), 3u);

    EXPECT_EQ(pool->releaseFreeBlocks(), 3u);
    EXPECT_EQ(pool->freeCount(), 0u);
    EXPECT_EQ(pool->usedCount(), 1u);
    EXPECT_EQ(pool->releaseFreeBlocks(), 0u);
    std::memset(lent->data, 7, lent->capacity);  // still ours
    lent.reset();
    EXPECT_EQ(pool->freeCount(), 1u) << "a block lent across the release comes back as before";
    Block again = pool->acquire(k128K);
    EXPECT_EQ(again->data, lentData);
    Block fresh = pool->acquire(2 * k128K);
    // The lent 128 KiB block and the fresh 256 KiB one; the three released blocks no longer count.
    EXPECT_EQ(pool->size(), 2u);
}

TEST(TransferBufferPool, LentBlocksOutliveTheirPool) {
    auto pool = std::make_shared<TransferBufferPool>();
    // A weak pointer watches the pool without keeping it alive.
    const std::weak_ptr<TransferBufferPool> watch = pool;
    Block free = pool->acquire(k128K);
    free.reset();
    // When the test lets go of the pool, one block is free and one is lent, so both kinds are
    // present at its end.
    Block lent = pool->acquire(0x40000);
    pool.reset();
    ASSERT_FALSE(watch.expired()) << "a lent block keeps its pool";
    std::memset(lent->data, 1, lent->capacity);
    lent.reset();
    EXPECT_TRUE(watch.expired()) << "the last block back frees the pool and its blocks";
}

TEST(TransferBufferPool, ThreadsTakeAndReturnBlocksWithoutSharingOne) {
    const auto pool = std::make_shared<TransferBufferPool>();
    constexpr int kThreads = 6;
    constexpr int kRounds = 400;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is by reference
        // and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // round % 3 + 1 runs through 1, 2, 3, so the threads compete for three block
                // sizes.
                Block block = pool->acquire(static_cast<std::uint32_t>((round % 3 + 1) * k128K));
                const auto mark = static_cast<std::uint8_t>(t + 1);
                std::memset(block->data, mark, 4096);
                // Gives other threads a chance to run between the write and the check, when a
                // block lent twice would be overwritten.
                std::this_thread::yield();
                if (std::any_of(block->data, block->data + 4096, [mark](std::uint8_t b) { return b != mark; })) {
                    // Each thread touches its own element only, and the totals are read after the
                    // joins, so no lock is needed.
                    ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t << " saw another's bytes";
    EXPECT_EQ(pool->usedCount(), 0u);
    // A thread holds one block at a time, so at most 6 of a size are lent at once: 3 sizes * 6
    // threads = 18.
    EXPECT_LE(pool->size(), static_cast<std::size_t>(3 * kThreads)) << "blocks of each size are reused";
}
