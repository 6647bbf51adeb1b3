// A version 2 EDL's sequence: tracks of shots, transitions, fillers,
// graphics, audio levels, segments and markers.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "CapturedLog.h"
#include "EDLTestSupport.h"
#include "tnEDLWriter.h"
#include "tnErrorStringTable.h"
#include "tnEssenceAttr.h"
#include "tnGraphicAssetItem.h"
#include "tnGraphicClip.h"
#include "tnGraphicRaster.h"
#include "tnVS.h"

using halvex::test::CapturedLog;
using namespace edltest;

namespace {

// Gain 1.0 in fixed point, 2^29. The largest 31-bit value, 0x7FFFFFFF, is therefore just under
// four times unity, or about +12 dB.
constexpr std::uint32_t kUnity = 0x20000000;

// The part of a placed clip that the tests compare. In kind, 0 is an ordinary clip, 2 a transition
// and 3 a graphic. This is not the numbering of the reader's lastShotKind, where a graphic is 4.
struct Placed {
    std::uint32_t position;
    std::uint32_t length;
    std::int32_t kind;
};

// Fillers put nothing on the track, so they show up here only as a gap between one entry's end and
// the next one's position.
std::vector<Placed> placedOn(const std::shared_ptr<tnTrack>& track) {
    std::vector<Placed> out;
    for (const auto& clip : clipsOf<tnDumbClip>(track)) {
        out.push_back({clip->getPosition(), clip->getLength(), clip->getClipKind()});
    }
    return out;
}

// EXPECT_EQ on vectors of Placed needs this. It sits in the same namespace as Placed so that
// argument-dependent lookup finds it from inside the standard library.
bool operator==(const Placed& a, const Placed& b) {
    return a.position == b.position && a.length == b.length && a.kind == b.kind;
}

// GoogleTest finds this by its name and argument type; without it a failed comparison would print
// the struct as raw bytes.
void PrintTo(const Placed& p, std::ostream* out) {
    *out << "{" << p.position << ", " << p.length << ", " << p.kind << "}";
}

}  // namespace

