// Reading a file that is still being written, one KLV at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "CapturedLog.h"
#include "Delays.h"
#include "KLVWriter.h"
#include "MxfFixture.h"
#include "NamedEvent.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnEssenceFile.h"
#include "tnMxfParser.h"

namespace fs = std::filesystem;
using mxf_test::append;
using mxf_test::File;
using mxf_test::Model;

namespace {

// An essence file whose waits for growth are handed to the test.
class WatchedEssence : public tnEssenceFile {
public:
    explicit WatchedEssence(std::function<bool()> onPause)
        : tnEssenceFile(0, kNoFileManager), m_onPause(std::move(onPause)) {}
    // With no function given, the base class does its own timed wait. Otherwise the test's
    // function takes the place of that wait, the time is ignored, and its result goes back to the
    // caller.
    bool pauseForData(std::chrono::milliseconds time) override {
        return m_onPause ? m_onPause() : tnEssenceFile::pauseForData(time);
    }

private:
    std::function<bool()> m_onPause;
};

// The defaulted comparison covers all three members, so two lists are equal only if the length
// fields agree in width as well as in value.
struct Klv {
    tnUL::Bytes key;
    std::uint64_t length;
    std::uint32_t lengthSize;
    bool operator==(const Klv&) const = default;
};

// Header, essence elements with every BER form, footer, RIP.
std::vector<std::uint8_t> recording(std::vector<Klv>& expected) {
    Model model;
    File file;
    file.partition(ul::PartitionPackHeader, false, false, model.metadata());
    const tnUL::Bytes picture = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                 0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x01};
    // A first byte below 0x80 is the length itself. Otherwise its low seven bits count the bytes
    // that follow, so {0x82, 0x00, 0x52} has two more bytes and means 82. The nine fields are one
    // to nine bytes wide and no two give the same length, so a skipped or repeated element shows
    // up in the comparison.
    const std::vector<std::vector<std::uint8_t>> lengths = {{0x30},
                                                            {0x81, 0x41},
                                                            {0x82, 0x00, 0x52},
                                                            {0x83, 0x00, 0x00, 0x63},
                                                            {0x84, 0x00, 0x00, 0x00, 0x74},
                                                            {0x85, 0, 0, 0, 0, 0x35},
                                                            {0x86, 0, 0, 0, 0, 0, 0x46},
                                                            {0x87, 0, 0, 0, 0, 0, 0, 0x57},
                                                            {0x88, 0, 0, 0, 0, 0, 0, 0, 0x68}};
    for (const auto& length : lengths) {
        append(file.bytes, std::vector<std::uint8_t>(picture.begin(), picture.end()));
        append(file.bytes, length);
        file.bytes.resize(file.bytes.size() + decodeBerLength(length), 0xA5);
    }
    // Changes the model between the two partitions, so the footer's metadata is not a plain copy
    // of the header's.
    model.material.packageName = L"footer";
    file.partition(ul::PartitionPackFooter, true, true, model.metadata());
    file.rip();
    // What a reader meets up to and with the footer pack.
    for (std::size_t at = 0;;) {
        Klv klv{};
        std::copy(file.bytes.begin() + at, file.bytes.begin() + at + 16, klv.key.begin());
        // Nine bytes is the widest field used here. Taking that many for each KLV stays inside the
        // buffer, because more data follows the footer pack, where the walk ends.
        const std::span<const std::uint8_t> ber(file.bytes.data() + at + 16, 9);
        klv.lengthSize = berFieldSize(ber[0]);
        klv.length = decodeBerLength(ber);
        expected.push_back(klv);
        // The test comes after the push, so the footer pack is the last expected entry. Its
        // metadata and the RIP are in the returned bytes but not in the list.
        if (klv.key[13] == 0x04) break;  // the footer partition pack
        // Steps over key, length field and value: the first picture element takes 16 + 1 + 48 = 65
        // bytes.
        at += 16 + klv.lengthSize + klv.length;
    }
    return file.bytes;
}

