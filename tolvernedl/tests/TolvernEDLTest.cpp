// The client's EDL document: its records written through the template and
// read back through the same template.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "StringUtilities.h"
#include "TestSupport.h"
#include "TolvernEDL.h"

using tnUtils::Strings::ToUtf8;
using tnUtils::Strings::ToWide;

namespace {

// The rate is printed as the enumerator's number after the @, so two timecodes with equal digits
// but different rates differ as text. A default tnTimecode gives 0:0:0:0@0.
std::string timecodeText(const tnTimecode& t) {
    return std::to_string(t.hours()) + ":" + std::to_string(t.minutes()) + ":" + std::to_string(t.seconds()) + ":" +
           std::to_string(t.frames()) + "@" + std::to_string(t.rate());
}

// Pairs come out in list order with repeated names kept, so a lost, merged or reordered pair
// changes the text.
std::string pairsText(const std::list<customDataPair>& pairs) {
    std::string text;
    for (const auto& pair : pairs) text += " " + ToUtf8(pair.name) + "=" + ToUtf8(pair.value);
    return text;
}

// Every field of the document, one line per record, so that two documents
// compare as texts and a difference shows where it is.
std::string describe(TolvernEDL& edl) {
    std::string text = "version " + ToUtf8(edl.version()) + "\n";
    for (const auto& clip : edl.clips()) {
        text += "clip " + ToUtf8(clip.UID) + "|" + ToUtf8(clip.Title) + "|" + ToUtf8(clip.FileName) + "|" +
                ToUtf8(clip.FrameRate) + "|" + timecodeText(clip.Start) + "|" + timecodeText(clip.End) + "|" +
                std::to_string(clip.NumberVideoTracks) + "|" + std::to_string(clip.NumberAudioTracks) +
                pairsText(clip.customData) + "\n";
    }
    const sequence& s = edl.edlSequence();
    text += "sequence " + ToUtf8(s.UID) + "|" + ToUtf8(s.Title) + "|" + ToUtf8(s.TapeID) + "|" + ToUtf8(s.FrameRate) +
            "|" + timecodeText(s.Start) + "|" + std::to_string(s.NumberVideoTracks) + "|" +
            std::to_string(s.NumberAudioTracks) + pairsText(s.customDataList) + "\n";
    // Both track lists have the same type, so one loop walks them through pointers, video first,
    // and the address tells which label to print.
    for (const auto* tracks : {&s.videoTracks, &s.audioTracks}) {
        for (const auto& track : *tracks) {
            text += std::string(tracks == &s.videoTracks ? "video" : "audio") + " track " +
                    std::to_string(track.number) + "\n";
            for (const auto& shot : track.shots) {
                text += "  shot " + ToUtf8(shot.SourceUID) + "|" + ToUtf8(shot.type) + "|" +
                        std::to_string(shot.SourceTrack) + "|" + timecodeText(shot.SourceIn) + "|" +
                        timecodeText(shot.SourceOut) + "\n";
            }
        }
    }
    for (const auto& segment : s.segments) {
        text += "segment " + ToUtf8(segment.Type) + "|" + ToUtf8(segment.Title) + "|" + timecodeText(segment.Duration) +
                "\n";
    }
    return text;
}

// Parses from memory, so no path or file is needed. The records land in the object passed in, so
// each independent document gets its own TolvernEDL.
tnResult readText(TolvernEDL& edl, const std::string& document) {
    return edl.parseBytes(document.data(), document.size(), tnXmlFile::onStartElement, tnXmlFile::onEndElement,
                          tnXmlFile::onCharacterData);
}

clipRecord sampleClipRecord(const std::wstring& uid) {
    clipRecord clip;
    clip.UID = uid;
    clip.Title = L"Caf\u00e9 & <bar>";
    clip.FileName = L"\\\\srv\\media\\" + uid + L".mxf";
    clip.FrameRate = L"DF";
    clip.Start = tnTimecode(10, 0, 0, 2, TN_FR_29_97);
    // At drop-frame 29.97, frame numbers 00 and 01 are skipped at the start of minute 1, so frame
    // 02 is the first one in 10:01:00.
    clip.End = tnTimecode(10, 1, 0, 2, TN_FR_29_97);
    clip.NumberVideoTracks = 1;
    clip.NumberAudioTracks = 4;
    // Note appears twice: the pairs form a list and not a map, and both have to come back in
    // order.
    clip.customData = {{L"TapeID", L"T-1"}, {L"Note", L"a \"b\""}, {L"Note", L"again"}};
    return clip;
}

// The in and out points are one second apart at 25 frames, so second can be at most 58 for the out
// point to be a valid timecode.
shotRecord sampleShot(const std::wstring& uid, std::uint32_t second, std::int32_t track) {
    shotRecord shot;
    shot.SourceUID = uid;
    shot.type = L"Clip";
    shot.SourceTrack = track;
    shot.SourceIn = tnTimecode(0, 0, second, 0, TN_FR_25);
    shot.SourceOut = tnTimecode(0, 0, second + 1, 0, TN_FR_25);
    return shot;
}

}  // namespace

