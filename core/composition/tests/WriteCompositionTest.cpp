/*
 * Checks the values that tnWriteComposition derives from a compositionInfo: audio sample and byte
 * counts, video frame size and height, data size, timecode and the fields it hands through. The
 * tests build a description, construct a composition from it and query the result, mostly without
 * changing the composition afterwards. The audio tests share a helper that sets the cadence, a
 * number of samples spread over a group of frames. Several cases pick numbers whose intermediate
 * product passes 32 bits or whose divisor would be zero.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "tnAttributeKeys.h"
#include "tnVideoSampling2YUV.h"
#include "tnWriteComposition.h"

namespace {

// Two channels of 24 bits make 6 bytes for each sample frame, the factor behind the byte counts in
// the tests that keep these values.
compositionInfo cadence(std::uint32_t group, std::uint32_t samples) {
    compositionInfo info;
    info.audioFrameGroup = group;
    info.audioSamplesPerGroup = samples;
    info.channelCount = 2;
    info.bitsPerSample = 24;
    return info;
}

TEST(WriteComposition, SamplesFollowTheCadence) {
    // Counts are cumulative and rounded to the nearest sample. With 8008 samples over 5 frames,
    // one frame gives 1601.6, so 1602, two give 3203.2, so 3203, and five give exactly 8008.
    // Rounding the running total keeps the error from adding up.
    const struct {
        std::uint32_t group;
        std::uint32_t samples;
        std::vector<std::uint32_t> upTo;  // for 0, 1, 2 ... frames
    } cases[] = {
        {5, 8008, {0, 1602, 3203, 4805, 6406, 8008, 9610}},
        {1, 1920, {0, 1920, 3840}},
        // A description without a cadence has no audio to count.
        {0, 1920, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        // The group of 0 must give 0 samples and not a division by zero.
        const tnWriteComposition composition(cadence(c.group, c.samples));
        for (std::uint32_t n = 0; n < c.upTo.size(); ++n) {
            EXPECT_EQ(composition.getAudioSamples(n), c.upTo[n]) << n;
            EXPECT_EQ(composition.audioSampleFrames(n), c.upTo[n]) << n;
            EXPECT_EQ(composition.samplesUpTo64(n), c.upTo[n]) << n;
            EXPECT_EQ(composition.getAudioBytes(n), c.upTo[n] * 2 * 3) << n;
        }
    }
}

TEST(WriteComposition, SampleCountsBeyondThirtyTwoBitsOfArithmetic) {
    const tnWriteComposition composition(cadence(5, 8008));
    // 600000 × 8008 does not fit 32 bits; the sample count does.
    EXPECT_EQ(composition.samplesUpTo64(600000), 960960000u);
}

TEST(WriteComposition, AnswersFromItsDescription) {
    compositionInfo info = cadence(1, 1920);
    info.name = L"Programme";
    info.duration = 250;
    info.bitsPerSample = 20;
    info.videoFrameRate = TN_FR_25;
    // Asked before any data sampling is added: without data tracks there is no frame size to
    // report.
    EXPECT_EQ(tnWriteComposition(info).maxDataFrameSize(), 0u);
    info.dataSamplings.resize(2);
    const tnWriteComposition composition(info);
    // The composition works on its own copy, so changing the description after construction has no
    // effect on it.
    info.name = L"changed later";
    EXPECT_EQ(composition.getName(), L"Programme");
    EXPECT_EQ(composition.durationFrames(), 250u);
    EXPECT_EQ(composition.audioChannels(), 2u);
    EXPECT_EQ(composition.audioBitsPerSample(), 20u);
    // 20 bits do not fill whole bytes and are rounded up to 3.
    EXPECT_EQ(composition.audioBytesPerSample(), 3u);
    EXPECT_EQ(composition.getDataTrackCount(), 2u);
    EXPECT_EQ(composition.maxDataFrameSize(), 10240u);
    EXPECT_EQ(composition.getFrameRate(), TN_FR_25);
}

TEST(WriteComposition, SamplesOfEachFrameFollowTheCadence) {
    compositionInfo info = cadence(5, 8008);
    info.audioBytesPerGroup = 8008 * 2 * 3;
    const tnWriteComposition composition(info);
    // Frames count from 1 here, and each value is the difference of two running totals: frame 2
    // has 3203 - 1602 = 1601 samples and frame 6 has 9610 - 8008 = 1602. Index 0 has none.
    const std::uint32_t expected[] = {0, 1602, 1601, 1602, 1601, 1602, 1602};
    for (std::uint32_t n = 0; n < std::size(expected); ++n) EXPECT_EQ(composition.samplesInFrame(n), expected[n]) << n;
    EXPECT_EQ(composition.audioBytesForFrames(5), 48048u);
    // Scaled from the bytes of the group and cut down: 48048 / 5 = 9609.6 gives 9609. This is not
    // 1602 samples times 6 bytes, which would be 9612.
    EXPECT_EQ(composition.audioBytesForFrames(1), 9609u);
    // Long programmes: the product passes 32 bits, the result does not.
    EXPECT_EQ(composition.audioBytesForFrames(400000), 3843840000u);
}

TEST(WriteComposition, OutputAudioBytesScaleToTheOutputChannels) {
    compositionInfo info = cadence(5, 8008);
    info.bitsPerSample = 16;
    info.outputChannelCount = 4;
    tnWriteComposition composition(info);
    // One frame is 1602 samples of 2 bytes in 2 source channels, 6408 bytes. Four output channels
    // double that, and a single one halves it.
    EXPECT_EQ(composition.audioBytesUpTo(1), 1602u * 2 * 2);
    EXPECT_EQ(composition.outputAudioBytesUpTo(1), 1602u * 2 * 4);
    composition.setOutputChannelCount(1);
    EXPECT_EQ(composition.outputChannelCount(), 1u);
    EXPECT_EQ(composition.outputAudioBytesUpTo(1), 1602u * 2);
    // A source without audio channels has no bytes to scale.
    info.channelCount = 0;
    EXPECT_EQ(tnWriteComposition(info).outputAudioBytesUpTo(5), 0u);
}

TEST(WriteComposition, TheOutputHeightIsTheFirstSamplingsDisplayHeight) {
    struct Case {
        std::int32_t display, stored;
        std::uint16_t height;
    };
    // 0 stands for an attribute not set.
    for (const Case c : {Case{1080, 1088, 1080}, Case{0, 608, 608}, Case{0, 0, 0}, Case{70000, 0, 70000 & 0xFFFF}}) {
        SCOPED_TRACE(c.display);
        compositionInfo info;
        tnVS sampling;
        if (c.display) sampling.set(tnAttributeKeys::kDisplayHeight, c.display);
        if (c.stored) sampling.set(tnAttributeKeys::kStoredHeight, c.stored);
        // Keeps the sampling from being empty in the case where neither height is set.
        sampling.set(tnAttributeKeys::kFamily, L"dv");
        info.videoSamplings = {sampling, tnVS()};
        tnWriteComposition composition(info);
        EXPECT_EQ(composition.outputHeight(), c.height);
        EXPECT_EQ(composition.videoSampling(), sampling);
    }
    tnWriteComposition empty{compositionInfo{}};
    EXPECT_EQ(empty.outputHeight(), 0u);
    // A description without video samplings ends up with one empty sampling, so the first one can
    // be read in any case.
    EXPECT_EQ(empty.info().videoSamplings.size(), 1u);
    EXPECT_TRUE(empty.videoSampling().empty());
}

TEST(WriteComposition, TheLargestVideoFrameSkipsEmptySamplings) {
    compositionInfo info;
    info.videoFrameRate = TN_FR_25;
    EXPECT_EQ(tnWriteComposition(info).maxVideoFrameBytes(), 0u);
    info.videoSamplings.resize(1);
    EXPECT_EQ(tnWriteComposition(info).maxVideoFrameBytes(), 0u);
    tnAttributes out;
    EXPECT_FALSE(tnWriteComposition(info).videoAttributes(out));
    info.videoSamplings.push_back(
        tnVideoSampling2::makeYUV(8, L"uyvy", tnAttributeKeys::kScanInterlace, 720, 576, 720));
    info.videoSamplings.push_back(
        tnVideoSampling2::makeYUV(10, L"v210", tnAttributeKeys::kScanInterlace, 1920, 1080, 1920));
    // The v210 format packs 6 pixels into 16 bytes, so a line of 1920 pixels takes 5120 bytes.
    // That beats the smaller uyvy frame, and the empty sampling in front is passed over.
    EXPECT_EQ(tnWriteComposition(info).maxVideoFrameBytes(), 5120u * 1080);
    // The attributes come from the first sampling, not the largest: with the empty one in front
    // the call failed, and after the swap it yields the 720 wide one.
    std::swap(info.videoSamplings[0], info.videoSamplings[1]);
    ASSERT_TRUE(tnWriteComposition(info).videoAttributes(out));
    EXPECT_EQ(out.getInt(tnAttributeKeys::kStoredWidth, 0), 720);
}

TEST(WriteComposition, TheStartTimecodeDecodesAtItsRate) {
    const struct {
        EFrameRate rate;
        std::uint32_t frames;
    } cases[] = {{TN_FR_59_94, 55}, {TN_FR_50, 55}, {TN_FR_25, 15}};
    // The frame digits are 0x55. At 50 and 59.94 they read as 55, while at 25 the 0x40 bit does
    // not count and 0x15 is left, read as 15.
    for (const auto& c : cases) {
        compositionInfo info;
        info.startTimecode = 0x01020355;
        info.timecodeRate = c.rate;
        const tnTimecode timecode = tnWriteComposition(info).startTimecode();
        EXPECT_EQ(timecode.hours(), 1u);
        EXPECT_EQ(timecode.minutes(), 2u);
        EXPECT_EQ(timecode.seconds(), 3u);
        EXPECT_EQ(timecode.frames(), c.frames);
        EXPECT_EQ(timecode.rate(), c.rate);
    }
}

TEST(WriteComposition, PassesTheDescriptionsValuesThrough) {
    compositionInfo info;
    info.fileName = L"clip0001";
    info.firstLabel = L"first";
    info.aspect = 2;
    info.byteOrder = 1;
    info.userValue = 7;
    info.headValue = 3;
    info.tailValue = 4;
    info.openEnded = true;
    info.recordState = 1;
    info.creationTime = 1234;
    // Taken before construction, because the composition stamps its own creation time then; the
    // description's 1234 is reported separately as the source's.
    const std::int64_t before = std::time(nullptr);
    tnWriteComposition composition(info);
    EXPECT_GE(composition.creationTime(), before);
    EXPECT_EQ(composition.modificationTime(), composition.creationTime());
    EXPECT_EQ(composition.describe(), L"");
    EXPECT_EQ(composition.firstText(), L"clip0001");
    EXPECT_EQ(composition.firstFixedText(), L"first");
    EXPECT_EQ(composition.getAspect(), 2u);
    EXPECT_EQ(composition.getByteOrder(), 1u);
    EXPECT_EQ(composition.userValue(), 7u);
    EXPECT_EQ(composition.headValue(), 3u);
    EXPECT_EQ(composition.tailValue(), 4u);
    EXPECT_TRUE(composition.isOpenEnded());
    EXPECT_EQ(composition.recordingState(), 1);
    EXPECT_EQ(composition.sourceCreationTime(), 1234);
    EXPECT_EQ(composition.subclip(0, 10, false), TN_E_NOTIMPL);
    composition.setThirdFixedText(std::wstring(200, L'x') + L"tail");
    // The text is cut to 127 characters, so neither the remaining x characters nor the tail is
    // kept.
    EXPECT_EQ(composition.thirdFixedText(), std::wstring(127, L'x'));
    composition.setFrameCount(99);
    EXPECT_EQ(composition.frameCount(), 99u);
    // These two defaults are not 0, so a description that leaves them alone differs from one that
    // sets 0.
    EXPECT_EQ(compositionInfo().recordState, -1);
    EXPECT_EQ(compositionInfo().activeFormat, 255);
}

}  // namespace
