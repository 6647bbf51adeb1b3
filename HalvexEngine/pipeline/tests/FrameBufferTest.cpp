/*
 * Checks the buffers that carry video and audio through the pipeline: how a sampling's attributes
 * become row lengths, block sizes and pixel addresses, how black is written and rectangles are
 * cut, and what a view, a copy or a clone shares with its origin. Pictures are built from a
 * sampling, from given bytes, or over an existing video buffer. Lengths count picture bytes while
 * capacities are whole MiB, so a block can have room after the last line. Several checks turn on
 * the sampling's change mark, which some ways of making a frame keep and others reset.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "AudioTransferBuffer.h"
#include "UncompressedVideoFrame.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVideoSampling2YUV.h"

namespace keys = tnAttributeKeys;

namespace {

constexpr std::uint32_t kMiB = 0x100000;

tnVS picture(std::int32_t depth, const wchar_t* type, std::int32_t width, std::int32_t height) {
    return tnVideoSampling2::makeYUV(depth, type, L"interlace", width, height, width);
}

// Copies the bytes out so that EXPECT_EQ can compare them as a vector. Nothing checks the range:
// from + count must stay within the buffer's block.
std::vector<std::uint8_t> bytesOf(const TransferBuffer& buffer, std::size_t from, std::size_t count) {
    return {buffer.data() + from, buffer.data() + from + count};
}

}  // namespace

TEST(FrameBuffers, APictureOfTheSamplingTakesItsFrameBytesInWholeMiB) {
    // Only the keys the geometry needs: the used rectangle is the whole picture.
    tnVS sampling(L"uncompressed", L"yuv");
    sampling.set(keys::kYuvType, L"uyvy");
    sampling.set(keys::kBitDepth, 8);
    sampling.set(keys::kStoredWidth, 1920);
    sampling.set(keys::kStoredHeight, 1080);
    // 1920 pixels at 2 bytes each give 3840 bytes a row, and 3840 x 1080 = 4147200 bytes, which is
    // rounded up to a block of 4 MiB (4194304 bytes).
    sampling.set(keys::kUncompressedBytesPerRow, 3840);
    // A mark other than 0 is set first; otherwise the check for 0 on the new frame would pass even
    // if the constructor took the mark over.
    sampling.setChangeMark(2);
    const UncompressedVideoFrame frame(sampling);
    EXPECT_EQ(frame.length(), 4147200u);
    EXPECT_EQ(frame.capacity(), 4 * kMiB);
    const VideoRect used = frame.usedRect();
    EXPECT_EQ(used.x, 0u);
    EXPECT_EQ(used.y, 0u);
    EXPECT_EQ(used.width, 1920u);
    EXPECT_EQ(used.height, 1080u);
    EXPECT_EQ(frame.sampling().changeMark(), 0) << "a new picture is no change of sampling";

    // The row length is required: it is not worked out from the stored width and the bit depth, so
    // a sampling without it is refused.
    sampling.remove(keys::kUncompressedBytesPerRow);
    EXPECT_THROW(UncompressedVideoFrame{sampling}, tnException);
}

TEST(FrameBuffers, RowsAndAddressesFollowTheLayout) {
    const struct {
        std::int32_t depth;
        const wchar_t* type;
        std::uint32_t pixels;
        std::uint32_t rowBytes;
    } cases[] = {
        {10, L"v210", 1280, 3456}, {10, L"v210", 1920, 5120}, {10, L"v210", 10, 128},    {10, L"v210", 48, 128},
        {10, L"v210", 49, 256},    {8, L"uyvy", 1280, 2560},  {16, L"uyvy", 1280, 5120},
    };
    // v210 rows grow in units of 48 pixels and 128 bytes: 1280 pixels need 26.7 units, so 27 x 128
    // = 3456 bytes, and 49 pixels already cost a second unit. The uyvy rows are plain products, 2
    // bytes a pixel at 8 bits and 4 at 16.
    for (const auto& c : cases) {
        const UncompressedVideoFrame frame(picture(c.depth, c.type, 1920, 1080));
        EXPECT_EQ(frame.rowBytes(c.pixels), c.rowBytes) << c.depth << " bits, " << c.pixels << " pixels";
    }
    UncompressedVideoFrame v210(picture(10, L"v210", 1920, 1080));
    EXPECT_EQ(v210.pixelAddress(10, 0) - v210.data(), 128) << "x = 10 rounds up to the 48-pixel unit";
    // 48 pixels are exactly one unit, so nothing is rounded: two rows of 5120 bytes plus 128 give
    // 10368.
    EXPECT_EQ(v210.pixelAddress(48, 2) - v210.data(), 2 * 5120 + 128);
}

TEST(FrameBuffers, BlackFollowsTheLayoutInWholeUnits) {
    const struct {
        std::int32_t depth;
        const wchar_t* type;
        // The bytes that repeat across a black row. The length differs by layout, so the expected
        // byte is found with i % unit.size(), which holds only if the rectangle starts on a whole
        // unit.
        std::vector<std::uint8_t> unit;
    } cases[] = {
        {8, L"uyvy", {0x80, 0x10}},
        {10, L"v210", {0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04}},
        {16, L"uyvy", {0x00, 0x80, 0x00, 0x10}},
    };
    for (const auto& c : cases) {
        UncompressedVideoFrame frame(picture(c.depth, c.type, 1280, 720));
        // 0xEE occurs in none of the patterns, so a byte still holding it was not reached by the
        // fill.
        std::memset(frame.data(), 0xEE, frame.length());
        frame.fillRectBlack({96, 1, 96, 2});
        const std::size_t start = frame.bytesPerRow() + frame.rowBytes(96);
        const std::size_t bytes = frame.rowBytes(96);
        for (std::size_t i = 0; i < bytes; ++i) {
            ASSERT_EQ(frame.data()[start + i], c.unit[i % c.unit.size()]) << c.depth << " bits, byte " << i;
        }
        EXPECT_EQ(frame.data()[start - 1], 0xEE) << "left of the rectangle";
        EXPECT_EQ(frame.data()[start + bytes], 0xEE) << "right of the rectangle";
        EXPECT_EQ(frame.data()[start + 2 * frame.bytesPerRow()], 0xEE) << "below the rectangle";
    }
    // The depth alone does not decide: 8 and 16 bits are filled above as uyvy but refused here for
    // another type, although the text names only the depth.
    const struct {
        std::int32_t depth;
        const wchar_t* type;
        const wchar_t* text;
    } refused[] = {
        {8, L"2vuy", L"Current depth 8 not supported by UncompressedVideoFrame::fillRectBlack"},
        {16, L"planar", L"Current depth 16 not supported by UncompressedVideoFrame::fillRectBlack"},
    };
    for (const auto& r : refused) {
        UncompressedVideoFrame frame(picture(r.depth, r.type, 1280, 720));
        try {
            frame.fillRectBlack(frame.usedRect());
            // Reached only if the fill returned; without it a missing exception would let the case
            // pass.
            ADD_FAILURE() << "no exception for " << r.depth << " bits";
        } catch (const tnException& e) {
            EXPECT_EQ(e.code(), TN_E_INVALID_PARAMETERS);
            EXPECT_EQ(e.message(), r.text);
        }
    }
}

TEST(FrameBuffers, RectanglesReachingPastThePictureStopAtItsBlock) {
    // A coded 1088-line rectangle over a 1080-line picture, as a decoder's
    // template of an HD MPEG-2 source has it; the sanitizer sees any byte
    // written or read beyond the block.
    UncompressedVideoFrame frame(picture(8, L"uyvy", 1920, 1080));
    UncompressedVideoFrame copy(picture(8, L"uyvy", 1920, 1080));
    // The whole block is zeroed, not just the picture's length, so black found later can only come
    // from the fill.
    std::memset(frame.data(), 0, frame.capacity());
    // More than 1092 lines are needed to leave the block at all, since 4 MiB holds 1092 full rows
    // of 3840 bytes. 1200 lines would take 4608000 bytes.
    frame.fillRectBlack({0, 0, 1920, 1200});
    EXPECT_EQ(bytesOf(frame, 1079 * 3840, 4), (std::vector<std::uint8_t>{0x80, 0x10, 0x80, 0x10}));
    copy.copyRect(0, frame, {0, 8, 1920, 1200});
    EXPECT_EQ(bytesOf(copy, 1000 * 3840, 2), (std::vector<std::uint8_t>{0x80, 0x10}));
}

TEST(FrameBuffers, APictureOverAVideoBufferSharesItsMemory) {
    const tnVS sampling = picture(8, L"uyvy", 720, 486);
    auto video = std::make_shared<VideoTransferBuffer>(sampling.getInt(keys::kUncompressedBytesPerRow, 0) * 486,
                                                       1440 * 486, sampling);
    video->setFrameNumber(12);
    video->setFrameStatus(TN_S_POSTCHARGE);
    std::memset(video->data(), 0, video->length());
    const auto view = UncompressedVideoFrame::fromTransferBuffer(video);
    EXPECT_EQ(view->data(), video->data());
    EXPECT_EQ(view->frameNumber(), 12u);
    EXPECT_EQ(view->frameStatus(), TN_S_POSTCHARGE);
    EXPECT_EQ(view->length(), video->length());
    // Filled through the view and read back through the video buffer: the last line, 485, turns
    // black there only if both use one block.
    view->fillRectBlack(view->usedRect());
    EXPECT_EQ(bytesOf(*video, 1440 * 485, 4), (std::vector<std::uint8_t>{0x80, 0x10, 0x80, 0x10}));
    EXPECT_EQ(UncompressedVideoFrame::fromTransferBuffer(view), view) << "a picture is taken as it is";

    // The audio buffer is put into a shared_ptr to the base class because both elements of the
    // braced list must have the same type.
    for (const std::shared_ptr<TransferBuffer>& other :
         {std::make_shared<TransferBuffer>(16, 16), std::shared_ptr<TransferBuffer>(new AudioTransferBuffer(16, 16))}) {
        try {
            UncompressedVideoFrame::fromTransferBuffer(other);
            ADD_FAILURE() << "no exception";
        } catch (const tnException& e) {
            EXPECT_EQ(e.code(), TN_E_INVALID_PARAMETERS);
        }
    }
}

TEST(FrameBuffers, ClonesKeepTheirKindSamplingAndTags) {
    tnVS sampling = picture(10, L"v210", 1280, 720);
    sampling.setChangeMark(1);
    const std::vector<std::uint8_t> source(3456 * 720, 0x5A);
    // 3456 x 720 = 2488320 bytes pass 2 MiB (2097152), hence the block of 3 MiB.
    auto frame = std::make_shared<UncompressedVideoFrame>(source.data(), 3456 * 720, 3456 * 720, sampling);
    EXPECT_EQ(frame->sampling().changeMark(), 1) << "a picture over given bytes keeps the mark";
    EXPECT_EQ(frame->capacity(), 3 * kMiB);
    frame->setFrameNumber(7);
    frame->setFrameStatus(TN_S_PRECHARGE);

    std::shared_ptr<TransferBuffer> full = frame->clone();
    EXPECT_EQ(std::dynamic_pointer_cast<UncompressedVideoFrame>(full), nullptr) << "a clone is a plain video buffer";
    const auto video = std::dynamic_pointer_cast<VideoTransferBuffer>(full);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->sampling(), frame->sampling());
    // Comparing samplings leaves the change mark out, as the end of this test shows, where marks 0
    // and 1 still compare equal. The mark therefore needs a check of its own.
    EXPECT_EQ(video->sampling().changeMark(), 1);
    EXPECT_EQ(bytesOf(*video, 0, 3456 * 720), source);
    const auto again = UncompressedVideoFrame::fromTransferBuffer(full);
    EXPECT_EQ(again->data(), full->data()) << "made a picture again without a copy";

    // Unlike the full clone, the empty one stays a picture. It has a block of its own and no bytes
    // in use, but the frame number and status go along.
    std::shared_ptr<TransferBuffer> empty = frame->cloneEmpty();
    EXPECT_NE(std::dynamic_pointer_cast<UncompressedVideoFrame>(empty), nullptr);
    EXPECT_EQ(empty->length(), 0u);
    EXPECT_EQ(empty->frameNumber(), 7u);
    EXPECT_EQ(empty->frameStatus(), TN_S_PRECHARGE);
    EXPECT_NE(empty->data(), frame->data());

    // The video buffer's own constructors: a size in whole MiB, the mark only
    // with given bytes.
    const VideoTransferBuffer withBytes(source.data(), 100, 100, sampling);
    const VideoTransferBuffer withoutBytes(kMiB + 1, 10, sampling);
    EXPECT_EQ(withBytes.capacity(), kMiB);
    EXPECT_EQ(withBytes.sampling().changeMark(), 1);
    EXPECT_EQ(withoutBytes.capacity(), 2 * kMiB);
    EXPECT_EQ(withoutBytes.sampling().changeMark(), 0);
    EXPECT_EQ(withoutBytes.sampling(), sampling);
}

// Frames of one clip share its sampling; a change made to one frame's (its
// change mark, a converter's keys) is that frame's alone, whoever else holds
// the sampling: the other frames, a plain copy of the frame, a clone.
TEST(FrameBuffers, ASharedSamplingChangedOnOneFrameStaysTheSameOnTheOthers) {
    const auto shared = std::make_shared<const tnVS>(picture(10, L"v210", 1280, 720));
    auto first = std::make_shared<VideoTransferBuffer>(kMiB, 0);
    auto second = std::make_shared<VideoTransferBuffer>(kMiB, 0);
    first->shareSampling(shared);
    second->shareSampling(shared);
    EXPECT_EQ(&first->sampling(), &second->sampling()) << "one sampling, not a copy a frame";
    // The first edit parts this frame from the shared sampling. The second has to land in the same
    // private copy, or the mark of 2 would be lost when the width is set.
    first->editSampling().setChangeMark(2);
    first->editSampling().set(keys::kStoredWidth, 640);
    EXPECT_EQ(first->sampling().changeMark(), 2);
    EXPECT_EQ(first->sampling().getInt(keys::kStoredWidth, 0), 640);
    EXPECT_EQ(second->sampling().changeMark(), 0);
    EXPECT_EQ(second->sampling().getInt(keys::kStoredWidth, 0), 1280);
    EXPECT_EQ(shared->getInt(keys::kStoredWidth, 0), 1280);

    VideoTransferBuffer copy(*first);
    copy.editSampling().set(keys::kStoredWidth, 320);
    EXPECT_EQ(first->sampling().getInt(keys::kStoredWidth, 0), 640) << "the frame copied keeps its own";
    const auto clone = std::dynamic_pointer_cast<VideoTransferBuffer>(std::shared_ptr<TransferBuffer>(first->clone()));
    ASSERT_NE(clone, nullptr);
    clone->editSampling().setChangeMark(1);
    EXPECT_EQ(first->sampling().changeMark(), 2);
    EXPECT_EQ(clone->sampling().getInt(keys::kStoredWidth, 0), 640);

    VideoTransferBuffer fresh(kMiB, 0);
    EXPECT_TRUE(fresh.sampling().empty());
    // Editing a frame that was never given a sampling must not write into an empty one that other
    // new frames also start from.
    fresh.editSampling().set(keys::kStoredWidth, 8);
    EXPECT_TRUE(VideoTransferBuffer(kMiB, 0).sampling().empty()) << "a new frame's sampling is empty";
}

TEST(FrameBuffers, AudioClonesCarryTheirDescription) {
    auto audio = std::make_shared<AudioTransferBuffer>(4000, 3840);
    audio->setFrameNumber(3);
    for (std::uint32_t channels : {2u, 6u}) {
        tnAudioTimeline entry;
        entry.format().channels = channels;
        entry.format().bitsPerSample = 24;
        audio->chunkInformation().entries().push_back(entry);
    }
    // Both clones must carry the entry list, even the one made by cloneEmpty. The two entries
    // differ in their channels, so their order is checked too.
    for (const auto& copy : {audio->clone(), audio->cloneEmpty()}) {
        const auto* cloned = dynamic_cast<const AudioTransferBuffer*>(copy.get());
        ASSERT_NE(cloned, nullptr);
        ASSERT_EQ(cloned->chunkInformation().entries().size(), 2u);
        EXPECT_EQ(cloned->chunkInformation().entries()[1].format().channels, 6u);
        EXPECT_EQ(cloned->chunkInformation().entries()[0].format().bitsPerSample, 24u);
        EXPECT_EQ(cloned->frameNumber(), 3u);
    }
}
