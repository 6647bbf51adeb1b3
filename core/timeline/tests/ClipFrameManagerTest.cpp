/*
 * Checks how a long-GOP clip is split into transcoding stages around its cuts, and how a track
 * then plays those stages. The calculator tests turn an in-point, a length and a key frame layout
 * into pre-charge, transcode and post-charge counts stored on the clip. The track tests read such
 * clips to the end and compare runs of equal status with the expected ones. The counts have to be
 * on the clip before its frame manager is made, because the manager builds its stages from them.
 * Later tests drive the manager directly, or fix a fake clip's answer to see how the track reports
 * it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "ClipFrameManager.h"
#include "ClipTranscodeCalculator.h"
#include "TimelineFakes.h"
#include "tnBaseComposition.h"
#include "tnException.h"
#include "tnFrameStatus.h"
#include "tnTrack.h"

namespace {

using timeline_test::FakeClip;
using timeline_test::FakeGopSource;
using timeline_test::longGop;

// A run of frames of one status, the clip frames they read from (the first),
// and the mode handed out on the run's first frame.
struct StatusRun {
    tnResult status;
    std::uint32_t count;
    std::uint32_t firstClipFrame;
    std::uint32_t mode;
    bool operator==(const StatusRun&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StatusRun. std::hex stays set on the stream, so without std::dec the counts after it would print
// in hexadecimal too.
std::ostream& operator<<(std::ostream& out, const StatusRun& run) {
    return out << "{0x" << std::hex << run.status << std::dec << " x" << run.count << " from " << run.firstClipFrame
               << " mode " << run.mode << "}";
}

// `end` keeps the failing result that stopped the reading, and stays 0 if readAll hits its frame
// limit first. `emptyFrames` holds track frame numbers, not clip frame numbers.
struct Reading {
    std::vector<StatusRun> runs;
    tnResult end = 0;
    std::vector<std::uint32_t> emptyFrames;
};

// Reads a video track to its end, grouping the frames into runs.
Reading readAll(tnTrack& track) {
    Reading reading;
    std::vector<std::uint8_t> buffer(64);
    for (std::uint32_t n = 0; n < 1000; ++n) {
        std::uint32_t length = 99;
        std::uint32_t clipLength = 0;
        tnFrameInfo info;
        const tnResult result = track.readVideoFrame(n, 64, buffer.data(), &length, &clipLength, &info);
        if (tnFailed(result)) {
            reading.end = result;
            break;
        }
        // Stands for a frame without data, whose buffer may still hold bytes of an earlier read.
        // For other frames the first four bytes carry the clip frame number.
        std::uint32_t clipFrame = 0xFFFFFFFF;
        if (length == 0) {
            reading.emptyFrames.push_back(n);
        } else {
            std::memcpy(&clipFrame, buffer.data(), 4);
        }
        // A run ends when the status changes and for no other reason, so neighbouring clips that
        // both answer 0 merge into one run, and a jump in clip frames inside it goes unseen.
        if (reading.runs.empty() || reading.runs.back().status != result) {
            reading.runs.push_back({result, 0, clipFrame, info.mode});
        }
        ++reading.runs.back().count;
    }
    return reading;
}

std::shared_ptr<FakeClip> mpegClip(std::uint32_t inPoint, std::uint32_t length, const wchar_t* family = L"mpeg2") {
    auto clip = std::make_shared<FakeClip>(0, inPoint, length);
    clip->attr.m_Sampling = longGop(family);
    return clip;
}

TEST(ClipTranscodeCalculator, OpenGopsMoveTheHeadToTheSecondKeyFrame) {
    // With a key frame at each multiple of 12, in-point 5 and length 30 cover source frames 5 to
    // 34. With open GOPs the head runs to 24, so it has 24 - 5 = 19 frames, and its pre-charge
    // starts 5 frames earlier, at 0. The last key frame in the clip is 24 again, so the tail
    // starts at 19, counted from the in-point, and pre-charges from 12.
    const struct {
        const char* what;
        std::uint32_t inPoint, length;
        bool openGops;
        std::int32_t recordState;
        // head pre, head transcode, head post, body pre, body post, tail start (-1 none), tail pre, tail post
        std::vector<std::int64_t> counts;
    } cases[] = {
        // k1 = 12 opens its GOP onto frames before it, so the head runs to 24.
        {"in-point 5, open GOPs", 5, 30, true, 0, {5, 19, 6, 12, 6, 19, 12, 6}},
        // The body's pre-charge reaches two GOPs back from a frame inside a GOP.
        {"a body", 5, 60, true, 0, {5, 19, 6, 12, 6, 55, 12, 6}},
        {"in-point 30", 30, 40, true, 0, {18, 18, 6, 12, 6, 30, 12, 6}},
        {"closed GOPs", 5, 30, false, 0, {5, 7, 6, 12, 6, 19, 12, 6}},
        // An in-point on a key frame not reported as open has no head.
        {"in-point on a closed key frame", 24, 30, false, 0, {0, 0, 0, 0, 6, 24, 12, 6}},
        // A clip that ends just before a key frame cuts cleanly at its tail.
        {"clean tail", 5, 31, false, 0, {5, 7, 6, 12, 0, -1, 0, 0}},
        // A recording clip has no tail yet.
        {"recording", 5, 60, true, 1, {5, 19, 6, 12, 0, -1, 0, 0}},
        // The clip reaches the source's end: the post-charges stop there.
        {"to the end", 100, 20, false, 0, {16, 8, 6, 12, 6, 8, 12, 0}},
        // A clip said to run past the source's end: no post-charge past it.
        {"past the end", 110, 20, false, 0, {14, 20, 0, 0, 0, -1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The source has 120 frames. The clip at 100 ends exactly there: its tail starts at key
        // frame 108, which is 8 from the in-point, and nothing is left for a post-charge. The clip
        // at 110 has no later key frame in the source, so the head takes its whole length of 20.
        FakeGopSource gops(120, 12, c.openGops);
        FakeClip clip(0, c.inPoint, c.length);
        clip.recordState = c.recordState;
        ClipTranscodeCalculator(clip, gops).calculate();
        const std::vector<std::int64_t> got{
            clip.getHeadPreCharge(),  clip.getHeadTranscode(),
            clip.getHeadPostCharge(), clip.getBodyPreCharge(),
            clip.getBodyPostCharge(), clip.getTailStart().isSet() ? std::int64_t{clip.getTailStart().get()} : -1,
            clip.getTailPreCharge(),  clip.getTailPostCharge()};
        EXPECT_EQ(got, c.counts);
    }
}

TEST(ClipTranscodeCalculator, CountsInTheSourcesNumberingFromItsOrigin) {
    // Frames 0 to 9 of the essence come before the programme: the clip's
    // in-point 5 is essence frame 15. The second key frame after it (36) lies
    // inside the clip, which ends at essence frame 15 + 30 = 45.
    FakeGopSource source(200, 12, true, 10);
    FakeClip clip(0, 5, 30);
    ClipTranscodeCalculator(clip, source).calculate();
    // Without the origin this would be 24 - 5 = 19. The key frame before essence frame 15 is 12,
    // and the pre-charge starts one GOP earlier still, at 0.
    EXPECT_EQ(clip.getHeadTranscode(), 36u - 15);
    EXPECT_EQ(clip.getHeadPreCharge(), 15u - 0);
}

TEST(ClipTranscodeCalculator, AFrameWithoutAKeyFrameBeforeItCannotBeTranscoded) {
    // A source whose first key frame is frame 12.
    struct LateKeys : FakeGopSource {
        LateKeys() : FakeGopSource(120, 12) {}
        // Both overrides have to agree that frame 0 is no key frame. In-point 5 then has nothing
        // before it to start decoding from.
        bool isKeyFrame(std::uint32_t frame) override { return frame != 0 && FakeGopSource::isKeyFrame(frame); }
        std::optional<std::uint32_t> previousKeyFrame(std::uint32_t frame) override {
            const auto key = FakeGopSource::previousKeyFrame(frame);
            return key == 0u ? std::nullopt : key;
        }
    } source;
    FakeClip clip(0, 5, 30);
    try {
        ClipTranscodeCalculator(clip, source).calculate();
        FAIL() << "calculated";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), TN_E_MPEG_TRANSCODE);
        EXPECT_EQ(e.message(), L"Unable to transcode clip");
    }
}

// The runs of status 0 add up to the clip's length, 19 + 11 = 30 and 19 + 36 + 5 = 60; the other
// runs are extra frames around the cuts. In the first case head and tail meet at frame 24, so
// there is no body. In the second the body covers 24 to 59, and the tail goes back to 48 to
// pre-charge before its first frame, 60.
TEST(ClipFrameManager, StagesOfALongGopClipAroundItsCuts) {
    const struct {
        const char* what;
        std::uint32_t inPoint, length;
        std::vector<StatusRun> runs;
    } cases[] = {
        {"head and tail",
         5,
         30,
         {{TN_S_PRECHARGE, 5, 0, 1},
          {0, 19, 5, 0},
          {TN_S_POSTCHARGE, 6, 24, 0},
          {TN_S_PRECHARGE, 12, 12, 0},
          {0, 11, 24, 0},
          {TN_S_POSTCHARGE, 6, 35, 0},
          {TN_S_POSTCHARGE_NOT_READ, 6, 0xFFFFFFFF, 0}}},
        {"head, body and tail",
         5,
         60,
         {{TN_S_PRECHARGE, 5, 0, 1},
          {0, 19, 5, 0},
          {TN_S_POSTCHARGE, 6, 24, 0},
          {TN_S_PRECHARGE, 12, 12, 0},
          {0, 36, 24, 2},
          {TN_S_POSTCHARGE, 6, 60, 0},
          {TN_S_PRECHARGE, 12, 48, 1},
          {0, 5, 60, 0},
          {TN_S_POSTCHARGE, 6, 65, 0},
          {TN_S_POSTCHARGE_NOT_READ, 6, 0xFFFFFFFF, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeGopSource source(120, 12);
        auto clip = mpegClip(c.inPoint, c.length);
        ClipTranscodeCalculator(*clip, source).calculate();
        tnTrack track;
        track.setType(tnTrack::kVideo);
        track.addClip(clip);
        const Reading reading = readAll(track);
        EXPECT_EQ(reading.runs, c.runs);
        EXPECT_EQ(reading.end, tnTrack::kEndOfTimeline);
        // Flush frames are not read.
        std::uint32_t frames = 0;
        for (const auto& run : c.runs) frames += run.count;
        // The first case has 65 frames in total: the clip sees 59 reads, and the 6 empty frames
        // are the last ones, from number 59 on.
        EXPECT_EQ(clip->reads.size(), frames - 6);
        EXPECT_EQ(reading.emptyFrames.size(), 6u);
        EXPECT_EQ(reading.emptyFrames.front(), frames - 6);
    }
}

TEST(ClipFrameManager, AFrameAccurateH264CutPreChargesThenPostCharges) {
    FakeGopSource source(120, 12);
    auto clip = mpegClip(5, 30, L"mpeg4");
    ClipTranscodeCalculator(*clip, source).calculate();
    tnTrack track;
    track.setType(tnTrack::kVideo);
    track.addClip(clip);
    std::uint32_t pre = 0;
    std::uint32_t post = 0;
    // Asking for frame accuracy before the first read replaces the staged cut with a single pass
    // of 5 + 30 + 6 = 41 frames. There is no second pre-charge and no flush at the end.
    ASSERT_EQ(track.frameInfo(true, &pre, &post), TN_S_OK);
    EXPECT_EQ(pre, 5u);
    EXPECT_EQ(post, 6u);
    // Once reading has started it is too late.
    EXPECT_EQ(track.frameInfo(true, &pre, &post), TN_E_FAIL);
    EXPECT_EQ(readAll(track).runs,
              (std::vector<StatusRun>{{TN_S_PRECHARGE_H264, 5, 0, 0}, {0, 30, 5, 0}, {TN_S_POSTCHARGE, 6, 35, 0}}));
}

TEST(ClipFrameManager, FrameAccuracyNeedsASingleClip) {
    tnTrack track;
    track.setType(tnTrack::kVideo);
    track.addClip(mpegClip(0, 10));
    track.addClip(mpegClip(0, 10));
    std::uint32_t pre = 0;
    std::uint32_t post = 0;
    // The refusal also leaves the track without a frame manager.
    EXPECT_EQ(track.frameInfo(true, &pre, &post), TN_E_FAIL);
    EXPECT_EQ(track.frameManager(), nullptr);
}

TEST(ClipFrameManager, APlainClipPassesThroughAndOnlyTheLastLongGopClipFlushes) {
    tnTrack track;
    track.setType(tnTrack::kVideo);
    auto intra = std::make_shared<FakeClip>(0, 100, 3);
    auto first = mpegClip(0, 2);
    // The clips follow each other without a gap, at 0, 3 and 5. Their 3 + 2 + 2 = 7 frames share
    // status 0, so they form one run that starts at the first clip's frame 100.
    first->setPosition(3);
    auto last = mpegClip(50, 2);
    last->setPosition(5);
    track.addClip(intra);
    track.addClip(first);
    track.addClip(last);
    const Reading reading = readAll(track);
    EXPECT_EQ(reading.runs, (std::vector<StatusRun>{{0, 7, 100, 2}, {TN_S_POSTCHARGE_NOT_READ, 6, 0xFFFFFFFF, 0}}));
    EXPECT_EQ(intra->prepared, 1);
    EXPECT_EQ(last->prepared, 1);
    EXPECT_EQ(intra->ended, 1);
    EXPECT_EQ(first->ended, 1);
    ASSERT_EQ(first->reads.size(), 2u);
    EXPECT_EQ(first->reads[1].clipFrame, 1u);
    EXPECT_EQ(last->reads[0].clipFrame, 50u);
}

TEST(ClipFrameManager, ThrowsAtTheEndOfItsStages) {
    FakeClip clip(0, 0, 3);
    ClipFrameManager manager(clip, true, false);
    for (int i = 0; i < 3; ++i) {
        // next() has to come before clipFrame(), as the first call steps onto frame 0. Three calls
        // use up a length of 3, and the fourth finds index 3 past the last one, 2.
        manager.next();
        EXPECT_EQ(manager.clipFrame(), static_cast<std::uint32_t>(i));
    }
    try {
        manager.next();
        FAIL() << "no end";
    } catch (const tnEndOfClipException& e) {
        EXPECT_EQ(e.code(), TN_E_SUBCLIP_OUT_OF_BOUNDS);
        EXPECT_EQ(e.message(),
                  L"Run off end of clip (not in record, m_internalFrameIndex(3) > endInternalFrameNumber(2) and no "
                  L"transcoding stages)");
    }
    // A clip of length 0 gets no stages, so the very first call throws, and the message has no
    // index to report.
    FakeClip empty(0, 0, 0);
    ClipFrameManager none(empty, true, false);
    try {
        none.next();
        FAIL() << "no end";
    } catch (const tnEndOfClipException& e) {
        EXPECT_EQ(e.message(), L"Run off end of clip (no transcoding stages)");
    }
}

TEST(ClipFrameManager, AGrowingClipStaysInItsLastStage) {
    FakeClip clip(0, 0, 2);
    ClipFrameManager manager(clip, true, false);
    // This lifts the end of the last stage: the length is 2, yet the numbers run on to 4 without
    // an exception.
    manager.setOpenEnded();
    for (std::uint32_t i = 0; i < 5; ++i) {
        manager.next();
        EXPECT_EQ(manager.clipFrame(), i);
    }
}

TEST(ClipFrameManager, TranscodeLongerThanTheClipLeavesNoBody) {
    halvex::test::CapturedLog log;
    FakeClip clip(0, 0, 10);
    // The head's 8 frames and the tail's 10 - 5 = 5 make 13, more than the clip's 10. The
    // constructor logs this, so the log capture is set up before it.
    clip.setHeadTranscode(8);
    clip.setTailStart(5);
    ClipFrameManager manager(clip, false, false);
    EXPECT_TRUE(
        log.contains("Calculated number of frames to transcode exceeds duration of clip, transcode whole clip"));
    std::vector<std::uint32_t> numbers;
    for (const auto& stage : manager.stages()) numbers.push_back(stage.number);
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 7}));
}

TEST(Track, ReadsWithUnexpectedStatusesAreLogged) {
    halvex::test::CapturedLog log;
    tnTrack track;
    track.setType(tnTrack::kVideo);
    auto clip = std::make_shared<FakeClip>(0, 0, 2);
    // Normal frames are expected of a clip without transcoding counts. The mismatch is logged, but
    // the clip's status still reaches the caller unchanged.
    clip->answer = TN_S_POSTCHARGE;
    track.addClip(clip);
    std::vector<std::uint8_t> buffer(64);
    std::uint32_t length = 0;
    EXPECT_EQ(track.readVideoFrame(0, 64, buffer.data(), &length, nullptr, nullptr), TN_S_POSTCHARGE);
    EXPECT_TRUE(log.contains("Read frame has unexpected status. Expected Normal received Post-charge"));
}

// A clip that ends before the length it states fails, unless it grew; one of
// no known length (a transport stream) ends where its stream does.
TEST(Track, AFinishedRecordingIsAReadErrorUnlessTheClipGrewOrStatedNoLength) {
    const struct {
        std::uint32_t clipLength;
        std::uint32_t grownLength;
        tnResult expected;
    } cases[] = {{2, 0, tnTrack::kReadFailed},
                 {2, 40, tnTrack::kRecordingFinished},
                 {tnBaseComposition::kUnknownDuration, 0, tnTrack::kRecordingFinished}};
    for (const auto& c : cases) {
        tnTrack track;
        track.setType(tnTrack::kVideo);
        auto clip = std::make_shared<FakeClip>(0, 0, c.clipLength);
        clip->answer = tnTrack::kRecordingFinished;
        clip->grownLength = c.grownLength;
        track.addClip(clip);
        std::vector<std::uint8_t> buffer(64);
        std::uint32_t length = 0;
        std::uint32_t clipLength = c.clipLength;
        EXPECT_EQ(track.readVideoFrame(0, 64, buffer.data(), &length, &clipLength, nullptr), c.expected);
        // The unknown-duration case also returns kRecordingFinished, but its manager does not
        // become open-ended; in these cases growth alone does that.
        EXPECT_EQ(track.frameManager()->isOpenEnded(), c.grownLength != 0);
    }
}

}  // namespace
