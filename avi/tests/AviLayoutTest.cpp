/*
 * Pins the numbers an AVI file is laid out by: how frames divide into RIFF segments and index
 * chunks, where the parts of the first header sit, how text tags are cut and how chunk codes are
 * read. The layout functions are called directly with plain values and no file is opened. The
 * expected offsets are literals, so a change in the size of one header part shows in the offsets
 * after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tnAviLayout.h"
#include "tnException.h"

using namespace tnAviLayout;

// A last segment of exactly 830 frames stays one chunk, while a segment with another after it is
// split 415 and 415. So 1660 gives 415, 415, 830, and 1246 gives 415, 415, 415, 1.
TEST(AviLayout, SegmentsHoldTwoIndexChunksOf415FramesTheLastTakingTheRest) {
    const struct {
        std::uint32_t frames;
        std::uint32_t riffs;
        std::vector<std::uint32_t> chunks;
    } cases[] = {
        {0, 0, {}},
        {1, 1, {1}},
        {100, 1, {100}},
        {415, 1, {415}},
        {416, 1, {415, 1}},
        {830, 1, {830}},
        {831, 2, {415, 415, 1}},
        {1246, 2, {415, 415, 415, 1}},
        {1660, 2, {415, 415, 830}},
    };
    for (const auto& c : cases) {
        const SegmentPlan plan = planSegments(c.frames);
        EXPECT_EQ(plan.riffs, c.riffs) << c.frames;
        EXPECT_EQ(plan.chunkFrames, c.chunks) << c.frames;
    }
}

TEST(AviLayout, AFileBeyondWhatASuperIndexHoldsIsRefused) {
    EXPECT_EQ(kMaxIndexChunks, 3190u);
    // 3190 chunks: 1595 segments of two, the last holding 830 frames.
    const std::uint32_t most = 1595 * kFramesPerSegment;
    EXPECT_EQ(planSegments(most).chunkFrames.size(), 3189u);
    // One frame fewer leaves 829 in the last segment, which splits into 415 and 414: 1594 * 2 + 2
    // chunks meet the limit exactly.
    EXPECT_EQ(planSegments(most - 1).chunkFrames.size(), 3190u);
    try {
        planSegments(most + 416);
        FAIL() << "no refusal";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), kParseProblem);
    }
}

TEST(AviLayout, TheFirstSegmentsHeaderLiesWhereTheWriterPutsIt) {
    const HeaderLayout video = headerLayout(false, 36);
    EXPECT_EQ(video.hdrlSize, 52052u);
    EXPECT_EQ(video.videoStrlSize, 51708u);
    EXPECT_EQ(video.avih, 24u);
    EXPECT_EQ(video.videoStrl, 88u);
    EXPECT_EQ(video.videoStrf, 164u);
    EXPECT_EQ(video.codecJunk, 212u);
    // The index runs up to odml at 51804. Those 51072 bytes are 8 of chunk header, 24 of index
    // header and 3190 entries of 16.
    EXPECT_EQ(video.videoIndex, 732u);
    EXPECT_EQ(video.odml, 51804u);
    EXPECT_EQ(video.info, 52072u);
    EXPECT_EQ(video.alignmentJunk, 52128u);
    EXPECT_EQ(video.alignmentJunkSize, 1016u);
    EXPECT_EQ(video.movi, 53152u);
    EXPECT_EQ(video.moviData, 53164u);

    const HeaderLayout audio = headerLayout(true, 36);
    EXPECT_EQ(audio.hdrlSize, 103226u);
    EXPECT_EQ(audio.audioStrlSize, 51166u);
    EXPECT_EQ(audio.audioStrl, 51804u);
    EXPECT_EQ(audio.audioStrf, 51880u);
    EXPECT_EQ(audio.audioIndex, 51906u);
    EXPECT_EQ(audio.odml, 102978u);
    EXPECT_EQ(audio.info, 103246u);
    EXPECT_EQ(audio.alignmentJunk, 103302u);
    EXPECT_EQ(audio.alignmentJunkSize, 1010u);
    EXPECT_EQ(audio.movi, 104320u);
    for (std::uint64_t at = 100; at < 132; ++at) EXPECT_EQ((at + 8 + alignmentJunkSize(at)) % 16, 0u) << at;
}

TEST(AviLayout, TheSoftwareTagFitsItsBufferAndLongerTextsAreCut) {
    EXPECT_EQ(softwareTag(), "Tolvern Transfer Halvex 4.0.0.0     ");
    EXPECT_EQ(softwareTag().size(), 36u);
    TagBuffer buffer;
    // The fill leaves no zero byte in the buffer, so the string checks below hold only if
    // formatTag writes the terminator itself.
    buffer.fill('x');
    EXPECT_EQ(formatTag(buffer, "%s-%d", std::string(60, 'a'), 7), 51u);
    EXPECT_EQ(std::string(buffer.data()), std::string(51, 'a'));
    EXPECT_EQ(formatTag(buffer, "v%d", 12), 3u);
    EXPECT_EQ(std::string(buffer.data()), "v12");
}

TEST(AviLayout, ChunkCodesAreTheirBytesMostSignificantFirst) {
    EXPECT_EQ(kVideoChunk, 0x30306463u);
    EXPECT_TRUE(isAudioChunk(fourCC("01wb")));
    EXPECT_TRUE(isAudioChunk(fourCC("02wb")));
    EXPECT_FALSE(isAudioChunk(fourCC("01dc")));
    EXPECT_TRUE(isVideoChunk(fourCC("00db")));
    EXPECT_FALSE(isVideoChunk(fourCC("01dc")));
}
