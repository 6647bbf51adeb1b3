/*
 * Exercises audio automation (gain, pan and joins) through cutting a range out of a timeline,
 * appending pieces to another and reading the level at a frame. Points carry a frame position and
 * a sample position, and those of gain and pan also a level as numerator over denominator. A cut
 * rebases both positions to the start of the range, and an append shifts them by the length
 * gathered so far. The last test builds chunk information from other chunks and checks what the
 * first entry passes on.
 */
#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "tnAudioTimeline.h"
#include "tnException.h"

namespace {

constexpr std::uint32_t kUnity = tnAudioGainTimeline::kUnity;

// (position, numerator) of every point.
template <class Container>
std::vector<std::pair<std::uint32_t, std::uint32_t>> levels(const Container& container) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const auto& point : container.points()) out.emplace_back(point.position(), point.numerator());
    return out;
}

std::vector<std::uint32_t> positions(const tnAudioJoinTimeline& joins) {
    std::vector<std::uint32_t> out;
    for (const auto& point : joins.points()) out.push_back(point.position());
    return out;
}

// Sample positions follow at 1920 per frame. Levels are numerators over kUnity, 0x20000000, so
// 0x10000000 stands for one half.
tnAudioTimeline withGain(std::vector<std::pair<std::uint32_t, std::uint32_t>> points) {
    tnAudioTimeline timeline;
    for (const auto& [position, numerator] : points) {
        timeline.gain().add(tnGainControlPoint(position, position * 1920ull, numerator, kUnity));
    }
    return timeline;
}

using Levels = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

TEST(AudioTimeline, CutsGainWithLinearInterpolation) {
    const struct {
        const char* what;
        Levels points;
        std::uint32_t a, b;
        Levels expected;
    } cases[] = {
        // The level at 50 lies halfway from 1 to 1/2; the point at 100 lies past
        // the range, so the range closes with the level at 75.
        {"between two points", {{0, 0x20000000}, {100, 0x10000000}}, 50, 25, {{0, 0x18000000}, {25, 0x14000000}}},
        {"a single point anywhere", {{40, 0x12345678}}, 500, 10, {{0, 0x12345678}}},
        {"a point inside the range",
         {{0, 0x20000000}, {10, 0x10000000}, {100, 0x10000000}},
         5,
         20,
         {{0, 0x18000000}, {5, 0x10000000}, {20, 0x10000000}}},
        {"after the last point", {{0, 0x20000000}, {10, 0x10000000}}, 30, 5, {{0, 0x10000000}}},
        {"before the first point", {{50, 0x20000000}, {60, 0x10000000}}, 0, 10, {{0, 0x20000000}}},
        {"rising levels", {{0, 0}, {4, 0x20000000}}, 1, 2, {{0, 0x08000000}, {2, 0x18000000}}},
    };
    // The second argument of cut is a length, not an end: a = 5 and b = 20 cover frames 5 to 25.
    // The result opens with the level at a, as its point 0. A closing point at b is added where
    // the range ends between two points; before the first point or after the last the level holds,
    // and one point is enough. In the rising case, frames 1 and 3 of a four-frame rise give 1/4
    // and 3/4 of 0x20000000.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tnAudioTimeline cut = withGain(c.points).cut(c.a, c.b, c.a * 1920ull, c.b * 1920ull);
        EXPECT_TRUE(cut.gain().isActive());
        EXPECT_EQ(cut.gain().length().get(), c.b);
        EXPECT_EQ(cut.gain().sampleCount().get(), c.b * 1920ull);
        EXPECT_EQ(levels(cut.gain()), c.expected);
    }
}

TEST(AudioTimeline, CutPointsKeepTheirSamplePositionsRebased) {
    const tnAudioTimeline cut = withGain({{0, kUnity}, {10, 0}, {100, kUnity}}).cut(5, 50, 9600, 96000);
    ASSERT_EQ(cut.gain().points().size(), 3u);
    EXPECT_EQ(cut.gain().points()[0].samplePosition(), 0u);
    // Frame 10 is sample 19200; less the start sample 9600, that leaves 9600, which is 5 frames
    // into the cut.
    EXPECT_EQ(cut.gain().points()[1].samplePosition(), 10 * 1920u - 9600);
    EXPECT_EQ(cut.gain().points()[2].position(), 50u);
    // The closing point lies at the end of the cut in samples as well: 50 × 1920 = 96000.
    EXPECT_EQ(cut.gain().points()[2].samplePosition(), 96000u);
}

