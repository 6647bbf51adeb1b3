/*
 * Exercises TransferBuffer together with the shared pool behind it: construction, growth, cloning,
 * plain copying and the hand-over of buffers between threads. The pool from
 * TransferBufferPool::instance() outlasts a single test, so the tests that count blocks note
 * usedCount first and compare with that, not with zero. fill and holds write and check a byte
 * pattern made from a seed, which makes lost, shifted or foreign bytes show up as a mismatch.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "TransferBuffer.h"

namespace {

constexpr std::uint32_t k128K = 0x20000;

// Byte i is seed + 7 * i modulo 256, so seed 3 gives 3, 10, 17 and so on. As 7 is odd, the pattern
// repeats only after 256 bytes. count may go beyond the buffer's length but must stay within its
// capacity.
void fill(TransferBuffer& buffer, std::uint32_t count, std::uint8_t seed) {
    for (std::uint32_t i = 0; i < count; ++i) buffer.data()[i] = static_cast<std::uint8_t>(seed + i * 7);
}

// Must use the same formula as fill. A count of 0 holds for whatever the buffer contains.
bool holds(const TransferBuffer& buffer, std::uint32_t count, std::uint8_t seed) {
    for (std::uint32_t i = 0; i < count; ++i) {
        if (buffer.data()[i] != static_cast<std::uint8_t>(seed + i * 7)) return false;
    }
    return true;
}

}  // namespace

TEST(TransferBuffer, ANewBufferHasAPooledBlockOfTheRoundedCapacityAndItsLength) {
    // In the last case the length decides: 0x30000 is 196608 bytes, more than the 131072 asked
    // for, and rounds up to 262144.
    const struct {
        std::uint32_t capacity;
        std::uint32_t length;
        std::uint32_t blockCapacity;
    } cases[] = {
        {2, 2, k128K},  // the write loop's empty ancillary buffer
        {1, 0, k128K},
        {k128K + 1, 10, 2 * k128K},
        {k128K, 0x30000, 2 * k128K},  // a length beyond the capacity asked for grows the block
    };
    for (const auto& c : cases) {
        const auto buffer = std::make_shared<TransferBuffer>(c.capacity, c.length);
        EXPECT_EQ(buffer->capacity(), c.blockCapacity) << c.capacity << "/" << c.length;
        EXPECT_EQ(buffer->length(), c.length);
        EXPECT_EQ(buffer->frameNumber(), 0u);
        EXPECT_EQ(buffer->frameStatus(), 0);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->data()) % 64, 0u);
        // shared_from_this needs a shared owner, which is why the buffer is made with make_shared.
        EXPECT_EQ(buffer->shared_from_this(), buffer);
    }
}

TEST(TransferBuffer, ABufferOverSourceBytesHoldsACopyOfThemInABlockOfAtLeastTheCapacity) {
    const struct {
        std::uint32_t capacity;
        std::uint32_t length;
        std::uint32_t blockCapacity;
    } cases[] = {
        {100, 100, k128K},
        {k128K, 0x30000, 2 * k128K},  // more bytes than the capacity asked for
        {3 * k128K, 7, 3 * k128K},
        {16, 0, k128K},
    };
    // As long as the longest length in the cases, since the constructor reads that many bytes from
    // it.
    std::vector<std::uint8_t> source(0x30000);
    // The pattern fill would write with seed 5, so that holds can check the copies.
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(5 + i * 7);
    for (const auto& c : cases) {
        const auto buffer = std::make_shared<TransferBuffer>(source.data(), c.capacity, c.length);
        EXPECT_EQ(buffer->capacity(), c.blockCapacity) << c.capacity << "/" << c.length;
        EXPECT_EQ(buffer->length(), c.length);
        EXPECT_NE(buffer->data(), source.data());
        EXPECT_TRUE(holds(*buffer, c.length, 5)) << c.capacity << "/" << c.length;
        EXPECT_EQ(buffer->frameNumber(), 0u);
        EXPECT_EQ(buffer->frameStatus(), 0);
    }
}

TEST(TransferBuffer, GrowingMovesTheBytesToALargerBlockAndShrinkingKeepsTheBlock) {
    // Both names of the operation behave alike.
    const struct {
        const char* name;
        void (TransferBuffer::*grow)(std::uint32_t);
        // kept is the length before growing and the number of bytes that must survive it. For
        // setLength, 300000 bytes take three steps of 131072, which is 0x60000.
        std::uint32_t capacity, kept, larger, largerBlock, shorter;
    } cases[] = {
        {"setLength", &TransferBuffer::setLength, k128K, 1000, 300000, 0x60000, 500},
        {"resize", &TransferBuffer::resize, k128K, k128K, 0x30000, 0x40000, 16},
    };
    for (const auto& c : cases) {
        const auto pool = TransferBufferPool::instance();
        TransferBuffer buffer(c.capacity, c.kept);
        fill(buffer, c.kept, 3);
        // Taken while the buffer already has its first block, so an equal count after growing
        // means that one block was taken and one given back.
        const std::size_t usedBefore = pool->usedCount();

        (buffer.*c.grow)(c.larger);
        EXPECT_EQ(buffer.capacity(), c.largerBlock) << c.name;
        EXPECT_EQ(buffer.length(), c.larger) << c.name;
        EXPECT_TRUE(holds(buffer, c.kept, 3)) << c.name;
        EXPECT_EQ(pool->usedCount(), usedBefore) << c.name << ": the old block went back to the pool";
        std::memset(buffer.data(), 0, buffer.length());  // all of the new length is ours

        const std::uint8_t* block = buffer.data();
        (buffer.*c.grow)(c.shorter);
        EXPECT_EQ(buffer.data(), block) << c.name;
        EXPECT_EQ(buffer.capacity(), c.largerBlock) << c.name;
        EXPECT_EQ(buffer.length(), c.shorter) << c.name;
    }
}

TEST(TransferBuffer, ClonesHaveTheirOwnBlockAndCarryTheTags) {
    const auto source = std::make_shared<TransferBuffer>(0x30000, 5000);
    // Fills the whole block of 0x40000 bytes, not just the 5000 of the length, so that the check
    // on the full clone can look past the length.
    fill(*source, source->capacity(), 9);
    source->setFrameNumber(1234);
    source->setFrameStatus(TN_S_POSTCHARGE);

    std::shared_ptr<TransferBuffer> full = source->clone();
    std::shared_ptr<TransferBuffer> empty = source->cloneEmpty();
    for (const auto* copy : {full.get(), empty.get()}) {
        EXPECT_NE(copy->data(), source->data());
        EXPECT_EQ(copy->capacity(), source->capacity());
        EXPECT_EQ(copy->frameNumber(), 1234u);
        EXPECT_EQ(copy->frameStatus(), TN_S_POSTCHARGE);
    }
    EXPECT_EQ(full->length(), 5000u);
    EXPECT_EQ(empty->length(), 0u);
    EXPECT_TRUE(holds(*full, full->capacity(), 9)) << "the whole block is copied, beyond the length too";
    EXPECT_EQ(full->shared_from_this(), full);

    // A different seed over the same range: were the block shared, the source would no longer hold
    // seed 9.
    fill(*full, 5000, 100);
    EXPECT_TRUE(holds(*source, 5000, 9)) << "the source is untouched by writes to its clone";
}

TEST(TransferBuffer, APlainCopySharesTheBlockUntilTheLastSharerGoes) {
    const auto pool = TransferBufferPool::instance();
    const std::size_t usedBefore = pool->usedCount();
    // Held by a unique pointer so that the original can go first while the copy lives on.
    auto source = std::make_unique<TransferBuffer>(100, 100);
    source->setFrameNumber(3);
    auto sharer = std::make_shared<TransferBuffer>(*source);
    EXPECT_EQ(sharer->data(), source->data());
    EXPECT_EQ(sharer->frameNumber(), 3u);
    EXPECT_EQ(sharer->shared_from_this(), sharer);
    source.reset();
    // Two buffers have used one block between them, and the copy still keeps it lent.
    EXPECT_EQ(pool->usedCount(), usedBefore + 1);
    sharer.reset();
    EXPECT_EQ(pool->usedCount(), usedBefore);
}

TEST(TransferBuffer, BuffersMadeOnOneThreadGoBackToThePoolFromAnother) {
    const auto pool = TransferBufferPool::instance();
    const std::size_t usedBefore = pool->usedCount();
    constexpr int kFrames = 300;
    // Guards queue and done. wrong needs no lock: the writer thread alone changes it, and it is
    // read after the join.
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::shared_ptr<TransferBuffer>> queue;
    bool done = false;
    int wrong = 0;

    std::thread writer([&] {
        for (int taken = 0;;) {
            std::unique_lock guard(lock);
            // The time limit turns a stalled hand-over into a failed test instead of a hang.
            if (!ready.wait_for(guard, std::chrono::seconds(20), [&] { return !queue.empty() || done; })) {
                ADD_FAILURE() << "no frame came";
                break;
            }
            // The wait has ended with nothing queued, so done is set. Testing the queue and not
            // done lets frames queued before the end still be checked.
            if (queue.empty()) break;
            auto frame = std::move(queue.front());
            queue.pop_front();
            // The bytes are checked without the lock, so the main thread can queue more meanwhile.
            // frame is destroyed at the end of the round, on this thread, and that sends its block
            // back.
            guard.unlock();
            ready.notify_all();
            // taken++ comes first in the condition, so it advances for each frame whatever the
            // outcome. The seed is the frame number cut to a byte: frame 260 uses 4.
            if (frame->frameNumber() != static_cast<std::uint32_t>(taken++) ||
                !holds(*frame, frame->length(), static_cast<std::uint8_t>(frame->frameNumber()))) {
                ++wrong;
            }
        }
    });
    for (int n = 0; n < kFrames; ++n) {
        // Lengths run from 262144 to 262443, all below the capacity of 327680, so the frames ask
        // for one block size, 0x60000 after rounding.
        auto frame = std::make_shared<TransferBuffer>(0x50000, 0x40000 + n);
        fill(*frame, frame->length(), static_cast<std::uint8_t>(n));
        frame->setFrameNumber(static_cast<std::uint32_t>(n));
        {
            // A pipeline holds a few frames at a time.
            std::unique_lock guard(lock);
            if (!ready.wait_for(guard, std::chrono::seconds(20), [&] { return queue.size() < 8; })) {
                ADD_FAILURE() << "the writer stopped taking frames";
                break;
            }
            // Moving the pointer leaves no owner on this thread, so the writer drops the last one.
            queue.push_back(std::move(frame));
        }
        ready.notify_all();
    }
    {
        std::lock_guard guard(lock);
        // Set under the lock so that the writer cannot miss it between testing its condition and
        // going to sleep.
        done = true;
    }
    ready.notify_all();
    writer.join();

    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(pool->usedCount(), usedBefore);
    // At most 8 frames are queued, one is waiting to be queued and one is being checked: 10 blocks
    // in use at once. The rest of the 20 allows for blocks that earlier tests left in the pool.
    EXPECT_LE(pool->size(), 20u) << "frames of one size settle on a few blocks";
}
