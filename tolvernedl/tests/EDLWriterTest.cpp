/*
 * Drives tnEDLWriter through clips, file lists, sequences, tracks, segments and markers, and
 * checks the text it produces, partly as exact strings and partly by reading it back with the EDL
 * reader. A typical test sets the frame rate, adds its content, takes the text and walks the
 * parsed tree; no test closes an element, the writer does that itself. Where there is a sequence,
 * its start is set before startSequence and the tracks are added after it. The last tests cover
 * marker lists: importing them from XML, writing them as fragments, and importing those fragments
 * again.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "CapturedLog.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnEDLFormat.h"
#include "tnEDLWriter.h"
#include "tnException.h"
#include "tnXobjReader.h"

using halvex::test::CapturedLog;
namespace fs = std::filesystem;

namespace {

std::string textOf(tnEDLWriter& writer) {
    std::ostringstream out;
    writer.getText(&out);
    return out.str();
}

// xmllint judges the document; the system's reader reads it back.
CXOBJ::Ptr judgedAndRead(const std::string& text) {
    const fs::path file = halvex::test::freshDir("edl") / "doc.xml";
    halvex::test::writeFile(file, text);
    // Without the tool the document is still judged by the reader below. With --noout, xmllint
    // checks that the text is well formed, not that it follows a schema.
    if (halvex::test::haveTool("xmllint")) {
        const auto lint = halvex::test::run({"xmllint", "--noout", file.string()});
        EXPECT_EQ(lint.exitCode, 0) << lint.err << text;
    }
    tnXobjReader reader(L"TolvernEDL");
    // A failure here is recorded and the test runs on, so the returned root may be null.
    EXPECT_EQ(reader.parseFile(file.wstring()), 0) << text;
    return reader.root();
}

EDLDocument sampleClip() {
    EDLDocument clip(TN_FR_29_97);
    clip.UID = L"clip-1";
    clip.Title = L"Caf\u00e9 <1> & \"2\"";
    clip.File = L"\\\\srv\\media\\a.mxf";
    clip.ParentID = L"parent";
    clip.customData = {{L"b", L"2"}, {L"a", L"1"}};
    clip.Start = tnTimecode(1, 0, 0, 0, TN_FR_29_97);
    clip.End = tnTimecode(1, 0, 10, 0, TN_FR_29_97);
    clip.NumberVideoTracks = 1;
    clip.NumberAudioTracks = 2;
    // Each byte holds its own position, so the reading test can see exactly which bytes changed
    // places.
    for (std::uint8_t i = 0; i < 32; ++i) clip.source.umid[i] = i;
    tnMarker marker;
    marker.name = L"m1";
    marker.comment = L"look";
    marker.red = 41471;
    marker.green = 12134;
    marker.blue = 6564;
    marker.position = 107892;  // 01:00:00;00 at 29.97
    clip.markers.push_back(marker);
    // push_back took a copy, so the same object is reused: the DRM event keeps the name, comment
    // and position of the marker and gets its own duration and colour.
    marker.duration = 5;
    marker.red = 0xFFFF;
    marker.green = 0xFFFF;
    marker.blue = 0xFFFF;
    clip.drmEvents.push_back(marker);
    return clip;
}

}  // namespace

TEST(EDLWriter, AClipListDocumentHasItsElementsInOrder) {
    tnEDLWriter writer(L"");
    writer.setFrameRate(TN_FR_25);
    EDLDocument clip(TN_FR_25);
    clip.Start = tnTimecode(10, 0, 0, 0, TN_FR_25);  // no End: Start + 1 frame
    writer.addClip(clip);
    // Compared whole, so tabs, line breaks and element order all count. The closing tags of Clip,
    // ClipList and TolvernEDL follow the last value without a line break. The unset UID, File,
    // ParentID and custom data leave no element, while a missing title gives No Title.
    EXPECT_EQ(textOf(writer),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>"
              "\n<TolvernEDL version=\"2.0\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
              "\n\t<FrameRate>25</FrameRate>"
              "\n\t<ClipList>"
              "\n\t\t<Clip>"
              "\n\t\t\t<Title>No Title</Title>"
              "\n\t\t\t<Start>10:00:00:00</Start>"
              "\n\t\t\t<End>10:00:00:01</End>"
              "\n\t\t\t<NumberVideoTracks>0</NumberVideoTracks>"
              "\n\t\t\t<NumberAudioTracks>0</NumberAudioTracks></Clip></ClipList></TolvernEDL>");
}

TEST(EDLWriter, AClipReadsBackToTheSameValues) {
    tnEDLWriter writer(L"");
    writer.setFrameRate(TN_FR_29_97);
    writer.addClip(sampleClip());
    const auto root = judgedAndRead(textOf(writer));
    ASSERT_TRUE(root);
    EXPECT_EQ(edlFrameRateFromText(root->getChild(L"FrameRate")->text()), TN_FR_29_97);
    const auto clip = root->getClipRecursive();
    EXPECT_EQ(clip->getChild(L"UID")->text(), L"clip-1");
    EXPECT_EQ(clip->getChild(L"Title")->text(), L"Caf\u00e9 <1> & \"2\"");
    EXPECT_EQ(clip->getChild(L"File")->text(), L"\\\\srv\\media\\a.mxf");
    EXPECT_EQ(clip->getChild(L"ParentID")->text(), L"parent");
    CXOBJ::List custom;
    clip->getChild(L"CustomMetadata")->getChildren(L"CustomData", custom);
    ASSERT_EQ(custom.size(), 2u);
    EXPECT_EQ(custom[0]->nameAttribute(), L"a");  // name order
    EXPECT_EQ(custom[1]->text(), L"2");
    EXPECT_EQ(clip->getChild(L"Start")->text(), L"01:00:00;00");
    EXPECT_EQ(clip->getChild(L"End")->text(), L"01:00:10;00");
    EXPECT_EQ(clip->getChild(L"NumberAudioTracks")->text(), L"2");
    // sampleClip leaves master unset, so its element is left out rather than written empty.
    EXPECT_FALSE(clip->findChild(L"MasterMobID"));
    const auto source = clip->getChild(L"SourceMobID");
    EXPECT_TRUE(source->boolAttribute(L"mobid"));
    std::array<std::uint8_t, 32> umid{};
    ASSERT_TRUE(tnEDLFormat::umidFromText(source->text(), umid));
    // Bytes 16-19, 20-21 and 22-23 come back each in reverse order.
    const std::array<std::uint8_t, 32> swapped{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                               19, 18, 17, 16, 21, 20, 23, 22, 24, 25, 26, 27, 28, 29, 30, 31};
    // The umid is not restored byte for byte: byte 16 held 16 and now holds 19, so a comparison
    // with the source bytes of sampleClip would fail.
    EXPECT_EQ(umid, swapped);
    const auto marker = clip->getChild(L"Markers")->getChild(L"Marker");
    EXPECT_EQ(marker->getChild(L"Colour")->text(), L"Red");
    // Marker positions count from frame 0, not from the clip's Start: added to that Start, 107892
    // would read 02:00:00;00.
    EXPECT_EQ(marker->getChild(L"Position")->text(), L"01:00:00;00");
    const auto drm = clip->getChild(L"DRMevents")->getChild(L"DRM");
    EXPECT_EQ(drm->getChild(L"Colour")->text(), L"Unidentified");  // White is 0xFFFE
    EXPECT_EQ(drm->getChild(L"Duration")->text(), L"5");
}

TEST(EDLWriter, FileListsAndMobIdentifierForms) {
    // With the second argument true, the clip's files come out as track file elements and File is
    // left out.
    tnEDLWriter writer(L"", true);
    writer.setFrameRate(TN_FR_25);
    EDLDocument clip(TN_FR_25);
    clip.wholeClip = true;
    clip.File = L"not written beside a file list";
    // The entries are a full video file, an audio file, a type that is neither, which is skipped,
    // and a video file without a name, which still gives an empty VideoTrackFile. Zero sizes,
    // empty texts and undefined rates add no attribute.
    clip.files = {{EDLDocument::TrackFile::Video, L"v.mxf", 0, TN_FR_23_976, 1920, 1080, L"progressive"},
                  {EDLDocument::TrackFile::Audio, L"a.wav", 2, TN_FR_UNDEF, 0, 0, L""},
                  {5, L"skipped", 0, TN_FR_UNDEF, 0, 0, L""},
                  {EDLDocument::TrackFile::Video, L"", 0, TN_FR_UNDEF, 0, 0, L""}};
    // The first three GUID fields are stored low byte first: 33 22 11 00 is written as 00112233
    // and 55 44 as 4455. The last eight bytes stand in text order.
    clip.master.guid = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    clip.master.umid[0] = 1;  // the GUID form wins
    writer.addClip(clip);
    const std::string text = textOf(writer);
    EXPECT_NE(text.find("<VideoTrackFile FrameRate=\"24DF\" DisplayWidth=\"1920\" DisplayHeight=\"1080\" "
                        "scan=\"progressive\">v.mxf</VideoTrackFile>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<AudioTrackFile ChannelCount=\"2\">a.wav</AudioTrackFile>"), std::string::npos);
    EXPECT_NE(text.find("<VideoTrackFile/>"), std::string::npos);
    EXPECT_EQ(text.find("skipped"), std::string::npos);
    EXPECT_EQ(text.find("<File>"), std::string::npos);
    EXPECT_NE(text.find("<MasterMobID>{00112233-4455-6677-8899-AABBCCDDEEFF}</MasterMobID>"), std::string::npos);
    const auto root = judgedAndRead(text);
    const auto read = root->getClipRecursive();
    EXPECT_TRUE(read->boolAttribute(L"usewholeclip"));
    std::array<std::uint8_t, 16> guid{};
    // Unlike the umid in the test above, the GUID comes back byte for byte, since reading undoes
    // the swap made in the text.
    ASSERT_TRUE(tnEDLFormat::guidFromText(read->getChild(L"MasterMobID")->text(), guid));
    EXPECT_EQ(guid, clip.master.guid);
}

TEST(EDLWriter, ASequenceWithTracksShotsSegmentsAndMarkers) {
    const fs::path file = halvex::test::freshDir("edl") / "gen.xml";
    {
        // No call to writeFile follows: given a path, the writer has left the document there by
        // the time it is destroyed. The inner block ends its life before the file is read, and
        // that order has to stay.
        tnEDLWriter writer(file.wstring(), true);
        // A negative count leaves its element out: no Handles, but Bridges with 5.
        writer.writeHandlesAndBridges(-1, 5);
        writer.writeServerAttribute(true, L"FOLDER", L"a&b");
        writer.setFrameRate(TN_FR_25);
        writer.addClip(EDLDocument(TN_FR_25));
        writer.setSequenceStart(tnTimecode(10, 0, 0, 0, TN_FR_25));
        // TapeID is taken out and becomes an element of the sequence itself; Show stays in
        // CustomMetadata, which is why a single entry is counted there below.
        writer.sequenceCustomData() = {{L"TapeID", L"T1"}, {L"Show", L"S"}};
        writer.startSequence(L"Seq", 2, 1);
        tnEDLTrack video;
        tnEDLShot shot;
        shot.sourceIn = tnTimecode(0, 0, 1, 0, TN_FR_25);
        shot.sourceOut = tnTimecode(0, 0, 2, 0, TN_FR_25);
        shot.sourceUid = L"c1";
        shot.sourceTrack = 2;
        // A frame offset from the sequence start: 25 frames at 25 a second after 10:00:00:00 gives
        // a TimelineIn of 10:00:01:00.
        shot.timelinePosition = 25;
        video.shots = {shot};
        // The same object becomes the second shot. Its source is still c1, but a transition writes
        // its effect name as the SourceUID, dissolve here.
        shot.kind = tnEDLShot::Transition;
        shot.effect = L"dissolve";
        shot.renderUid = L"r1";
        video.shots.push_back(shot);
        writer.addTrack(video);
        video.shots.clear();
        // A filler is written as type Black in a video track and as Silence in an audio track. The
        // object still carries c1 and dissolve from before, yet the SourceUID checked in the audio
        // track has an empty text.
        shot.kind = tnEDLShot::Filler;
        video.shots.push_back(shot);
        writer.addTrack(video);
        tnEDLTrack audio;
        // This type sends the track to the Audio section, where numbering starts again at 1; the
        // two tracks with the default type go to Video.
        audio.type = 4;
        audio.shots = {shot};
        writer.addTrack(audio);
        writer.addSegments({{L"Part", L"One", 250, 0}});
        tnMarker marker;
        marker.name = L"seq marker";
        // Counted from frame 0 like the clip markers, not from the sequence start at 10:00:00:00:
        // 90000 / 25 is 3600 seconds, so 01:00:00:00.
        marker.position = 90000;
        writer.addSequenceMarkers({marker});
    }
    const std::string text = halvex::test::readFile(file);
    EXPECT_NE(text.find("<Bridges>5</Bridges>"), std::string::npos);
    EXPECT_EQ(text.find("<Handles>"), std::string::npos);
    const auto root = judgedAndRead(text);
    ASSERT_TRUE(root);
    const auto attribute = root->getChild(L"ProcessParameters")->getChild(L"ServerAttribute");
    EXPECT_EQ(attribute->attribute(L"side"), L"Source");
    EXPECT_EQ(attribute->text(), L"a&b");
    const auto sequence = root->getChild(L"Sequence");
    EXPECT_EQ(sequence->getChild(L"UID")->text(), L"Seq");  // the title without a UID
    EXPECT_EQ(sequence->getChild(L"TapeID")->text(), L"T1");
    CXOBJ::List custom;
    sequence->getChild(L"CustomMetadata")->getChildren(L"CustomData", custom);
    ASSERT_EQ(custom.size(), 1u);
    EXPECT_EQ(custom[0]->nameAttribute(), L"Show");
    EXPECT_EQ(sequence->getChild(L"Start")->text(), L"10:00:00:00");
    CXOBJ::List tracks;
    sequence->getChild(L"Video")->getChildren(L"Track", tracks);
    ASSERT_EQ(tracks.size(), 2u);  // consecutive video tracks share one section
    EXPECT_EQ(tracks[1]->intAttribute(L"number"), 2);
    CXOBJ::List shots;
    tracks[0]->getChildren(L"Shot", shots);
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_EQ(shots[0]->getChild(L"TimelineIn")->text(), L"10:00:01:00");
    EXPECT_EQ(shots[0]->getChild(L"SourceUID")->attribute(L"type"), L"Clip");
    EXPECT_EQ(shots[0]->getChild(L"SourceTrack")->text(), L"2");
    EXPECT_EQ(shots[1]->getChild(L"SourceUID")->attribute(L"type"), L"Transition");
    EXPECT_EQ(shots[1]->getChild(L"SourceUID")->text(), L"dissolve");
    EXPECT_EQ(shots[1]->getChild(L"RenderUID")->text(), L"r1");
    EXPECT_EQ(tracks[1]->getChild(L"Shot")->getChild(L"SourceUID")->attribute(L"type"), L"Black");
    const auto audioTrack = sequence->getChild(L"Audio")->getChild(L"Track");
    EXPECT_EQ(audioTrack->intAttribute(L"number"), 1);
    EXPECT_EQ(audioTrack->getChild(L"Shot")->getChild(L"SourceUID")->attribute(L"type"), L"Silence");
    EXPECT_TRUE(audioTrack->getChild(L"Shot")->getChild(L"SourceUID")->text().empty());
    const auto segment = sequence->getChild(L"Segments")->getChild(L"Segment");
    EXPECT_EQ(segment->getChild(L"Duration")->text(), L"00:00:10:00");
    EXPECT_EQ(sequence->getChild(L"Markers")->getChild(L"Marker")->getChild(L"Position")->text(), L"01:00:00:00");
    // The clips came first: their list was closed before the sequence began.
    EXPECT_TRUE(root->getChild(L"ClipList")->findChild(L"Clip"));
}

TEST(EDLWriter, FrameCountsAlternativeClipsAndAClipInsideTheSequence) {
    // The third argument true gives frame counts for the clip's times and the shot's source
    // points. The sequence and the clip both start at 01:00:00:00, so the two forms can be told
    // apart: text for the sequence, 90000 for the clip.
    tnEDLWriter writer(L"", false, true);
    writer.setFrameRate(TN_FR_25);
    writer.setSequenceStart(tnTimecode(1, 0, 0, 0, TN_FR_25));
    writer.startSequence(L"S", 1, 0);
    tnEDLTrack track;
    tnEDLShot alt;
    alt.sourceIn = tnTimecode(0, 0, 1, 0, TN_FR_25);
    alt.sourceOut = tnTimecode(0, 0, 2, 0, TN_FR_25);
    alt.alternative = true;
    alt.sourceTrack = 1;
    alt.sourceUid = L"alt";
    track.shots = {alt};
    writer.addTrack(track);
    EDLDocument clip(TN_FR_25);
    clip.Start = tnTimecode(1, 0, 0, 0, TN_FR_25);
    // Added while the sequence is open, so its ClipList goes inside Sequence instead of under the
    // root.
    writer.addClip(clip);
    const std::string text = textOf(writer);
    EXPECT_NE(text.find("<Start>01:00:00:00</Start>\n"), std::string::npos);  // the sequence's stays a text
    EXPECT_NE(text.find("<SourceIn>25</SourceIn>"), std::string::npos) << text;
    EXPECT_EQ(text.find("alt"), std::string::npos);  // neither SourceUID nor SourceTrack
    EXPECT_EQ(text.find("SourceTrack"), std::string::npos);
    EXPECT_NE(text.find("<Start>90000</Start>"), std::string::npos);
    EXPECT_NE(text.find("<End>90001</End>"), std::string::npos);
    const auto root = judgedAndRead(text);
    EXPECT_TRUE(root->getChild(L"Sequence")->getChild(L"ClipList")->findChild(L"Clip"));
}

TEST(EDLWriter, FrameRateTexts) {
    const struct {
        EFrameRate rate;
        const wchar_t* text;
    } cases[] = {{TN_FR_25, L"25"},    {TN_FR_30, L"NDF"},      {TN_FR_29_97, L"DF"},
                 {TN_FR_24, L"24NDF"}, {TN_FR_23_976, L"24DF"}, {TN_FR_50, L"50"},
                 {TN_FR_60, L"60NDF"}, {TN_FR_59_94, L"60DF"},  {TN_FR_UNDEF, L"UNKNOWN"}};
    for (const auto& c : cases) {
        // Each row is checked both ways, text from rate and rate from text. UNKNOWN is written for
        // an undefined rate and reads back as undefined, because it names no rate.
        EXPECT_EQ(tnEDLWriter::frameRateText(c.rate), c.text);
        EXPECT_EQ(edlFrameRateFromText(c.text), c.rate);
    }
    EXPECT_EQ(edlFrameRateFromText(L"df"), TN_FR_UNDEF);  // compared exactly
}

TEST(EDLWriter, FailuresAreReportedNotThrown) {
    CapturedLog log;
    tnEDLWriter writer(L"");
    // No rate was set: this call and the next log a message and write nothing, not even an opening
    // Sequence element.
    writer.addSegments({{L"t", L"x", 1, 0}});
    writer.addSequenceMarkers({tnMarker{}});
    EXPECT_TRUE(log.contains("Frame rate unassigned, unable to generate Segments"));
    EXPECT_TRUE(log.contains("Frame rate unassigned, unable to generate Markers"));
    EXPECT_EQ(textOf(writer).find("Sequence"), std::string::npos);
    // The exception to the test's name: a null stream throws. FAIL returns from the test, so if
    // nothing is thrown the checks below do not run.
    try {
        writer.getText(nullptr);
        FAIL();
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), tnEDLWriter::kNoOutput);
        EXPECT_EQ(e.message(), L"No EDL output");
    }
    // The folders above the file do not exist and writeFile does not create them; like an empty
    // path, this gives false and a log entry.
    const fs::path missing = halvex::test::freshDir("edl") / "no" / "such" / "x.xml";
    EXPECT_FALSE(writer.writeFile(missing.wstring()));
    EXPECT_FALSE(writer.writeFile(L""));
    EXPECT_NE(log.text().find("tnEDL failed to write file"), std::string::npos);
    EXPECT_NE(log.text().find("unable to create file"), std::string::npos);
    EXPECT_EQ(writer.getSize(), textOf(writer).size());
}

namespace {

// One line a marker, with name, comment, colours, position and duration in that order, so whole
// lists compare as text and a failed check prints the values.
std::string markersText(const std::deque<tnMarker>& markers) {
    std::string text;
    for (const auto& m : markers) {
        text += tnUtils::Strings::ToUtf8(m.name) + "|" + tnUtils::Strings::ToUtf8(m.comment) + "|" +
                std::to_string(m.red) + "," + std::to_string(m.green) + "," + std::to_string(m.blue) + "|" +
                std::to_string(m.position) + "|" + std::to_string(m.duration) + "\n";
    }
    return text;
}

struct MarkerLists {
    std::deque<tnMarker> markers;
    std::deque<tnMarker> drmEvents;
    std::deque<tnMarker> spanned;
    void import(const std::wstring& kind, const std::wstring& xml, const tnTimecode& reference) {
        importMarkerList(kind, xml, reference, markers, drmEvents, spanned);
    }
};

}  // namespace

TEST(EDLWriter, MarkerListsKeepTheEntriesThatRead) {
    CapturedLog log;
    const tnTimecode reference(1, 0, 0, 0, TN_FR_25);
    // The first entry and the lower-case one are kept. The others fail in turn on a position
    // before the reference, a missing Comment element, a timecode without two digits a field, and
    // a Marker one level too deep. An empty Comment is enough, and the UTF-16 declaration does not
    // disturb the wide text.
    const std::wstring locators =
        L"<?xml version=\"1.0\" encoding=\"UTF-16\"?><TVELocatorItems>"
        L"<Marker><Name>a &amp; b</Name><Comment>c</Comment><Colour>Red</Colour><Position>01:00:01:00</Position>"
        L"</Marker>"
        L"<Marker><Name>early</Name><Comment>c</Comment><Colour>Red</Colour><Position>00:59:59:24</Position></Marker>"
        L"<Marker><Name>no comment</Name><Colour>Red</Colour><Position>01:00:02:00</Position></Marker>"
        L"<Marker><Name>short</Name><Comment/><Colour>Red</Colour><Position>1:0:2:0</Position></Marker>"
        L"<marker><name>\u00e9</name><comment/><colour>Mauve</colour><position>01:00:00:00</position></marker>"
        L"<Group><Marker><Name>deeper</Name><Comment/><Colour>Red</Colour><Position>01:00:00:00</Position></Marker>"
        L"</Group></TVELocatorItems>";
    MarkerLists lists;
    lists.import(L"TVELOCATORS", locators, reference);
    // Positions are relative to the reference: 01:00:01:00 less 01:00:00:00 is 25 frames. The
    // second marker stands right on the reference and gives 0; its unknown colour Mauve turns into
    // 0,0,0.
    EXPECT_EQ(markersText(lists.markers), "a & b|c|41471,12134,6564|25|0\n\xC3\xA9||0,0,0|0|0\n");
    EXPECT_TRUE(lists.drmEvents.empty() && lists.spanned.empty());

    MarkerLists drm;
    // Here the positions are plain frame counts: 90010 less the reference's 90000 gives 10, while
    // 89999 lies before it and is dropped. The entry without a Duration is dropped too, though a
    // plain locator needs none.
    drm.import(L"tveDrmLocators",
               L"<TVELocatorItems>"
               L"<Marker><Name>d</Name><Comment/><Colour>Blue</Colour><Position>90010</Position>"
               L"<Duration>5</Duration></Marker>"
               L"<Marker><Name>before</Name><Comment/><Colour>Blue</Colour><Position>89999</Position>"
               L"<Duration>5</Duration></Marker>"
               L"<Marker><Name>no duration</Name><Comment/><Colour>Blue</Colour><Position>90010</Position></Marker>"
               L"</TVELocatorItems>",
               reference);
    EXPECT_EQ(markersText(drm.drmEvents), "d||13107,13107,52428|10|5\n");
    EXPECT_EQ(log.linesWith("Adding TVE DRM marker....").size(), 1u);

    MarkerLists spanned;
    // This kind takes SpannedMarker elements, so the Marker at the end is passed over although it
    // is complete; the second entry is dropped for its missing Duration.
    spanned.import(L"SpannedMarkers",
                   L"<SpannedMarkers><SpannedMarker><Name>s</Name><Comment/><Colour>Green</Colour>"
                   L"<Position>01:00:00:05</Position><Duration>12</Duration></SpannedMarker>"
                   L"<SpannedMarker><Name>open</Name><Comment/><Colour>Green</Colour>"
                   L"<Position>01:00:00:05</Position></SpannedMarker>"
                   L"<Marker><Name>other</Name><Comment/><Colour>Green</Colour><Position>01:00:00:05</Position>"
                   L"<Duration>1</Duration></Marker></SpannedMarkers>",
                   reference);
    EXPECT_EQ(markersText(spanned.spanned), "s||13107,52428,13107|5|12\n");

    // Another kind, another root or a text that does not parse: nothing.
    MarkerLists none;
    none.import(L"locators", locators, reference);
    none.import(L"SpannedMarkers", locators, reference);
    none.import(L"TVELocators", L"<TVELocatorItems><Marker>", reference);
    EXPECT_TRUE(none.markers.empty() && none.drmEvents.empty() && none.spanned.empty());
}

TEST(EDLWriter, MarkerFragmentsImportBackEqual) {
    std::deque<tnMarker> markers(2);
    markers[0].name = L"Goal & <run>";
    markers[0].comment = L"\"look\"";
    markers[0].red = 58981, markers[0].green = 58981, markers[0].blue = 6553;  // Yellow
    markers[0].position = 107892;
    markers[1].name = L"second";
    markers[1].position = 3;  // Black
    std::deque<tnMarker> drmEvents = markers;
    drmEvents[0].duration = 250;
    drmEvents[1].duration = 1;

    std::ostringstream markerText;
    writeMarkerFragment(markers, markerText, TN_FR_29_97);
    std::ostringstream drmText;
    writeDrmFragment(drmEvents, drmText, TN_FR_29_97);
    EXPECT_EQ(markerText.str().find("<?xml"), std::string::npos);
    EXPECT_NE(markerText.str().find("<Position>01:00:00;00</Position>"), std::string::npos) << markerText.str();
    EXPECT_NE(drmText.str().find("<DRM>"), std::string::npos) << drmText.str();
    EXPECT_NE(drmText.str().find("<Duration>250</Duration>"), std::string::npos) << drmText.str();

    // A reference at frame 0 leaves the positions as written; with a later one they would come
    // back smaller or be dropped.
    const tnTimecode start(0, TN_FR_29_97);
    // A fragment has no declaration and no root the importer knows, so the text is put inside
    // TVELocatorItems first.
    const auto wrapped = [](const std::ostringstream& fragment) {
        return L"<TVELocatorItems>" + tnUtils::Strings::ToWide(fragment.str()) + L"</TVELocatorItems>";
    };
    MarkerLists back;
    back.import(L"TVELocators", wrapped(markerText), start);
    // Fills drmEvents and leaves the markers of the first import in place, so both lists can be
    // compared afterwards.
    back.import(L"TVEDRMLocators", wrapped(drmText), start);
    EXPECT_EQ(markersText(back.markers), markersText(markers));
    EXPECT_EQ(markersText(back.drmEvents), markersText(drmEvents));
}
