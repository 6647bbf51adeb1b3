// Every code a version 2 parse gives, with the line it logs (version 1's are
// in TolvernEDLParserTest).
#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "EDLTestSupport.h"
#include "tnErrorStringTable.h"

using halvex::test::CapturedLog;
using namespace edltest;

// Each row's document is well-formed XML, so reading it succeeds and the fault shows only when the
// tree is turned into a composition. Rows are built to break one thing each, so the code can be
// put down to that one fault. The last row is the counterexample: a shot from 00:00:00:00 to
// 23:59:59:24 spans 24 x 3600 x 25 = 2160000 frames, a full day, and still gives TN_S_OK.
TEST(EDLParseCodes, EachFaultOfAVersion2DocumentGivesItsCode) {
    // The rows that spell out a clip by hand need these pieces to keep the clip complete apart
    // from the element under test; otherwise another check could answer first with its own code.
    const std::string file = "<File>f.mxf</File>";
    const std::string counts = "<NumberVideoTracks>1</NumberVideoTracks><NumberAudioTracks>1</NumberAudioTracks>";
    // A graphic clip with a UID but no File. The lookup of "g" therefore succeeds and the failure
    // is the missing file, while the rows naming "nowhere" fail at the lookup itself.
    const std::string graphic = "<Clip type=\"Graphic\"><UID>g</UID></Clip>";
    // Codes are not unique to a row. A clip without a UID and a repeated UID both give
    // TN_E_EDL_DUPLICATE_CLIP_UID, and a malformed timecode and an unknown rate both give
    // TN_E_EDL_INVALID_TC, so the log text tells such rows apart where one is given. For the
    // transition row, 6 frames behind a clip of 5 are too many.
    const struct {
        const char* name;
        // Held as a string because most rows join helper results; a pointer into such a temporary
        // would dangle once the table is built.
        std::string document;
        // The outcome of interpreting the document, compared with parsed.result and not with
        // parsed.read.
        tnResult result;
        // Null means that the row makes no claim about the log, not that the log must stay empty.
        const char* log;
    } cases[] = {
        {"no frame rate", "<TolvernEDL version=\"2.0\"><ClipList>" + clip("a", "0", "9") + "</ClipList></TolvernEDL>",
         TN_E_EDL_FRAMERATE, nullptr},
        {"clip without start",
         document("<ClipList><Clip><UID>a</UID><End>9</End>" + file + counts + "</Clip></ClipList>"),
         TN_E_EDL_CLIP_START_TC, nullptr},
        {"clip without end",
         document("<ClipList><Clip><UID>a</UID><Start>9</Start>" + file + counts + "</Clip></ClipList>"),
         TN_E_EDL_CLIP_END_TC, nullptr},
        {"malformed timecode", document("<ClipList>" + clip("a", "10:00", "9") + "</ClipList>"), TN_E_EDL_INVALID_TC,
         "Invalid timecode \"10:00\" format, expected hh:mm:ss:ff"},
        {"unknown rate", document("<ClipList>" + clip("a", "0", "9") + "</ClipList>", "ndf"), TN_E_EDL_INVALID_TC,
         "Invalid timecode \"0\" and/or rate \"ndf\""},
        {"drop frame at 25", document("<ClipList>" + clip("a", "00:00:00;00", "9") + "</ClipList>"),
         TN_E_EDL_DROPFRAME_MISMATCH, "\"00:00:00;00\" contradicts dropframe state of \"25\""},
        {"clip without uid",
         document("<ClipList><Clip><Start>0</Start><End>9</End>" + file + counts + "</Clip></ClipList>"),
         TN_E_EDL_DUPLICATE_CLIP_UID, nullptr},
        {"duplicate uid", document("<ClipList>" + clip("a", "0", "9") + clip("a", "0", "9") + "</ClipList>"),
         TN_E_EDL_DUPLICATE_CLIP_UID, "Duplicate UID(a) found in EDL"},
        {"no video track count",
         document("<ClipList><Clip><UID>a</UID><Start>0</Start><End>9</End>" + file +
                  "<NumberAudioTracks>1</NumberAudioTracks></Clip></ClipList>"),
         TN_E_EDL_CLIP_VIDEO_TRACK_COUNT, nullptr},
        {"no audio track count",
         document("<ClipList><Clip><UID>a</UID><Start>0</Start><End>9</End>" + file +
                  "<NumberVideoTracks>1</NumberVideoTracks></Clip></ClipList>"),
         TN_E_EDL_CLIP_AUDIO_TRACK_COUNT, nullptr},
        {"one mob id",
         document("<ClipList>" + clip("a", "0", "9", file + "<SourceMobID>x</SourceMobID>") + "</ClipList>"),
         TN_E_EDL_MISSING_MOB_ID, "Missing MasterMobID in EDL File (both Master and Source Mob IDs must be supplied)"},
        {"sequence without start",
         document("<Sequence>" + videoTrack(shotOf("Clip", "a", 10)) + "</Sequence><ClipList>" + clip("a", "0", "9") +
                  "</ClipList>"),
         TN_E_XML_PARSE, "Child tag \"Start\" not found under \"Sequence\""},
        {"shot without source uid",
         sequenceDocument(videoTrack("<Shot><SourceIn>0</SourceIn><SourceOut>9</SourceOut></Shot>")),
         TN_E_EDL_SHOT_NO_SOURCE_UID, " - EDL Validate error - shot has no srcUID"},
        {"shot without out point",
         sequenceDocument(videoTrack("<Shot><SourceIn>0</SourceIn><SourceUID type=\"Clip\">a</SourceUID></Shot>")),
         TN_E_EDL_SHOT_SOURCE_IN_OUT, nullptr},
        {"short transition media", sequenceDocument(videoTrack(shotOf("Clip", "a", 5) + shotOf("Transition", "t", 6))),
         TN_E_EDL_TRANSITION_MEDIA, " - EDL Validate error - insufficient media for transition"},
        {"shot of no clip", sequenceDocument(videoTrack(shotOf("Clip", "nowhere", 5))), TN_E_EDL_NO_CLIP_FOR_SOURCE_UID,
         "No matching clip for Source UID nowhere"},
        {"graphic of no clip", sequenceDocument(videoTrack(shotOf("Graphic", "nowhere", 5))),
         TN_E_EDL_NO_CLIP_FOR_SOURCE_UID, "No clip for Source UID nowhere"},
        {"graphic without file", sequenceDocument(videoTrack(shotOf("Graphic", "g", 5)), graphic),
         TN_E_EDL_CLIP_NO_FILE, "No File for clip UID g"},
        {"key frame without offset",
         sequenceDocument(
             audioTrack(shotOf("Clip", "a", 5, "<AudioLevel><KeyFrame><LevelDB>0</LevelDB></KeyFrame></AudioLevel>"))),
         TN_E_EDL_AUDIO_LEVEL_OFFSET, "Failed to read Audio Level Offset for Shot a"},
        {"key frame without level",
         sequenceDocument(
             audioTrack(shotOf("Clip", "a", 5, "<AudioLevel><KeyFrame><Offset>0</Offset></KeyFrame></AudioLevel>"))),
         TN_E_EDL_AUDIO_LEVEL_DB, "Failed to read Audio Level LevelDB for Shot a"},
        {"key frame offset unread",
         sequenceDocument(audioTrack(
             shotOf("Clip", "a", 5,
                    "<AudioLevel><KeyFrame><Offset>1;2</Offset><LevelDB>0</LevelDB></KeyFrame></AudioLevel>"))),
         TN_E_EDL_INVALID_TC, "Invalid timecode \"1;2\" format, expected hh:mm:ss;ff"},
        {"segment without duration",
         sequenceDocument("<Segments><Segment><Type>t</Type><Title>x</Title><Start>0</Start></Segment></Segments>"),
         TN_E_EDL_SEGMENT_INCOMPLETE, nullptr},
        {"segment start unread",
         sequenceDocument("<Segments><Segment><Type>t</Type><Title>x</Title><Start>1:1</Start><Duration>1</Duration></"
                          "Segment></Segments>"),
         TN_E_EDL_INVALID_TC, nullptr},
        {"shot of a day", sequenceDocument(videoTrack(shot("Clip", "a", "00:00:00:00", "23:59:59:24"))), TN_S_OK,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row and ahead of the parse, so a line logged for an earlier row
        // cannot satisfy this one.
        CapturedLog log;
        const Parsed parsed = parse(c.document);
        // A document that cannot be read would make the result below meaningless. ASSERT leaves
        // the whole test, so the rows after a failing one are not run, whereas a failed EXPECT
        // lets the loop go on.
        ASSERT_EQ(parsed.read, TN_S_OK);
        EXPECT_EQ(parsed.result, c.result);
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        }
    }
}
