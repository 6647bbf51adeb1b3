/*
 * Checks gain, the blending at cuts, and the order in which a cache runs both before the matrix.
 * Gain and join points travel in the buffer's timeline entries; a processor applies them to the
 * samples and then clears them, so that they do not act twice. Blending needs both sides of a cut,
 * so it keeps a buffer until the next one is written, and a null buffer at the end of the stream
 * releases the last one, faded. Expected values follow the same integer steps as the processing,
 * since truncation at 16 bits is part of what is checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AudioBuffers.h"
#include "AudioChain.h"
#include "CReaderFrameCache.h"
#include "CapturedLog.h"
#include "Event.h"
#include "tnCacheProcessorAudioBlend.h"
#include "tnCacheProcessorAudioFormat.h"
#include "tnCacheProcessorAudioGain.h"
#include "tnCacheProcessorAudioMatrix.h"

using halvex::platform::Event;
using halvex::platform::ResetMode;
using test_audio::audio;
using test_audio::buffer;
using test_audio::channels;
using test_audio::entry;
using test_audio::samplesOf;

namespace {

constexpr std::uint32_t kUnity = tnAudioGainTimeline::kUnity;

// Each entry has a join timeline of its own, so a cut through the whole buffer has to be added to
// every one.
void addJoin(AudioTransferBuffer& b, std::uint32_t position, std::uint64_t sample) {
    for (tnAudioTimeline& e : b.chunkInformation().entries()) e.joins().add(tnJoinControlPoint(position, sample));
}

// The status goes in as that of the write and comes back as that of the output, which may belong
// to an earlier buffer.
std::shared_ptr<TransferBuffer> processed(tnCacheProcessor& processor, std::shared_ptr<TransferBuffer> input,
                                          tnResult& status) {
    std::shared_ptr<TransferBuffer> output;
    EXPECT_EQ(processor.process(std::move(input), output, status), 0);
    return output;
}

// What the smoothing leaves of a sample with weight w when the estimate is J.
std::int32_t smoothed(std::int64_t x, std::int64_t j, std::int64_t w) { return (j * w + 4 * x * (65536 - w)) >> 18; }

}  // namespace

// Only the first of two equal channels gets gain points; the other shows that a gain stays with
// its entry. Halves are cut toward zero, -1001 becoming -500. The ramp takes its length from the
// frame count: 8 samples over 2 frames are 4 a frame, so the gain rises by a quarter per sample,
// 0, 2000, 4000, 6000, and stays at 8000 in the second frame.
TEST(AudioGain, GainPointsScaleTheirChannelsAndAreUsedOnce) {
    const struct {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> points;  // frame, numerator
        std::uint32_t frames;
        std::vector<std::int32_t> samples;
        std::vector<std::int32_t> expected;
    } cases[] = {
        {"a half-gain point halves", {{0, kUnity / 2}}, 1, {1000, -1001, 32767, -32768}, {500, -500, 16383, -16384}},
        {"a level of two clamps", {{0, kUnity * 2}}, 1, {20000, -20000, 3, 0}, {32767, -32768, 6, 0}},
        {"0 to 1 over the first of two frames ramps from silence",
         {{0, 0}, {1, kUnity}},
         2,
         {8000, 8000, 8000, 8000, 8000, 8000, 8000, 8000},
         {0, 2000, 4000, 6000, 8000, 8000, 8000, 8000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto input = channels({c.samples, c.samples}, 4, c.frames);
        tnAudioTimeline& first = input->chunkInformation().entries()[0];
        for (const auto& [frame, numerator] : c.points)
            first.gain().add(tnGainControlPoint(frame, 0, numerator, kUnity));
        first.gain().length().set(c.frames);
        tnCacheProcessorAudioGain gain;
        tnResult status = 0;
        const auto output = processed(gain, input, status);
        ASSERT_EQ(output, input) << "one little-endian channel per entry is worked on in place";
        std::vector<std::int32_t> expected = c.expected;
        expected.insert(expected.end(), c.samples.begin(), c.samples.end());
        EXPECT_EQ(samplesOf(*output, 16), expected) << "only the channel with gain changes";
        EXPECT_FALSE(audio(output).chunkInformation().entries()[0].gain().isActive());
        EXPECT_EQ(samplesOf(*processed(gain, input, status), 16), expected) << "a second pass changes nothing";
    }
}

// The gain of a stereo entry holds for both channels after the split: a quarter of 100 and 300,
// then of 200 and 400, listed channel by channel.
TEST(AudioGain, InterleavedAudioIsSplitAndAGainWithoutAFrameCountThrows) {
    auto input = buffer({100, 200, 300, 400}, {entry(2, TN_AUDIO_INTERLEAVED, 16)});
    input->chunkInformation().entries()[0].gain().add(tnGainControlPoint(0, 0, kUnity / 4, kUnity));
    input->chunkInformation().entries()[0].gain().length().set(1);
    tnCacheProcessorAudioGain gain;
    tnResult status = 0;
    const auto output = processed(gain, input, status);
    EXPECT_EQ(samplesOf(*output, 16), (std::vector<std::int32_t>{25, 75, 50, 100}));
    EXPECT_EQ(audio(output).chunkInformation().entries().size(), 2u);

    const auto plain = channels({{1, 2}});
    EXPECT_EQ(processed(gain, plain, status), plain) << "no gain: the very buffer";
    // The joins got a length from entry(), but the gain timeline has its own and it is still
    // unset, which makes the call throw.
    plain->chunkInformation().entries()[0].gain().add(tnGainControlPoint(0, 0, kUnity / 2, kUnity));
    std::shared_ptr<TransferBuffer> out;
    EXPECT_THROW(gain.process(plain, out, status), tnUnsetValueException);
}

// Each buffer comes out one write late, with its own status; the end of the
// stream brings the last one, then the end's own status.
TEST(AudioBlend, BuffersLeaveOneWriteLateEachWithItsStatus) {
    tnCacheProcessorAudioBlend blend(4);
    const tnResult end = TN_S_RECORDING_FINISHED;
    std::vector<std::shared_ptr<AudioTransferBuffer>> in{channels({{1, 2, 3, 4}}, 0), channels({{1, 2, 3, 4}}, 1),
                                                         channels({{1, 2, 3, 4}}, 2)};
    // Outputs are compared as pointers, so the very buffers that went in must come out. Writing
    // in[0] a second time must not push it out: it stays held until a different buffer arrives.
    // TN_S_POSTCHARGE_AUDIO enters with in[1] and leaves with it one row later.
    const struct {
        std::shared_ptr<TransferBuffer> input;
        tnResult status;
        std::shared_ptr<TransferBuffer> output;
        tnResult outStatus;
    } steps[] = {
        {in[0], 0, nullptr, 0},
        {in[0], 0, nullptr, 0},  // the cache's second pass of a write
        {in[1], TN_S_POSTCHARGE_AUDIO, in[0], 0},
        {in[2], 0, in[1], TN_S_POSTCHARGE_AUDIO},
        {nullptr, end, in[2], 0},
        {nullptr, end, nullptr, end},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        tnResult status = steps[i].status;
        const auto output = processed(blend, steps[i].input, status);
        EXPECT_EQ(output, steps[i].output);
        if (output) {
            EXPECT_EQ(status, steps[i].outStatus);
        }
    }
}

// kWeights has 16 values around a cut, 0 to 7 for the samples before it and 8 to 15 for those
// after. At the start and at the end of the stream one side is missing, so the estimate is 0 and
// half of the weights are used.
TEST(AudioBlend, JoinsAndTheEndsFadeByTheirWeights) {
    const std::vector<std::int32_t> level(16, 10000);
    // A join at the start of the stream fades in: the first sample keeps a
    // quarter, the eighth 0.994.
    auto first = channels({level});
    addJoin(*first, 0, 0);
    tnCacheProcessorAudioBlend blend(16);
    tnResult status = 0;
    EXPECT_EQ(processed(blend, first, status), nullptr);
    // Equal samples on both sides of a cut inside the buffer: the estimate
    // is 0, and the 16 samples around it move toward silence.
    auto second = channels({level}, 1);
    addJoin(*second, 3, 8);
    const auto out = processed(blend, second, status);
    ASSERT_EQ(out, first);
    const auto faded = samplesOf(*out, 16);
    // The weight 49152 of 65536 leaves a quarter of 10000; the weight 384 leaves 10000 x 65152 /
    // 65536, cut to 9941. Sample 8 is past the eight weights and stays.
    EXPECT_EQ(faded[0], 2500);
    EXPECT_EQ(faded[7], 9941);
    EXPECT_NEAR(faded[7] / 10000.0, 0.994, 0.0005);
    EXPECT_EQ(faded[8], 10000);
    EXPECT_TRUE(audio(out).chunkInformation().entries()[0].joins().points().empty()) << "each join smoothed once";

    const auto last = processed(blend, nullptr, status);
    ASSERT_EQ(last, second);
    const auto cut = samplesOf(*last, 16);
    // Samples 8 to 15 are smoothed twice and each step truncates, so the fade has to start from
    // the join's result: the last sample goes from 10000 to 9941 and then to 2485.
    for (std::size_t k = 0; k < 16; ++k) {
        const std::int32_t weight = static_cast<std::int32_t>(tnCacheProcessorAudioBlend::kWeights[k]);
        // Samples 0 to 15 of the window, the cut at sample 8 of the 16, and
        // the end of the stream fading the last 8 samples again.
        std::int32_t expected = smoothed(10000, 0, weight);
        if (k >= 8) expected = smoothed(expected, 0, tnCacheProcessorAudioBlend::kWeights[k - 8]);
        EXPECT_EQ(cut[k], expected) << k;
    }
    EXPECT_EQ(cut[15], smoothed(smoothed(10000, 0, 384), 0, 49152)) << "the last sample keeps a quarter";
}

TEST(AudioBlend, AJoinBetweenBuffersMeetsAtTheEstimateAndStopsAtFullScale) {
    const struct {
        const char* what;
        std::vector<std::int32_t> before;  // the last 8 samples of the previous buffer
        std::vector<std::int32_t> after;   // the first 8 of the next
    } cases[] = {
        {"a step", {0, 0, 0, 0, 0, 0, 100, 200}, {5000, 5100, 5200, 5300, 5400, 5500, 5600, 5700}},
        {"steep sides at full scale", {0, 0, 0, 0, 0, 0, 0, 32767}, {32767, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous buffer comes interleaved (its two channels equal): it
        // goes on as channels, smoothed, its samples where they were.
        std::vector<std::int32_t> pairs;
        for (const std::int32_t x : c.before) pairs.insert(pairs.end(), {x, x});
        auto previous = buffer(pairs, {entry(2, TN_AUDIO_INTERLEAVED, 16)}, 0);
        // The next buffer runs on past the join's samples, so that the end's
        // fade-out leaves them.
        std::vector<std::int32_t> longer = c.after;
        longer.resize(16, c.after.back());
        auto next = channels({longer, longer}, 1);
        addJoin(*next, 0, 0);
        tnCacheProcessorAudioBlend blend(8);
        tnResult status = 0;
        processed(blend, previous, status);
        const auto out = processed(blend, next, status);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(audio(out).chunkInformation().entries().size(), 2u);
        // Each side is carried on half a sample to the cut and the two are averaged; j is four
        // times that, which keeps it whole. For the step it is 600 + 15000 - 100 - 5100 = 10400,
        // an estimate of 2600. The weight 49152 then moves 200 to 2000 and 5000 to 3200, so the
        // jump of 4800 shrinks to 1200.
        const std::int64_t j = 3 * c.before[7] + 3 * c.after[0] - c.before[6] - c.after[1];
        std::vector<std::int32_t> expectedBefore;
        std::vector<std::int32_t> expectedAfter;
        for (std::size_t k = 0; k < 8; ++k) {
            // The steep sides give an estimate of 49150.5, beyond full scale, so the weighted
            // result is limited before it is narrowed. The products need 64 bits: 196602 x 49152
            // does not fit in 32.
            auto clamp = [](std::int64_t v) {
                return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -32768, 32767));
            };
            expectedBefore.push_back(clamp(smoothed(c.before[k], j, tnCacheProcessorAudioBlend::kWeights[k])));
            expectedAfter.push_back(clamp(smoothed(c.after[k], j, tnCacheProcessorAudioBlend::kWeights[8 + k])));
        }
        // Both channels held the same samples, so the same eight values are expected twice, now
        // one channel after the other.
        std::vector<std::int32_t> both = expectedBefore;
        both.insert(both.end(), expectedBefore.begin(), expectedBefore.end());
        EXPECT_EQ(samplesOf(*out, 16), both);
        const auto held = processed(blend, nullptr, status);
        const auto nextSamples = samplesOf(*held, 16);
        EXPECT_EQ(std::vector<std::int32_t>(nextSamples.begin(), nextSamples.begin() + 8), expectedAfter);
    }
}

// The end of an interleaved stream goes out as channels with its end faded.
TEST(AudioBlend, TheLastBufferIsFadedWhateverItsLayout) {
    std::vector<std::int32_t> pairs(32, 4000);
    tnCacheProcessorAudioBlend blend(16);
    tnResult status = 0;
    processed(blend, buffer(pairs, {entry(2, TN_AUDIO_INTERLEAVED, 16)}), status);
    const auto last = processed(blend, nullptr, status);
    ASSERT_NE(last, nullptr);
    const auto out = samplesOf(*last, 16);
    ASSERT_EQ(out.size(), 32u);
    EXPECT_EQ(out[15], 1000);
    EXPECT_EQ(out[31], 1000);
    EXPECT_EQ(out[7], 4000);
}

// On a cache, gain then blending then the matrix: the gain's truncation at
// 16 bits and the blend's at 16 bits show in the 24-bit output. With Dolby E
// and no transcode, no blending: the first buffer comes out at once.
TEST(AudioChain, GainBlendAndMatrixRunInThatOrderOnACache) {
    const struct {
        bool transcoded, dolbyE, blended;
    } cases[] = {{false, false, true}, {true, true, true}, {false, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.transcoded << c.dolbyE);
        Event stop(ResetMode::Manual);
        CReaderFrameCache cache(L"Output Audio Cache", CReaderFrameCache::kAudio, stop);
        cache.initialise(1 << 16, 1, 4);
        auto matrix = std::make_shared<tnCacheProcessorAudioMatrix>(2, 32, 16);
        // Each output takes the other input, so a swapped or skipped routing would show. The depth
        // on the second line holds for both outputs.
        const std::string swap = "2\n1:24\n";
        ASSERT_EQ(matrix->loadText({reinterpret_cast<const std::uint8_t*>(swap.data()), swap.size()}), 0);
        addAudioProcessors(cache, matrix, 32, c.transcoded, c.dolbyE);

        auto first = channels({std::vector<std::int32_t>(32, 1001), std::vector<std::int32_t>(32, -3)}, 0);
        for (tnAudioTimeline& e : first->chunkInformation().entries()) {
            e.gain().add(tnGainControlPoint(0, 0, kUnity / 2, kUnity));
            e.gain().length().set(1);
        }
        addJoin(*first, 0, 0);
        // With blending this write is held back and the cache has no entry yet; the null buffer of
        // the next write releases it.
        ASSERT_EQ(cache.write(0, 0, first), 0);
        EXPECT_EQ(cache.holdsEntries(), !c.blended);
        ASSERT_EQ(cache.write(1, TN_S_RECORDING_FINISHED, nullptr), 0);
        tnResult status = 0;
        tnResult result = 0;
        const auto out = cache.read(0, status, result);
        ASSERT_NE(out, nullptr);
        const auto samples = samplesOf(*out, 24);
        ASSERT_EQ(samples.size(), 64u);
        // Output 2 is input 1: 1001 halved to 500 at 16 bits, then x 256.
        EXPECT_EQ(samples[32 + 16], 500 * 256) << "the gain worked at 16 bits, before the matrix";
        // Blended values are cut at 16 bits before they are scaled: 500 falls to 125 at the first
        // sample and to 497 at the eighth, which gives 127232, where blending at 24 bits would
        // give 127250.
        if (c.blended) {
            EXPECT_EQ(samples[32], smoothed(500, 0, 49152) * 256);
            EXPECT_EQ(samples[32 + 7], smoothed(500, 0, 384) * 256) << "blended at 16 bits, before the matrix";
            EXPECT_EQ(samples[63], smoothed(500, 0, 49152) * 256) << "the end faded";
        } else {
            EXPECT_EQ(samples[32], 500 * 256);
            EXPECT_EQ(samples[63], 500 * 256);
        }
        // Gain applied after the scaling to 24 bits would leave -384 here, half of -768.
        EXPECT_EQ(samples[16], -1 * 256) << "output 1 is input 2, -3 halved toward zero";
        cache.read(1, status, result);
        EXPECT_EQ(status, TN_S_RECORDING_FINISHED);
    }
}