// Creates the file if it is missing. The stream is closed on return, so the bytes have been handed
// to the system before the caller tells anyone about them.
void appendTo(const fs::path& file, const std::uint8_t* bytes, std::size_t count) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
}

// Returns null if the file does not open, and then leaves the wrapper untouched. The record state
// is set after the open and before the first read. The wrapper comes back through the parameter so
// that the caller holds it while using the parser.
std::shared_ptr<tnMxfParser> parserOn(const std::shared_ptr<tnEssenceFile>& essence, const fs::path& file,
                                      std::shared_ptr<tnMxf>& wrapper) {
    essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(file.string())));
    if (essence->open(0) != TN_S_OK) return nullptr;
    essence->setRecordState(tnEssence::kInRecord);
    wrapper = tnMxf::create(essence);
    return wrapper->parser();
}

// Copies key, length and field width into the result on success only; on any other code klv keeps
// what it had. The value bytes are dropped when the function returns.
tnResult readOne(tnMxfParser& parser, Klv& klv) {
    const tnUL* key = nullptr;
    tnUL scratch;
    std::uint32_t length = 0;
    std::uint32_t lengthSize = 0;
    std::unique_ptr<std::uint8_t[]> value;
    const tnResult result = parser.readRecordingKlv(key, scratch, length, lengthSize, value);
    if (result == TN_S_OK) klv = {scratch.bytes(), length, lengthSize};
    return result;
}

// A writer thread adds the file piece by piece, each piece when the reader
// has caught up with it and waits; pieces end inside keys, lengths and values.
TEST(MxfRecording, AFileGrownByAWriterThreadIsReadToItsFooter) {
    std::vector<Klv> expected;
    const std::vector<std::uint8_t> bytes = recording(expected);
    const fs::path file = halvex::test::freshDir("rec") / "growing.mxf";
    constexpr std::size_t kPiece = 45;
    appendTo(file, bytes.data(), kPiece);

    std::mutex mutex;
    std::condition_variable changed;
    std::size_t waits = 0;
    std::size_t pieces = 1;
    // Rounds up, so a short last piece counts: 100 bytes would make (100 + 44) / 45 = 3 pieces,
    // the last of 10 bytes.
    const std::size_t allPieces = (bytes.size() + kPiece - 1) / kPiece;
    std::thread writer([&] {
        for (std::size_t piece = 1; piece < allPieces; ++piece) {
            {
                std::unique_lock lock(mutex);
                // Piece 1 needs the reader's first wait, piece 2 its second, and so on. Piece 0 is
                // on disk before the thread starts, which is why the loop and the pieces counter
                // begin at 1.
                changed.wait(lock, [&] { return waits >= piece; });
            }
            const std::size_t at = piece * kPiece;
            appendTo(file, bytes.data() + at, std::min(kPiece, bytes.size() - at));
            {
                // The count goes up after the write, never before it; otherwise the reader could
                // wake and find the bytes not there yet.
                std::lock_guard lock(mutex);
                pieces = piece + 1;
            }
            changed.notify_all();
        }
    });
    auto essence = std::make_shared<WatchedEssence>([&] {
        std::unique_lock lock(mutex);
        ++waits;
        changed.notify_all();
        // On the first wait, waits is 1 and the reader sleeps until pieces is 2. Once the whole
        // file is written the second condition holds, so further waits return at once instead of
        // hanging.
        changed.wait(lock, [&] { return pieces > waits || pieces == allPieces; });
        return true;
    });
    std::shared_ptr<tnMxf> wrapper;
    auto parser = parserOn(essence, file, wrapper);
    ASSERT_NE(parser, nullptr);
    halvex::test::CapturedLog log;
    std::vector<Klv> read;
    tnResult result = TN_S_OK;
    for (Klv klv{}; (result = readOne(*parser, klv)) == TN_S_OK;) read.push_back(klv);
    {
        std::lock_guard lock(mutex);
        // The writer waits for allPieces - 1 at most, so this value releases all its remaining
        // rounds and the join cannot block on a reader that ended early.
        waits = allPieces;  // lets the writer finish whatever happened
    }
    changed.notify_all();
    writer.join();

    EXPECT_EQ(result, tnMxfParser::kEndOfData);
    EXPECT_EQ(read, expected);
    EXPECT_TRUE(parser->footerReached());
    EXPECT_FALSE(parser->stoppedGrowing());
    EXPECT_TRUE(parser->caughtUp());
    EXPECT_EQ(essence->recordState(), tnEssence::kNotInRecord);
    EXPECT_TRUE(log.contains("In-record test: Caught up with record -- Sleeping"));
    EXPECT_TRUE(log.contains("In-record test: Reached footer partition"));
    Klv after{};
    EXPECT_EQ(readOne(*parser, after), tnMxfParser::kEndOfData) << "the footer ends the reading for good";
}