TEST(TolvernEDL, ANewDocumentIsVersionOnePointOneAndEmpty) {
    TolvernEDL edl;
    EXPECT_EQ(edl.version(), L"1.1");
    EXPECT_TRUE(edl.clips().empty());
    EXPECT_TRUE(edl.edlSequence().isEmpty());
    // A record copies its custom data list.
    clipRecord clip = sampleClipRecord(L"c");
    clipRecord copy = clip;
    // If the copy shared its list with the original, this write would show up in clip as well.
    copy.customData.front().value = L"changed";
    EXPECT_EQ(clip.customData.front().value, L"T-1");
    EXPECT_EQ(copy.customData.size(), 3u);
}

TEST(TolvernEDL, AClipWithAnEmptySequenceIsWrittenWithoutTheSequence) {
    TolvernEDL edl;
    clipRecord clip;
    clip.UID = L"c1";
    clip.FrameRate = L"25";
    // End stays unset and is written as dashes, not as a zero timecode.
    clip.Start = tnTimecode(10, 0, 0, 0, TN_FR_25);
    clip.NumberAudioTracks = 2;
    edl.clips().push_back(clip);
    // A UID alone does not make the sequence count as filled; the output has no Sequence element.
    edl.edlSequence().UID = L"not written without tracks or segments";
    // Empty texts and an empty metadata group still get their elements, while an empty sequence
    // gets none. The byte order mark can sit in the same literal as the declaration because the
    // less-than sign is no hex digit and so ends the \xBF escape.
    EXPECT_EQ(edl.documentText(),
              "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n\r\n"
              "<TolvernEDL Version=\"1.1\">\r\n"
              "  <ClipList>\r\n"
              "    <Clip>\r\n"
              "      <UID>c1</UID>\r\n"
              "      <Title></Title>\r\n"
              "      <FileName></FileName>\r\n"
              "      <CustomMetadata>\r\n"
              "      </CustomMetadata>\r\n"
              "      <FrameRate>25</FrameRate>\r\n"
              "      <Start>10:00:00:00</Start>\r\n"
              "      <End>--:--:--:--</End>\r\n"
              "      <NumberVideoTracks>0</NumberVideoTracks>\r\n"
              "      <NumberAudioTracks>2</NumberAudioTracks>\r\n"
              "    </Clip>\r\n"
              "  </ClipList>\r\n"
              "</TolvernEDL>\r\n");
}

