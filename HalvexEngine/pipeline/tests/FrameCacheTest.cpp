/*
 * Checks the cache that hands frames from a producer thread to a consumer. A write runs its buffer
 * through the processors in the order they were added, stores what comes out with a frame number
 * and a status, and waits while the ring is full; a read takes the oldest entry out again. The
 * space and data events follow the fill level, and a waiting side can ask for a batch so that
 * single entries do not wake it. The events exist once initialise has accepted the sizes and are
 * gone after clear. The stop event given to the constructor ends a writer's wait.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "CReaderFrameCache.h"
#include "Event.h"
#include "TestSupport.h"
#include "TransferBufferPool.h"
#include "VideoTransferBuffer.h"
#include "tnAttributeKeys.h"

using halvex::platform::Event;
using halvex::platform::ResetMode;

namespace {

std::shared_ptr<TransferBuffer> frameBuffer() { return std::make_shared<TransferBuffer>(16, 16); }

// Tags the buffer itself. write takes a frame number of its own, but Witness records the buffer's
// tag, so cases that follow a buffer through the processors need both.
std::shared_ptr<TransferBuffer> numbered(std::uint32_t frame) {
    auto buffer = frameBuffer();
    buffer->setFrameNumber(frame);
    return buffer;
}

// Holds every buffer back until the next one comes (or the end of the
// stream), as a step that blends each buffer with the next does; each buffer
// keeps its own status.
class DelayOne : public tnCacheProcessor {
public:
    // Each call hands out the buffer of the call before: for b0, b1, null, null the outputs are
    // null, b0, b1, null. status goes in as that of the new buffer and comes out as that of the
    // buffer handed out; the last of these calls gives the status of the end.
    tnResult process(std::shared_ptr<TransferBuffer> input, std::shared_ptr<TransferBuffer>& output,
                     tnResult& status) override {
        if (input && input == m_held) return TN_S_OK;  // still owed: it stays held
        // Nothing is left to hand out, so the status kept when the stream ended comes out now,
        // without a buffer. The reset makes sure it is given once; a further empty call leaves
        // status as it came in.
        if (!input && !m_held) {
            if (m_endStatus) status = *m_endStatus;
            m_endStatus.reset();
            return TN_S_OK;
        }
        // The held buffer has to leave before the new one takes its place. For the first buffer
        // this moves out null, which tells the caller that nothing is ready yet.
        output = std::move(m_held);
        m_held = std::move(input);
        // m_held is null here only if the input was. The end's status must be saved before the
        // swap, which replaces status with that of the buffer going out.
        if (!m_held) m_endStatus = status;
        std::swap(status, m_heldStatus);
        return TN_S_OK;
    }

private:
    std::shared_ptr<TransferBuffer> m_held;
    tnResult m_heldStatus = 0;
    std::optional<tnResult> m_endStatus;
};

// Writes down every buffer it sees and passes it on, or fails.
class Witness : public tnCacheProcessor {
public:
    explicit Witness(tnResult result = TN_S_OK) : m_result(result) {}
    tnResult process(std::shared_ptr<TransferBuffer> input, std::shared_ptr<TransferBuffer>& output,
                     tnResult&) override {
        // The number is read before the move, which leaves input empty. Even a failing witness
        // notes the buffer and passes it on, so a test can tell a call that failed from no call.
        if (input) seen.push_back(input->frameNumber());
        output = std::move(input);
        return m_result;
    }
    std::vector<std::uint32_t> seen;

private:
    tnResult m_result;
};

}  // namespace

TEST(FrameCache, EntriesAreWholeNumbersOfTheirFrames) {
    Event stop(ResetMode::Manual);
    CReaderFrameCache cache(L"Output Audio Cache", CReaderFrameCache::kAudio, stop);
    // 30 frames are no whole number of entries of 4, so the cache is left without entries and
    // events. 32 frames give 32 / 4 = 8 entries, and the refusal does not keep the cache from
    // being initialised again.
    cache.initialise(1000, 4, 30);
    EXPECT_EQ(cache.entries(), 0u);
    EXPECT_EQ(cache.dataEvent(), nullptr);
    cache.initialise(1000, 4, 32);
    EXPECT_EQ(cache.entries(), 8u);
    EXPECT_EQ(cache.framesPerEntry(), 4u);
    ASSERT_NE(cache.spaceEvent(), nullptr);
    EXPECT_TRUE(cache.spaceEvent()->isSignalled());
    EXPECT_FALSE(cache.dataEvent()->isSignalled());
}

TEST(FrameCache, FramesComeOutInOrderWithTheirStatus) {
    Event stop(ResetMode::Manual);
    CReaderFrameCache cache(L"Output Video Cache", CReaderFrameCache::kVideo, stop);
    cache.initialise(16, 1, 3);
    EXPECT_EQ(cache.write(6, 0, frameBuffer()), 0);
    EXPECT_EQ(cache.write(7, TN_S_RECORDING_FINISHED, frameBuffer()), 0);
    EXPECT_EQ(cache.write(8, TN_E_READ_PLUGIN_LOAD, frameBuffer()), 0);
    EXPECT_FALSE(cache.spaceEvent()->isSignalled());
    std::int32_t last = 0;
    ASSERT_TRUE(cache.lastWrittenFrame(last));
    EXPECT_EQ(last, 8);

    tnResult status = 0;
    tnResult result = 0;
    // The oldest entry is frame 6. Asking for 7 takes it out all the same, so the next read meets
    // the entry written as 7.
    EXPECT_EQ(cache.read(7, status, result), nullptr) << "a normal frame of another number is discarded";
    EXPECT_EQ(result, CReaderFrameCache::kFrameMismatch);
    auto end = cache.read(0, status, result);
    EXPECT_EQ(result, 0) << "an information status skips the frame check";
    EXPECT_EQ(status, TN_S_RECORDING_FINISHED);
    ASSERT_NE(end, nullptr);
    // The buffer was never numbered: the 7 given to write does not go into its tag.
    EXPECT_EQ(end->frameNumber(), 0u);
    // The error still took a place in the ring, as the full cache above shows, but the buffer
    // passed with it was not kept.
    EXPECT_EQ(cache.read(8, status, result), nullptr) << "an error status stores no buffer";
    EXPECT_EQ(status, TN_E_READ_PLUGIN_LOAD);
    EXPECT_EQ(cache.read(9, status, result), nullptr);
    EXPECT_EQ(result, CReaderFrameCache::kCacheEmpty);
    EXPECT_FALSE(cache.dataEvent()->isSignalled());
}

TEST(FrameCache, AWriterWaitingForRoomIsReleasedByTheStop) {
    Event stop(ResetMode::Manual);
    CReaderFrameCache cache(L"Output Video Cache", CReaderFrameCache::kVideo, stop);
    cache.initialise(16, 1, 1);
    ASSERT_EQ(cache.write(0, 0, frameBuffer()), 0);
    tnResult blocked = 0;
    std::thread writer([&] { blocked = cache.write(1, 0, frameBuffer()); });
    // The stop may be set before the writer has begun to wait. The result is the same, since a
    // manual-reset event stays set and nobody reads to make room.
    stop.set();
    writer.join();
    EXPECT_EQ(blocked, CReaderFrameCache::kCacheClosed);
}

TEST(FrameCache, TheEventsFollowTheFillLevelAcrossWritesAndReads) {
    Event stop(ResetMode::Manual);
    CReaderFrameCache cache(L"Output Video Cache", CReaderFrameCache::kVideo, stop);
    cache.initialise(16, 1, 2);
    struct Step {
        bool write;  // else a read
        bool room;
        bool data;
    };
    // With two entries the fill level after each step is 1, 2, 1, 2, 1, 0, 1, 0: there is room
    // below 2 and data above 0. Four writes into a ring of two also make it wrap round.
    const Step steps[] = {
        {true, true, true},  {true, false, true},  {false, true, true}, {true, false, true},
        {false, true, true}, {false, true, false}, {true, true, true},  {false, true, false},
    };
    int n = 0;
    for (const Step& step : steps) {
        tnResult status = 0;
        tnResult result = 0;
        if (step.write) {
            EXPECT_EQ(cache.write(0, 0, frameBuffer()), 0) << n;
        } else {
            EXPECT_NE(cache.read(0, status, result), nullptr) << n;
        }
        EXPECT_EQ(cache.spaceEvent()->isSignalled(), step.room) << n;
        EXPECT_EQ(cache.dataEvent()->isSignalled(), step.data) << n;
        EXPECT_EQ(cache.holdsEntries(), step.data) << n;
        ++n;
    }
}

TEST(FrameCache, AWriterWaitingForRoomGoesOnOnceAFrameIsTaken) {
    Event stop(ResetMode::Manual);
    CReaderFrameCache cache(L"Output Video Cache", CReaderFrameCache::kVideo, stop);
    cache.initialise(16, 1, 1);
    ASSERT_EQ(cache.write(0, 0, frameBuffer()), 0);
    tnResult written = -1;
    std::thread writer([&] { written = cache.write(1, 0, frameBuffer()); });
    tnResult status = 0;
    tnResult result = 0;
    // Whether the writer already waits or comes only after this read, it finds room in the end. No
    // wake batch is set here, so one free entry is enough.
    EXPECT_NE(cache.read(0, status, result), nullptr);
    writer.join();
    EXPECT_EQ(written, 0);
    EXPECT_NE(cache.read(1, status, result), nullptr) << "the waiting writer's frame";
}

TEST(FrameCache, ProcessorsRunInOrderAndAStatusOnlyWriteDrainsThemBeforeItIsStored) {
    Event stop(ResetMode::Manual);
    CReaderFrameCache cache(L"Output Audio Cache", CReaderFrameCache::kAudio, stop);
    cache.initialise(16, 1, 8);
    auto witness = std::make_shared<Witness>();
    // DelayOne comes first, so the witness sees a buffer only once it has been let go, one write
    // after it came in.
    cache.addProcessor(std::make_shared<DelayOne>());
    cache.addProcessor(witness);

    EXPECT_EQ(cache.write(0, 0, numbered(0)), 0);
    EXPECT_FALSE(cache.holdsEntries()) << "the first buffer is held back";
    EXPECT_EQ(witness->seen, std::vector<std::uint32_t>{}) << "a held buffer goes no further";
    // The status belongs to buffer 1 and must come out with it, although this write stores buffer
    // 0.
    EXPECT_EQ(cache.write(1, TN_S_POSTCHARGE_AUDIO, numbered(1)), 0);
    EXPECT_EQ(cache.write(2, 0, numbered(2)), 0);
    // One write without a buffer makes two entries: the processors first give up buffer 2 with its
    // own status 0, and only then is the end stored, as frame 3.
    EXPECT_EQ(cache.write(3, TN_S_RECORDING_FINISHED, nullptr), 0);
    EXPECT_EQ(witness->seen, (std::vector<std::uint32_t>{0, 1, 2}));

    const struct {
        std::int32_t frame;
        bool buffer;
        tnResult status;
    } expected[] = {{0, true, 0}, {1, true, TN_S_POSTCHARGE_AUDIO}, {2, true, 0}, {3, false, TN_S_RECORDING_FINISHED}};
    // A normal entry is checked against the frame asked for. Reading buffer 0 as frame 0 therefore
    // shows that it was stored under its own number, though it left the processors during the
    // write of frame 1.
    for (const auto& e : expected) {
        // Starting both at -1 keeps a read that sets neither from passing for a success.
        tnResult status = -1;
        tnResult result = -1;
        const auto buffer = cache.read(e.frame, status, result);
        EXPECT_EQ(result, 0) << e.frame;
        EXPECT_EQ(buffer != nullptr, e.buffer) << e.frame;
        EXPECT_EQ(status, e.status) << e.frame;
        if (buffer) {
            EXPECT_EQ(buffer->frameNumber(), static_cast<std::uint32_t>(e.frame));
        }
    }
    EXPECT_FALSE(cache.holdsEntries());
}

TEST(FrameCache, AFailingProcessorStoresNothingAndAnErrorStatusPassesTheProcessorsBy) {
    Event stop(ResetMode::Manual);
    CReaderFrameCache cache(L"Output Audio Cache", CReaderFrameCache::kAudio, stop);
    cache.initialise(16, 1, 4);
    auto failing = std::make_shared<Witness>(TN_E_INVALID_PARAMETERS);
    cache.addProcessor(failing);
    // The witness does hand the buffer on, but its result decides: write returns the failure and
    // keeps nothing.
    EXPECT_EQ(cache.write(0, 0, numbered(0)), TN_E_INVALID_PARAMETERS);
    EXPECT_FALSE(cache.holdsEntries());
    // The witness would fail again if it were called, so the 0 returned here already shows that it
    // was passed by.
    EXPECT_EQ(cache.write(0, TN_E_READ_PLUGIN_LOAD, numbered(0)), 0);
    EXPECT_EQ(failing->seen.size(), 1u) << "an error status is not processed";
    tnResult status = 0;
    tnResult result = 0;
    EXPECT_EQ(cache.read(0, status, result), nullptr);
    EXPECT_EQ(status, TN_E_READ_PLUGIN_LOAD);
}

TEST(FrameCache, AShortImxFrameComesOutAtTheEntrySizeZeroPadded) {
    constexpr std::uint32_t kMiB = 0x100000;
    tnVS imx(L"mpeg2", L"mpeg2");
    imx.set(tnAttributeKeys::kBrand, L"imx");
    const tnVS longGop(L"mpeg2", L"mpeg2");
    // Each case sets the frame's length against the entry size. Blocks are whole MiB, so padding
    // to 250000 bytes fits in the frame's own 1 MiB, while an entry of 3 MiB needs a larger block.
    const struct {
        const char* what;
        tnVS sampling;
        std::uint32_t length;
        std::int32_t entryBytes;
        std::uint32_t lengthOut;
        std::uint32_t capacityOut;
    } cases[] = {
        {"short IMX frame", imx, 1000, 250000, 250000, kMiB},
        {"IMX frame beyond its block", imx, 1000, 3 * kMiB, 3 * kMiB, 3 * kMiB},
        {"IMX frame of the entry size", imx, 250000, 250000, 250000, kMiB},
        {"IMX frame longer than the entry size keeps its bytes", imx, 300000, 250000, 300000, kMiB},
        {"other MPEG-2", longGop, 1000, 250000, 1000, kMiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Event stop(ResetMode::Manual);
        CReaderFrameCache cache(L"Output Video Cache", CReaderFrameCache::kVideo, stop);
        cache.initialise(c.entryBytes, 1, 2);
        auto frame = std::make_shared<VideoTransferBuffer>(c.length, c.length, c.sampling);
        // Fills the block beyond the frame's length too, so zeros found there later must have been
        // written on the way through the cache.
        std::memset(frame->data(), 0xAB, frame->capacity());
        ASSERT_EQ(cache.write(4, 0, frame), 0);
        tnResult status = 0;
        tnResult result = 0;
        const auto out = cache.read(4, status, result);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->length(), c.lengthOut);
        EXPECT_EQ(out->capacity(), c.capacityOut);
        // For IMX the zeros are expected up to the end of the block, whatever the length: the
        // frame of 300000 bytes keeps them all and has zeros from there to 1 MiB. The other MPEG-2
        // frame keeps 0xAB throughout.
        const auto padded = c.sampling.isEqual(tnAttributeKeys::kBrand, L"imx");
        // Wrong bytes are counted and checked once, since a check for each byte would mean over
        // three million of them in the 3 MiB case and could bring as many messages.
        std::uint32_t wrong = 0;
        for (std::uint32_t i = 0; i < out->capacity(); ++i) {
            const std::uint8_t expected = i < c.length ? 0xAB : padded ? 0 : 0xAB;
            wrong += out->data()[i] != expected;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(FrameCache, ClearingDropsTheEntriesAndHandsThePoolsFreeBlocksBack) {
    Event stop(ResetMode::Manual);
    CReaderFrameCache cache(L"Input Video Cache", CReaderFrameCache::kVideo, stop);
    cache.initialise(16, 1, 4);
    ASSERT_EQ(cache.write(0, 0, frameBuffer()), 0);
    frameBuffer();  // made and dropped: a free block in the pool
    const auto pool = TransferBufferPool::instance();
    ASSERT_GT(pool->freeCount(), 0u);
    // Taken while the cache still holds its frame, so that block is in the count. Only the
    // difference is checked, because the pool is shared and other blocks may be lent out.
    const std::size_t lentBefore = pool->usedCount();
    cache.clear();
    EXPECT_EQ(cache.entries(), 0u);
    // The events go with the entries, so a caller has to expect null after a clear, just as after
    // a refused initialise.
    EXPECT_EQ(cache.spaceEvent(), nullptr);
    EXPECT_EQ(cache.dataEvent(), nullptr);
    EXPECT_EQ(pool->usedCount(), lentBefore - 1) << "the cached frame's block went back";
    EXPECT_EQ(pool->freeCount(), 0u) << "and the free blocks to the system";
}

// A consumer that waits asks for a batch: the entries before the batch is
// full wake nobody, the one that fills it does.
TEST(FrameCache, AWaitingReaderWakesOnceABatchIsFilled) {
    Event stop(ResetMode::Manual);
    CReaderFrameCache cache(L"Output Video Cache", CReaderFrameCache::kVideo, stop);
    cache.initialise(16, 1, 8);
    // The hold and the reader's own limit of 20 minutes are far longer than the test should run,
    // so the filled batch is what has to wake the reader.
    cache.setWakeBatch(4, std::chrono::minutes(10));
    bool woke = false;
    std::thread reader([&] { woke = cache.waitForEntries(std::chrono::minutes(20)); });
    // Without this the writes could come before the reader has asked for its batch, and the data
    // event would then be signalled at the first entry.
    ASSERT_TRUE(halvex::test::within(std::chrono::seconds(30), [&] { return cache.dataWanted() == 4; }));
    for (std::int32_t frame = 0; frame < 3; ++frame) ASSERT_EQ(cache.write(frame, 0, frameBuffer()), 0);
    EXPECT_FALSE(cache.dataEvent()->isSignalled()) << "three of a batch of four wake no one";
    EXPECT_EQ(cache.dataWanted(), 4u) << "the reader still waits";
    ASSERT_EQ(cache.write(3, 0, frameBuffer()), 0);
    reader.join();
    EXPECT_TRUE(woke);
    // The request ends with the wait: from here a single entry signals data again.
    EXPECT_EQ(cache.dataWanted(), 1u);
    tnResult status = 0;
    tnResult result = 0;
    for (std::int32_t frame = 0; frame < 4; ++frame) EXPECT_NE(cache.read(frame, status, result), nullptr) << frame;
}

// What stops a batch from filling must not hold the reader: the end of the
// stream (or any status) wakes it at once, and after the hold a part of a
// batch is taken as it is.
TEST(FrameCache, AWaitingReaderTakesTheEndAtOnceAndAPartOfABatchAfterTheHold) {
    // With a hold of 10 minutes only the status can wake the reader in time. With 1 ms the batch
    // is soon given up, and the single frame is enough.
    const struct {
        const char* what;
        std::chrono::milliseconds hold;
        tnResult status;
    } cases[] = {
        {"the end of the stream", std::chrono::minutes(10), TN_S_RECORDING_FINISHED},
        {"an error", std::chrono::minutes(10), TN_E_READ_PLUGIN_LOAD},
        {"one frame, then the hold passes", std::chrono::milliseconds(1), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Event stop(ResetMode::Manual);
        CReaderFrameCache cache(L"Output Video Cache", CReaderFrameCache::kVideo, stop);
        cache.initialise(16, 1, 8);
        cache.setWakeBatch(4, c.hold);
        const auto started = std::chrono::steady_clock::now();
        bool woke = false;
        std::thread reader([&] { woke = cache.waitForEntries(std::chrono::minutes(20)); });
        // With the short hold the reader may have given up its batch already.
        ASSERT_TRUE(halvex::test::within(std::chrono::seconds(30),
                                         [&] { return cache.dataWanted() == 4 || c.hold < std::chrono::seconds(1); }));
        ASSERT_EQ(cache.write(0, c.status, frameBuffer()), 0);
        reader.join();
        EXPECT_TRUE(woke);
        // The limit lies well under the 10-minute hold, so a reader woken by the end of the hold
        // and not by the status would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(5));
        tnResult status = 0;
        tnResult result = 0;
        // The buffer is not looked at because an error entry has none; status and result cover all
        // three cases.
        cache.read(0, status, result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(status, c.status);
    }
}

// A producer waiting for room in a full cache is woken once a batch is free,
// not at every frame taken; a stop still ends its wait.
TEST(FrameCache, AWriterWaitingForRoomWakesOnceABatchIsFree) {
    Event stop(ResetMode::Manual);
    CReaderFrameCache cache(L"Output Video Cache", CReaderFrameCache::kVideo, stop);
    cache.initialise(16, 1, 8);
    cache.setWakeBatch(4, std::chrono::minutes(10));
    for (std::int32_t frame = 0; frame < 8; ++frame) ASSERT_EQ(cache.write(frame, 0, frameBuffer()), 0);
    tnResult written = -1;
    std::thread writer([&] { written = cache.write(8, 0, frameBuffer()); });
    ASSERT_TRUE(halvex::test::within(std::chrono::seconds(30), [&] { return cache.spaceWanted() == 4; }));
    tnResult status = 0;
    tnResult result = 0;
    for (std::int32_t frame = 0; frame < 3; ++frame) ASSERT_NE(cache.read(frame, status, result), nullptr);
    EXPECT_FALSE(cache.spaceEvent()->isSignalled()) << "three free of a batch of four wake no one";
    EXPECT_EQ(cache.spaceWanted(), 4u) << "the writer still waits";
    // The fourth free entry completes the batch and lets the writer store frame 8.
    ASSERT_NE(cache.read(3, status, result), nullptr);
    writer.join();
    EXPECT_EQ(written, 0);
    // The writer has been joined, so frame 8 is surely in the cache behind 4 to 7, and these five
    // reads empty it.
    for (std::int32_t frame = 4; frame < 9; ++frame) EXPECT_NE(cache.read(frame, status, result), nullptr) << frame;

    // Fills the emptied cache again for the stop. written still holds 0 from the first writer, so
    // only the second can turn it into kCacheClosed.
    for (std::int32_t frame = 0; frame < 8; ++frame) ASSERT_EQ(cache.write(frame, 0, frameBuffer()), 0);
    std::thread stopped([&] { written = cache.write(8, 0, frameBuffer()); });
    ASSERT_TRUE(halvex::test::within(std::chrono::seconds(30), [&] { return cache.spaceWanted() == 4; }));
    stop.set();
    stopped.join();
    EXPECT_EQ(written, CReaderFrameCache::kCacheClosed);
}

// A cache grown while full and wrapped round its ring keeps what it holds in
// order, wakes the producer waiting for room and takes as many more as it
// grew by; growing to fewer frames than it holds changes nothing.
TEST(FrameCache, GrowingAFullCacheKeepsItsFramesInOrderAndWakesTheWriter) {
    Event stop(ResetMode::Manual);
    CReaderFrameCache cache(L"Output Audio Cache", CReaderFrameCache::kAudio, stop);
    cache.initialise(16, 2, 8);
    // A writer that waits asks for two entries: its wait is seen.
    cache.setWakeBatch(2, std::chrono::minutes(10));
    tnResult status = 0;
    tnResult result = 0;
    // Frames 0 to 6 in entries of two frames: the oldest is past the ring's start.
    for (std::int32_t frame = 0; frame < 8; frame += 2) ASSERT_EQ(cache.write(frame, 0, numbered(frame)), 0);
    // Frees the oldest slot for frame 8, so the ring holds 2, 4, 6 and, wrapped round to its
    // start, 8. Copying the slots as they lie would put 8 in front.
    ASSERT_NE(cache.read(0, status, result), nullptr);
    ASSERT_EQ(cache.write(8, 0, numbered(8)), 0);
    tnResult written = -1;
    std::thread writer([&] { written = cache.write(10, 0, numbered(10)); });
    ASSERT_TRUE(halvex::test::within(std::chrono::seconds(30), [&] { return cache.spaceWanted() == 2; }));
    // Five frames are fewer than the eight held, so the entries stay as they are and the writer
    // goes on waiting.
    cache.growTo(5);
    EXPECT_EQ(cache.entries(), 4u) << "fewer frames than it holds";
    // 13 frames are rounded up to 7 entries of two, whereas initialise refuses a count that does
    // not divide. The three new entries cover the two the writer asked for, so it wakes.
    cache.growTo(13);
    EXPECT_EQ(cache.entries(), 7u) << "whole entries of two frames";
    writer.join();
    EXPECT_EQ(written, 0);
    // Frame 10 was the fifth entry; 12 and 14 make seven and fill the grown ring without a wait.
    for (std::int32_t frame = 12; frame < 16; frame += 2) ASSERT_EQ(cache.write(frame, 0, numbered(frame)), 0);
    // Seven reads, frames 2 to 14. An entry out of its place would fail the frame check and come
    // back as null.
    for (std::int32_t frame = 2; frame < 16; frame += 2) {
        const auto buffer = cache.read(frame, status, result);
        ASSERT_NE(buffer, nullptr) << frame;
        EXPECT_EQ(result, 0) << frame;
    }
    EXPECT_FALSE(cache.holdsEntries());
}
