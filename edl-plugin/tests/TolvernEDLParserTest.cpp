// Version 1 EDLs: validation with its codes and texts, and the composition.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CapturedLog.h"
#include "EDLTestSupport.h"
#include "TestSupport.h"
#include "TolvernEDLParser.h"
#include "tnErrorStringTable.h"

using halvex::test::CapturedLog;
using namespace edltest;

namespace {

// One clip of a version 1 clip list. The defaults make a clip that passes validation, so a test
// changes only the field it is about. It stays an aggregate, and the order of its fields matters:
// the rate and length test fills it by position, as in {"c1", "DF", ...}.
struct V1Clip {
    std::string uid = "c1";
    std::string rate = "25";
    std::string start = "00:00:00:00";
    // End names the last frame and belongs to the clip: 3 * 25 + 24 = 99, and counting from frame
    // 0 gives 100 frames.
    std::string end = "00:00:03:24";
    int video = 1;
    int audio = 2;
    std::string fileName = "c1.mxf";
    std::string title;
};

// Writes every element even when its field is empty, so an empty uid gives an empty UID element,
// not a missing one. Nothing is escaped: a field holding & or < would break the document.
std::string clipText(const V1Clip& c) {
    return "<Clip><UID>" + c.uid + "</UID><Title>" + c.title + "</Title><FileName>" + c.fileName +
           "</FileName><FrameRate>" + c.rate + "</FrameRate><Start>" + c.start + "</Start><End>" + c.end +
           "</End><NumberVideoTracks>" + std::to_string(c.video) + "</NumberVideoTracks><NumberAudioTracks>" +
           std::to_string(c.audio) + "</NumberAudioTracks></Clip>";
}

// SourceOut is the last frame played, like a clip's End. The source track defaults to 0, which
// suits a video shot; an audio shot has to pass 1 or more.
std::string v1Shot(const std::string& type, const std::string& uid, const std::string& in, const std::string& out,
                   int sourceTrack = 0) {
    return "<Shot><SourceUID type=\"" + type + "\">" + uid + "</SourceUID><SourceTrack>" + std::to_string(sourceTrack) +
           "</SourceTrack><SourceIn>" + in + "</SourceIn><SourceOut>" + out + "</SourceOut></Shot>";
}

// A shot of frames frames from 00:00:00:00 at 25 frames a second.
std::string v1ShotOf(const std::string& type, const std::string& uid, int frames, int sourceTrack = 0) {
    // The out point is inclusive, hence the - 1: 100 frames give frame 99, which is 00:00:03:24.
    // The count must be at least 1, as 0 would turn into the largest unsigned value in the cast.
    const std::wstring out = tnTimecode(static_cast<std::uint32_t>(frames - 1), TN_FR_25).toText();
    return v1Shot(type, uid, "00:00:00:00", tnUtils::Strings::ToUtf8(out), sourceTrack);
}

// A sequence that passes validation with the default V1Clip: one video and one audio track, each
// playing the 100 frames of c1. The declared track counts and the Track markup are separate
// fields, so changing video or audio alone makes the two disagree.
struct V1Sequence {
    std::string uid = "s1";
    std::string rate = "25";
    std::string start = "10:00:00:00";
    int video = 1;
    int audio = 1;
    std::string videoTracks = "<Track number=\"1\">" + v1ShotOf("Clip", "c1", 100) + "</Track>";
    // Audio shots count their source tracks from 1; the 0 that video shots use would fail
    // validation.
    std::string audioTracks = "<Track number=\"1\">" + v1ShotOf("Clip", "c1", 100, 1) + "</Track>";
    std::string segments;
};

// Wraps the tracks and segments in their parent elements. The Segments element is written even
// when there are no segments, and the title is the same for every sequence.
std::string sequenceText(const V1Sequence& s) {
    return "<Sequence><UID>" + s.uid + "</UID><Title>Seq</Title><TapeID>T</TapeID><FrameRate>" + s.rate +
           "</FrameRate><Start>" + s.start + "</Start><NumberVideoTracks>" + std::to_string(s.video) +
           "</NumberVideoTracks><NumberAudioTracks>" + std::to_string(s.audio) + "</NumberAudioTracks><Video>" +
           s.videoTracks + "</Video><Audio>" + s.audioTracks + "</Audio><Segments>" + s.segments +
           "</Segments></Sequence>";
}

// The sequence follows the clip list. Left empty, it gives a document that is a plain clip list,
// the other kind of EDL that the parser builds.
std::string v1Document(const std::string& clips, const std::string& sequence = "") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<TolvernEDL Version=\"1.1\"><ClipList>" + clips +
           "</ClipList>" + sequence + "</TolvernEDL>";
}

