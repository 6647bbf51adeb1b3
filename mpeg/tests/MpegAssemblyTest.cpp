#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "MpegBytes.h"
#include "tnMpegFrameQueue.h"
#include "tnMpegVideoAssembler.h"

using namespace mpeg_bytes;

namespace {

// Frames of one byte each, the byte naming the frame, at the positions.
tnMpegFrameQueue queueOf(std::uint32_t units, std::uint64_t first, int count) {
    tnMpegFrameQueue queue(units);
    for (int i = 0; i < count; ++i) {
        const std::uint8_t name = static_cast<std::uint8_t>('a' + i);
        queue.store(first + std::uint64_t{units} * static_cast<std::uint64_t>(i), Bytes{name});
    }
    return queue;
}

struct Taken {
    tnResult result;
    std::string frames;
};

Taken take(tnMpegFrameQueue& queue, std::uint64_t position, std::uint64_t count, bool partial = false,
           std::uint32_t capacity = 64) {
    std::string buffer(capacity, '\0');
    std::uint32_t bytes = 0;
    const tnResult result =
        queue.take(position, count, reinterpret_cast<std::uint8_t*>(buffer.data()), capacity, bytes, partial);
    return {result, buffer.substr(0, bytes)};
}

// Feeds the pieces and answers the frames made, with their numbers.
std::vector<std::pair<std::uint64_t, Bytes>> assemble(tnMpegVideoAssembler& assembler,
                                                      std::initializer_list<Bytes> pieces, bool flush = false) {
    std::vector<std::pair<std::uint64_t, Bytes>> frames;
    const auto sink = [&frames](std::uint64_t number, std::span<const std::uint8_t> frame) {
        frames.emplace_back(number, Bytes(frame.begin(), frame.end()));
    };
    for (const Bytes& piece : pieces) EXPECT_EQ(assembler.feed(piece, sink), TN_S_OK);
    if (flush) assembler.flush(sink);
    return frames;
}

const Bytes kSequence = sequenceHeader(720, 576, 2, 3, 20000) + sequenceExtension(0x48, false, 1);

}  // namespace

TEST(MpegFrameQueue, AudioServedOnceEachInOrderAt25) {
    // 1152-sample frames against 1920 samples a video frame: each frame
    // comes out once, at the request whose span it starts in or just after.
    tnMpegFrameQueue queue = queueOf(tnMpegFrameQueue::kAudioUnits, 0, 26);
    std::string served;
    const char* expected[] = {"ab", "cd", "e", "fg", "hi", "j", "kl", "mn", "o", "pq"};
    for (int frame = 0; frame < 10; ++frame) {
        const Taken taken = take(queue, 1920u * static_cast<unsigned>(frame), 1920);
        ASSERT_EQ(taken.result, TN_S_OK) << frame;
        EXPECT_EQ(taken.frames, expected[frame]) << frame;
        served += taken.frames;
    }
    EXPECT_EQ(served, "abcdefghijklmnopq");
}

TEST(MpegFrameQueue, FirstAudioTakeMovesOntoTheGridOfTheFrames) {
    // Frames that start 500 samples into the grid (a stream met after a seek).
    tnMpegFrameQueue queue = queueOf(tnMpegFrameQueue::kAudioUnits, 1152 * 100 + 500, 6);
    // Asked from 1152 × 100 + 1600: the grid point before it is the first
    // frame, and the frame after the two that cover 1920 samples from there
    // still starts inside the span asked for.
    const Taken first = take(queue, 1152 * 100 + 1600, 1920);
    ASSERT_EQ(first.result, TN_S_OK);
    EXPECT_EQ(first.frames, "abc");
    const Taken next = take(queue, 1152 * 100 + 1600 + 1920, 1920);
    ASSERT_EQ(next.result, TN_S_OK);
    EXPECT_EQ(next.frames, "de");
}

TEST(MpegFrameQueue, VideoFrameOrNotYetOrWrongFrame) {
    tnMpegFrameQueue queue = queueOf(tnMpegFrameQueue::kVideoUnits, 20, 5);
    EXPECT_EQ(take(queue, 22, 1).frames, "c");
    EXPECT_EQ(take(queue, 22, 1).frames, "c") << "a frame may be read again";
    EXPECT_EQ(take(queue, 25, 1).result, tnMpegFrameQueue::kNotYet);
    // Frames more than ten behind the request are gone.
    EXPECT_EQ(take(queue, 33, 1).result, tnMpegFrameQueue::kNotYet);
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_EQ(take(queue, 10, 1).result, tnMpegFrameQueue::kTooFew);
    tnMpegFrameQueue empty(tnMpegFrameQueue::kVideoUnits);
    EXPECT_EQ(take(empty, 0, 1).result, tnMpegFrameQueue::kNotYet);
}

