// Copy transfers through the plug-in's copy reader and copy writer: message
// counts, files copied unchanged into a folder, cancelled and malformed copies
// leaving nothing behind.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FakeCopyEngine.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnEssenceFileBuffer.h"
#include "tnGFSCopy.h"

namespace fs = std::filesystem;

namespace {

using halvex::test::dataMessage;
using halvex::test::FakeCopyReader;
using halvex::test::le;
using halvex::test::openMessage;
using halvex::test::queueCopy;
using halvex::test::rangeMessage;

// SMB is one of the two transports the copy writer accepts; the last test shows another being
// refused.
SrvrParam destinationIn(const fs::path& folder) {
    SrvrParam destination;
    destination.path = tnUtils::Strings::ToWide(folder.string());
    destination.transportType = TRANSPORT_SMB;
    return destination;
}

// The step of 7 repeats every 256 bytes, so the i >> 9 term adds one more every 512 bytes.
// Misplaced blocks then tend to differ from the right ones, and the seed tells files apart. The
// cast keeps only the low eight bits.
std::string patterned(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + (i >> 9));
    return bytes;
}

// The two sizes lie on either side of a chunk boundary. 199988 bytes fit one data message, giving
// 2 with the open; one byte more needs a second, giving 3. A missing file still counts its open
// message.
TEST(CopyReader, CountsAnOpenAndOneDataMessagePerChunkOfEachFile) {
    const fs::path folder = halvex::test::freshDir("copycount");
    halvex::test::writeFile(folder / "exact.bin", std::string(199988, 'a'));
    halvex::test::writeFile(folder / "over.bin", std::string(199989, 'b'));
    const struct {
        const char* name;
        std::uint32_t messages;
    } cases[] = {{"exact.bin", 2}, {"over.bin", 3}, {"missing.bin", 1}};
    for (const auto& c : cases) {
        SrvrParam source;
        source.path = tnUtils::Strings::ToWide(folder.string());
        source.file = tnUtils::Strings::ToWide(c.name);
        tnGFSCopyReader reader;
        std::uint32_t count = 0;
        ASSERT_EQ(reader.copyParse(source, nullptr, count, {std::make_shared<tnEssenceFileBuffer>(0)}), TN_S_OK);
        EXPECT_EQ(count, c.messages) << c.name;
        // The cache size is the same whatever the file's length, even for the missing file.
        EXPECT_EQ(reader.cacheBytes(), 7000u);
    }
    // With no path, no file and no essence buffers there is nothing to copy, which must be an
    // error and not a count of zero.
    SrvrParam none;
    tnGFSCopyReader reader;
    std::uint32_t count = 0;
    EXPECT_EQ(reader.copyParse(none, nullptr, count, {}), TN_E_FAIL);
}

TEST(CopyWriter, CopiesThreeFilesUnchangedAndReportsEach) {
    HALVEX_NEED_TOOLS("cmp");
    const fs::path from = halvex::test::freshDir("copyfrom");
    const fs::path to = halvex::test::freshDir("copyto");
    // Covers three shapes of data: 450000 bytes need two full chunks and a third of 50024, 199988
    // fill exactly one, and the empty file has no data message at all.
    const std::vector<fs::path> files{from / "a.mxf", from / "b.wav", from / "c.bin"};
    halvex::test::writeFile(files[0], patterned(450000, 1));
    halvex::test::writeFile(files[1], patterned(199988, 2));
    halvex::test::writeFile(files[2], "");
    FakeCopyReader reader;
    queueCopy(reader, files);
    tnGFSCopyWriter writer;
    ASSERT_EQ(writer.copyTransfer(destinationIn(to), reader, nullptr), TN_S_OK);
    for (const auto& file : files) {
        EXPECT_EQ(halvex::test::run({"cmp", file.string(), (to / file.filename()).string()}).exitCode, 0) << file;
    }
    // Codes 4, 5 and 6 are expected together for each file in turn, although queueCopy queues all
    // open messages ahead of the data. The empty file reports the same three.
    std::vector<std::pair<std::int32_t, std::wstring>> expected;
    for (const wchar_t* name : {L"a.mxf", L"b.wav", L"c.bin"}) {
        for (std::int32_t code : {4, 5, 6}) expected.emplace_back(code, name);
    }
    EXPECT_EQ(reader.progress, expected);
}