// A version 1 segment carries a duration as timecode text but no start, so 00:00:02:00 is 50
// frames at 25 frames a second.
std::string segment(const std::string& type, const std::string& title, const std::string& duration) {
    return "<Segment><Type>" + type + "</Type><Title>" + title + "</Title><Duration>" + duration +
           "</Duration></Segment>";
}

// The parser of a document written to a file of its own.
struct V1 {
    // The parser is already constructed when this body runs, so the body only has to write the
    // file and hand over its path. Validation is left to the test, which can then look at the
    // parser's state before it.
    explicit V1(const std::string& text) {
        const auto file = halvex::test::freshDir("edlv1") / "edl.xml";
        halvex::test::writeFile(file, text);
        parser.setPath(file.wstring());
    }
    TolvernEDLParser parser;
};

}  // namespace

// Each variant below departs from the valid defaults in as few fields as possible, so the expected
// code can come from one fault only. Where two faults are present, the case shows which check
// comes first.
TEST(TolvernEDLParser, ValidationGivesEachFaultItsCodeAndText) {
    V1Clip nonDropFrame;
    // Placed first in its document, this clip fixes the EDL's rate. The DF clip after it is then
    // the one reported as different, as the expected text shows.
    nonDropFrame.rate = "NDF";
    V1Clip dropFrame;
    dropFrame.rate = "DF";
    dropFrame.uid = "c2";
    V1Clip noUid;
    noUid.uid = "";
    // Any rate that is accepted will do here; it leaves the empty UID as the only fault.
    noUid.rate = "DF";
    V1Clip noUidNoRate;
    noUidNoRate.uid = "";
    // With both the UID and the rate empty, the rate's code is expected, so the rate is checked
    // before the UID.
    noUidNoRate.rate = "";
    V1Clip twoVideo;
    twoVideo.video = 2;
    V1Clip manyAudio;
    manyAudio.audio = 65;
    // 256 tracks are 0 in the eight bits they are compared in.
    V1Clip wrapping;
    wrapping.video = 256;
    const V1Clip plain;
    V1Sequence nineVideo;
    // Nine video tracks are too many for a sequence, while the three of the next variant pass
    // although the markup holds a single Track. The video count is not held to the tracks present.
    nineVideo.video = 9;
    V1Sequence threeVideo;
    threeVideo.video = 3;
    V1Sequence twoAudio;
    // Unlike video, two declared audio tracks over one Track element fail. The build test below
    // declares two and supplies two, and passes.
    twoAudio.audio = 2;
    V1Sequence noUidSequence;
    noUidSequence.uid = "";
    V1Sequence badRate;
    // 24 is not among the rates a sequence may name.
    badRate.rate = "24";
    V1Sequence otherRate;
    // Both tracks are rewritten with drop-frame timecodes, so the shots agree with the sequence's
    // DF. What remains is the clash with the clip's 25.
    otherRate.rate = "DF";
    otherRate.videoTracks = "<Track number=\"1\">" + v1Shot("Clip", "c1", "00:00:00;00", "00:00:01;00") + "</Track>";
    otherRate.audioTracks = "<Track number=\"1\">" + v1Shot("Clip", "c1", "00:00:00;00", "00:00:01;00", 1) + "</Track>";
    V1Sequence blackVideo;
    // Black is a valid filler on video and needs no UID. The lower-case type and the Track without
    // a number are accepted as well.
    blackVideo.videoTracks = "<Track>" + v1ShotOf("black", "", 10) + v1ShotOf("Clip", "c1", 10) + "</Track>";
    V1Sequence blackAudio;
    // Black fills video and Silence fills audio. This variant and the next put each on the wrong
    // kind of track.
    blackAudio.audioTracks = "<Track>" + v1ShotOf("Black", "", 10) + "</Track>";
    V1Sequence silenceVideo;
    silenceVideo.videoTracks = "<Track>" + v1ShotOf("Silence", "", 10) + "</Track>";
    V1Sequence audioTrackZero;
    // Source track 0 is refused on an audio shot, and the next variant has the reverse: 1 is
    // refused on a video shot.
    audioTrackZero.audioTracks = "<Track>" + v1ShotOf("Clip", "c1", 10, 0) + "</Track>";
    V1Sequence videoTrackOne;
    videoTrackOne.videoTracks = "<Track>" + v1ShotOf("Clip", "c1", 10, 1) + "</Track>";
    V1Sequence noSourceUid;
    // The upper-case type is still taken as a clip shot, so the empty UID is a fault here, whereas
    // a filler may leave it empty.
    noSourceUid.videoTracks = "<Track>" + v1ShotOf("CLIP", "", 10) + "</Track>";
    V1Sequence emptyTrack;
    emptyTrack.videoTracks = "<Track number=\"1\"></Track>";
    V1Sequence longSegments;
    // The segments are measured against the longest track, here the 150 frames of video and not
    // the 120 of audio. They add up to 4 * 25 = 100 and 2 * 25 + 10 = 60, so 160 frames, and the
    // log names both totals.
    longSegments.videoTracks = "<Track>" + v1ShotOf("Clip", "c1", 150) + "</Track>";
    longSegments.audioTracks = "<Track>" + v1ShotOf("Clip", "c1", 120, 1) + "</Track>";
    longSegments.segments = segment("Part", "One", "00:00:04:00") + segment("Part", "Two", "00:00:02:10");
    V1Sequence zeroSegment;
    zeroSegment.segments = segment("Part", "One", "00:00:00:00");
    V1Sequence untitledSegment;
    // A title or a type missing on its own is a fault, each with its own text. The last variant
    // shows that a segment lacking both is accepted.
    untitledSegment.segments = segment("Part", "", "00:00:01:00");
    V1Sequence untypedSegment;
    untypedSegment.segments = segment("", "One", "00:00:01:00");
    V1Sequence fittingSegments;
    // 50 + 50 frames end exactly where the 100-frame tracks end, so a segment may reach the end
    // but not pass it.
    fittingSegments.segments = segment("Part", "One", "00:00:02:00") + segment("", "", "00:00:02:00");

    // A null log means that only the code is compared for that case.
    const struct {
        const char* name;
        std::string document;
        tnResult result;
        const char* log;
    } cases[] = {
        {"sequence without clips", v1Document("", sequenceText({})), TN_E_EDL_CLIPS_PARSE, nullptr},
        {"no uid", v1Document(clipText(noUid)), TN_E_EDL_MISSING_CLIP_UID, nullptr},
        {"no uid no rate", v1Document(clipText(noUidNoRate)), TN_E_EDL_CLIP_FRAMERATE,
         "Invalid framerate value (clip) -  (0x80b06002)"},
        {"rates differ", v1Document(clipText(nonDropFrame) + clipText(dropFrame)), TN_E_EDL_FRAMERATE_MISMATCH,
         "Clip framerate value (DF) different EDL framerate (NDF) - (0x80b06005)"},
        {"two video tracks", v1Document(clipText(twoVideo)), TN_E_EDL_VIDEO_TRACK_COUNT,
         "Clip contains invalid number of video tracks (2) (0x80b06008)"},
        {"65 audio tracks", v1Document(clipText(manyAudio)), TN_E_EDL_AUDIO_TRACK_COUNT,
         "Clip contains invalid number of audio tracks (65) (0x80b06009)"},
        {"256 video tracks", v1Document(clipText(wrapping)), TN_S_OK, nullptr},
        {"sequence of 3 video tracks", v1Document(clipText(plain), sequenceText(threeVideo)), TN_S_OK, nullptr},
        {"sequence of 9 video tracks", v1Document(clipText(plain), sequenceText(nineVideo)), TN_E_EDL_VIDEO_TRACK_COUNT,
         "Seq contains invalid number of video tracks (9) (0x80b06008)"},
        {"sequence of 2 audio tracks", v1Document(clipText(plain), sequenceText(twoAudio)), TN_E_EDL_AUDIO_TRACK_COUNT,
         "Seq contains invalid number of audio tracks (2) (0x80b06009)"},
        {"sequence without uid", v1Document(clipText(plain), sequenceText(noUidSequence)),
         TN_E_EDL_MISSING_SEQUENCE_UID, nullptr},
        {"sequence rate", v1Document(clipText(plain), sequenceText(badRate)), TN_E_EDL_SEQUENCE_FRAMERATE,
         "Invalid sequence framerate value - 24 (0x80b06004)"},
        {"sequence and clips rates", v1Document(clipText(plain), sequenceText(otherRate)),
         TN_E_EDL_TV_STANDARD_MISMATCH, "Seq and clips have different Frame Rates (0x80b0600f)"},
        {"video black", v1Document(clipText(plain), sequenceText(blackVideo)), TN_S_OK, nullptr},
        {"audio black", v1Document(clipText(plain), sequenceText(blackAudio)), TN_E_EDL_SHOT_DEFAULT_TYPE,
         "Shot has incorect default filler type (AUDIO : Black) (0x80b0600c)"},
        {"video silence", v1Document(clipText(plain), sequenceText(silenceVideo)), TN_E_EDL_SHOT_DEFAULT_TYPE,
         "Shot has incorect default filler type (VIDEO : Silence) (0x80b0600c)"},
        {"audio source track 0", v1Document(clipText(plain), sequenceText(audioTrackZero)), TN_E_EDL_SHOT_SOURCE_TRACK,
         "Shot has invalid src track number (0x80b0600e)"},
        {"video source track 1", v1Document(clipText(plain), sequenceText(videoTrackOne)), TN_E_EDL_SHOT_SOURCE_TRACK,
         "Shot has invalid src track number (0x80b0600e)"},
        {"no source uid", v1Document(clipText(plain), sequenceText(noSourceUid)), TN_E_EDL_SHOT_NO_SOURCE_UID,
         "Shot has no Src ID value (0x80b0600b)"},
        {"empty track", v1Document(clipText(plain), sequenceText(emptyTrack)), TN_E_EDL_TRACK_NO_SHOTS, nullptr},
        {"segments beyond", v1Document(clipText(plain), sequenceText(longSegments)), TN_E_EDL_SEGMENTS_BEYOND_TRACKS,
         "Sequence contains segments that fall beyond the end of the longest track (segdur=160 seqdur=150) "
         "(0x80b06011)"},
        {"zero segment", v1Document(clipText(plain), sequenceText(zeroSegment)), TN_E_EDL_SEGMENT_INCOMPLETE,
         "Sequence contains invalid segment (invalid duration) (0x80b06012)"},
        {"untitled segment", v1Document(clipText(plain), sequenceText(untitledSegment)), TN_E_EDL_SEGMENT_INCOMPLETE,
         "Sequence (missing title) (0x80b06012)"},
        {"untyped segment", v1Document(clipText(plain), sequenceText(untypedSegment)), TN_E_EDL_SEGMENT_INCOMPLETE,
         "Sequence (missing type) (0x80b06012)"},
        {"fitting segments", v1Document(clipText(plain), sequenceText(fittingSegments)), TN_S_OK, nullptr},
        {"not well formed", v1Document(clipText(plain)) + "<", TN_E_XML_PARSE, nullptr},
        {"no document", "", TN_E_EDL_CLIPS_PARSE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, opened before the parser exists, so a text logged by an
        // earlier case cannot satisfy this one.
        CapturedLog log;
        V1 v1(c.document);
        EXPECT_EQ(v1.parser.validate(), c.result);
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        }
    }
}