// Where each shot lands on its track: clips end to end, fillers leaving room,
// transitions centred on the cut behind a clip.
TEST(EDLSequence, ShotsArePlacedOnTheTimeline) {
    // In the first row the clip ends at 100 and the 10-frame transition starts at 100 - 10 / 2 =
    // 95. The running position stays at 100, so the next clip begins on the cut and lies under the
    // transition's second half.
    const struct {
        const char* name;
        std::string shots;
        std::vector<Placed> placed;
        // Where the last filler ends, not where the track ends: 100 + 25 = 125 in the black row,
        // although the closing clip runs to 135. Rows without a filler leave it at 0.
        std::int32_t longestTrack;
    } cases[] = {
        {"transition after a clip",
         shotOf("Clip", "a", 100) + shotOf("Transition", "", 10) + shotOf("Clip", "b", 50),
         {{0, 100, 0}, {95, 10, 2}, {100, 50, 0}},
         0},
        // Halving needs a running position past the transition's length.
        {"transition as long as the clip",
         shotOf("Clip", "a", 100) + shotOf("Transition", "", 100) + shotOf("Clip", "b", 100),
         {{0, 100, 0}, {100, 100, 2}, {100, 100, 0}},
         0},
        {"black between clips",
         shotOf("Clip", "a", 100) + shotOf("Black", "", 25) + shotOf("Clip", "b", 10),
         {{0, 100, 0}, {125, 10, 0}},
         125},
        // A kind without a name is a filler too.
        {"untyped filler",
         shotOf("Clip", "a", 10) + shotOf("clip", "a", 5) + shotOf("Clip", "a", 10),
         {{0, 10, 0}, {15, 10, 0}},
         15},
        {"comment between shots",
         shotOf("Clip", "a", 10) + "<!-- y -->" + shotOf("Clip", "b", 10),
         {{0, 10, 0}, {10, 10, 0}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = parse(sequenceDocument(videoTrack(c.shots)));
        ASSERT_EQ(parsed.result, TN_S_OK);
        EXPECT_EQ(placedOn(parsed.video(0)), c.placed);
        EXPECT_EQ(parsed.reader->longestTrack, c.longestTrack);
    }
}

// Rate names are case-sensitive, so "DF" is known and "df" is not. An unknown name is no error at
// this point: the rate becomes TN_FR_UNDEF, and the text stays available through rateText().
TEST(EDLSequence, AShotContextTakesTheRateOfItsFrameRateNode) {
    const struct {
        const wchar_t* text;
        EFrameRate rate;
    } cases[] = {{L"DF", TN_FR_29_97}, {L"60NDF", TN_FR_60}, {L"df", TN_FR_UNDEF}, {L"", TN_FR_UNDEF}};
    for (const auto& c : cases) {
        const auto node = CXOBJ::createElement(L"FrameRate");
        node->text() = c.text;
        tnEDLShotContext shot;
        shot.setFrameRateNode(node);
        EXPECT_EQ(shot.rate, c.rate);
        EXPECT_EQ(shot.frameRateNode, node);
        EXPECT_EQ(shot.rateText(), c.text);
    }
}

// Calls the shot reader directly, because whether a transition is centred depends on two values
// set by earlier shots: the running position in the context and lastShotKind in the reader.
TEST(EDLSequence, ATransitionOpeningATrackSitsAtTheStart) {
    tnEDLReader reader;
    tnEDLShotContext shot;
    // An empty rate is enough, since the duration and position are given in frames and no timecode
    // has to be read.
    shot.setFrameRateNode(CXOBJ::createElement(L"FrameRate"));
    shot.track = std::make_shared<tnTrack>();
    shot.duration = 10;
    shot.position = 0;
    ASSERT_EQ(reader.readTransitionShot(shot), TN_S_OK);
    EXPECT_EQ(placedOn(shot.track), (std::vector<Placed>{{0, 10, 2}}));
    // The reader records the kind of the shot it has just placed, and the next transition is
    // judged by it.
    EXPECT_EQ(reader.lastShotKind, 2);
    // Behind a graphic it is not centred either.
    shot.position = 100;
    // Position 100 is well past the 10 frames, so only the preceding kind can prevent centring
    // here; behind a clip the transition would start at 95.
    reader.lastShotKind = 4;
    reader.readTransitionShot(shot);
    EXPECT_EQ(clipsOf(shot.track).back()->getPosition(), 100u);
    // A transition takes up no time of its own: the running position is left where it was, ready
    // for the next shot.
    EXPECT_EQ(shot.position, 100u);
}

// Two tracks within one Video element become two video tracks, and the differing lengths 10 and 20
// show that their order is kept.
TEST(EDLSequence, TracksAreMadeInDocumentOrderWithTheSequencesRate) {
    const Parsed parsed = parse(sequenceDocument("<Video><Track number=\"1\">" + shotOf("Clip", "a", 10) +
                                                     "</Track><Track number=\"2\">" + shotOf("Clip", "b", 20) +
                                                     "</Track></Video>" + audioTrack(shotOf("Clip", "a", 30)),
                                                 "", "NDF"));
    ASSERT_EQ(parsed.result, TN_S_OK);
    ASSERT_EQ(parsed.composition->getVideoTrackCount(), 2u);
    EXPECT_EQ(clipsOf(parsed.video(0))[0]->getLength(), 10u);
    EXPECT_EQ(clipsOf(parsed.video(1))[0]->getLength(), 20u);
    // 30 frames a second of timecode play at 29.97.
    EXPECT_EQ(parsed.video(0)->essenceAttr().m_FrameRate, TN_FR_29_97);
    EXPECT_EQ(parsed.audio(0)->essenceAttr().m_SampleRate, 48000u);
    EXPECT_EQ(parsed.composition->getStartTimecode().rate(), TN_FR_30);
    // Video and Audio are matched exactly.
    const Parsed lower = parse(sequenceDocument("<video><Track>" + shotOf("Clip", "a", 10) + "</Track></video>"));
    EXPECT_EQ(lower.composition->getVideoTrackCount(), 0u);
}

// The clip's media runs over midnight: its first frame is 23:00:00:00 while the shot and the
// clip's End lie after 10:00. All positions have to be carried into the next day before they can
// be subtracted.
TEST(EDLSequence, AClipShotFilesItsUseOfTheClipsMedia) {
    const Parsed parsed = parse(sequenceDocument(
        videoTrack(shot("Clip", "c", "10:00:01:00", "10:00:01:24")),
        "<Clip><UID>c</UID><ParentID>P</ParentID><File>c.mxf</File><SourceFirstFrame>23:00:00:00</SourceFirstFrame>"
        "<End>10:00:02:00</End><Markers><Marker><Name>m</Name><Comment>x</Comment><Colour>Red</Colour>"
        "<Position>10:00:01:05</Position></Marker><Marker><Name>early</Name><Comment/><Colour>Red</Colour>"
        "<Position>10:00:00:05</Position></Marker><SpannedMarker><Name>s</Name><Comment/><Colour>Blue</Colour>"
        "<Position>10:00:01:10</Position><Duration>4</Duration></SpannedMarker></Markers></Clip>"));
    ASSERT_EQ(parsed.result, TN_S_OK);
    const auto placed = clipsOf(parsed.video(0));
    ASSERT_EQ(placed.size(), 1u);
    const auto item = itemOf(placed[0]);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->title, L"c");
    EXPECT_EQ(item->parentId, L"P");
    // SourceIn before the source's first frame: the next day.
    const std::uint32_t in = 900025 + 24 * 3600 * 25;
    // 10:00:01:00 is 36001 x 25 = 900025, which is less than 23:00:00:00 at 2070000. One day of
    // 2160000 frames is added, giving 3060025.
    EXPECT_EQ(item->start, in);
    EXPECT_EQ(placed[0]->getInPoint(), in);
    // SourceOut belongs to the shot, so 10:00:01:00 to 10:00:01:24 is 24 + 1 = 25 frames. The
    // clip's End is counted in the same way, hence the + 1 in the end frame below.
    EXPECT_EQ(item->durationFrames.get(), 25u);
    // From the first frame through the clip's End on the next day.
    EXPECT_EQ(item->endFrame, static_cast<std::int32_t>(900050 + 24 * 3600 * 25 - 2070000 + 1));
    // Markers relative to SourceIn; one before it is dropped.
    ASSERT_EQ(item->getMarkerCount(), 1u);
    tnMarker marker;
    item->getMarker(0, marker);
    // 10:00:01:05 less the shot's start at 10:00:01:00. The marker at 10:00:00:05 would come out
    // at -20, which the unsigned position could not hold.
    EXPECT_EQ(marker.position, 5u);
    ASSERT_EQ(item->getSpannedMarkerCount(), 1u);
    item->getSpannedMarker(0, marker);
    EXPECT_EQ(marker.position, 10u);
    // A duration may be a plain frame count as well as a timecode; "4" is four frames.
    EXPECT_EQ(marker.duration, 4u);
}

// The video file comes first in mediaFiles, then the audio files in document order. The order
// matters, because an audio file whose type attribute is not recognised takes over the channel
// count in force before it.
TEST(EDLSequence, AFileListClipsAudioFilesCountTheirChannels) {
    const Parsed parsed = parse(sequenceDocument(
        videoTrack(shotOf("Clip", "r", 10)),
        "<Clip><UID>r</UID><FileList><VideoTrackFile>v.mxf</VideoTrackFile>"
        "<AudioTrackFile type=\"AUDIO\" ChannelCount=\"2\" FrameOffset=\"7\">a1.mxf</AudioTrackFile>"
        "<AudioTrackFile TYPE=\"audio\" ChannelCount=\"4\">a2.mxf</AudioTrackFile></FileList></Clip>"));
    ASSERT_EQ(parsed.result, TN_S_OK);
    const auto item = itemOf(clipsOf(parsed.video(0))[0]);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->mediaFiles().size(), 3u);
    // The value of the type attribute matches in any case, here "AUDIO"; only the attribute's name
    // has to be exact.
    EXPECT_EQ(item->mediaFiles()[1].channelCount, 2);
    EXPECT_EQ(item->mediaFiles()[1].frameOffset, 7);
    // The type attribute's name is exact: the third file keeps the count before it.
    EXPECT_EQ(item->mediaFiles()[2].channelCount, 2);
    // Set for a clip given by a FileList of separate track files.
    EXPECT_TRUE(item->rawEssence);
}

