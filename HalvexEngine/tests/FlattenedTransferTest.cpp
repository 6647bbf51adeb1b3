#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "EngineTransfers.h"
#include "FlattenedTransfer.h"
#include "RecordingCallbacks.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnAttributeKeys.h"
#include "tnGenealogyTimeline.h"
#include "tnTransferServer.h"
#include "tnVideoSampling2DV.h"
#include "tnVideoSamplingHelper.h"

// Flattened transfers through tnTransferServer between the stand-in plug-ins
// beside the test program: tnpFlatSource.so, whose reader parses what the
// source's attributes describe, and tnpFlatWriter.so, whose writer writes
// down what it was given (tnpFlatNoWriter.so has no writer).

namespace {

// Builds the record for either end of a transfer, so source and destination differ just in plug-in
// type, folder, file name and attribute text. Tests that need more, such as an in-point or an
// output type, set it on the returned record before Transform.
SrvrParam flatServer(const wchar_t* type, const std::filesystem::path& folder, const std::wstring& file,
                     const std::wstring& attributes) {
    SrvrParam record;
    record.serverNameType = type;
    record.path = folder.wstring();
    record.file = file;
    record.serverAttributes = attributes;
    // A negative in-point adds nothing to the clip's start: the StartCase rows with -1 expect the
    // start timecode alone.
    record.inPoint = record.m_Duration = -1;
    record.transportType = TRANSPORT_SMB;
    return record;
}

// Cuts a recorded call at its first blank, so "movieProgress 12 2" gives "movieProgress". A call
// without arguments has no blank; find then returns npos and substr keeps the whole text.
std::string callName(const std::string& call) { return call.substr(0, call.find(' ')); }

// GoogleTest makes a new fixture object for each test, so recorded calls, records and the server
// never carry over from one test to the next. Within one test they do: a second transfer adds to
// the same list of calls.
class Flattened : public ::testing::Test {
protected:
    void SetUp() override {
        sourceFolder = halvex::test::freshDir("flatsrc");
        destinationFolder = halvex::test::freshDir("flatdest");
        server.setCallback(&callbacks);
    }

    // Fills both records, then runs Init and Transform, giving back the result of Transform. The
    // numbers 11 and 12 come back in the callback texts: "addMovieClipEx 11 12 1" carries both,
    // "movieComplete 12" just the second.
    tnResult transfer(const std::wstring& sourceAttributes, const std::wstring& destinationAttributes = L"",
                      const wchar_t* destinationType = L"FlatWriter") {
        source = flatServer(L"FlatSource", sourceFolder, L"source.mov", sourceAttributes);
        destination = flatServer(destinationType, destinationFolder, L"a.mov", destinationAttributes);
        // Empty in the plain fixture. FlattenedGenealogy sets the folder in its SetUp, which runs
        // before a test body can get here.
        destination.GenealogyOutputPath = genealogyFolder.wstring();
        if (server.Init(destinationType, 6) != 0) return TN_E_FAIL;
        return server.Transform(MOVIE_TYPE_FLAT, 11, -1, 12, source, destination, false);
    }

    // The call names in order, only those of the given kinds.
    std::vector<std::string> callOrder(const std::vector<std::string>& kinds) const {
        std::vector<std::string> order;
        for (const auto& call : callbacks.calls()) {
            const std::string name = callName(call);
            // Repeats are kept, so a callback sent twice breaks the comparison with the expected
            // list. Calls of other kinds are dropped and may come anywhere without failing a test.
            if (std::find(kinds.begin(), kinds.end(), name) != kinds.end()) order.push_back(name);
        }
        return order;
    }

    // The writer's record of what it was given; empty when it never ran.
    std::string writerRecord() const {
        const auto file = destinationFolder / "writer-record.txt";
        // A missing file becomes an empty text, which lets a test compare with "" to show that the
        // writer did not run. The destination folder is fresh for each test, so no older record
        // can be found here.
        return std::filesystem::exists(file) ? halvex::test::readFile(file) : std::string();
    }