// The length is the sum of the clips in a clip list and the length of the tracks in a sequence.
// Ten seconds and one inclusive frame give 10 * 30 + 1 = 301 in both the DF and NDF cases, as
// drop-frame counting skips no numbers within the first minute.
TEST(TolvernEDLParser, ValidationGivesTheRateAndTheMovieLength) {
    V1Clip second;
    second.uid = "c2";
    second.start = "01:00:00:00";
    // Frames 0 to 9 inclusive are 10 frames, which with the first clip's 100 make the 110
    // expected. The one-hour start adds nothing to the length.
    second.end = "01:00:00:09";
    const struct {
        const char* name;
        std::string document;
        EFrameRate rate;
        std::uint32_t length;
    } cases[] = {
        {"clips", v1Document(clipText({}) + clipText(second)), TN_FR_25, 110},
        {"sequence", v1Document(clipText({}), sequenceText({})), TN_FR_25, 100},
        {"drop frame", v1Document(clipText({"c1", "DF", "00:00:00;00", "00:00:10;00", 1, 1, "f", ""})), TN_FR_29_97,
         301},
        {"non drop frame", v1Document(clipText({"c1", "NDF", "00:00:00:00", "00:00:10:00", 1, 1, "f", ""})), TN_FR_30,
         301},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        V1 v1(c.document);
        // The rate is unknown until validate() has run; setting the path does not fill it.
        ASSERT_EQ(v1.parser.edlRate, TN_FR_UNDEF);
        ASSERT_EQ(v1.parser.validate(), TN_S_OK);
        EXPECT_EQ(v1.parser.edlRate, c.rate);
        EXPECT_EQ(v1.parser.movieLength, c.length);
        // Every clip timecode now carries the rate.
        EXPECT_EQ(v1.parser.clips().front().Start.rate(), c.rate);
    }
    // A failing sequence still gives its length.
    V1Sequence tooLong;
    // The segment lasts 250 frames and the tracks 100. The length reported is that of the tracks,
    // even though validation fails.
    tooLong.segments = segment("Part", "One", "00:00:10:00");
    V1 failing(v1Document(clipText({}), sequenceText(tooLong)));
    EXPECT_EQ(failing.parser.validate(), TN_E_EDL_SEGMENTS_BEYOND_TRACKS);
    EXPECT_EQ(failing.parser.movieLength, 100u);
}

