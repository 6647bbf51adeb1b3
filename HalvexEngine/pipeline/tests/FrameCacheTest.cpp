#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "CReaderFrameCache.h"
#include "Event.h"

using halvex::platform::Event;
using halvex::platform::ResetMode;

namespace {

std::shared_ptr<TransferBuffer> frameBuffer() { return std::make_shared<TransferBuffer>(16, 16); }

}  // namespace

TEST(FrameCache, EntriesAreWholeNumbersOfTheirFrames) {
    Event stop(ResetMode::Manual);
    CReaderFrameCache cache(L"Output Audio Cache", CReaderFrameCache::kAudio, stop);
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
    EXPECT_EQ(cache.write(7, tnCode(0x00E08006), frameBuffer()), 0);
    EXPECT_EQ(cache.write(8, tnCode(0x80C06004), frameBuffer()), 0);
    EXPECT_FALSE(cache.spaceEvent()->isSignalled());
    std::int32_t last = 0;
    ASSERT_TRUE(cache.lastWrittenFrame(last));
    EXPECT_EQ(last, 8);

    tnResult status = 0;
    tnResult result = 0;
    EXPECT_EQ(cache.read(7, status, result), nullptr) << "a normal frame of another number is discarded";
    EXPECT_EQ(result, CReaderFrameCache::kFrameMismatch);
    auto end = cache.read(0, status, result);
    EXPECT_EQ(result, 0) << "an information status skips the frame check";
    EXPECT_EQ(status, tnCode(0x00E08006));
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->frameNumber(), 0u);
    EXPECT_EQ(cache.read(8, status, result), nullptr) << "an error status stores no buffer";
    EXPECT_EQ(status, tnCode(0x80C06004));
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
    EXPECT_NE(cache.read(0, status, result), nullptr);
    writer.join();
    EXPECT_EQ(written, 0);
    EXPECT_NE(cache.read(1, status, result), nullptr) << "the waiting writer's frame";
}