    // Holds for successful, failed and cancelled transfers alike: the statistics come exactly once
    // and nothing follows them. The ASSERT guards back() against an empty list, but leaves just
    // this helper; the calling test goes on.
    void expectStatisticsLast() const {
        const auto calls = callbacks.calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "sendTransferStatistics 12");
        EXPECT_EQ(callbacks.callsOf("sendTransferStatistics").size(), 1u);
    }

    std::filesystem::path sourceFolder;
    std::filesystem::path destinationFolder;
    std::filesystem::path genealogyFolder;
    // transfer() assigns both records anew, so a change made to them beforehand is lost. A test
    // that needs another field fills the records with flatServer and calls Init and Transform
    // itself.
    SrvrParam source;
    SrvrParam destination;
    RecordingCallbacks callbacks;
    // Declared after the recorder whose address SetUp hands it. Members are destroyed in reverse
    // order, so the server is gone before the recorder.
    tnTransferServer server{makeEngineTransfers()};
};

// The kinds of callback whose order the tests pin down. As transferError is among them, an error
// reported during an otherwise good transfer shows up as an extra entry in the list.
const std::vector<std::string> kOrderKinds{"movieProgress",  "addMovieClipEx",        "updateMovieInternalName",
                                           "addEssenceFile", "clipComplete",          "movieComplete",
                                           "transferError",  "sendTransferStatistics"};

}  // namespace

