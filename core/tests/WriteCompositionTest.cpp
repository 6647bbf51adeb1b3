/*
 * Checks how a composition counts audio from its cadence, a number of samples per group of frames,
 * and that it answers from the description given at construction. The helper cadence sets two
 * channels of 24 bits, so a sample frame takes 2 × 3 = 6 bytes unless a test changes the
 * description.
 */
#include <gtest/gtest.h>

#include "tnWriteComposition.h"

namespace {

compositionInfo cadence(std::uint32_t group, std::uint32_t samples) {
    compositionInfo info;
    info.audioFrameGroup = group;
    info.audioSamplesPerGroup = samples;
    info.channelCount = 2;
    info.bitsPerSample = 24;
    return info;
}

TEST(WriteComposition, SamplesFollowTheCadence) {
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
    // The running total is rounded to the nearest sample, not summed from rounded frames: 8008 / 5
    // = 1601.6, so one frame gives 1602, two give 3203.2 and so 3203, and five give exactly 8008.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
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
    // 20 bits take up three whole bytes, which audioBytesPerSample reports below.
    info.bitsPerSample = 20;
    info.videoFrameRate = TN_FR_25;
    // Without data samplings the largest data frame is 0, whatever the audio and duration say.
    EXPECT_EQ(tnWriteComposition(info).maxDataFrameSize(), 0u);
    info.dataSamplings.resize(2);
    const tnWriteComposition composition(info);
    // The composition holds its own copy of the description, so this change does not reach it.
    info.name = L"changed later";
    EXPECT_EQ(composition.getName(), L"Programme");
    EXPECT_EQ(composition.durationFrames(), 250u);
    EXPECT_EQ(composition.audioChannels(), 2u);
    EXPECT_EQ(composition.audioBitsPerSample(), 20u);
    EXPECT_EQ(composition.audioBytesPerSample(), 3u);
    EXPECT_EQ(composition.getDataTrackCount(), 2u);
    EXPECT_EQ(composition.maxDataFrameSize(), 10240u);
    EXPECT_EQ(composition.getFrameRate(), TN_FR_25);
}

}  // namespace