TEST(EDLSequence, SourceTracksCountFromOne) {
    CapturedLog log;
    const Parsed parsed = parse(
        sequenceDocument(audioTrack(shotOf("Clip", "a", 10, "<SourceTrack>2</SourceTrack>") + shotOf("Clip", "b", 10)) +
                         videoTrack(shotOf("Clip", "a", 10))));
    ASSERT_EQ(parsed.result, TN_S_OK);
    const auto audio = clipsOf(parsed.audio(0));
    // The document's 2 is stored as index 1, since clips count source tracks from 0.
    EXPECT_EQ(audio[0]->getSourceTrack(), 1);
    // Without a SourceTrack the shot falls back to the first track. That is logged but does not
    // fail the parse.
    EXPECT_EQ(audio[1]->getSourceTrack(), 0);
    EXPECT_EQ(log.linesWith("Failed to read Source Track Number for Shot b").size(), 1u);
    // Only audio shots are logged.
    EXPECT_TRUE(log.linesWith("Failed to read Source Track Number for Shot a").empty());
}

TEST(EDLSequence, AudioLevelsGiveTheClipsGainAndGainPoints) {
    // The expected gain is worked out as 10^(dB / 20) times unity, so -6 dB is about 0.501 x
    // kUnity. The cast truncates and the comparison below is exact, so rounding to the nearest
    // value would not match.
    const auto levelOf = [](double dB) { return static_cast<std::uint32_t>(std::pow(10.0, dB / 20.0) * kUnity); };
    // The second row also shows that the level tags match in any case and that a level may carry a
    // plus sign.
    const struct {
        const char* name;
        std::string rate;
        std::string levels;
        // Taken from the base level, which applies to the whole clip; the key frame gives the
        // separate gain point.
        std::uint32_t constantGain;
        std::uint32_t position;
        // The key frame's time in samples at 48 kHz. At 25 frames a second, 25 frames last one
        // second, or 48000 samples; at 29.97, 30 frames last 1.001 seconds, or 48048.
        std::uint64_t sample;
        // In the loud row -1000 dB is so small a factor that truncation leaves 0, while the base
        // level of +30 dB, some 31 times unity, is cut to 0x7FFFFFFF.
        std::uint32_t value;
    } cases[] = {
        {"25", "25",
         "<BaseLeveldB>0</BaseLeveldB><KeyFrame><Offset>00:00:01:00</Offset><LevelDB>-6</LevelDB></KeyFrame>", kUnity,
         25, 48000, levelOf(-6)},
        {"drop frame", "DF",
         "<baseleveldb>-6</baseleveldb><KEYFRAME><Offset>00:00:01;00</Offset><LevelDB>+6</LevelDB></KEYFRAME>",
         levelOf(-6), 30, 48048, levelOf(6)},
        // Held to 31 bits.
        {"loud", "25", "<BaseLeveldB>30</BaseLeveldB><KeyFrame><Offset>0</Offset><LevelDB>-1000</LevelDB></KeyFrame>",
         0x7FFFFFFF, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The drop frame row writes its points with semicolons to agree with its rate. From
        // 00:00:00;00 to 00:00:09;29 is 9 x 30 + 29 + 1 = 300 frames, the same length as in the
        // other rows.
        const std::string shotText =
            c.rate == "DF"
                ? shot("Clip", "a", "00:00:00;00", "00:00:09;29", "<AudioLevel>" + c.levels + "</AudioLevel>")
                : shotOf("Clip", "a", 300, "<AudioLevel>" + c.levels + "</AudioLevel>");
        const Parsed parsed = parse(sequenceDocument(audioTrack(shotText), "", c.rate));
        ASSERT_EQ(parsed.result, TN_S_OK);
        const auto placed = clipsOf(parsed.audio(0));
        ASSERT_EQ(placed.size(), 1u);
        ASSERT_TRUE(placed[0]->getConstantGain().isSet());
        EXPECT_EQ(placed[0]->getConstantGain().get(), c.constantGain);
        const auto& points = placed[0]->audioTimeline().gain().points();
        ASSERT_EQ(points.size(), 1u);
        EXPECT_EQ(points[0].position(), c.position);
        EXPECT_EQ(points[0].samplePosition(), c.sample);
        EXPECT_EQ(points[0].numerator(), c.value);
        // A gain point is a fraction, and its denominator is unity gain, so equal numerator and
        // denominator mean 0 dB.
        EXPECT_EQ(points[0].denominator(), kUnity);
    }
    const Parsed plain = parse(sequenceDocument(audioTrack(shotOf("Clip", "a", 10))));
    // Without an AudioLevel the gain stays unset, which is distinct from being set to unity.
    EXPECT_FALSE(clipsOf(plain.audio(0))[0]->getConstantGain().isSet());
}

TEST(EDLSequence, AKeyFrameWithoutAValueFailsTheShotYetPlacesTheClip) {
    CapturedLog log;
    const Parsed parsed = parse(sequenceDocument(audioTrack(
        shotOf("Clip", "a", 10,
               "<AudioLevel><KeyFrame><LevelDB>0</LevelDB></KeyFrame><BaseLeveldB>-6</BaseLeveldB></AudioLevel>") +
        shotOf("Clip", "b", 10))));
    EXPECT_EQ(parsed.result, TN_E_EDL_AUDIO_LEVEL_OFFSET);
    EXPECT_TRUE(log.contains("Failed to read Audio Level Offset for Shot a"));
    // The track that failed stays, with the clip; the next shot is not read.
    const auto placed = clipsOf(parsed.audio(0));
    ASSERT_EQ(placed.size(), 1u);
    // The base level is applied although it stands behind the faulty key frame in the document, so
    // it does not depend on the order of the two.
    EXPECT_TRUE(placed[0]->getConstantGain().isSet());
}

// A graphic is a single frame held for the length of its shot. The text and layout come from the
// clip's attributes and custom metadata, and the anchor from the server settings passed as the
// last argument.
TEST(EDLSequence, GraphicShotsPlaceAGraphicClipWithItsOverlay) {
    const std::string graphicClip =
        "<Clip type=\"Graphic\" resolution=\"1080i\" lines=\"22px\" font=\"Sans\"><UID>g</UID><Title>Lower "
        "third</Title>"
        "<File>g.png</File><CustomMetadata><CustomData name=\"TextOverlay1\">First</CustomData>"
        "<CustomData name=\"Other\">x</CustomData><CustomData Name=\"TextOverlay2\">Second</CustomData>"
        "</CustomMetadata></Clip>";
    const Parsed parsed = parse(
        sequenceDocument(videoTrack(shotOf("Clip", "a", 10) + shotOf("Graphic", "g", 50) + shotOf("Graphic", "g", 30)),
                         graphicClip),
        L"TEXT_OVERLAY_ANCHOR=BottomLeft;");
    ASSERT_EQ(parsed.result, TN_S_OK);
    // Each graphic has length 1, yet the running position moves by the shot's duration: the first
    // starts at 10 and the second at 10 + 50 = 60.
    EXPECT_EQ(placedOn(parsed.video(0)), (std::vector<Placed>{{0, 10, 0}, {10, 1, 3}, {60, 1, 3}}));
    // Indexes follow the track, so entry 0 stands for the ordinary clip and the graphics are
    // entries 1 and 2.
    const auto graphics = clipsOf<tnGraphicClip>(parsed.video(0));
    ASSERT_NE(graphics[1], nullptr);
    EXPECT_EQ(graphics[1]->getRepeatCount(), 50u);
    EXPECT_EQ(graphics[1]->getEffectiveLength(), 50u);
    EXPECT_EQ(graphics[1]->resolution, 3u);
    EXPECT_EQ(graphics[1]->getFrameRate(), TN_FR_25);
    EXPECT_EQ(graphics[1]->asset, itemOf(graphics[1]).get());
    // The text lines belong to the asset item; the placed clip's own list stays empty.
    EXPECT_TRUE(graphics[1]->overlayLines.empty());
    // Both shots name the clip, and both get its lines.
    for (int i : {1, 2}) {
        const auto item = std::dynamic_pointer_cast<tnGraphicAssetItem>(itemOf(graphics[i]));
        ASSERT_NE(item, nullptr);
        // The attribute is accepted as "name" or "Name", and custom data called anything other
        // than a text overlay is left out.
        EXPECT_EQ(item->overlayLines, (std::vector<std::wstring>{L"First", L"Second"}));
        // 22px at 1080i gives 1080 / 22 = 49 whole lines.
        EXPECT_EQ(item->lineCount, 49);
        EXPECT_EQ(item->font, L"Sans");
        EXPECT_EQ(item->anchor, L"BottomLeft");
        EXPECT_EQ(item->title, L"Lower third");
    }
}

// A size in px becomes a number of lines by dividing the raster's height, so 20px at 720p gives
// 720 / 20 = 36. A plain number is the count itself, and "medium" and "small" stand for 18 and 22.
// Sizes that give no usable count (0px, 2000px, -4) end at 12.
TEST(EDLSequence, AGraphicsLinesFollowItsRaster) {
    const struct {
        const char* attributes;
        // Server settings, given here in the rows where the clip has no lines attribute. They
        // accept the same words and numbers; with neither source the count is 12.
        const wchar_t* server;
        std::int32_t lines;
        // SD is 1, 720p is 2, 1080i is 3 and 1080p is 4. An unknown name such as 4K is treated as
        // SD.
        std::uint32_t resolution;
    } cases[] = {
        {R"(resolution="1080i" lines="22px")", L"", 49, 3},
        {R"(resolution="1080p" lines="0px")", L"", 12, 4},
        {R"(resolution="720p" lines="20px")", L"", 36, 2},
        {R"(resolution="SD" lines="25px")", L"", 21, 1},
        {R"(resolution="4K" lines="25px")", L"", 21, 1},
        {R"(resolution="SD" lines="2000px")", L"", 12, 1},
        {R"(resolution="SD" lines="medium")", L"", 18, 1},
        {R"(resolution="SD" lines="small")", L"", 22, 1},
        {R"(resolution="SD" lines="-4")", L"", 12, 1},
        {R"(resolution="SD" lines="7")", L"", 7, 1},
        {R"(resolution="SD")", L"TEXT_OVERLAY_LINES=large;", 12, 1},
        {R"(resolution="SD")", L"TEXT_OVERLAY_LINES=30;", 30, 1},
        {R"(resolution="SD")", L"", 12, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        // The clip has no type attribute here: the shot's type alone makes it a graphic.
        const Parsed parsed =
            parse(sequenceDocument(videoTrack(shotOf("Graphic", "g", 5)),
                                   std::string("<Clip ") + c.attributes + "><UID>g</UID><File>g.png</File></Clip>"),
                  c.server);
        ASSERT_EQ(parsed.result, TN_S_OK);
        const auto item = std::dynamic_pointer_cast<tnGraphicAssetItem>(itemOf(clipsOf(parsed.video(0))[0]));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->lineCount, c.lines);
        EXPECT_EQ(item->resolution, c.resolution);
    }
    // An unknown resolution does not fail the parse, as the 4K row shows, so the log is the only
    // sign of it.
    CapturedLog log;
    parse(sequenceDocument(videoTrack(shotOf("Graphic", "g", 5)),
                           "<Clip resolution=\"4K\"><UID>g</UID><Title>Title</Title><File>g.png</File></Clip>"));
    EXPECT_TRUE(log.contains("Missing resolution property in EDL Graphic clip [Title]"));
}

// The EDL's graphic clip only describes its graphic.
TEST(EDLGraphicClip, ReadsNoFrameAndDescribesItsRaster) {
    tnGraphicClip clip;
    EXPECT_EQ(clip.getClipKind(), tnDumbClip::kGraphic);
    EXPECT_EQ(clip.resolution, 0u);
    EXPECT_EQ(clip.asset, nullptr);
    clip.resolution = 2;
    clip.setFrameRate(TN_FR_25);
    // The buffer and the byte count start with values that a real read would change, so the checks
    // can tell "left alone" and "set to 0" from "happened to be 0".
    std::vector<std::uint8_t> buffer(16, 0xAB);
    std::uint32_t clipLength = 7;
    std::uint32_t bytes = 99;
    // Success with 0 bytes: callers must look at the byte count, not only at the result, to know
    // whether they have a picture.
    EXPECT_EQ(clip.readFrame(3, 0, 0, 0, 16, 16, 1, buffer.data(), &clipLength, &bytes), TN_S_OK);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(16, 0xAB));
    tnVS sampling;
    ASSERT_TRUE(clip.getVideoSampling(sampling));
    EXPECT_TRUE(sampling == tnGraphicRaster::sampling(2, TN_FR_25));
    // An unset resolution, 0, gives the SD raster. The SD height follows the frame rate, 576 lines
    // at 25 and 480 at 29.97, while the larger rasters have fixed sizes.
    const struct {
        std::uint32_t resolution;
        EFrameRate rate;
        std::int32_t width;
        std::int32_t height;
        const wchar_t* scan;
    } rasters[] = {{0, TN_FR_25, 720, 576, L"interlace"},
                   {1, TN_FR_29_97, 720, 480, L"interlace"},
                   {2, TN_FR_25, 1280, 720, L"progressive"},
                   {3, TN_FR_25, 1920, 1080, L"interlace"},
                   {4, TN_FR_50, 1920, 1080, L"progressive"}};
    for (const auto& r : rasters) {
        const auto raster = tnGraphicRaster::of(r.resolution, r.rate);
        EXPECT_EQ(raster.width, r.width);
        EXPECT_EQ(raster.height, r.height);
        EXPECT_STREQ(raster.scan, r.scan);
    }
    tnEssenceAttr attr;
    ASSERT_TRUE(clip.getEssenceAttr(attr));
    // Two bytes a pixel: 1280 x 720 x 2 = 1843200.
    EXPECT_EQ(attr.m_FrameBytes, 1280u * 720u * 2u);
    // The clone must keep its derived type; a copy made as the base class would give null here.
    EXPECT_NE(std::dynamic_pointer_cast<tnGraphicClip>(clip.clone()), nullptr);
}