TEST_F(Flattened, ASuccessfulTransferReportsInOrderAndEndsWithStatisticsPythonReads) {
    HALVEX_NEED_TOOLS("python3");
    ASSERT_EQ(transfer(L"FAKE_CLIP_NAME=parsed.mov;"), 0);

    EXPECT_EQ(callOrder(kOrderKinds),
              (std::vector<std::string>{"movieProgress", "addMovieClipEx", "updateMovieInternalName", "addEssenceFile",
                                        "clipComplete", "movieComplete", "sendTransferStatistics"}));
    // Looks at the first call of any kind, not just at those in kOrderKinds, so nothing may be
    // reported ahead of this progress call.
    EXPECT_EQ(callbacks.calls().front(), "movieProgress 12 2");
    // An audio-only source cannot size a video frame: 38880 goes with the clip.
    EXPECT_EQ(callbacks.callsOf("addMovieClipEx"), std::vector<std::string>{"addMovieClipEx 11 12 1 38880 0 25"});
    const auto completed = callbacks.callsOf("clipComplete");
    ASSERT_EQ(completed.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The middle of the text is left open, and the last character, the intelligent flag, is
    // checked on its own.
    EXPECT_EQ(completed[0].rfind("clipComplete 12 1 100 ", 0), 0u) << completed[0];
    EXPECT_EQ(completed[0].back(), '0') << "not an intelligent transfer";
    EXPECT_EQ(callbacks.callsOf("movieComplete"), std::vector<std::string>{"movieComplete 12"});
    expectStatisticsLast();

    const auto json = halvex::test::freshDir("flatstats") / "statistics.json";
    halvex::test::writeFile(json, tnUtils::Strings::ToUtf8(callbacks.statistics));
    // Python's own parser reads the statistics, so the text must be real JSON. The script demands
    // non-negative integers throughout, then prints those of the five names it finds, in a fixed
    // order; a missing name shortens the line and fails the comparison below.
    const auto checked =
        halvex::test::run({"python3", "-c",
                           "import json, sys\n"
                           "d = json.load(open(sys.argv[1]))\n"
                           "assert all(isinstance(v, int) and v >= 0 for v in d.values()), d\n"
                           "print(' '.join(k for k in ['BytesRead', 'BytesWritten', 'FramesTransferred', 'Transcoded',"
                           " 'TransferStatus'] if k in d))\n",
                           json.string()});
    // A text that does not parse, or a value that breaks the assertion, ends Python with a
    // non-zero code, and its error output becomes the failure message.
    ASSERT_EQ(checked.exitCode, 0) << checked.err;
    EXPECT_EQ(checked.out, "BytesRead BytesWritten FramesTransferred Transcoded TransferStatus\n");
}

// The two names are separate results: clipName is what the writer is told the clip is called,
// destinationFile is the file it is told to write.
struct ClipNameCase {
    const wchar_t* sourceAttributes;
    const char* clipName;
    const char* destinationFile;
};

class FlattenedClipNames : public Flattened, public ::testing::WithParamInterface<ClipNameCase> {};

TEST_P(FlattenedClipNames, TheSourcesClipNameSettingChoosesTheNames) {
    const ClipNameCase& c = GetParam();
    ASSERT_EQ(transfer(c.sourceAttributes), 0);
    const std::string record = writerRecord();
    EXPECT_NE(record.find(std::string("clipName=") + c.clipName + "\n"), std::string::npos) << record;
    EXPECT_NE(record.find(std::string("file=") + c.destinationFile + "\n"), std::string::npos) << record;
    // The clip is registered under the destination's file name, not under the name the writer is
    // told. In the second row the writer gets "parsed.mov" while the added clip is still "a.mov".
    EXPECT_EQ(callbacks.addedClipNames, std::vector<std::wstring>{tnUtils::Strings::ToWide(c.destinationFile)});
}

// Without the setting the source's name is ignored; 1 and True pass it to the writer, and
// RenameFile, in either case of letters, renames the file as well. An empty name leaves the file
// alone. In the row with backslashes, four in the C++ literal are two in the attribute text and
// one in the parsed name.
INSTANTIATE_TEST_SUITE_P(
    Table, FlattenedClipNames,
    ::testing::Values(
        ClipNameCase{L"FAKE_CLIP_NAME=parsed.mov;", "a.mov", "a.mov"},
        ClipNameCase{L"FAKE_CLIP_NAME=parsed.mov;USE_SRC_SUPPLIED_CLIPNAME=1;", "parsed.mov", "a.mov"},
        ClipNameCase{L"FAKE_CLIP_NAME=parsed.mov;USE_SRC_SUPPLIED_CLIPNAME=True;", "parsed.mov", "a.mov"},
        ClipNameCase{L"FAKE_CLIP_NAME=parsed.mov;USE_SRC_SUPPLIED_CLIPNAME=RenameFile;", "parsed.mov", "parsed.mov"},
        ClipNameCase{L"USE_SRC_SUPPLIED_CLIPNAME=renamefile;", "", "a.mov"},
        // A name out of the source's metadata never leads out of the destination's folder (a
        // backslash in an attribute text escapes the next character).
        ClipNameCase{L"FAKE_CLIP_NAME=..\\\\..\\\\evil.mov;USE_SRC_SUPPLIED_CLIPNAME=renamefile;", "..\\..\\evil.mov",
                     "a.mov"},
        ClipNameCase{L"FAKE_CLIP_NAME=/etc/evil;USE_SRC_SUPPLIED_CLIPNAME=renamefile;", "/etc/evil", "a.mov"},
        ClipNameCase{L"FAKE_CLIP_NAME=..;USE_SRC_SUPPLIED_CLIPNAME=renamefile;", "..", "a.mov"}));

struct StartCase {
    std::int32_t inPoint;
    const wchar_t* startTimecode;
    std::uint32_t startFrame;
};

class FlattenedStart : public Flattened, public ::testing::WithParamInterface<StartCase> {};

// Fills the records by hand because transfer() has no way to set an in-point. The expected start
// frame is the fifth value of the addMovieClipEx text, in front of the frame rate of 25.
TEST_P(FlattenedStart, TheClipStartsAtTheStartTimecodePlusAPositiveInPoint) {
    const StartCase& c = GetParam();
    source =
        flatServer(L"FlatSource", sourceFolder, L"source.mov", std::wstring(L"FAKE_START=") + c.startTimecode + L";");
    source.inPoint = c.inPoint;
    destination = flatServer(L"FlatWriter", destinationFolder, L"a.mov", L"");
    ASSERT_EQ(server.Init(L"FlatWriter", 6), 0);
    ASSERT_EQ(server.Transform(MOVIE_TYPE_FLAT, 11, -1, 12, source, destination, false), 0);
    EXPECT_EQ(callbacks.callsOf("addMovieClipEx"),
              std::vector<std::string>{"addMovieClipEx 11 12 1 38880 " + std::to_string(c.startFrame) + " 25"});
}

// The start timecode is written as hhmmssff. Ten hours are 36000 seconds, times 25 is 900000
// frames, and an in-point of 100 makes 900100. For 00000105, one second and five frames give 25 +
// 5 = 30.
INSTANTIATE_TEST_SUITE_P(Table, FlattenedStart,
                         ::testing::Values(StartCase{0, L"0", 0}, StartCase{-1, L"0", 0}, StartCase{100, L"0", 100},
                                           // 10:00:00:00 at 25 frames per second.
                                           StartCase{-1, L"10000000", 900000}, StartCase{100, L"10000000", 900100},
                                           // 00:00:01:05.
                                           StartCase{0, L"00000105", 30}));

// The two settings come from different ends. OUTPUT_VIDEO_ONLY on the destination takes the audio
// away, down from the 2 channels and 1 track a plain transfer has, while the source's SRC_DOLBY_E
// mark must reach the writer.
TEST_F(Flattened, DestinationOutputSettingsShapeWhatTheWriterGets) {
    ASSERT_EQ(transfer(L"SRC_DOLBY_E=1;", L"OUTPUT_VIDEO_ONLY=yes;"), 0);
    const std::string record = writerRecord();
    EXPECT_NE(record.find("audioChannels=0\naudioTracks=0\n"), std::string::npos) << record;
    EXPECT_NE(record.find("SRC_DOLBY_E=1;"), std::string::npos) << record;
}

TEST_F(Flattened, ADolbyEMarkThatDoesNotFitLeavesTheDestinationsAttributesWhole) {
    // The padding is 4 + 1014 + 1 = 1019 characters long, and the 14 of "SRC_DOLBY_E=1;" would
    // make 1033. The mark is then left out as a whole, and the destination's own text is not cut
    // to make room for it.
    const std::wstring padding = L"PAD=" + std::wstring(1014, L'x') + L";";
    ASSERT_EQ(transfer(L"SRC_DOLBY_E=1;", padding), 0);
    const std::string record = writerRecord();
    // The line break at the end is part of the search, so a shortened attribute text or one with
    // something added after it does not match.
    EXPECT_NE(record.find("attributes=" + tnUtils::Strings::ToUtf8(padding) + "\n"), std::string::npos) << record;
    EXPECT_EQ(record.find("SRC_DOLBY_E"), std::string::npos);
}

// The counterpart to the two tests above: with no attributes at either end, the source's audio
// arrives unchanged and no Dolby E mark appears from nowhere.
TEST_F(Flattened, WithoutOutputSettingsTheWriterGetsTheSourcesAudio) {
    ASSERT_EQ(transfer(L""), 0);
    const std::string record = writerRecord();
    EXPECT_NE(record.find("audioChannels=2\naudioTracks=1\n"), std::string::npos) << record;
    EXPECT_EQ(record.find("SRC_DOLBY_E"), std::string::npos) << record;
}

// clipAdded says whether the failure comes after the clip was added to the movie; it decides which
// clip number the error carries. The name becomes part of the test's name, so it may hold only
// letters and digits.
struct FailureCase {
    const char* name;
    const wchar_t* sourceAttributes;
    const wchar_t* destinationAttributes;
    const wchar_t* destinationType;
    tnResult result;
    bool clipAdded;
};

class FlattenedFailures : public Flattened, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FlattenedFailures, AFailureIsReportedOnceThenTheStatistics) {
    const FailureCase& c = GetParam();
    EXPECT_EQ(transfer(c.sourceAttributes, c.destinationAttributes, c.destinationType), c.result);
    // An error before the clip exists is reported with clip 0, a later one with clip 1, the number
    // also seen in "addMovieClipEx 11 12 1".
    const std::string clip = c.clipAdded ? "1" : "0";
    // Comparing the whole list also proves that the error came exactly once. The result is written
    // as an unsigned decimal, so a code such as 80E06010 reads 2162188304 and not as a negative
    // number.
    EXPECT_EQ(callbacks.callsOf("transferError"),
              std::vector<std::string>{"transferError 12 " + clip + " 1 " +
                                       std::to_string(static_cast<std::uint32_t>(c.result))});
    EXPECT_EQ(callbacks.callsOf("addMovieClipEx").size(), c.clipAdded ? 1u : 0u);
    EXPECT_TRUE(callbacks.callsOf("clipComplete").empty());
    EXPECT_TRUE(callbacks.callsOf("movieComplete").empty());
    if (!c.clipAdded) {
        EXPECT_EQ(writerRecord(), "") << "the writer never ran";
    }
    expectStatisticsLast();
}