TEST(AudioTimeline, AFreshTimelineCutsToDefaultsAndItsJoinOnlyAtTheStart) {
    // A fresh timeline has a join at its own start, so a cut from 0 takes it over and a cut from 7
    // has none.
    for (std::uint32_t a : {0u, 7u}) {
        SCOPED_TRACE(a);
        tnAudioTimeline fresh;
        fresh.format().sampleRate = 48000;
        fresh.format().channels = 2;
        const tnAudioTimeline cut = fresh.cut(a, 25, a * 1920ull, 48000);
        EXPECT_FALSE(cut.gain().isActive());
        EXPECT_FALSE(cut.pan().isActive());
        EXPECT_EQ(cut.gain().levelNumerator(), 0x20000000u);
        EXPECT_EQ(cut.pan().levelNumerator(), 0x8000u);
        EXPECT_EQ(cut.format().sampleRate, 48000u);
        EXPECT_EQ(cut.format().channels, 2u);
        EXPECT_EQ(positions(cut.joins()), a == 0 ? std::vector<std::uint32_t>{0} : std::vector<std::uint32_t>{});
        EXPECT_EQ(cut.joins().length().get(), 25u);
    }
}

TEST(AudioTimeline, AppendCopiesIntoInactiveAutomationThenJoinsAtTheEnd) {
    tnAudioTimeline read;
    // Leaves two points, 0x20000000 at 0 and 0x18000000 at 25, since the fall to 0 over 100 frames
    // is a quarter done.
    tnAudioTimeline first = withGain({{0, kUnity}, {100, 0}}).cut(0, 25, 0, 48000);
    read.append(first);
    EXPECT_EQ(levels(read.gain()), levels(first.gain()));
    EXPECT_EQ(read.gain().length().get(), 25u);

    // A second piece whose first point is at 5, at a level of its own.
    tnAudioTimeline second = tnAudioTimeline().cut(0, 25, 0, 48000);
    second.gain().add(tnGainControlPoint(5, 9600, 0x10000000, kUnity));
    second.gain().add(tnGainControlPoint(20, 38400, 0x08000000, kUnity));
    // No point lies at the start of this piece, so it begins at this level, and the join at 25
    // takes it on.
    second.gain().setLevel(0x04000000, kUnity);
    // The append adds these to what is already there: 25 + 25 = 50 frames and 48000 + 48000 =
    // 96000 samples.
    second.gain().length().set(25);
    second.gain().sampleCount().set(48000);
    read.append(second);
    // The first piece's closing point at 25 gives way; the join carries the
    // second piece's level, then its points follow shifted by 25 frames.
    EXPECT_EQ(levels(read.gain()), (Levels{{0, 0x20000000}, {25, 0x04000000}, {30, 0x10000000}, {45, 0x08000000}}));
    EXPECT_EQ(read.gain().points()[2].samplePosition(), 48000u + 9600);
    EXPECT_EQ(read.gain().length().get(), 50u);
    EXPECT_EQ(read.gain().sampleCount().get(), 96000u);
    // The merged gain keeps the level of the first piece; that of the second lives on as the point
    // at 25.
    EXPECT_EQ(read.gain().levelNumerator(), 0x20000000u);
}

TEST(AudioTimeline, JoinPointsAreAdoptedThenShifted) {
    tnAudioTimeline read;
    read.append(tnAudioTimeline().cut(0, 10, 0, 19200));
    EXPECT_EQ(positions(read.joins()), std::vector<std::uint32_t>{0});
    // The join at the start of this piece moves to 0 + 10 frames and 0 + 19200 samples.
    read.append(tnAudioTimeline().cut(0, 5, 0, 9600));
    EXPECT_EQ(positions(read.joins()), (std::vector<std::uint32_t>{0, 10}));
    EXPECT_EQ(read.joins().points()[1].samplePosition(), 19200u);
    EXPECT_EQ(read.joins().length().get(), 15u);
    // A piece without a length cannot be placed after one that has it.
    tnAudioTimeline unplaced;
    EXPECT_THROW(read.append(unplaced), tnUnsetValueException);
}

