#include <gtest/gtest.h>

#include <memory>

#include "CEncoderMPEGVideo.h"
#include "tnTransferBufferCache.h"

namespace {

std::shared_ptr<TransferBuffer> frame(std::uint32_t number) {
    auto buffer = std::make_shared<TransferBuffer>(16, 0);
    buffer->setFrameNumber(number);
    return buffer;
}

}  // namespace

TEST(MpegEncoderQueue, FramesLeaveInGroupsOfThree) {
    tnTransferBufferCache queue;
    // Streaming: nothing leaves until three wait, then the oldest.
    queue.append(frame(0));
    queue.append(frame(1));
    EXPECT_EQ(queue.take(tnTransferBufferCache::kTakeWhenThree), nullptr);
    for (std::uint32_t n = 2; n < 10; ++n) {
        queue.append(frame(n));
        const auto taken = queue.take(tnTransferBufferCache::kTakeWhenThree);
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(taken->frameNumber(), n - 2);
    }
    EXPECT_EQ(queue.taken(), 8u);
    EXPECT_EQ(queue.size(), 2u);
    // End of stream: one more makes a group of three (9 taken), then none.
    EXPECT_EQ(queue.take(tnTransferBufferCache::kTakeToGroupOfThree)->frameNumber(), 8u);
    EXPECT_EQ(queue.take(tnTransferBufferCache::kTakeToGroupOfThree), nullptr);
    EXPECT_EQ(queue.taken(), 9u);
    // After the flush, the rest; an empty queue gives nothing in any mode.
    EXPECT_EQ(queue.take(tnTransferBufferCache::kTakeAny)->frameNumber(), 9u);
    for (const int mode : {0, 1, 2, 3, -1}) EXPECT_EQ(queue.take(mode), nullptr) << "mode " << mode;
    EXPECT_EQ(queue.taken(), 10u);
}

TEST(MpegEncoderQueue, AnUnknownModeNeverTakes) {
    tnTransferBufferCache queue;
    for (std::uint32_t n = 0; n < 4; ++n) queue.append(frame(n));
    EXPECT_EQ(queue.take(3), nullptr);
    EXPECT_EQ(queue.size(), 4u);
    EXPECT_EQ(queue.taken(), 0u);
}

TEST(MpegEncoderGop, LengthFollowsTheFrameRate) {
    // Indices of 25, 30, 29.97, 24, 23.976, 50, 60, 59.94; then unknown ones.
    const std::pair<std::int32_t, std::int32_t> cases[] = {{0, 12}, {1, 15}, {2, 15}, {3, 12}, {4, 15},
                                                           {5, 12}, {6, 15}, {7, 15}, {8, 12}, {-1, 12}};
    for (const auto& [index, gop] : cases) EXPECT_EQ(CEncoderMPEGVideo::gopLength(index), gop) << index;
}