// The first three rows fail before a clip is added, the other seven after it. NoWriter is among
// the later ones: the clip is already in the movie when the writer turns out to be missing.
INSTANTIATE_TEST_SUITE_P(
    Table, FlattenedFailures,
    ::testing::Values(
        FailureCase{"ParseFails", L"FAKE_PARSE=80E06010;", L"", L"FlatWriter", TN_E_INVALID_BLACK_FILE, false},
        // Nothing to write: no clip, no writer, no empty movie.
        FailureCase{"NoFrames", L"FAKE_DURATION=0;", L"", L"FlatWriter", TN_E_SOURCE_SHORT, false},
        FailureCase{"AudioOnlyRefused", L"", L"OUTPUT_AUDIO_ONLY=Not_Allowed;", L"FlatWriter", TN_E_AUDIO_ONLY, false},
        FailureCase{"NoWriter", L"", L"", L"FlatNoWriter", TN_E_WRITE_PLUGIN_LOAD, true},
        // Transcoding is not built: a video type the destination does not take is refused.
        FailureCase{"NoStraightOutput", L"FAKE_VIDEO=dvcpro50;", L"", L"FlatWriter", TN_E_VIDEO_TYPE_MISMATCH, true},
        FailureCase{"SourceNoPreset", L"FAKE_VIDEO=partial;", L"", L"FlatWriter", TN_E_FAIL, true},
        FailureCase{"MixedNotAllowed", L"FAKE_MIXED=1;", L"", L"FlatWriter", TN_E_MIXED_SAMPLING, true},
        // 44100 Hz.
        FailureCase{"CdAudioRate", L"FAKE_RATE=AC44;", L"", L"FlatWriter", TN_E_AUDIO_SAMPLE_RATE_UNSUPPORTED, true},
        FailureCase{"WriterThrows", L"", L"FAKE_WRITER_RESULT=throw;", L"FlatWriter", TN_E_FAIL, true},
        FailureCase{"WriterFails", L"", L"FAKE_WRITER_RESULT=80E06001;", L"FlatWriter", TN_E_UNKNOWN, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Flattened, AVideoTypeTheDestinationTakesGoesStraightWithItsFrameSize) {
    const tnVS dvcpro50 = tnVideoSampling2::makeDVCPRO50(tnAttributeKeys::kScanInterlace, false, 576);
    source = flatServer(L"FlatSource", sourceFolder, L"source.mov", L"FAKE_VIDEO=dvcpro50;");
    // This entry makes the difference to the NoStraightOutput row above, where the same source
    // video without a listed output type ends in TN_E_VIDEO_TYPE_MISMATCH.
    source.possibleOutputVideoTypes.add(dvcpro50);
    destination = flatServer(L"FlatWriter", destinationFolder, L"a.mov", L"");
    ASSERT_EQ(server.Init(L"FlatWriter", 6), 0);
    ASSERT_EQ(server.Transform(MOVIE_TYPE_FLAT, 11, -1, 12, source, destination, false), 0);

    const std::uint32_t frameBytes = tnVideoSamplingHelper::frameBytes(dvcpro50, TN_FR_25);
    // Shows that the size was worked out from the video type: 38880 is what goes with a clip whose
    // source cannot size a frame.
    EXPECT_GT(frameBytes, 38880u);
    EXPECT_EQ(callbacks.callsOf("addMovieClipEx"),
              std::vector<std::string>{"addMovieClipEx 11 12 1 " + std::to_string(frameBytes) + " 0 25"});
    EXPECT_NE(writerRecord().find("videoTracks=1\n"), std::string::npos) << writerRecord();
    EXPECT_TRUE(callbacks.callsOf("transferError").empty());
}

TEST_F(Flattened, ASourceWithoutAReaderFailsWithoutTransferErrorButWithStatistics) {
    // tnpFlatWriter.so takes the source's place here, and it has no reader to offer. Unlike the
    // failures in the table, this one sends no transferError, so the result code and the
    // statistics are its traces.
    source = flatServer(L"FlatWriter", sourceFolder, L"source.mov", L"");
    destination = flatServer(L"FlatWriter", destinationFolder, L"a.mov", L"");
    ASSERT_EQ(server.Init(L"FlatWriter", 6), 0);
    EXPECT_EQ(server.Transform(MOVIE_TYPE_FLAT, 11, -1, 12, source, destination, false), TN_E_READ_PLUGIN_LOAD);
    EXPECT_TRUE(callbacks.callsOf("transferError").empty());
    expectStatisticsLast();
}

// The recorder answers with the cancel code from the start, yet the clip and its essence file are
// still added. What stays away are clipComplete, movieComplete and transferError: cancelling is
// not reported as an error.
TEST_F(Flattened, ACancelledTransferCompletesNothing) {
    callbacks.progressAnswer = TN_S_CANCELLED;
    EXPECT_EQ(transfer(L""), TN_S_CANCELLED);
    EXPECT_EQ(callOrder(kOrderKinds),
              (std::vector<std::string>{"movieProgress", "addMovieClipEx", "updateMovieInternalName", "addEssenceFile",
                                        "sendTransferStatistics"}));
    expectStatisticsLast();
}

// One earlier transfer known to the recorder is enough to skip the writing. The internal name and
// the essence file are then not reported, but the clip and the movie are completed as usual, with
// the flag at the end of clipComplete set to 1.
TEST_F(Flattened, AnIntelligentTransferLinksToTheEarlierOneWithoutTheWriter) {
    MediaObjectEntry earlier;
    earlier.m_clipID = 7;
    callbacks.earlierTransfers.push_back(earlier);
    ASSERT_EQ(transfer(L""), 0);
    EXPECT_EQ(writerRecord(), "");
    EXPECT_EQ(callOrder(kOrderKinds), (std::vector<std::string>{"movieProgress", "addMovieClipEx", "clipComplete",
                                                                "movieComplete", "sendTransferStatistics"}));
    const auto completed = callbacks.callsOf("clipComplete");
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].back(), '1') << "intelligent flag: " << completed[0];
}