// A writer into a folder asks for ranges and has each copied from the
// engine's source file into its own; a range it cannot place or copy fails
// the copy, and nothing is left behind.
TEST(CopyWriter, TakesRangesOfTheSourceFilesAndFailsOnesItCannotCopy) {
    const fs::path from = halvex::test::freshDir("rangefrom");
    const std::string a = patterned(300000, 3);
    const std::string b = patterned(5000, 4);
    halvex::test::writeFile(from / "a.mxf", a);
    halvex::test::writeFile(from / "b.wav", b);
    // In the first case the second part of file 0, bytes 100000 to 299999, comes after file 1 is
    // complete, so ranges must go to the right file. The second names index 1 with only one file
    // open. In the third the writer has opened three files but the engine's reader holds two, so
    // copyFileRange refuses index 2.
    const struct {
        const char* name;
        std::vector<std::string> messages;
        bool copies;
    } cases[] = {
        {"ranges out of order",
         {openMessage("a.mxf", 300000), openMessage("b.wav", 5000), rangeMessage(0, 0, 100000),
          rangeMessage(1, 0, 5000), rangeMessage(0, 100000, 200000)},
         true},
        {"unopened index", {openMessage("a.mxf", 300000), rangeMessage(1, 0, 10)}, false},
        {"range of a file the engine does not have",
         {openMessage("a.mxf", 300000), openMessage("b.wav", 5000), openMessage("c.bin", 1), rangeMessage(2, 0, 1)},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SrvrParam source;
        source.fileList = {{tn::Path::file(tnUtils::Strings::ToWide((from / "a.mxf").string())), 0},
                           {tn::Path::file(tnUtils::Strings::ToWide((from / "b.wav").string())), 0}};
        tnGFSCopyReader sourceReader;
        std::uint32_t count = 0;
        ASSERT_EQ(sourceReader.copyParse(
                      source, nullptr, count,
                      {std::make_shared<tnEssenceFileBuffer>(0), std::make_shared<tnEssenceFileBuffer>(0)}),
                  TN_S_OK);
        // The fake engine copies straight from these essence files and does not open them itself.
        for (const auto& file : sourceReader.files()) ASSERT_EQ(file.essence->open(0), TN_S_OK);
        const fs::path to = halvex::test::freshDir("rangeto");
        FakeCopyReader reader;
        // A plain pointer: sourceReader has to outlive the transfer.
        reader.rangeSource = &sourceReader;
        for (const auto& message : c.messages) reader.push(message);
        reader.push(le(tnCopyMessage::kEnd, 4));
        tnGFSCopyWriter writer;
        const tnResult result = writer.copyTransfer(destinationIn(to), reader, nullptr);
        // Holds for the failing cases too, since the request does not depend on how the ranges
        // turn out.
        EXPECT_TRUE(reader.rangesAsked);
        if (c.copies) {
            EXPECT_EQ(result, TN_S_OK);
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing 300000 bytes.
            EXPECT_TRUE(halvex::test::readFile(to / "a.mxf") == a);
            EXPECT_TRUE(halvex::test::readFile(to / "b.wav") == b);
        } else {
            EXPECT_TRUE(tnFailed(result));
            // The files opened ahead of the bad range must be gone as well.
            EXPECT_TRUE(fs::is_empty(to));
        }
    }
}

TEST(CopyWriter, CancelledCopyDeletesItsOutputsAndReportsOnce) {
    const fs::path to = halvex::test::freshDir("copycancel");
    FakeCopyReader reader;
    reader.push(openMessage("one.bin", 10));
    reader.push(openMessage("two.bin", 10));
    // Completes one.bin, but no end message follows. The next read finds the queue empty and
    // answers TN_S_CANCELLED, so even the file with all ten bytes has to be deleted.
    reader.push(dataMessage(0, "0123456789"));
    tnGFSCopyWriter writer;
    EXPECT_EQ(writer.copyTransfer(destinationIn(to), reader, nullptr), TN_S_CANCELLED);
    EXPECT_TRUE(fs::is_empty(to));
    // A cancelled copy gives a single report, code 7, and none of the per-file codes.
    ASSERT_EQ(reader.progress.size(), 1u);
    EXPECT_EQ(reader.progress.front().first, 7);
}

TEST(CopyWriter, RefusesMessagesThatWouldWriteOutsideTheCopyAndDeletesOutputs) {
    // Each case opens ok.bin first, so there is an output to delete when the second message is
    // refused. Cutting the data message to 10 bytes keeps its whole header (4 + 1 + 1 + 4) and
    // drops the payload.
    const struct {
        const char* name;
        std::vector<std::string> messages;
    } cases[] = {
        {"climbing name", {openMessage("ok.bin", 1), openMessage("../escape.bin", 1)}},
        {"folder in name", {openMessage("ok.bin", 1), openMessage("sub/escape.bin", 1)}},
        {"unopened index", {openMessage("ok.bin", 1), dataMessage(1, "x")}},
        // The declared length says one byte, the message carries none.
        {"length past message", {openMessage("ok.bin", 1), dataMessage(0, "x").substr(0, 10)}},
    };
    for (const auto& c : cases) {
        const fs::path root = halvex::test::freshDir("copybad");
        // The destination lies one level below the fresh folder, so a file written to
        // "../escape.bin" would land in root and be counted below.
        const fs::path to = root / "dest";
        fs::create_directories(to);
        FakeCopyReader reader;
        for (const auto& message : c.messages) reader.push(message);
        reader.push(le(tnCopyMessage::kEnd, 4));
        tnGFSCopyWriter writer;
        EXPECT_TRUE(tnFailed(writer.copyTransfer(destinationIn(to), reader, nullptr))) << c.name;
        std::size_t left = 0;
        // Only regular files count; the destination folder itself may remain.
        for (const auto& entry : fs::recursive_directory_iterator(root)) left += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(left, 0u) << c.name;
        // Stops here when nothing was reported, because back() needs an element.
        ASSERT_FALSE(reader.progress.empty()) << c.name;
        EXPECT_EQ(reader.progress.back().first, 9999) << c.name;
    }
}

TEST(CopyWriter, RefusesATransportOtherThanSmbOrFtpBeforeReading) {
    FakeCopyReader reader;
    SrvrParam destination = destinationIn(halvex::test::freshDir("copyapi"));
    destination.transportType = TRANSPORT_API;
    tnGFSCopyWriter writer;
    EXPECT_EQ(writer.copyTransfer(destination, reader, nullptr), TN_E_INVALID_PARAMETERS);
    // The refusal must come before the first message is taken from the engine.
    EXPECT_EQ(reader.reads, 0u);
}

}  // namespace