TEST(MxfRecording, AFileThatStopsGrowingEndsTheRead) {
    std::vector<Klv> expected;
    const std::vector<std::uint8_t> bytes = recording(expected);
    const fs::path file = halvex::test::freshDir("rec") / "stopped.mxf";
    // Into the length field of the fifth essence element.
    std::size_t cut = 0;
    // The list ends with nine essence elements and the footer pack, so leaving out the last six
    // entries adds up everything through the fourth element. The 20 bytes added below are the
    // fifth element's key and four of its five length bytes.
    for (std::size_t i = 0; i < expected.size() - 6; ++i) cut += 16 + expected[i].lengthSize + expected[i].length;
    appendTo(file, bytes.data(), cut + 20);
    // No writer thread answers the waits here, so the poll delay is shortened to keep the test
    // quick; it is reset once the reading is done.
    ASSERT_TRUE(tnUtils::Delays::set(L"MxfParser.RecordPoll", std::chrono::milliseconds(1)));
    auto essence = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
    std::shared_ptr<tnMxf> wrapper;
    auto parser = parserOn(essence, file, wrapper);
    ASSERT_NE(parser, nullptr);
    halvex::test::CapturedLog log;
    std::size_t read = 0;
    tnResult result = TN_S_OK;
    for (Klv klv{}; (result = readOne(*parser, klv)) == TN_S_OK;) ++read;
    tnUtils::Delays::reset(L"MxfParser.RecordPoll");
    EXPECT_EQ(result, tnMxfParser::kEndOfData);
    // The last whole KLV waits for the key and length after it.
    EXPECT_EQ(read, expected.size() - 7);
    EXPECT_TRUE(parser->stoppedGrowing());
    EXPECT_FALSE(parser->footerReached());
    EXPECT_EQ(essence->recordState(), tnEssence::kNotInRecord);
    EXPECT_TRUE(log.contains("In-record test finished: File no longer growing"));
}

TEST(MxfRecording, TheKillEventEndsTheWaiting) {
    std::vector<Klv> expected;
    const std::vector<std::uint8_t> bytes = recording(expected);
    const fs::path file = halvex::test::freshDir("rec") / "killed.mxf";
    // Thirty bytes end inside the value of the header partition pack, so the first KLV cannot be
    // completed.
    appendTo(file, bytes.data(), 30);
    // The event exists before the first read and is held to the end of the test. Nothing here
    // signals it later, so the read depends on the state it was created in.
    auto kill =
        halvex::platform::NamedEvent::create(tnEssenceFile::killEventName(), halvex::platform::ResetMode::Manual, true);
    ASSERT_TRUE(kill.created());
    auto essence = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
    std::shared_ptr<tnMxf> wrapper;
    auto parser = parserOn(essence, file, wrapper);
    ASSERT_NE(parser, nullptr);
    Klv klv{};
    EXPECT_EQ(readOne(*parser, klv), tnMxfParser::kKilled);
}

}  // namespace