// The same destination type fails with TN_E_WRITE_PLUGIN_LOAD in the NoWriter row. Here the
// earlier transfer is found first, so a missing writer does no harm.
TEST_F(Flattened, AnIntelligentTransferNeedsNoWriter) {
    MediaObjectEntry earlier;
    callbacks.earlierTransfers.push_back(earlier);
    EXPECT_EQ(transfer(L"", L"", L"FlatNoWriter"), 0);
    EXPECT_EQ(callbacks.callsOf("movieComplete"), std::vector<std::string>{"movieComplete 12"});
}

namespace {

class FlattenedGenealogy : public Flattened {
protected:
    void SetUp() override {
        // The base SetUp must run too, as it makes the two media folders and connects the
        // recorder. Without it the server would have no callbacks to report to.
        Flattened::SetUp();
        HALVEX_NEED_TOOLS("xmllint");
        genealogyFolder = halvex::test::freshDir("flatgen");
    }
    // The report is named after the destination's file with its extension kept, so "a.mov" gives
    // "a.mov_gen.xml".
    std::filesystem::path report() const { return genealogyFolder / "a.mov_gen.xml"; }
    std::string xpath(const std::string& expression) const {
        const auto result = halvex::test::run({"xmllint", "--xpath", expression, report().string()});
        // xmllint ends its answer with a line break, which has to go before the text can be
        // compared with a bare value such as "25".
        std::string text = result.out;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
};

}  // namespace

TEST_F(FlattenedGenealogy, ATimelineIsWrittenAsAValidReportThatReadsBack) {
    ASSERT_EQ(transfer(L"FAKE_GENEALOGY=timeline;"), 0);
    ASSERT_TRUE(std::filesystem::exists(report()));
    // With --noout xmllint parses the file and prints nothing but errors. This checks that the
    // report is well formed; no schema is given.
    const auto valid = halvex::test::run({"xmllint", "--noout", report().string()});
    EXPECT_EQ(valid.exitCode, 0) << valid.err;
    EXPECT_EQ(xpath("string(/TolvernEDL/@version)"), "2.0");
    EXPECT_EQ(xpath("string(/TolvernEDL/FrameRate)"), "25");
    EXPECT_EQ(xpath("string(//Sequence/Title)"), "Evening News");
    EXPECT_EQ(xpath("string(//Sequence/TapeID)"), "A001");
    EXPECT_EQ(xpath("string(//Sequence/CustomMetadata/CustomData[@name='Scene'])"), "12");
    EXPECT_EQ(xpath("string(//Sequence/Start)"), "10:00:00:00");
    EXPECT_EQ(xpath("count(//Track)"), "2");
    EXPECT_EQ(xpath("string(//Sequence/NumberVideoTracks)"), "2");
    EXPECT_EQ(xpath("string(//Sequence/NumberAudioTracks)"), "0");
    EXPECT_EQ(xpath("count(//ClipList/Clip)"), "1");
    EXPECT_EQ(xpath("string(//ClipList/Clip/UID)"), "UID-1");
    EXPECT_EQ(xpath("string(//ClipList/Clip/Start)"), "00:00:00:00");
    EXPECT_EQ(xpath("string(//ClipList/Clip/End)"), "00:00:00:24");
    EXPECT_EQ(xpath("count(//Segments/*)"), "1");
    // The report is written before the movie is complete.
    EXPECT_EQ(callOrder(kOrderKinds).back(), "sendTransferStatistics");
    EXPECT_EQ(callbacks.callsOf("movieComplete").size(), 1u);
}

// The timeline of this kind has the same title but no tape identifier, so the title stands in the
// TapeID element where "A001" was before.
TEST_F(FlattenedGenealogy, WithoutATapeIdTheTitleNamesTheTape) {
    ASSERT_EQ(transfer(L"FAKE_GENEALOGY=untaped;"), 0);
    EXPECT_EQ(xpath("string(//Sequence/TapeID)"), "Evening News");
}

// The setting belongs to the destination's attributes, not the source's. The end written as
// 00:00:00:24 in the timeline test becomes the plain count 24.
TEST_F(FlattenedGenealogy, FrameOffsetsWriteTimesAsFrameCounts) {
    ASSERT_EQ(transfer(L"FAKE_GENEALOGY=timeline;", L"FORCE_USE_FRAME_OFFSET=yes;"), 0);
    EXPECT_EQ(xpath("string(//ClipList/Clip/End)"), "24");
}

// The three rounds share one report folder, so a report written in any of them is caught. The
// transfer itself still succeeds each time: having no timeline is not an error.
TEST_F(FlattenedGenealogy, NoReportWithoutATimelineWithASequence) {
    for (const wchar_t* kind : {L"none", L"empty", L"nosequence"}) {
        SCOPED_TRACE(tnUtils::Strings::ToUtf8(kind));
        EXPECT_EQ(transfer(std::wstring(L"FAKE_GENEALOGY=") + kind + L";"), 0);
        EXPECT_FALSE(std::filesystem::exists(report()));
    }
}

TEST(GenealogyReport, APathTooLongForThePathBufferIsRefusedWithoutAFile) {
    const auto folder = halvex::test::freshDir("flatlong");
    SrvrParam destination;
    destination.GenealogyOutputPath = folder.wstring();
    // The file name alone has 260 characters, before the folder and the "_gen.xml" ending are
    // added.
    destination.file = std::wstring(260, L'n');
    tnGenealogyTimeline timeline;
    // Needed for the test to mean anything: a timeline without a sequence gives no report anyway,
    // and the empty folder would then say nothing about the path's length.
    timeline.hasSequence = true;
    // The refusal returns 0, the same as success, so the folder has to be looked at to tell the
    // two apart.
    EXPECT_EQ(FlattenedTransfer::_writeGenealogyReport(destination, timeline), 0);
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    // The same timeline with a short name does write its report, which shows that the length was
    // the reason for the refusal.
    destination.file = L"short.mov";
    EXPECT_EQ(FlattenedTransfer::_writeGenealogyReport(destination, timeline), 0);
    EXPECT_TRUE(std::filesystem::exists(folder / "short.mov_gen.xml"));
}