TEST(MpegFrameQueue, PartialTakeGivesWhatThereIs) {
    tnMpegFrameQueue queue = queueOf(tnMpegFrameQueue::kAudioUnits, 0, 1);
    EXPECT_EQ(take(queue, 0, 1920).result, tnMpegFrameQueue::kNotYet);
    const Taken partial = take(queue, 0, 1920, true);
    EXPECT_EQ(partial.result, TN_S_OK);
    EXPECT_EQ(partial.frames, "a");
    EXPECT_EQ(take(queue, 4000, 1920, true).result, tnMpegFrameQueue::kNotYet);
}

TEST(MpegFrameQueue, FramesThatDoNotFitTheBufferAreRefused) {
    tnMpegFrameQueue queue(tnMpegFrameQueue::kVideoUnits);
    queue.store(0, Bytes(100, 0x42));
    EXPECT_EQ(take(queue, 0, 1, false, 99).result, tnMpegFrameQueue::kBufferTooSmall);
    EXPECT_EQ(take(queue, 0, 1, false, 100).frames, std::string(100, 'B'));
}

TEST(MpegVideoAssembler, HeadersStayWithThePictureThatFollowsThem) {
    tnMpegVideoAssembler assembler(1024, 1 << 20);
    const Bytes first = kSequence + gopHeader(0, 0, 0, 0) + pictureHeader(1) + slices(3);
    const Bytes second = pictureHeader(3) + slices(1);
    const Bytes third = gopHeader(0, 0, 0, 3) + pictureHeader(1) + slices(2);
    const auto frames = assemble(assembler, {first + second + third}, true);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], std::make_pair(std::uint64_t{0}, first));
    // A picture far smaller than 300 bytes is a frame of its own.
    EXPECT_EQ(frames[1], std::make_pair(std::uint64_t{1}, second));
    // The GOP without a sequence header gets the one kept from the first GOP.
    EXPECT_EQ(frames[2], std::make_pair(std::uint64_t{2}, kSequence + third));
    EXPECT_EQ(Bytes(assembler.storedSequenceHeader().begin(), assembler.storedSequenceHeader().end()), kSequence);
}

TEST(MpegVideoAssembler, StartCodesSplitBetweenPiecesStillCut) {
    const Bytes first = kSequence + gopHeader(0, 0, 0, 0) + pictureHeader(1) + slices(2) + Bytes{0x55};
    const Bytes second = pictureHeader(2) + slices(2);
    const Bytes stream = first + second + pictureHeader(3);
    // Every place to split the stream in two, across each start code too.
    for (std::size_t split = 1; split < stream.size(); ++split) {
        tnMpegVideoAssembler assembler(0, 1 << 20);
        const auto frames = assemble(assembler, {Bytes(stream.begin(), stream.begin() + static_cast<long>(split)),
                                                 Bytes(stream.begin() + static_cast<long>(split), stream.end())});
        ASSERT_EQ(frames.size(), 2u) << split;
        EXPECT_EQ(frames[0].second, first) << split;
        EXPECT_EQ(frames[1].second, second) << split;
    }
}

TEST(MpegVideoAssembler, RestartDropsBytesBeforeTheFirstHeaderAndNumbersFromThere) {
    tnMpegVideoAssembler assembler(0, 1 << 20);
    assembler.restart(40);
    const Bytes frame = gopHeader(0, 0, 1, 15) + pictureHeader(1) + slices(1);
    const auto frames = assemble(assembler, {slices(2) + frame + pictureHeader(2)});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], std::make_pair(std::uint64_t{40}, frame));
    EXPECT_EQ(assembler.counter(), 41u);
}

TEST(MpegVideoAssembler, FlushGivesOnlyAFrameWithAPicture) {
    tnMpegVideoAssembler assembler(0, 1 << 20);
    EXPECT_TRUE(assemble(assembler, {kSequence + gopHeader(0, 0, 0, 0)}, true).empty());
    tnMpegVideoAssembler withPicture(0, 1 << 20);
    // The held-back end of the stream belongs to the last frame.
    const Bytes last = kSequence + pictureHeader(1) + Bytes{0x12, 0x00, 0x00};
    const auto frames = assemble(withPicture, {last}, true);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].second, last);
}

TEST(MpegVideoAssembler, FrameOrKeptHeaderPastItsLimitFails) {
    const auto sink = [](std::uint64_t, std::span<const std::uint8_t>) {};
    tnMpegVideoAssembler assembler(0, 64);
    EXPECT_EQ(assembler.feed(pictureHeader(1) + Bytes(70, 0x11), sink), tnMpegVideoAssembler::kFrameTooLarge);

    tnMpegVideoAssembler headers(0, 1 << 20);
    const Bytes hugeHeaders = kSequence + Bytes(tnMpegVideoAssembler::kStoredHeaderLimit, 0x22) + gopHeader(0, 0, 0, 0);
    EXPECT_EQ(headers.feed(hugeHeaders, sink), tnMpegVideoAssembler::kFrameTooLarge);
}