// Segment starts are offsets from the start of the sequence, whereas marker positions are
// timecodes on its clock. With a start of 10:00:00:00, a segment at 00:00:00:10 is frame 10 and a
// marker at 10:00:00:05 is frame 5.
TEST(EDLSequence, SegmentsAndMarkersGoToTheComposition) {
    const Parsed parsed = parse(document(
        "<Sequence><Start>10:00:00:00</Start>" + videoTrack(shotOf("Clip", "a", 10)) +
        "<SEGMENTS><Segment><Type>Part</Type><Title>One</Title><Start>00:00:00:10</Start><Duration>250</Duration>"
        "</Segment><!-- next --><Segment><Type>Break</Type><Title>B</Title><Start>260</Start>"
        "<Duration>00:00:01:00</Duration></Segment></SEGMENTS>"
        "<markers><Marker><Name>m</Name><Comment>c</Comment><Colour>Green</Colour><Position>10:00:00:05</Position>"
        "</Marker><Marker><Name>before</Name><Comment/><Colour>Red</Colour><Position>09:00:00:00</Position></Marker>"
        "<SpannedMarker><Name>s</Name><Comment/><Colour>Cyan</Colour><Position>10:00:01:00</Position>"
        "<Duration>3</Duration></SpannedMarker></markers></Sequence>"
        "<ClipList><Clip><UID>a</UID><File>a.mxf</File></Clip></ClipList>"));
    ASSERT_EQ(parsed.result, TN_S_OK);
    EXPECT_EQ(parsed.composition->getStartTimecode().toText(), L"10:00:00:00");
    // The XML comment between the two segments is skipped and does not count as an incomplete one.
    ASSERT_EQ(parsed.composition->segments().size(), 2u);
    EXPECT_EQ(parsed.composition->segments()[0].type, L"Part");
    EXPECT_EQ(parsed.composition->segments()[0].title, L"One");
    EXPECT_EQ(parsed.composition->segments()[0].start, 10u);
    EXPECT_EQ(parsed.composition->segments()[0].duration, 250u);
    EXPECT_EQ(parsed.composition->segments()[1].start, 260u);
    // Starts and durations may each be a timecode or a frame count: 00:00:01:00 is 25 frames at
    // this rate.
    EXPECT_EQ(parsed.composition->segments()[1].duration, 25u);
    // The marker at 09:00:00:00 lies before the sequence starts and is dropped.
    ASSERT_EQ(parsed.composition->getMarkerCount(), 1u);
    tnMarker marker;
    parsed.composition->getMarker(0, marker);
    EXPECT_EQ(marker.name, L"m");
    EXPECT_EQ(marker.position, 5u);
    EXPECT_EQ(marker.green, 0xCCCC);
    ASSERT_EQ(parsed.composition->getSpannedMarkerCount(), 1u);
    parsed.composition->getSpannedMarker(0, marker);
    EXPECT_EQ(marker.position, 25u);
    EXPECT_EQ(marker.duration, 3u);
}

