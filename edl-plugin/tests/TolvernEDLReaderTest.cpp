/*
 * Drives the EDL reader through a whole transfer: parse an EDL, walk its tracks, clips, segments
 * and markers, open the sub-clips, and finish. Each test writes an EDL into the fixture's folder
 * and gets back the source record that parse() needs. Parsing comes first, because the walk, the
 * server attributes and the sub-clips all rest on what it has read, and it also writes the side
 * files checked here. Sub-clip tests add a server whose volume is the fixture's media folder and
 * pass a Job, whose records receive the results. The expected values come from small documents of
 * a few frames, so positions and lengths can be checked by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "EDLTestSupport.h"
#include "FakeSubClipReader.h"
#include "ServerAttributes.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "compositionInfo.h"
#include "tnAssetItem.h"
#include "tnEDLSideFiles.h"
#include "tnErrorStringTable.h"
#include "tnTolvernEDLReader.h"

// The EDL reader as the engine drives it, on EDL files in a temporary folder;
// the sub-clips open through the stand-in source plug-in tnpEdlTestSource.so.

namespace fs = std::filesystem;
using halvex::test::CapturedLog;

namespace {

// The reader's texts are wide. As UTF-8 they can be compared with plain literals and with what is
// read back from files.
std::string narrow(const std::wstring& text) { return tnUtils::Strings::ToUtf8(text); }

// A code as the stand-in source's attributes write it.
std::wstring hexOf(tnResult code) {
    // The cast keeps the 32 bits of the code. They are written without a 0x prefix, so 0x80b06002
    // becomes 80b06002.
    std::wostringstream text;
    text << std::hex << static_cast<std::uint32_t>(code);
    return text.str();
}

// The records carry paths with backslashes, so a folder such as /tmp/x is handed over as \tmp\x,
// and the reader has to find the files from that form.
std::wstring systemText(const fs::path& folder) {
    std::wstring text = folder.wstring();
    std::replace(text.begin(), text.end(), L'/', L'\\');
    return text;
}

// A sequence of a video track (clip a for 10 frames, clip b for 5) and an
// audio track (clip a for 10 frames), with a segment and a marker.
std::string walkDocument(const std::string& more = "") {
    // The extra text lands inside the clip list, so it has to be Clip elements. Other tests cut
    // this document at its Sequence tag and replace the titles "Clip A" and "The sequence" in it,
    // so those texts must stay as they are. Clip b has no title.
    return edltest::document(
        "<Sequence><UID>seq-1</UID><Title>The sequence</Title><Start>0</Start>" +
        edltest::videoTrack(edltest::shotOf("Clip", "a", 10) + edltest::shotOf("Clip", "b", 5)) +
        edltest::audioTrack(edltest::shotOf("Clip", "a", 10)) +
        "<Segments><Segment><Type>Part</Type><Title>One</Title><Start>0</Start><Duration>15</Duration>"
        "</Segment></Segments><Markers><Marker><Name>m</Name><Comment>c</Comment><Colour>Red</Colour>"
        "<Position>00:00:00:03</Position></Marker></Markers></Sequence>"
        "<ClipList><Clip><UID>a</UID><Title>Clip A</Title><Filename>a.mxf</Filename><File>a.mxf</File></Clip>"
        "<Clip><UID>b</UID><File>b.mxf</File></Clip>" +
        more + "</ClipList>");
}

// Each test starts from a fresh folder with one subfolder for the EDLs, one for the side files and
// one for the media.
class TolvernEDLReaderTest : public ::testing::Test {
protected:
    TolvernEDLReaderTest() : m_dir(halvex::test::freshDir("edlreader")) {
        fs::create_directories(m_dir / "edls");
        fs::create_directories(m_dir / "meta");
        fs::create_directories(m_dir / "media");
    }

    // The source record of an EDL file of the folder.
    SrvrParam sourceOf(const std::string& name, const std::string& text) const {
        // Writes over a file of the same name, which is how a test changes an EDL between two
        // transfers or brings back one that was deleted.
        halvex::test::writeFile(m_dir / "edls" / name, text);
        SrvrParam source;
        // The record splits the location: the folder goes here and the file name in its own field.
        source.path = systemText(m_dir / "edls");
        source.file = tnUtils::Strings::ToWide(name);
        // The movie's name, not the EDL's, gives the side file of a version 2 sequence its name:
        // movie_TNMD.xml.
        source.movieName = L"movie.mov";
        source.metadataTempPath = systemText(m_dir / "meta");
        return source;
    }

    fs::path m_dir;
};

// Two layouts pass, under .XML and .xml. The same content with another extension is answered with
// not implemented, so the extension decides before the content does.
TEST_F(TolvernEDLReaderTest, EitherLayoutIsReadFromAnXmlFileOfAnyCase) {
    // Frames 0 to 9 inclusive give a duration of 10, and NDF is expected as the 30 rate.
    const std::string version1 =
        "<TolvernEDL Version=\"1.1\"><ClipList><Clip><UID>c1</UID><FileName>c1.mxf</FileName><FrameRate>NDF"
        "</FrameRate><Start>00:00:00:00</Start><End>00:00:00:09</End><NumberVideoTracks>1</NumberVideoTracks>"
        "<NumberAudioTracks>1</NumberAudioTracks></Clip></ClipList></TolvernEDL>";
    const struct {
        const char* file;
        std::string text;
        tnResult result;
        // The walk document has 10 + 5 frames of video and 10 of audio; the duration expected for
        // it is 10, not 15.
        std::uint32_t duration;
        EFrameRate rate;
    } cases[] = {
        {"upper.XML", walkDocument(), TN_S_OK, 10, TN_FR_25},
        {"version1.xml", version1, TN_S_OK, 10, TN_FR_30},
        {"list.edl", walkDocument(), TN_E_NOTIMPL, 0, TN_FR_UNDEF},
        {"broken.xml", "<TolvernEDL version=\"2.0\"><ClipList>", TN_E_EDL_CLIPS_PARSE, 0, TN_FR_UNDEF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        SrvrParam source = sourceOf(c.file, c.text);
        compositionInfo info;
        tnTolvernEDLReader reader;
        const tnResult result = reader.parse(source, &info);
        // Failure and success have to agree for each case, but the exact code is compared only for
        // successes and for not implemented. The broken document may therefore fail with a code
        // other than the one in its row.
        EXPECT_EQ(tnSucceeded(result), tnSucceeded(c.result));
        if (tnSucceeded(c.result) || c.result == TN_E_NOTIMPL) {
            EXPECT_EQ(result, c.result);
        }
        if (tnFailed(result)) continue;
        // The path comes back in the backslash form of the record.
        EXPECT_EQ(narrow(reader.edlPath().str()), narrow(systemText(m_dir / "edls" / c.file)));
        EXPECT_EQ(info.duration, c.duration);
        EXPECT_EQ(info.videoFrameRate, c.rate);
        // The composition is named after the EDL file, although the record also carries a movie
        // name.
        EXPECT_EQ(narrow(reader.composition()->getName()), narrow(tn::PathSplitter(source.file, true).fname()));
    }
}

// Missing audio does not fail the parse. The warning is looked for as a whole log text, and the
// matching one for video must be absent, since the movie has a video track.
TEST_F(TolvernEDLReaderTest, AMovieWithoutAudioIsReadWithAWarning) {
    SrvrParam source =
        sourceOf("video.xml",
                 edltest::sequenceDocument("<Title>V</Title>" + edltest::videoTrack(edltest::shotOf("Clip", "a", 4))));
    compositionInfo info;
    tnTolvernEDLReader reader;
    CapturedLog log;
    EXPECT_EQ(reader.parse(source, &info), TN_S_OK);
    const std::vector<std::string> texts = log.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Warning - Movie contains no Audio Tracks"), texts.end());
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "Warning - Movie contains no Video Track"), texts.end());
}

TEST_F(TolvernEDLReaderTest, TheWalkGivesEveryClipOfEveryTrackThenTheSegmentsAndMarkers) {
    SrvrParam source = sourceOf("walk.xml", walkDocument());
    compositionInfo info;
    tnTolvernEDLReader reader;
    ASSERT_EQ(reader.parse(source, &info), TN_S_OK);
    // Clips are counted once each: a is used on both tracks, yet it is one sub-clip.
    ASSERT_EQ(reader.subClipCount(), 2);
    // Preset to the value not expected, so that the call has to write it.
    bool clipList = true;
    EXPECT_EQ(reader.shotList(clipList), TN_S_OK);
    EXPECT_FALSE(clipList);

    // What one step of the walk reports. The defaulted comparison takes in every field, so a field
    // added here is compared too, and the expected rows need a value for it.
    struct Seen {
        std::int32_t kind;
        std::int32_t asset;
        std::uint32_t in;
        std::uint32_t duration;
        std::int32_t mediaIn;
        std::int32_t available;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    std::int32_t kind = -1;
    // The walk is over when the kind comes back as 0. The limit of 10 tracks keeps a reader that
    // never gets there from hanging the test.
    for (int tracks = 0; reader.nextTrack(kind) == TN_S_OK && kind != 0 && tracks < 10; ++tracks) {
        EDLClipInfo clip;
        // 77 occurs in no expected row, so it would show up if nextClip left the media in point
        // unwritten.
        clip.mediaIn = 77;
        while (reader.nextClip(clip) == TN_S_OK) {
            seen.push_back({kind, clip.assetIndex, clip.timelineIn, clip.duration, clip.mediaIn, clip.mediaAvailable});
            EXPECT_EQ(clip.effect, 0);
        }
        // The loop has already met the end of the track once; asking again must give the same
        // answer and not start over.
        EXPECT_EQ(reader.nextClip(clip), TN_E_SOURCE_CLIP_NOT_FOUND);
    }
    // Rows of kind, asset, timeline in, duration, media in and media available. Video is kind 3
    // and audio kind 4. Clip b starts at 10, where a ends, and asset 0 returns on the audio track.
    const std::vector<Seen> expected = {{3, 0, 0, 10, 0, 10}, {3, 1, 10, 5, 0, 5}, {4, 0, 0, 10, 0, 10}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(kind, 0);

    ASSERT_EQ(reader.segmentCount(), 1);
    tnEDLSegment segment;
    EXPECT_EQ(reader.getSegment(0, segment), TN_S_OK);
    EXPECT_EQ(narrow(segment.title), "One");
    EXPECT_EQ(segment.duration, 15u);
    // An index past the last segment and a negative one both give the end code, so a caller may
    // simply count up until it appears.
    EXPECT_EQ(reader.getSegment(1, segment), TN_S_EDL_END_OF_SEGMENTS);
    EXPECT_EQ(reader.getSegment(-1, segment), TN_S_EDL_END_OF_SEGMENTS);
    ASSERT_EQ(reader.getMarkerCount(), 1u);
    tnMarker marker;
    EXPECT_EQ(reader.getMarker(0, marker), TN_S_OK);
    // The marker's 00:00:00:03 read as a frame number.
    EXPECT_EQ(marker.position, 3u);
    EXPECT_EQ(reader.getMarker(1, marker), TN_S_EDL_END_OF_MARKERS);
    // The document has no such events, so even the first index is past the end.
    EXPECT_EQ(reader.getDRMEvent(0, marker), TN_S_EDL_END_OF_DRM_EVENTS);
}

TEST_F(TolvernEDLReaderTest, AClipWhoseAssetHasNoLengthIsACodeNotAThrow) {
    tnTolvernEDLReader reader;
    SrvrParam source = sourceOf("walk.xml", walkDocument());
    compositionInfo info;
    ASSERT_EQ(reader.parse(source, &info), TN_S_OK);
    // An empty value in place of the length that parsing had set.
    reader.assetAt(0)->durationFrames = tnUtils::UtilValue<std::uint32_t>();
    std::int32_t kind = 0;
    // The walk has to enter a track before it can ask for clips; this enters the video track.
    reader.nextTrack(kind);
    EDLClipInfo clip;
    // The failure uses up the clip: the next call goes on to clip b instead of meeting the same
    // one again.
    EXPECT_EQ(reader.nextClip(clip), TN_E_FAIL);
    EXPECT_EQ(reader.nextClip(clip), TN_S_OK);
    EXPECT_EQ(clip.assetIndex, 1);
}

TEST_F(TolvernEDLReaderTest, TheEdlsServerAttributesReplaceTheRecordsValues) {
    const std::string parameters =
        "<ProcessParameters><ServerAttribute side=\"Source\" name=\"A\">new</ServerAttribute>"
        "<ServerAttribute side=\"Destination\" name=\"X\">" +
        std::string(1100, 'x') + "</ServerAttribute></ProcessParameters>";
    const std::string text = walkDocument();
    // Puts the parameters just before the sequence. If the document had no Sequence tag, the
    // second substr would throw instead of giving a wrong document.
    SrvrParam source = sourceOf(
        "attributes.xml", text.substr(0, text.find("<Sequence>")) + parameters + text.substr(text.find("<Sequence>")));
    compositionInfo info;
    tnTolvernEDLReader reader;
    ASSERT_EQ(reader.parse(source, &info), TN_S_OK);
    // A is in the EDL as well and B is not, which separates a replaced value from a kept one.
    source.serverAttributes = L"A=old;B=2;";
    SrvrParam destination;
    destination.serverAttributes = L"D=1;";
    // The destination's setting would not fit its record: neither changes.
    EXPECT_EQ(reader.applyServerAttributes(source, destination), TN_E_INVALID_PARAMETERS);
    // The new value of A would have fitted. It stays old because both sides have to fit before
    // either is written.
    EXPECT_EQ(narrow(source.serverAttributes), "A=old;B=2;");
    EXPECT_EQ(narrow(destination.serverAttributes), "D=1;");

    SrvrParam small = sourceOf("small.xml", text.substr(0, text.find("<Sequence>")) +
                                                "<ProcessParameters><ServerAttribute side=\"Source\" name=\"A\">new"
                                                "</ServerAttribute></ProcessParameters>" +
                                                text.substr(text.find("<Sequence>")));
    // The attributes belong to the EDL a reader has parsed, so the smaller set needs a reader of
    // its own. It is applied to the same two records, which the refused call left as they were.
    tnTolvernEDLReader fitting;
    ASSERT_EQ(fitting.parse(small, &info), TN_S_OK);
    EXPECT_EQ(fitting.applyServerAttributes(source, destination), TN_S_OK);
    // A is replaced in its place, and B keeps its value and position.
    EXPECT_EQ(narrow(source.serverAttributes), "A=new;B=2;");
    EXPECT_EQ(narrow(destination.serverAttributes), "D=1;");
}

// One sub-clip job: its description, source and destination records and the
// engine's reader.
struct Job {
    compositionInfo info;
    SrvrParam source;
    SrvrParam destination;
    FakeSubClipReader reader;
    // Must stay the last member: its initializer uses the four above, which have to exist by then.
    // It points into this same Job, so a copied Job would still lead to the members of the first.
    tnEDLSubClipParse parse{info, source, &reader, &destination};

    // The engine gives every sub-clip the EDL's rate.
    Job() { source.eExpectedFrameRate = TN_FR_25; }
};

// The two folders are checked at different times. The asset-management folder is refused while the
// EDL is parsed, the workspace only when a sub-clip is opened, which is why each case carries two
// results.
TEST_F(TolvernEDLReaderTest, OutputFoldersThatClimbWithDotDotAreRefused) {
    // The media file of clip a, which has to exist in the volume for the sub-clip to be found.
    halvex::test::writeFile(m_dir / "media" / "a.mxf", "x");
    const std::string text = walkDocument();
    auto withParameters = [&text](const std::string& parameters) {
        return text.substr(0, text.find("<Sequence>")) + "<ProcessParameters>" + parameters + "</ProcessParameters>" +
               text.substr(text.find("<Sequence>"));
    };
    const struct {
        const char* what;
        std::string parameters;
        tnResult parse;
        tnResult subClip;
    } cases[] = {
        {"a workspace", "<ISIS_WS_Path>\\\\isis\\ws\\media</ISIS_WS_Path>", TN_S_OK, TN_S_OK},
        {"a climbing workspace", "<ISIS_WS_Path>\\\\isis\\ws\\..\\..\\etc</ISIS_WS_Path>", TN_S_OK,
         TN_E_INVALID_PARAMETERS},
        {"a climbing asset-management folder", "<InterplayFolder>Projects\\..\\..\\x</InterplayFolder>",
         TN_E_INVALID_PARAMETERS, TN_S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SrvrParam source = sourceOf("folders.xml", withParameters(c.parameters));
        compositionInfo info;
        tnTolvernEDLReader reader;
        ASSERT_EQ(reader.parse(source, &info), c.parse);
        // Nothing was parsed, so there is no sub-clip to open and the second result of the row is
        // not looked at.
        if (c.parse != TN_S_OK) continue;
        Job job;
        TNServer server;
        server.strManufacturer = L"EdlTestSource";
        server.m_serverAttributes = L"TEST_START=0;";
        TNVolume volume;
        // The folder in which the EDL's a.mxf is looked up.
        volume.strRootPath = systemText(m_dir / "media");
        server.volumeDeque.push_back(volume);
        job.source.m_EssenceSrvrs = {server};
        EXPECT_EQ(reader.parseSubClip(0, job.parse), c.subClip);
        if (c.subClip == TN_S_OK) {
            // The workspace named in the EDL becomes the destination's path, unchanged.
            EXPECT_EQ(narrow(job.destination.path), "\\\\isis\\ws\\media");
        }
    }
}

TEST_F(TolvernEDLReaderTest, TheEndDeletesArchivesOrKeepsTheEdl) {
    // After a success, deleting wins over archiving: with both asked for, the EDL goes and no copy
    // is archived. After a failure nothing is archived, and the EDL is deleted only if a
    // failed-file location is set as well.
    const struct {
        const char* what;
        bool success;
        bool deleteEdl;
        bool archive;
        bool failedLocation;
        bool stays;
        bool archived;
    } cases[] = {
        {"success, delete, archive set", true, true, true, false, false, false},
        {"success, archive", true, false, true, false, false, true},
        {"success, nothing asked", true, false, false, false, true, false},
        {"failure, delete", false, true, false, false, true, false},
        {"failure, delete, failed location", false, true, false, true, false, false},
        {"failure, archive", false, false, true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before may have archived, which would otherwise pass for this
        // case's copy.
        fs::remove_all(m_dir / "archive");
        fs::create_directories(m_dir / "archive");
        // An older copy in the archive is replaced.
        halvex::test::writeFile(m_dir / "archive" / "end.xml", "older");
        // Written again for each case, since an earlier one may have removed it.
        SrvrParam source = sourceOf("end.xml", walkDocument());
        source.delMovie = c.deleteEdl ? 1 : 0;
        if (c.archive) source.archivePath = systemText(m_dir / "archive");
        if (c.failedLocation) source.serverAttributes = L"FAILED_FILE_LOCATION=\\failed;";
        compositionInfo info;
        tnTolvernEDLReader reader;
        ASSERT_EQ(reader.parse(source, &info), TN_S_OK);
        EXPECT_EQ(reader.finish(c.success), TN_S_OK);
        EXPECT_EQ(fs::exists(m_dir / "edls" / "end.xml"), c.stays);
        // Compared by content and not by existence: the older file is there in every case, so only
        // a copy with the EDL's text counts as archived.
        EXPECT_EQ(halvex::test::readFile(m_dir / "archive" / "end.xml") == walkDocument(), c.archived);
    }
}

// ---------------------------------------------------------------- side files

// The fields of a side file as python3's xml.etree reads them: name, clipID,
// subclipID, projectName and the attr pairs, one per line.
std::string sideFields(const fs::path& file) {
    // Both xmllint and python3 have to be installed where the tests run. The first checks that the
    // file is well formed before the second reads it.
    const halvex::test::RunResult lint = halvex::test::run({"xmllint", "--noout", file.string()});
    EXPECT_EQ(lint.exitCode, 0) << lint.err;
    // A missing field prints like an empty one, and print leaves a space after the name, hence the
    // trailing spaces in the expected texts. The creation date is only required to be there; its
    // value is not returned. A failed assert gives a nonzero exit code.
    const char* script =
        "import sys, xml.etree.ElementTree as E\n"
        "r = E.parse(sys.argv[1]).getroot()\n"
        "assert r.tag == 'clipMetadata'\n"
        "for t in ('name', 'clipID', 'subclipID', 'projectName'): print(t, r.findtext(t) or '')\n"
        "assert r.findtext('creationDate')\n"
        "for a in r.iter('attr'): print('attr', a.findtext('key'), a.findtext('value'))\n";
    const halvex::test::RunResult read = halvex::test::run({"python3", "-c", script, file.string()});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    return read.out;
}

// Two transfers of one EDL with changed titles. The side file of a clip keeps what the first
// transfer wrote, while that of the sequence is written anew.
TEST_F(TolvernEDLReaderTest, SideFilesKeepTheClipsAndRenewTheSequence) {
    // The UID and the title hold characters that cannot stay in a file name. Of the two custom
    // entries, __clip_name__ becomes the subclip ID and k an ordinary attribute.
    const std::string clips =
        "<Clip><UID>we/ird:uid*</UID><Title>A: title?</Title><File>c.mxf</File><CustomMetaData>"
        "<CustomData name=\"__clip_name__\">sub one</CustomData><CustomData name=\"k\">v</CustomData>"
        "</CustomMetaData></Clip>";
    SrvrParam source = sourceOf("side.xml", walkDocument(clips));
    compositionInfo info;
    {
        tnTolvernEDLReader reader;
        ASSERT_EQ(reader.parse(source, &info), TN_S_OK);
    }
    const fs::path meta = m_dir / "meta";
    const std::string legal = narrow(tnEDLSideFiles::legalName(L"we/ird:uid*"));
    // Makes sure the name was really altered; otherwise the checks below would pass without
    // showing anything about it.
    EXPECT_NE(legal, "we/ird:uid*");
    // The file name and the name field use the altered texts, while clipID keeps the UID exactly
    // as the EDL has it.
    EXPECT_EQ(sideFields(meta / (legal + "_TNMD.xml")),
              "name " + narrow(tnEDLSideFiles::legalName(L"A: title?")) +
                  "\nclipID we/ird:uid*\nsubclipID sub one\nprojectName \nattr k v\n");
    EXPECT_EQ(sideFields(meta / "a_TNMD.xml"), "name Clip A\nclipID a\nsubclipID \nprojectName \n");
    EXPECT_EQ(sideFields(meta / "movie_TNMD.xml"), "name The sequence\nclipID seq-1\nsubclipID \nprojectName \n");
    // No metadata output configured: no copy of the EDL.
    EXPECT_FALSE(fs::exists(meta / "$SRV.side_TN.xml"));

    // A second transfer of the EDL, whose titles changed meanwhile.
    std::string changed = walkDocument(clips);
    // Replaces the first match, which is the title of clip a. The new text has the same six
    // characters, so the rest of the document does not move.
    changed.replace(changed.find("Clip A"), 6, "Clip Z");
    changed.replace(changed.find("The sequence"), 12, "The new one!");
    source = sourceOf("side.xml", changed);
    // Turns on the copy of the EDL, which the first transfer did not make.
    source.metadataOutputMode = 1;
    tnTolvernEDLReader again;
    ASSERT_EQ(again.parse(source, &info), TN_S_OK);
    // Still the title of the first transfer, although the EDL now says "Clip Z".
    EXPECT_EQ(sideFields(meta / "a_TNMD.xml"), "name Clip A\nclipID a\nsubclipID \nprojectName \n");
    EXPECT_EQ(sideFields(meta / "movie_TNMD.xml"), "name The new one!\nclipID seq-1\nsubclipID \nprojectName \n");
    // The copy has to match the EDL byte for byte.
    EXPECT_EQ(halvex::test::readFile(meta / "$SRV.side_TN.xml"), changed);
}

TEST_F(TolvernEDLReaderTest, AVersion1SequenceFileIsNamedAfterTheEdl) {
    SrvrParam source = sourceOf(
        "old.xml",
        "<TolvernEDL Version=\"1.1\"><ClipList><Clip><UID>c1.v2</UID><Title>One</Title><FileName>c1.mxf</FileName>"
        "<FrameRate>25</FrameRate><Start>00:00:00:00</Start><End>00:00:00:09</End><NumberVideoTracks>1"
        "</NumberVideoTracks><NumberAudioTracks>1</NumberAudioTracks></Clip></ClipList></TolvernEDL>");
    compositionInfo info;
    tnTolvernEDLReader reader;
    ASSERT_EQ(reader.parse(source, &info), TN_S_OK);
    // The file name stops at the dot, so UID c1.v2 gives c1_TNMD.xml; the clipID inside keeps the
    // whole UID.
    EXPECT_EQ(sideFields(m_dir / "meta" / "c1_TNMD.xml"), "name One\nclipID c1.v2\nsubclipID \nprojectName \n");
    // Named after old.xml, although the record's movie name is movie.mov as in the other tests.
    EXPECT_TRUE(fs::exists(m_dir / "meta" / "old_TNMD.xml"));
}

// ---------------------------------------------------------------- sub-clips

TEST_F(TolvernEDLReaderTest, ASubClipIsLocatedAndOpenedOnItsServersPlugin) {
    halvex::test::writeFile(m_dir / "media" / "a.mxf", "x");
    halvex::test::writeFile(m_dir / "media" / "b.mxf", "x");
    // Shared by the cases. The volume is added once here, and only the attributes change for each
    // case, before the server is copied into the job.
    TNServer server;
    server.strManufacturer = L"EdlTestSource";
    TNVolume volume;
    volume.strRootPath = systemText(m_dir / "media");
    server.volumeDeque.push_back(volume);

    const struct {
        const char* what;
        std::wstring serverAttributes;
        std::wstring destinationAttributes;
        std::wstring metadataFolder;
        tnResult result;
        const char* host;
        const char* path;
    } cases[] = {
        {"opened", L"", L"", L"", TN_S_OK, "", ""},
        {"an output folder", L"", L"KXR_OUT_=\\\\\\\\outhost\\\\share\\\\out\\\\;", L"", TN_S_OK, "outhost",
         "share\\out\\"},
        {"an output folder climbing out", L"", L"KXR_OUT_=\\\\\\\\outhost\\\\share\\\\..\\\\..\\\\etc\\\\;", L"",
         TN_E_INVALID_PARAMETERS, "", ""},
        {"a metadata folder too long", L"", L"", systemText(m_dir / "missing") + L"\\" + std::wstring(500, L'm'),
         TN_E_INVALID_PARAMETERS, "", ""},
        {"the source's parse fails", L"TEST_PARSE=" + hexOf(TN_E_SOURCE_OPEN) + L";", L"", L"", TN_E_SOURCE_OPEN, "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SrvrParam source = sourceOf("walk.xml", walkDocument());
        // The overlong folder does not stop the EDL itself from being parsed, as the ASSERT below
        // requires; the refusal comes with the sub-clip.
        if (!c.metadataFolder.empty()) source.metadataTempPath = c.metadataFolder;
        compositionInfo edl;
        tnTolvernEDLReader reader;
        ASSERT_EQ(reader.parse(source, &edl), TN_S_OK);
        Job job;
        server.m_serverAttributes = L"TEST_START=0;" + c.serverAttributes;
        job.source.m_EssenceSrvrs = {server};
        job.source.serverAttributes = L"RELINK_PROXY_ASSETS=1;";
        job.destination.serverAttributes = c.destinationAttributes;
        // These two are set on the parsed asset before the sub-clip is opened, so that the checks
        // below can follow them into the job's source record and description.
        reader.assetAt(0)->mobs.present = true;
        reader.assetAt(0)->parentId = L"parent";
        EXPECT_EQ(reader.parseSubClip(0, job.parse), c.result);
        // The values below describe an opened sub-clip, so they are not checked for the refused
        // ones.
        if (c.result != TN_S_OK) continue;
        EXPECT_EQ(narrow(job.source.serverNameType), "EdlTestSource");
        EXPECT_EQ(narrow(job.source.movieName), "a");
        EXPECT_EQ(narrow(job.source.fileUID), "a");
        EXPECT_EQ(narrow(job.source.parentName), "parent");
        EXPECT_EQ(narrow(job.info.parentName), "parent");
        // Each sub-clip gets a subfolder of the EDL's metadata folder, here a for clip a.
        EXPECT_EQ(narrow(job.source.metadataTempPath), narrow(systemText(m_dir / "meta") + L"\\a"));
        EXPECT_TRUE(job.info.sourceRecord.present);
        // Without an output folder both the host and the path stay empty.
        EXPECT_EQ(narrow(job.destination.TransferCredentials.strHost), c.host);
        EXPECT_EQ(narrow(job.destination.path), c.path);
        // Stops the test when nothing was called, as front() on an empty list is undefined.
        ASSERT_FALSE(job.reader.calls.empty());
        EXPECT_EQ(job.reader.calls.front(), "install");
        // Set through the attribute in the job's source record, and seen on the reader once the
        // sub-clip is open.
        EXPECT_TRUE(reader.relinkProxy());
    }
    // A reader that has parsed nothing has no sub-clips, so even index 0 is answered with a code.
    tnTolvernEDLReader unparsed;
    Job job;
    EXPECT_EQ(unparsed.parseSubClip(0, job.parse), TN_E_EDL_SUBCLIP_NOT_FOUND);
}

}  // namespace