TEST(AudioTimeline, ALeadingSkipIsTakenOnlyByATimelineWithout) {
    tnAudioTimeline read;
    tnAudioTimeline piece = tnAudioTimeline().cut(0, 1, 0, 1920);
    piece.format().leadingSkip = 12;
    read.append(piece);
    EXPECT_EQ(read.format().leadingSkip, 12u);
    // By the second append the timeline already has a skip of 12, so 30 is not taken.
    piece.format().leadingSkip = 30;
    read.append(piece);
    EXPECT_EQ(read.format().leadingSkip, 12u);
}

TEST(AudioTimeline, PointsStaySortedAndNamedForTheLog) {
    tnAudioPanTimeline pan;
    pan.add(tnPanControlPoint(30, 0, 1, 2));
    pan.add(tnPanControlPoint(10, 0, 3, 4));
    // A point at an equal position goes after those already there, so 3 stays ahead of 5.
    pan.add(tnPanControlPoint(10, 0, 5, 6));
    EXPECT_EQ(levels(pan), (Levels{{10, 3}, {10, 5}, {30, 1}}));
    EXPECT_TRUE(pan.isActive());
    EXPECT_STREQ(tnControlPoint::kindName(CP_GAIN), L"CP_GAIN");
    EXPECT_STREQ(tnControlPoint::kindName(CP_PAN), L"CP_PAN");
    EXPECT_STREQ(tnControlPoint::kindName(CP_JOIN), L"CP_JOIN");
    EXPECT_STREQ(tnControlPoint::kindName(7), L"Other");
}

}  // namespace

TEST(AudioTimeline, ValueAtReadsTheLevelAndItsMoveTowardTheNextPoint) {
    constexpr std::uint32_t D = tnAudioPanTimeline::kUnity;
    const struct {
        const char* what;
        bool active;
        std::uint32_t level;
        Levels points;
        std::uint32_t frame;
        std::optional<double> value;
        std::optional<double> next;
    } cases[] = {
        {"inactive", false, D / 2, {}, 0, std::nullopt, std::nullopt},
        {"no points at unity", true, D, {}, 3, std::nullopt, std::nullopt},
        {"no points, a level of its own", true, D / 2, {}, 3, 0.5, std::nullopt},
        {"one point, scaled by the level", true, D / 2, {{9, D / 2}}, 0, 0.25, std::nullopt},
        {"between two points", true, D, {{0, 0}, {4, D}}, 1, 0.25, 0.5},
        {"on the last point", true, D, {{0, 0}, {4, D}}, 4, 1.0, std::nullopt},
        {"past the last point", true, D, {{0, 0}, {4, D}}, 40, 1.0, std::nullopt},
        {"between equal points", true, D, {{0, D / 4}, {4, D / 4}}, 2, 0.25, std::nullopt},
        // A line drawn back past the first point would leave the points' range.
        {"before the first point", true, D, {{4, 0}, {8, D}}, 0, 0.0, std::nullopt},
    };
    // A value is the timeline's level times the point's: 1/2 × 1/2 gives 0.25. next is the value
    // one frame on: rising from 0 at frame 0 to 1 at frame 4, frame 1 reads 0.25 with 0.5 next. It
    // is empty where the level does not move. The whole result is empty when the automation is
    // inactive, or has no points and a level of unity.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tnAudioPanTimeline pan;
        for (const auto& [position, numerator] : c.points) pan.add(tnPanControlPoint(position, 0, numerator, D));
        // Adding a point would activate the pan but also leave it with that point. Cutting the pan
        // timeline by itself gives active automation without points, whereas tnAudioTimeline::cut
        // keeps an inactive pan inactive.
        if (c.active && c.points.empty()) pan = tnAudioPanTimeline().cut(0, 1, 0, 1);
        // Set after the assignment above, which replaces the whole object along with its level.
        pan.setLevel(c.level, D);
        const std::optional<tnAudioPanTimeline::Value> value = pan.valueAt(c.frame);
        // Ends the test on a mismatch, so that the dereferences below have a value to read.
        ASSERT_EQ(value.has_value(), c.value.has_value());
        if (!value) continue;
        EXPECT_DOUBLE_EQ(value->value, *c.value);
        ASSERT_EQ(value->next.has_value(), c.next.has_value());
        if (value->next) {
            EXPECT_DOUBLE_EQ(*value->next, *c.next);
        }
    }
    tnAudioGainTimeline gain;
    gain.add(tnGainControlPoint(0, 0, 1, 0));
    EXPECT_DOUBLE_EQ(gain.valueAt(0)->value, 0.0) << "a zero denominator reads as 0, never as infinity";
    gain.clear();
    EXPECT_FALSE(gain.isActive());
    EXPECT_TRUE(gain.points().empty());
}