// The second segment has no Title. Reading goes in document order and stops there, so the first
// segment is kept and the video track that follows is never reached.
TEST(EDLSequence, AnIncompleteSegmentEndsTheReading) {
    const Parsed parsed = parse(sequenceDocument(
        "<Segments><Segment><Type>Part</Type><Title>One</Title><Start>0</Start><Duration>5</Duration></Segment>"
        "<Segment><Type>Part</Type><Start>0</Start><Duration>5</Duration></Segment></Segments>" +
        videoTrack(shotOf("Clip", "a", 10))));
    EXPECT_EQ(parsed.result, TN_E_EDL_SEGMENT_INCOMPLETE);
    EXPECT_EQ(parsed.composition->segments().size(), 1u);
    EXPECT_EQ(parsed.composition->getVideoTrackCount(), 0u);
}

// Merging is on while the shots are filed, whatever the bridges said.
TEST(EDLSequence, NoMergingCountsAsNoBridgesWhileTheSequenceIsRead) {
    // Two ranges that touch, 100 to 109 and 110 to 119, written as plain frame numbers. Without a
    // gap between them they can become one item even when no bridge is allowed.
    const std::string shots = shot("Clip", "a", "100", "109") + shot("Clip", "a", "110", "119");
    const Parsed off =
        parse(document("<ProcessParameters><Bridges>65535</Bridges></ProcessParameters>"
                       "<Sequence><Start>0</Start>" +
                       videoTrack(shots) + "</Sequence><ClipList><Clip><UID>a</UID><File>a</File></Clip></ClipList>"));
    ASSERT_EQ(off.result, TN_S_OK);
    EXPECT_EQ(off.assets().items.size(), 1u);
    // The document's 65535 is back in place, or was never lost, once the parse is over; only the
    // reading of the sequence treats it as no bridges.
    EXPECT_EQ(off.assets().bridges, 0xFFFF);
}

