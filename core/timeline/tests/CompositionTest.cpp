/*
 * Checks what a tnComposition works out from its tracks: total duration, frame rate, audio sizes,
 * subclip ranges, the clip index and the description that fillInfo writes. Small helpers build
 * tracks of FakeClip objects, and the tests add them, call updateDuration or determineFrameRate
 * where needed and then compare getters, changed track attributes and log lines. Several of these
 * calls write back into the tracks, for example by trimming the last video clip or setting
 * m_FrameBytes, so the tests keep pointers to the tracks they added. Most cases sit in tables
 * whose rows differ in few values.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "TimelineFakes.h"
#include "tnAttributeKeys.h"
#include "tnComposition.h"
#include "tnVideoSampling2YUV.h"

namespace {

using timeline_test::FakeClip;
namespace keys = tnAttributeKeys;

// An 8-bit 4:2:2 picture of 720 x 576, which takes 720 x 576 x 2 = 829440 bytes per frame. The
// frame-rate test relies on that number.
tnVS pal() { return tnVideoSampling2::makeYUV(8, L"uyvy", keys::kScanInterlace, 720, 576, 720); }

// A track of one clip per length, end to end.
std::shared_ptr<tnTrack> trackOf(std::vector<std::uint32_t> lengths, std::uint32_t repeat = 0) {
    auto track = std::make_shared<tnTrack>();
    std::uint32_t position = 0;
    for (auto length : lengths) {
        auto clip = std::make_shared<FakeClip>(position, 0, length, repeat);
        // A repeated clip takes up its repeat count on the timeline and not its own length: {1}
        // with a repeat of 251 fills 251 frames from a single one.
        position += repeat != 0 ? repeat : length;
        track->addClip(clip);
    }
    return track;
}

std::shared_ptr<tnTrack> videoTrack(std::vector<std::uint32_t> lengths, EFrameRate rate = TN_FR_25) {
    auto track = trackOf(std::move(lengths));
    track->essenceAttr().m_Sampling = pal();
    track->essenceAttr().m_FrameRate = rate;
    track->essenceAttr().m_Aspect = 2;
    return track;
}

std::shared_ptr<tnTrack> stereo(std::vector<std::uint32_t> lengths, EFrameRate rate = TN_FR_25) {
    auto track = trackOf(std::move(lengths));
    auto& attr = track->essenceAttr();
    attr.m_Channels = 2;
    attr.m_BitsPerSample = 16;
    // Bytes per sample across both channels: 2 x 16 bits. The byte counts expected in the tests
    // are sample counts times this 4.
    attr.m_BlockAlign = 4;
    attr.m_SampleRate = 48000;
    attr.m_AudioLayout = 2;
    attr.m_ByteOrder = 2;
    attr.m_FrameRate = rate;
    return track;
}

TEST(Composition, WithoutTracksAnswersTheDefaults) {
    tnComposition composition;
    composition.updateDuration();
    EXPECT_EQ(composition.getDuration(), 0u);
    EXPECT_EQ(composition.getSampleRate(), 48000u);
    EXPECT_EQ(composition.getBitsPerSample(), 16u);
    // Even with no channels and no rate there is a usable size: 7680 bytes are 1920 samples of 4
    // bytes, one frame of 16-bit stereo at 25 Hz. The sample count has no such fallback and stays
    // 0 below.
    EXPECT_EQ(composition.getAudioBytes(1), 7680u);
    EXPECT_EQ(composition.getSamplesPerPacket(), 1024u);
    EXPECT_EQ(composition.getChannelCount(), 0u);
    EXPECT_EQ(composition.getFrameRate(), TN_FR_UNDEF);
    EXPECT_EQ(composition.getAudioSamples(5), 0u);
    tnVS sampling;
    EXPECT_FALSE(composition.getVideoSampling(sampling));
    EXPECT_EQ(composition.getVideoTrack(0), nullptr);
    EXPECT_EQ(composition.trackList(3), nullptr);
}

TEST(Composition, TheDurationIsTheShortestTrackAndALongerVideoTrackIsTrimmed) {
    // A surplus of exactly one video frame is cut from the last clip: 100 + 151 against 250 leaves
    // it at 150. With two frames too many, {100, 152}, the clip keeps its 152 and only the
    // reported duration drops to 250. Longer audio leaves the video alone. The level column merely
    // selects which log text is expected.
    const struct {
        const char* what;
        std::vector<std::uint32_t> video, audio;
        std::uint32_t repeat;
        std::uint32_t duration;
        int level;
        std::uint32_t lastVideoClipSpan;
    } cases[] = {
        {"equal", {100, 150}, {250}, 0, 250, 7, 150},
        {"audio longer: no trim", {100, 150}, {251}, 0, 250, 4, 150},
        {"video one longer", {100, 151}, {250}, 0, 250, 4, 150},
        {"video two longer: no trim", {100, 152}, {250}, 0, 250, 4, 152},
        // A repeated clip loses a repeat, not its single frame.
        {"repeated video one longer", {1}, {250}, 251, 250, 4, 250},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        halvex::test::CapturedLog log;
        tnComposition composition;
        // A nonzero repeat switches to the plain helper, which sets no sampling or frame rate. The
        // duration is worked out without them.
        auto video = c.repeat != 0 ? trackOf(c.video, c.repeat) : videoTrack(c.video);
        composition.addTrack(video, tnTrack::kVideo);
        composition.addTrack(stereo(c.audio), tnTrack::kAudio);
        composition.updateDuration();
        EXPECT_EQ(composition.getDuration(), c.duration);
        // The fixed number in the text holds for the whole table, since its rows all end at a
        // duration of 250.
        const auto lines = log.linesWith(c.level == 7 ? "Composition duration is 250." : "Tracks not equal length");
        EXPECT_EQ(lines.size(), 1u);
        // Looks at the clip itself, because trimming changes the track that was handed in and not
        // a copy of it.
        EXPECT_EQ(video->clips().back()->getSpan(), c.lastVideoClipSpan);
    }
}

TEST(Composition, TheDurationTextNamesEveryTrack) {
    halvex::test::CapturedLog log;
    tnComposition composition;
    composition.addTrack(videoTrack({25}), tnTrack::kVideo);
    // Comes from the plain helper and so carries no audio attributes when it is added.
    auto silent = trackOf({25});
    composition.addTrack(silent, tnTrack::kAudio);
    composition.addTrack(trackOf({30}), tnTrack::kData);
    composition.updateDuration();
    // Searches the whole log text, as the expected passage runs over several lines. The tracks are
    // listed by kind, each with its own length, even where it differs from the duration of the
    // composition.
    EXPECT_NE(
        log.text().find("Track durations:\nvideo track 0 duration = 25\naudio track 0 duration = 25\ndata track 0 "
                        "duration = 30"),
        std::string::npos);
    // An audio track without channels is taken as one 16-bit channel.
    EXPECT_EQ(silent->essenceAttr().m_Channels, 1u);
    EXPECT_EQ(silent->essenceAttr().m_BitsPerSample, 16);
}

TEST(Composition, TheFrameRateGivesTheAudioReadUnit) {
    // At 29.97 Hz one frame has 48000 x 1001 / 30000 = 1601.6 samples, so audio is read in groups
    // of five frames, which hold exactly 8008 samples or 32032 bytes. At 59.94 Hz five frames hold
    // 4004 samples or 16016 bytes. At 25 Hz a frame is already whole with 1920 samples, and the
    // group is 1. The AES3 row counts 32 bytes per sample instead of 4.
    const struct {
        const char* what;
        bool video;
        EFrameRate videoRate, audioRate;
        std::uint32_t coding;
        bool result;
        std::uint32_t group, unitBytes, samples5;
        const char* logged;
    } cases[] = {
        {"29.97", true, TN_FR_29_97, TN_FR_UNDEF, 2, true, 5, 32032, 8008, nullptr},
        {"59.94", true, TN_FR_59_94, TN_FR_UNDEF, 2, true, 5, 16016, 4004, nullptr},
        {"25", true, TN_FR_25, TN_FR_UNDEF, 2, true, 1, 7680, 9600, nullptr},
        {"AES3", true, TN_FR_25, TN_FR_UNDEF, 3, true, 1, 1920 * 32, 9600, nullptr},
        {"audio only at 29.97", false, TN_FR_UNDEF, TN_FR_29_97, 2, true, 5, 32032, 8008,
         "Audio only? Guessing Frame Rate from Audio track (29.97 Hz)"},
        {"audio only without a rate", false, TN_FR_UNDEF, TN_FR_UNDEF, 2, false, 0, 0, 0,
         "Unable to establish Frame Rate from Audio Track"},
        {"video without a rate", true, TN_FR_UNDEF, TN_FR_25, 2, false, 0, 0, 9600, "Failed to determine TV std"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        halvex::test::CapturedLog log;
        tnComposition composition;
        std::shared_ptr<tnTrack> video;
        if (c.video) {
            video = videoTrack({100}, c.videoRate);
            composition.addTrack(video, tnTrack::kVideo);
        }
        // The audio rate steps in only when there is no video track. In the last row the audio has
        // 25 Hz, yet the result is false because the video track has no rate.
        auto audio = stereo({100}, c.audioRate);
        audio->essenceAttr().m_AudioLayout = c.coding;
        composition.addTrack(audio, tnTrack::kAudio);
        auto data = trackOf({100});
        composition.addTrack(data, tnTrack::kData);
        EXPECT_EQ(composition.determineFrameRate(), c.result);
        EXPECT_EQ(composition.isRateDetermined(), c.result);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
        }
        if (video) {
            // Checked before the failing rows are left, since the size of a video frame depends on
            // the sampling and is set even when no rate is found.
            EXPECT_EQ(video->essenceAttr().m_FrameBytes, 829440u);
        }
        if (!c.result) continue;
        EXPECT_EQ(composition.getAudioFrameGroup(), c.group);
        EXPECT_EQ(audio->essenceAttr().m_FrameBytes, c.unitBytes);
        // The group length is also written into the audio track, next to the size in bytes of one
        // such group.
        EXPECT_EQ(audio->essenceAttr().m_GroupLength, c.group);
        // Data tracks get a fixed size per frame that is the same at each rate in the table.
        EXPECT_EQ(data->essenceAttr().m_FrameBytes, 102400u);
        EXPECT_EQ(composition.getAudioSamples(5), c.samples5);
    }
}

TEST(Composition, AudioSamplesRoundToTheNearestSample) {
    tnComposition composition;
    composition.addTrack(stereo({100}, TN_FR_29_97), tnTrack::kAudio);
    // The exact values are multiples of 1601.6: 1601.6, 3203.2, 4804.8, 6406.4 and 8008. Rounding
    // comes after multiplying; adding up a rounded 1602 five times would give 8010 and let the
    // sound drift from the picture.
    const std::uint32_t expected[] = {0, 1602, 3203, 4805, 6406, 8008};
    for (std::uint32_t n = 0; n <= 5; ++n) EXPECT_EQ(composition.getAudioSamples(n), expected[n]) << n;
    // 8008 samples x 4 bytes. The audio track's rate is enough here, without determineFrameRate
    // having been called.
    EXPECT_EQ(composition.getAudioBytes(5), 32032u);
    // A second track's channels count too.
    composition.addTrack(stereo({100}, TN_FR_29_97), tnTrack::kAudio);
    EXPECT_EQ(composition.getChannelCount(), 4u);
    // Four channels of 16 bits make 8 bytes per sample: 8008 x 8 = 64064.
    EXPECT_EQ(composition.getAudioBytes(5), 64064u);
}

TEST(Composition, SubclipCutsEveryTrackOrRefusesTheRange) {
    // A length of -1 means up to the end, while other negative lengths are refused. So is a range
    // past the end, such as 10 + 300 against 250 frames, and the duration then stays at 250. The
    // closed column is worth watching: after a refusal it can still be true, as in the row that
    // starts at 10.
    const struct {
        const char* what;
        std::uint32_t in;
        std::int32_t length;
        bool openEnded;
        tnResult result;
        std::uint32_t duration;
        bool closed;
        const char* logged;
    } cases[] = {
        {"inside", 30, 100, false, TN_S_OK, 100, true, nullptr},
        {"to the end, open", 0, -1, true, TN_S_OK, 250, false, nullptr},
        {"longer, from 0", 0, 300, false, tnComposition::kInvalidSubclip, 250, false,
         "Invalid subclip inpoint (0) or length (300) passed"},
        {"longer, from 10", 10, 300, false, tnComposition::kInvalidSubclip, 250, true,
         "Invalid subclip inpoint (10) or length (300) passed"},
        {"a negative length", 10, -5, true, tnComposition::kInvalidSubclip, 250, false,
         "Invalid subclip inpoint (10) or length (-5) passed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        halvex::test::CapturedLog log;
        tnComposition composition;
        composition.addTrack(videoTrack({100, 150}), tnTrack::kVideo);
        composition.addTrack(stereo({250}), tnTrack::kAudio);
        // Has to come before the cut, because it establishes the 250 frames the ranges are
        // measured against.
        composition.updateDuration();
        EXPECT_EQ(composition.subclip(c.in, c.length, c.openEnded), c.result);
        EXPECT_EQ(composition.getDuration(), c.duration);
        EXPECT_EQ(composition.isSubclipClosed(), c.closed);
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
        }
    }
}

TEST(Composition, TracksAreAddedByTypeAndRemoved) {
    halvex::test::CapturedLog log;
    tnComposition composition;
    auto video = videoTrack({10, 20});
    composition.addTrack(video, tnTrack::kVideo);
    // A type of 0 belongs to no list. The track is dropped with a log line, and no count changes.
    composition.addTrack(trackOf({5}), 0);
    // A null track is ignored, as the audio count of 0 below shows.
    composition.addTrack(nullptr, tnTrack::kAudio);
    EXPECT_TRUE(log.contains("tnComposition::addTrack() Cannot Assign unknown track type"));
    EXPECT_EQ(composition.getVideoTrackCount(), 1u);
    EXPECT_EQ(composition.getAudioTrackCount(), 0u);
    // The track learns its type from addTrack; the helper didn't set one.
    EXPECT_EQ(video->getType(), tnTrack::kVideo);
    ASSERT_EQ(composition.clipIndex().size(), 1u);
    // The index holds a map for the video track, keyed by the frame at which a clip starts. The
    // clips are 10 and 20 frames long, so the second one is found at 10, with number 1 when
    // counting from 0.
    EXPECT_EQ(composition.clipIndex()[0].at(10).number, 1u);
    EXPECT_EQ(composition.clipIndex()[0].at(10).length, 20u);
    // The list is chosen by the type passed in, not by the type the track carries. Naming the
    // wrong one finds nothing and leaves the track in place.
    EXPECT_EQ(composition.removeTrack(tnTrack::kAudio, video), tnComposition::kTrackNotFound);
    EXPECT_EQ(composition.removeTrack(tnTrack::kVideo, video), TN_S_OK);
    EXPECT_EQ(composition.getVideoTrackCount(), 0u);
    // Removing the track also removes its entry from the index, so no stale clip positions remain.
    EXPECT_TRUE(composition.clipIndex().empty());
}

TEST(Composition, DumpsEveryTrack) {
    tnComposition composition;
    composition.addTrack(videoTrack({10}), tnTrack::kVideo);
    composition.addTrack(stereo({10}), tnTrack::kAudio);
    EXPECT_EQ(composition.dump(),
              L"Track {Video 720 x 576, 25 Hz\nClip {}\n}\nTrack {Audio 48000 Hz 2 channels x 16 bits\nClip {}\n}\n");
}

// ---------------------------------------------------------------- description

TEST(CompositionInfo, AnAudioOnlyCompositionAt2997DescribesFiveFrameUnits) {
    tnComposition composition;
    composition.addTrack(stereo({300}, TN_FR_29_97), tnTrack::kAudio);
    composition.updateDuration();
    ASSERT_TRUE(composition.determineFrameRate());
    compositionInfo info;
    composition.fillInfo(&info);
    // There is no video track, yet the field is filled, with the rate that was guessed from the
    // audio.
    EXPECT_EQ(info.videoFrameRate, TN_FR_29_97);
    EXPECT_EQ(info.audioFrameGroup, 5u);
    // The audio sizes describe a whole group of five frames, not a single frame: 8008 samples, and
    // 8008 x 4 = 32032 bytes.
    EXPECT_EQ(info.audioSamplesPerGroup, 8008u);
    EXPECT_EQ(info.audioBytesPerGroup, 32032u);
    EXPECT_EQ(info.sampleRate, 48000u);
    EXPECT_EQ(info.channelCount, 2u);
    EXPECT_EQ(info.outputChannelCount, 2u);
    EXPECT_EQ(info.videoTrackCount, 0u);
    EXPECT_TRUE(info.videoSamplings.empty());
    EXPECT_EQ(info.duration, 300u);
    EXPECT_EQ(info.recordState, 0);
    EXPECT_FALSE(info.openEnded);
}

TEST(CompositionInfo, AStartTimecodeWithoutARateTakesTheRecordsRate) {
    tnComposition composition;
    composition.setStartTimecode(tnTimecode(10, 0, 0, 0, TN_FR_UNDEF));
    compositionInfo info;
    // The record's rate is input as well as output. The composition's timecode has no rate of its
    // own, so fillInfo takes this one and stores it in the composition too.
    info.timecodeRate = TN_FR_25;
    composition.fillInfo(&info);
    EXPECT_EQ(composition.getStartTimecode().rate(), TN_FR_25);
    // Each pair of hexadecimal digits reads as a decimal number, in the order hours, minutes,
    // seconds, frames. The hour 10 therefore appears as 0x10 in the top byte.
    EXPECT_EQ(info.startTimecode, 0x10000000u);
    EXPECT_EQ(info.timecodeRate, TN_FR_25);

    composition.setStartTimecode(tnTimecode(1, 2, 3, 4, TN_FR_29_97));
    composition.fillInfo(&info);
    // The record still holds 25 Hz from the first call. A timecode that has a rate wins over it
    // and replaces it.
    EXPECT_EQ(info.timecodeRate, TN_FR_29_97);
    // With the drop-frame flag of 29.97.
    EXPECT_EQ(info.startTimecode, 0x01020344u);
}

TEST(CompositionInfo, GrowingFilesAreDescribedWhenTheRecordTestIsOn) {
    // The state needs the record test switched on and a clip that answers 1 or -1, so an unknown
    // answer counts as still growing. The description is open-ended only if the cut was open as
    // well: the row cut to a fixed length reports state 1 but not growing.
    const struct {
        const char* what;
        bool recordTest;
        std::int32_t lastClipTest;
        bool subclipOpen;
        std::int32_t state;
        bool growing;
    } cases[] = {
        {"growing, cut open", true, 1, true, 1, true},
        {"growing, still unknown", true, -1, true, 1, true},
        {"growing, cut closed", true, 1, false, 1, false},
        {"record test off", false, 1, true, 0, false},
        {"finished", true, 0, true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tnComposition composition(c.recordTest);
        auto video = videoTrack({100});
        // Only the last clip of the video track is given an answer, as it is the one that can
        // still be getting longer.
        static_cast<FakeClip&>(*video->clips().back()).testedRecordState = c.lastClipTest;
        composition.addTrack(video, tnTrack::kVideo);
        // This track gets no answer here, so the state checked on its clip at the end must have
        // been passed on by fillInfo.
        auto audio = stereo({100});
        composition.addTrack(audio, tnTrack::kAudio);
        composition.updateDuration();
        // The open-ended argument is true in all rows; the length makes the difference. With -1
        // the cut stays open, while 100 fixes its end even though it equals the full duration.
        ASSERT_EQ(composition.subclip(0, c.subclipOpen ? -1 : 100, true), TN_S_OK);
        compositionInfo info;
        composition.fillInfo(&info);
        EXPECT_EQ(info.recordState, c.state);
        EXPECT_EQ(info.openEnded, c.growing);
        // Every clip learns the state.
        EXPECT_EQ(audio->clips().front()->getRecordState(), c.state);
    }
}

TEST(CompositionInfo, VideoSamplingsSizesAndCounts) {
    tnComposition composition;
    auto video = std::make_shared<tnTrack>();
    tnVS sampling;
    sampling.set(keys::kFamily, L"uncompressed");
    sampling.set(keys::kDisplayWidth, 1920);
    sampling.set(keys::kDisplayHeight, 1080);
    // The stored width is left out on purpose. The description takes it from the display width,
    // 1920, but keeps the stored height of 1088 that is given here.
    sampling.set(keys::kStoredHeight, 1088);
    video->essenceAttr().m_Sampling = sampling;
    video->essenceAttr().m_FrameRate = TN_FR_50;
    video->essenceAttr().m_Afd = 0x4C;
    // Three clips of two samplings.
    const tnVS other = pal();
    const tnVS* samplings[] = {&sampling, &other, &sampling};
    for (std::uint32_t i = 0; i < 3; ++i) {
        auto clip = std::make_shared<FakeClip>(i * 10, 0, 10);
        clip->attr.m_Sampling = *samplings[i];
        // Different values per clip show where the description looks: the head value comes from
        // the first clip (100) and the tail value from the last (202).
        clip->headValue = 100 + i;
        clip->tailValue = 200 + i;
        video->addClip(clip);
    }
    composition.addTrack(video, tnTrack::kVideo);
    auto data = trackOf({30});
    tnAuxDataSampling anc;
    anc.set(keys::kAuxTrackType, 2);
    data->essenceAttr().m_AuxSamplings.push_back(anc);
    composition.addTrack(data, tnTrack::kData);
    composition.addTrack(trackOf({30}), tnTrack::kData);
    composition.setName(L"Programme");
    composition.setFileName(L"clip0001");
    // Longer than a label may be. The description keeps the first 127 characters, while the short
    // second label passes unchanged.
    composition.setLabels(std::wstring(200, L'a'), L"second");
    composition.setSourcePath(L"\\\\host\\media\\clip0001.mxf");
    composition.setUserValue(42);
    composition.updateDuration();

    compositionInfo info;
    // The composition has neither a third label nor a title. Filling must clear these old values
    // and the enumerator below, so that a reused record doesn't mix two compositions.
    info.thirdLabel = L"left over";
    info.title = L"left over";
    info.sourceEnumerator = [](int, compositionInfo::LinkedSource&) { return false; };
    composition.fillInfo(&info);
    // The clips have two samplings, but unless all are asked for the record gets one.
    ASSERT_EQ(info.videoSamplings.size(), 1u);
    const tnVS& first = info.videoSamplings.front();
    EXPECT_EQ(first.getInt(keys::kStoredWidth, 0), 1920);
    EXPECT_EQ(first.getInt(keys::kStoredHeight, 0), 1088);
    EXPECT_EQ(first.getInt(keys::kDisplayWidth, 0), 1920);
    EXPECT_EQ(first.getInt(keys::kDisplayHeight, 0), 1080);
    EXPECT_EQ(info.videoFrameRate, TN_FR_50);
    EXPECT_EQ(info.headValue, 100u);
    EXPECT_EQ(info.tailValue, 202u);
    EXPECT_EQ(info.activeFormat, 0x4C);
    EXPECT_EQ(info.videoClipCount, 3u);
    EXPECT_EQ(info.duration, 30u);
    EXPECT_EQ(info.name, L"Programme");
    EXPECT_EQ(info.fileName, L"clip0001");
    EXPECT_EQ(info.firstLabel.size(), 127u);
    EXPECT_EQ(info.secondLabel, L"second");
    EXPECT_TRUE(info.thirdLabel.empty());
    EXPECT_TRUE(info.title.empty());
    EXPECT_EQ(info.userValue, 42u);
    EXPECT_EQ(info.sourceRecord.path, L"\\\\host\\media\\clip0001.mxf");
    EXPECT_FALSE(info.sourceEnumerator);
    // Only the data track that has an auxiliary sampling adds one.
    ASSERT_EQ(info.dataSamplings.size(), 1u);
    EXPECT_EQ(info.dataSamplings.front().getInt(keys::kAuxTrackType, 0), 2);

    compositionInfo all;
    // Now each distinct sampling is listed once, in order of first appearance. The third clip
    // repeats the first one's sampling and adds no entry.
    all.allSamplings = true;
    composition.fillInfo(&all);
    ASSERT_EQ(all.videoSamplings.size(), 2u);
    EXPECT_TRUE(all.videoSamplings[0] == sampling);
    EXPECT_TRUE(all.videoSamplings[1] == other);

    // A null record must be accepted; the test passes if the call returns without a crash.
    composition.fillInfo(nullptr);
}

}  // namespace