// Audio made from other audio keeps the first entry's automation and rates,
// whatever the number of entries; made from nothing, it has no automation,
// not even a join at its start.
TEST(AudioTimeline, ChunkFormsTakeTheFirstEntrysAutomationAndRates) {
    tnAudioChunkInformation reference;
    reference.entries().resize(2);
    reference.entries()[0].gain().add(tnGainControlPoint(0, 0, kUnity / 2, kUnity));
    reference.entries()[0].format().sampleRate = 48000;
    reference.entries()[0].format().frameRate = TN_FR_29_97;
    reference.entries()[0].format().leadingSkip = 64;
    // The second entry has another rate, so 44100 in a result would mean that the wrong entry was
    // used.
    reference.entries()[1].format().sampleRate = 44100;

    // Gives three entries of one channel, each with its own copy of the first entry's gain; bits
    // and byte order come from the arguments, not from the reference.
    const tnAudioChunkInformation split(reference, 3, 24, kAudioBigEndian);
    ASSERT_EQ(split.entries().size(), 3u);
    for (const tnAudioTimeline& e : split.entries()) {
        EXPECT_EQ(e.format().channels, 1u);
        EXPECT_EQ(e.format().audioCoding, static_cast<std::uint32_t>(TN_AUDIO_CHANNEL_PER_ENTRY));
        EXPECT_EQ(e.format().bitsPerSample, 24u);
        EXPECT_EQ(e.format().byteOrder, kAudioBigEndian);
        EXPECT_EQ(e.format().sampleRate, 48000u);
        EXPECT_EQ(e.format().frameRate, TN_FR_29_97);
        EXPECT_EQ(e.format().leadingSkip, 64u);
        EXPECT_EQ(levels(e.gain()), (Levels{{0, kUnity / 2}}));
    }
    // Here the 6 is the channel count of a single entry, not a number of entries.
    const auto frames = tnAudioChunkInformation::interleaved(reference, 6, 16, kAudioLittleEndian);
    ASSERT_EQ(frames.entries().size(), 1u);
    EXPECT_EQ(frames.entries()[0].format().channels, 6u);
    EXPECT_EQ(frames.entries()[0].format().audioCoding, static_cast<std::uint32_t>(TN_AUDIO_INTERLEAVED));
    // The source has no entries, so there is no automation to copy. No argument gives the 24 bits
    // or the little-endian order; aes3 sets them itself.
    const auto words = tnAudioChunkInformation::aes3(tnAudioChunkInformation(), 3);
    ASSERT_EQ(words.entries().size(), 1u);
    EXPECT_EQ(words.entries()[0].format().audioCoding, static_cast<std::uint32_t>(TN_AUDIO_AES3));
    EXPECT_EQ(words.entries()[0].format().bitsPerSample, 24u);
    EXPECT_EQ(words.entries()[0].format().byteOrder, kAudioLittleEndian);
    EXPECT_FALSE(words.entries()[0].gain().isActive());
    EXPECT_TRUE(words.entries()[0].joins().points().empty());
}