// A sequence the genealogy report's writer writes reads back as it was.
TEST(EDLSequence, ASequenceTheWriterWroteReadsBack) {
    // Declared outside the block so that the text outlives the writer, and the parse below has
    // nothing but the text to go on.
    std::ostringstream text;
    {
        tnEDLWriter writer(L"");
        writer.setFrameRate(TN_FR_25);
        writer.setSequenceStart(tnTimecode(0, 0, 0, 0, TN_FR_25));
        EDLDocument first(TN_FR_25);
        first.UID = L"u1";
        first.Title = L"First";
        first.File = L"\\\\srv\\m\\one.mxf";
        first.Start = tnTimecode(10, 0, 0, 0, TN_FR_25);
        first.End = tnTimecode(10, 0, 3, 24, TN_FR_25);
        first.NumberVideoTracks = 1;
        first.NumberAudioTracks = 2;
        writer.addClip(first);
        // Only the UID and File differ from the first clip, so the two can be told apart by those
        // alone; the title is the same.
        EDLDocument second = first;
        second.UID = L"u2";
        second.File = L"\\\\srv\\m\\two.mxf";
        writer.addClip(second);
        writer.startSequence(L"Programme", 1, 1);
        // The out point is the last frame shown, hence the - 1: 50 frames from 900000 end at
        // 900049.
        const auto shotAt = [](const wchar_t* uid, std::uint32_t in, std::uint32_t frames, tnEDLShot::Kind kind,
                               std::int32_t track = 0) {
            tnEDLShot s;
            s.sourceIn = tnTimecode(in, TN_FR_25);
            s.sourceOut = tnTimecode(in + frames - 1, TN_FR_25);
            s.sourceUid = uid;
            s.kind = kind;
            s.sourceTrack = track;
            return s;
        };
        tnEDLTrack video;
        video.type = 3;
        // The filler has no source UID and lasts 20 frames. The three shots add up to 50 + 20 + 40
        // = 110, the length of the audio shot.
        video.shots = {shotAt(L"u1", 900000, 50, tnEDLShot::Clip), shotAt(L"", 0, 20, tnEDLShot::Filler),
                       shotAt(L"u2", 900010, 40, tnEDLShot::Clip)};
        writer.addTrack(video);
        tnEDLTrack audio;
        audio.type = 4;
        // Source track 2 as the EDL counts it, which reads back as index 1. The shot runs for 110
        // frames although the clip's Start to End covers 100, and the length read back is the
        // shot's.
        audio.shots = {shotAt(L"u1", 900000, 110, tnEDLShot::Clip, 2)};
        writer.addTrack(audio);
        // The numbers are duration first, then start: the second segment lasts 10 frames from
        // frame 100.
        writer.addSegments({{L"Part", L"One", 100, 0}, {L"Part", L"Two", 10, 100}});
        tnMarker marker;
        marker.name = L"Goal";
        marker.comment = L"x";
        // Relative to the sequence's start, and read back the same way.
        marker.position = 30;
        marker.red = 0xA1FF;
        marker.green = 0x2F66;
        marker.blue = 0x19A4;
        writer.addSequenceMarkers({marker});
        writer.getText(&text);
    }
    const Parsed parsed = parse(text.str());
    ASSERT_EQ(parsed.read, TN_S_OK) << text.str();
    ASSERT_EQ(parsed.result, TN_S_OK) << text.str();
    EXPECT_FALSE(parsed.clipList);
    // The filler reappears as the gap from 50 to 70.
    EXPECT_EQ(placedOn(parsed.video(0)), (std::vector<Placed>{{0, 50, 0}, {70, 40, 0}}));
    const auto video = clipsOf(parsed.video(0));
    EXPECT_EQ(video[0]->getInPoint(), 900000u);
    EXPECT_EQ(itemOf(video[0])->mediaFiles().front().path.str(), L"\\\\srv\\m\\one.mxf");
    EXPECT_EQ(itemOf(video[0])->title, L"First");
    EXPECT_EQ(itemOf(video[1])->uid, L"u2");
    const auto audio = clipsOf(parsed.audio(0));
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0]->getSourceTrack(), 1);
    EXPECT_EQ(audio[0]->getLength(), 110u);
    ASSERT_EQ(parsed.composition->segments().size(), 2u);
    EXPECT_EQ(parsed.composition->segments()[1].title, L"Two");
    EXPECT_EQ(parsed.composition->segments()[1].start, 100u);
    EXPECT_EQ(parsed.composition->segments()[1].duration, 10u);
    ASSERT_EQ(parsed.composition->getMarkerCount(), 1u);
    // A fresh marker, so that the values checked can only come from the parsed document.
    tnMarker read;
    parsed.composition->getMarker(0, read);
    EXPECT_EQ(read.name, L"Goal");
    EXPECT_EQ(read.position, 30u);
    EXPECT_EQ(read.red, 0xA1FF);
    // One item per clip the shots name.
    EXPECT_EQ(parsed.assets().items.size(), 2u);
}