// Follows three clips from the document into the composition: first their places on the tracks,
// then the asset made for each.
TEST(TolvernEDLParser, AClipListIsBuiltEndToEnd) {
    V1Clip first;
    first.title = "First";
    V1Clip second;
    second.uid = "c2";
    second.fileName = "";
    second.start = "01:00:00:00";
    second.end = "01:00:00:09";
    // One audio track more than the other clips have. The composition gets as many audio tracks as
    // its widest clip needs, so three.
    second.audio = 3;
    // Start and End both at 00:00:00:00.
    V1Clip still;
    still.uid = "c3";
    // An End equal to the Start still gives one frame on the track, because the end is inclusive.
    still.end = "00:00:00:00";
    V1 v1(v1Document(clipText(first) + clipText(second) + clipText(still)));
    // Every build here follows a successful validate(), which is what gives the parser its rate
    // and timecodes.
    ASSERT_EQ(v1.parser.validate(), TN_S_OK);
    const auto composition = std::make_shared<tnComposition>(true);
    // Starts with the value not expected, so the check below proves that the call set it. The
    // sequence test does the same with true.
    bool clipList = false;
    ASSERT_EQ(v1.parser.buildComposition(composition, clipList), TN_S_OK);
    EXPECT_TRUE(clipList);
    ASSERT_EQ(composition->getVideoTrackCount(), 1u);
    ASSERT_EQ(composition->getAudioTrackCount(), 3u);
    const auto video = clipsOf(composition->getVideoTrack(0));
    ASSERT_EQ(video.size(), 3u);
    EXPECT_EQ(video[0]->getPosition(), 0u);
    EXPECT_EQ(video[0]->getLength(), 100u);
    EXPECT_EQ(video[0]->getFrameRate(), TN_FR_25);
    EXPECT_EQ(video[1]->getPosition(), 100u);
    // The in point is the start timecode as a frame count: 3600 * 25 = 90000.
    EXPECT_EQ(video[1]->getInPoint(), 90000u);
    EXPECT_EQ(video[2]->getPosition(), 110u);
    EXPECT_EQ(video[2]->getLength(), 1u);
    // 100 + 10 + 1 frames, laid end to end without gaps.
    EXPECT_EQ(composition->getVideoTrack(0)->getLength(), 111u);
    // The third audio track starts with the second clip.
    const auto third = clipsOf(composition->audioTrack(2));
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0]->getPosition(), 100u);
    // Source tracks count from 0 in the composition, so the third is 2.
    EXPECT_EQ(third[0]->getSourceTrack(), 2);

    // One asset for each clip, in the order of the document.
    const auto& items = composition->compositionData().items;
    ASSERT_EQ(items.size(), 3u);
    auto item = items.begin();
    EXPECT_EQ((*item)->title, L"First");
    EXPECT_EQ((*item)->mediaFiles().front().path.str(), L"c1.mxf");
    ++item;
    // Without a file name the UID names the file, and titles the clip.
    EXPECT_EQ((*item)->mediaFiles().front().path.str(), L"c2");
    EXPECT_EQ((*item)->title, L"c2");
    EXPECT_EQ((*item)->start, 90000u);
    ++item;
    // The clip takes one frame of the timeline, but its asset carries the all-ones length instead
    // of 1.
    EXPECT_EQ((*item)->durationFrames.get(), 0xFFFFFFFFu);
    // The start timecode is not the clip list's to set.
    EXPECT_EQ(composition->getStartTimecode().rate(), TN_FR_UNDEF);
}

