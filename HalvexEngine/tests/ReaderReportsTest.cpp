/*
 * Feeds numbered progress messages straight to a reader that was given no source and checks which
 * server callback each one becomes. A recording server keeps its calls as text, so whole calls,
 * arguments included, are compared as strings. The reader remembers between messages whether a
 * clip exists and whether it was cancelled, so the same message can give a different call later on
 * and the order of messages matters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CReader.h"
#include "CapturedLog.h"
#include "RecordingCallbacks.h"
#include "tnPluginLibraryCache.h"

namespace {

class ReaderReports : public ::testing::Test {
protected:
    // The callback object holds a pointer to server, so server comes before reader and is
    // destroyed after it.
    RecordingCallbacks server;
    tnEPIPluginCache cache;
    CReader reader{cache, std::make_shared<CCallback>(&server), 11, 12};
};

}  // namespace

TEST_F(ReaderReports, WriterReportsBecomeTheirCallbacks) {
    struct Row {
        std::int32_t type;
        const wchar_t* text;
        std::uint32_t value;
        std::vector<std::string> calls;
    };
    // The rows run in order on one reader: types 4 and 9 come before and after the type 3 row that
    // creates clip 1, and their result changes with it. In the error row, 2160091137 is
    // TN_E_TRANSFER printed as an unsigned number.
    const std::vector<Row> rows = {
        {4, L"name", 0, {}},  // no clip yet: logged only
        {9, L"", 0, {"isMovieCancelled 12"}},
        {19, L"", 40, {"movieProgress 12 6"}},  // no clip: the movie's phase
        {20, L"", 0, {"movieProgress 12 3"}},
        {3, L"clip", 250, {"addMovieClip 12 1 250 1"}},
        {3, L"again", 250, {}},  // a clip exists
        {4, L"name", 0, {"updateClipInternalName 12 1"}},
        {9, L"", 0, {"isClipCancelled 12 1"}},
        {5, L"movie", 0, {"updateMovieInternalName 12"}},
        {6, L"file.mxf", 0, {"addEssenceFile 12 1"}},
        {7, L"", 0, {"movieCancelled 12"}},
        {8, L"", 0, {"clipRelocatable 12 1"}},
        {13, L"object", 0x00020003, {"updateMediaObject 1"}},
        {17, L"", 0, {"movieProgress 12 6"}},
        {18, L"", 0, {"movieProgress 12 3"}},
        {21, L"", 0, {"movieProgress 12 11"}},
        {9999, L"", static_cast<std::uint32_t>(TN_E_TRANSFER), {"transferError 12 1 1 2160091137"}},
        {10, L"", 0, {}},  // unknown: logged only
    };
    halvex::test::CapturedLog log;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        // Recorded calls pile up over the rows, so only those past this count belong to the row;
        // an empty list demands that none were made.
        const auto before = server.calls().size();
        EXPECT_EQ(reader.progressMessage(row.type, row.text, row.value, false), 0);
        const auto calls = server.calls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
                  row.calls);
    }
    EXPECT_EQ(log.linesWith("Updating clip name but no clip exists").size(), 1u);
    EXPECT_EQ(log.linesWith("Unknown progress message received").size(), 1u);
}

TEST_F(ReaderReports, OnceTheServerCancelledTheReaderStaysCancelledWithoutAsking) {
    EXPECT_EQ(reader.progressMessage(9, L"", 0, false), 0);
    EXPECT_EQ(server.callsOf("isMovieCancelled").size(), 1u);
    server.progressAnswer = TN_S_CANCELLED;
    EXPECT_EQ(reader.progressMessage(9, L"", 0, false), TN_S_CANCELLED);
    // The server takes back its answer, so the next TN_S_CANCELLED can only come from what the
    // reader remembers.
    server.progressAnswer = 0;
    EXPECT_EQ(reader.progressMessage(9, L"", 0, false), TN_S_CANCELLED);
    EXPECT_TRUE(reader.isCancelled());
    EXPECT_EQ(server.callsOf("isMovieCancelled").size(), 2u) << "not asked again once cancelled";
}

TEST_F(ReaderReports, ParsingIsReportedAsMovieProgressUntilAClipExists) {
    reader.reportParsing();
    reader.progressMessage(3, L"clip", 100, false);
    reader.reportParsing();
    EXPECT_EQ(server.calls(), (std::vector<std::string>{"movieProgress 12 2", "addMovieClip 12 1 100 1",
                                                        "clipProgress 12 1 0 0 -1 -1 0 2"}));
}

TEST_F(ReaderReports, ACopyParseWithoutCopyReaderIsAMissingParser) {
    CReader::FileBuffers none;
    EXPECT_EQ(reader.startCopyParse(SrvrParam{}, none), CReader::kMissingParser);
    reader.release(false);
}