TEST(TolvernEDL, DocumentsReadBackThroughTheTemplateToEqualRecords) {
    HALVEX_NEED_TOOLS("xmllint");
    const struct {
        const char* name;
        std::function<void(TolvernEDL&)> fill;
    } cases[] = {
        {"clips only",
         [](TolvernEDL& edl) {
             edl.clips().push_back(sampleClipRecord(L"c1"));
             // A record with nothing set: its timecodes are written as dashes, and reading those
             // has to leave them at 0:0:0:0@0.
             edl.clips().push_back(clipRecord());
         }},
        {"a sequence with tracks, shots and segments",
         [](TolvernEDL& edl) {
             edl.clips().push_back(sampleClipRecord(L"c1"));
             sequence& s = edl.edlSequence();
             s.UID = L"seq";
             s.Title = L"Evening <news>";
             s.TapeID = L"T1";
             s.FrameRate = L"25";
             // The sequence's Start is read with colons only and becomes 25 frames, so a 29.97
             // value would not come back equal here.
             s.Start = tnTimecode(10, 0, 0, 0, TN_FR_25);
             s.NumberVideoTracks = 2;
             s.NumberAudioTracks = 1;
             s.customDataList = {{L"Show", L"S"}, {L"Show", L"T"}};
             s.videoTracks.push_back({1, {sampleShot(L"c1", 1, 1), sampleShot(L"c2", 5, 0)}});
             // A track without shots still has to be written, or the reader would see one track
             // fewer.
             s.videoTracks.push_back({2, {}});
             shotRecord filler;
             filler.type = L"Silence";
             // Zero with a rate differs from unset: SourceIn must return as 29.97, while the
             // untouched SourceOut must return without a rate.
             filler.SourceIn = tnTimecode(0, 0, 0, 0, TN_FR_29_97);
             s.audioTracks.push_back({1, {filler, sampleShot(L"c1", 2, 3)}});
             s.segments.push_back({tnTimecode(0, 0, 10, 0, TN_FR_25), L"Part", L"One"});
             s.segments.push_back({tnTimecode(0, 1, 0, 2, TN_FR_29_97), L"Break", L""});
         }},
        {"no clips and one segment",
         [](TolvernEDL& edl) {
             edl.edlSequence().segments.push_back({tnTimecode(0, 0, 1, 0, TN_FR_25), L"t", L"x"});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = halvex::test::freshDir("edl");
        TolvernEDL written;
        c.fill(written);
        written.setPath(ToWide(folder.string()), L"doc.xml");
        ASSERT_EQ(written.write(), 0);
        // Closing puts buffered output on disk before xmllint and the second object open the file.
        written.close();
        // An outside parser judges the markup, because a mistake shared by the writer and reader
        // here would cancel out in the comparison below.
        const auto lint = halvex::test::run({"xmllint", "--noout", (folder / "doc.xml").string()});
        EXPECT_EQ(lint.exitCode, 0) << lint.err;

        TolvernEDL read;
        read.setPath(ToWide(folder.string()), L"doc.xml");
        ASSERT_EQ(read.parse(tnXmlFile::onStartElement, tnXmlFile::onEndElement, tnXmlFile::onCharacterData), 0);
        EXPECT_EQ(describe(read), describe(written));
    }
}

TEST(TolvernEDL, AnEmptyClipListAndOneSegmentWriteEmptyTrackGroups) {
    TolvernEDL edl;
    edl.edlSequence().segments.push_back({tnTimecode(0, 0, 1, 0, TN_FR_25), L"t", L"x"});
    const std::string text = edl.documentText();
    EXPECT_NE(text.find("  <ClipList>\r\n  </ClipList>\r\n  <Sequence>\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    <Video>\r\n    </Video>\r\n    <Audio>\r\n    </Audio>\r\n"), std::string::npos) << text;
    // The written order is Type, Title, Duration, although the record is initialised with the
    // duration first.
    EXPECT_NE(text.find("      <Segment>\r\n        <Type>t</Type>\r\n        <Title>x</Title>\r\n"
                        "        <Duration>00:00:01:00</Duration>\r\n      </Segment>\r\n"),
              std::string::npos)
        << text;
}

TEST(TolvernEDL, ReadingFollowsEachElementsRule) {
    TolvernEDL edl;
    ASSERT_EQ(readText(edl,
                       "<TolvernEDL version=\"9\"><ClipList>"
                       "<Clip><UID>a</UID><Start>10:00:00;00</Start><End>10:00:00.00</End>"
                       "<NumberVideoTracks>2.5</NumberVideoTracks><NumberAudioTracks>x</NumberAudioTracks>"
                       "<CustomMetadata><CustomData name=\"k\">1</CustomData><CustomData name=\"k\">2</CustomData>"
                       "<CustomData name=\"e\"></CustomData><CustomData>3</CustomData></CustomMetadata>"
                       "<Markers><Marker><Name>not bound</Name></Marker></Markers></Clip>"
                       "<Clip><Title>b</Title><Start>10:00</Start></Clip>"
                       "</ClipList><Sequence><Start>01:00:00;00</Start><NumberVideoTracks>2.5</NumberVideoTracks>"
                       "<Video><Track number=\"300\">"
                       "<Shot><SourceUID type=\"Clip\">s1</SourceUID><SourceOut>01:00:00:00</SourceOut></Shot>"
                       "<Shot><SourceUID>s2</SourceUID><SourceTrack> 3.9</SourceTrack></Shot>"
                       "</Track><Track><Shot/></Track></Video></Sequence></TolvernEDL>"),
              0);
    // In the clip 2.5 is cut to 2 and x gives 0, while the sequence rounds 2.5 to 3. Track number
    // 300 keeps its low 8 bits: 300 - 256 = 44. A semicolon gives the clip's Start rate 3 but
    // leaves the sequence's Start unset. The empty CustomData adds no pair, yet its name e is
    // carried to the nameless one after it. The lower-case version attribute is not the bound
    // Version, so 1.1 stays.
    EXPECT_EQ(describe(edl),
              "version 1.1\n"
              "clip a||||10:0:0:0@3|10:0:0:0@1|2|0 k=1 k=2 e=3\n"
              "clip |b|||0:0:0:0@0|0:0:0:0@0|0|0\n"
              "sequence ||||0:0:0:0@0|3|0\n"
              "video track 44\n"
              "  shot s1|Clip|0|0:0:0:0@0|1:0:0:0@1\n"
              // Each shot starts empty: no SourceOut and no type here.
              "  shot s2||3|0:0:0:0@0|0:0:0:0@0\n"
              // Without its attribute a track keeps the number before.
              "video track 44\n"
              "  shot ||0|0:0:0:0@0|0:0:0:0@0\n");

    TolvernEDL start;
    // With colons the same sequence Start is taken, which shows that the semicolon was what kept
    // it unset above.
    ASSERT_EQ(readText(start, "<TolvernEDL><Sequence><Start>10:00:00:00</Start></Sequence></TolvernEDL>"), 0);
    EXPECT_EQ(timecodeText(start.edlSequence().Start), "10:0:0:0@1");
}