// Uses two fillers and a shot whose UID is not in the clip list, to show how each ends up in the
// composition.
TEST(TolvernEDLParser, ASequenceIsBuiltFromItsTracksAndSegments) {
    V1Clip clip;
    clip.title = "Clip one";
    V1Sequence sequence;
    // Has to match the two audio Track elements below, or validation fails.
    sequence.audio = 2;
    // 50 + 25 + 25 frames. The black adds no clip of its own but still takes its time, so the
    // second clip starts at 75.
    sequence.videoTracks = "<Track number=\"1\">" + v1ShotOf("Clip", "c1", 50) + v1ShotOf("Black", "", 25) +
                           v1ShotOf("Clip", "elsewhere.mxf", 25) + "</Track>";
    sequence.audioTracks = "<Track number=\"1\">" + v1ShotOf("Clip", "c1", 100, 1) + "</Track><Track number=\"2\">" +
                           v1ShotOf("Silence", "", 10) + v1ShotOf("clip", "c1", 90, 2) + "</Track>";
    // 50 + 25 frames, which stay within the 100 of the tracks.
    sequence.segments = segment("Part", "One", "00:00:02:00") + segment("Break", "B", "00:00:01:00");
    V1 v1(v1Document(clipText(clip), sequenceText(sequence)));
    ASSERT_EQ(v1.parser.validate(), TN_S_OK);
    const auto composition = std::make_shared<tnComposition>(true);
    bool clipList = true;
    ASSERT_EQ(v1.parser.buildComposition(composition, clipList), TN_S_OK);
    EXPECT_FALSE(clipList);
    EXPECT_EQ(composition->getStartTimecode().toText(), L"10:00:00:00");
    ASSERT_EQ(composition->getVideoTrackCount(), 1u);
    ASSERT_EQ(composition->getAudioTrackCount(), 2u);
    EXPECT_EQ(composition->getVideoTrack(0)->essenceAttr().m_FrameRate, TN_FR_25);
    const auto video = clipsOf(composition->getVideoTrack(0));
    ASSERT_EQ(video.size(), 2u);
    EXPECT_EQ(video[0]->getPosition(), 0u);
    // The shot carries no title; it comes from the clip list entry with the same UID.
    EXPECT_EQ(itemOf(video[0])->title, L"Clip one");
    // A shot that names no clip plays the file its UID names.
    EXPECT_EQ(video[1]->getPosition(), 75u);
    EXPECT_EQ(itemOf(video[1])->mediaFiles().front().path.str(), L"elsewhere.mxf");
    EXPECT_EQ(itemOf(video[1])->uid, L"elsewhere.mxf");
    // The source track is the track's place among its kind.
    const auto second = clipsOf(composition->audioTrack(1));
    ASSERT_EQ(second.size(), 1u);
    // The silence is left out as a clip, and its 10 frames push this one back.
    EXPECT_EQ(second[0]->getPosition(), 10u);
    EXPECT_EQ(second[0]->getSourceTrack(), 1);
    ASSERT_EQ(composition->segments().size(), 2u);
    EXPECT_EQ(composition->segments()[0].type, L"Part");
    EXPECT_EQ(composition->segments()[0].duration, 50u);
    // Although the first segment lasts 50 frames, the start of the second stays 0: starts are not
    // added up from the durations.
    EXPECT_EQ(composition->segments()[1].start, 0u);
    // The clip's own asset comes first.
    EXPECT_EQ(composition->compositionData().items.front()->uid, L"c1");
}

// Validation succeeds first, so the missing composition is the only reason left for the failure. A
// null composition is answered with a code and a log text.
TEST(TolvernEDLParser, ACompositionIsNeededToBuild) {
    CapturedLog log;
    V1 v1(v1Document(clipText({})));
    ASSERT_EQ(v1.parser.validate(), TN_S_OK);
    bool clipList = false;
    EXPECT_EQ(v1.parser.buildComposition(nullptr, clipList), TN_E_ASSET_LIST);
    EXPECT_TRUE(log.contains("No asset list associated with composition (0x80e06050)"));
}
