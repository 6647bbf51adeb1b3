/*
 * Checks how a frame read from one essence file can stay a range of that file, an offset and a
 * length in a shared source, instead of bytes in memory. The first test covers the reading end,
 * where a live request and permit turn a read into a named range. The others hang ranges on
 * transfer buffers and write them between ordinary bytes, then compare the output file with the
 * same content built in memory. Sources carry a seeded pattern, so a wrong offset shows as wrong
 * bytes. A shortened source has to surface as kSourceShort, from the write or from the close.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <memory>
#include <optional>
#include <vector>

#include "EssenceFiles.h"
#include "TestSupport.h"
#include "TransferBuffer.h"
#include "tnEssenceFile.h"
#include "tnFrameSourceRange.h"

namespace fs = std::filesystem;
using essence_test::pathOf;
using essence_test::pattern;
using essence_test::writePattern;

namespace {

// Only sets the path: the caller still has to open the file for reading or create it for writing.
// Reading tests leave writeKB at 0.
std::unique_ptr<tnEssenceFile> rangeEssenceOn(const fs::path& file, std::uint32_t writeKB = 0) {
    auto essence = std::make_unique<tnEssenceFile>(writeKB, tnEssence::kNoFileManager);
    essence->setPath(pathOf(file));
    return essence;
}

// Opens a descriptor of its own on each call, so two ranges of one file made here do not share a
// source. The range holds the source by shared pointer, which keeps the file open as long as the
// range lives.
std::shared_ptr<tnFrameSourceRange> rangeIn(const fs::path& file, std::uint64_t offset, std::uint32_t length) {
    auto range = std::make_shared<tnFrameSourceRange>();
    range->source =
        std::make_shared<const tnFrameSourceFile>(halvex::platform::File(::open(file.c_str(), O_RDONLY | O_CLOEXEC)));
    range->offset = offset;
    range->length = length;
    return range;
}

// Cuts the result to the count readAt returns, so a short read fails the caller's comparison by
// its length.
std::vector<unsigned char> bytesOfRange(const tnFrameSourceRange& range) {
    std::vector<unsigned char> bytes(range.length);
    std::error_code error;
    bytes.resize(range.file().readAt(range.offset, bytes.data(), bytes.size(), error));
    return bytes;
}

}  // namespace

// Each row departs from the first in one condition, so a wrong result points at the condition that
// caused it. Rows that name no range must still deliver the bytes, since a reader falls back to an
// ordinary read.
TEST(FrameSourceRange, AFrameIsNamedOnlyWhenAskedPermittedWholeAndAtItsStart) {
    const fs::path file = halvex::test::freshDir("ranges") / "frames.bin";
    writePattern(file, 0, 10000, 5);
    const struct {
        const char* what;
        bool permitted;
        std::size_t into;  // where in the frame's buffer the read goes
        std::int32_t recordState;
        std::uint64_t at;
        std::uint32_t head;  // the bytes read all the same
        bool named;
    } cases[] = {
        {"asked and permitted", true, 0, tnEssence::kNotInRecord, 1000, 0, true},
        {"with a head", true, 0, tnEssence::kNotInRecord, 1000, 8, true},
        {"a frame no longer than the head", true, 0, tnEssence::kNotInRecord, 1000, 50, false},
        {"a reader that changes its bytes", false, 0, tnEssence::kNotInRecord, 1000, 0, false},
        {"a read behind the frame's start", true, 8, tnEssence::kNotInRecord, 1000, 0, false},
        {"a growing file", true, 0, tnEssence::kInRecord, 1000, 0, false},
        {"bytes the file does not hold", true, 0, tnEssence::kNotInRecord, 9990, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto essence = rangeEssenceOn(file);
        ASSERT_EQ(essence->open(tnEssenceKindRaw), TN_S_OK);
        essence->setRecordState(c.recordState);
        // The filler is longer than the 50 bytes read and shows which bytes the read left
        // untouched.
        std::vector<unsigned char> frame(64, 0xEE);
        // The request is tied to the frame's first byte and has to exist before the read. A read
        // that lands 8 bytes further in does not match it.
        tnFrameRangeRequest request(frame.data(), c.head);
        // Optional so that a row can go without a permit. It lives to the end of the iteration, so
        // the follow-up read below also runs under it and still has to fetch real bytes.
        std::optional<tnFrameRangeRequest::Permit> permit;
        if (c.permitted) permit.emplace();
        std::uint32_t got = 0;
        std::uint32_t units = 0;
        if (c.recordState == tnEssence::kInRecord) {
            // A growing file's reads wait for the bytes: read at the position.
            ASSERT_EQ(essence->seek(c.at), TN_S_OK);
            ASSERT_EQ(essence->read(frame.data() + c.into, 50), TN_S_OK);
        } else {
            ASSERT_TRUE(tnSucceeded(essence->readFrame(3, 0, c.at, 50, 50, 0, 1, frame.data() + c.into, &units, &got)));
        }
        EXPECT_EQ(request.named().has_value(), c.named);
        if (c.named) {
            EXPECT_EQ(got, 50u);
            // The head is read into memory and the range covers the rest: a head of 8 at 1000
            // leaves 42 bytes from 1008.
            EXPECT_EQ(request.named()->offset, c.at + c.head);
            EXPECT_EQ(request.named()->length, 50u - c.head);
            EXPECT_EQ(bytesOfRange(*request.named()), pattern(c.at + c.head, 50 - c.head, 5));
            // With a head of 8 the buffer holds 8 pattern bytes and then 56 of filler; with no
            // head it is filler throughout.
            auto expected = pattern(c.at, c.head, 5);
            expected.resize(64, 0xEE);
            EXPECT_EQ(frame, expected) << "a named frame is not read but for its head";
            EXPECT_EQ(essence->position(), c.at + 50) << "the next read follows the frame";
            // One range a frame: the next read is read.
            ASSERT_EQ(essence->read(frame.data(), 10), TN_S_OK);
            EXPECT_EQ(std::vector<unsigned char>(frame.begin(), frame.begin() + 10), pattern(c.at + 50, 10, 5));
        } else {
            // The row at 9990 asks for 50 bytes of a 10000 byte file, so only the last 10 can be
            // compared.
            const std::uint32_t wanted = c.at + 50 > 10000 ? 10 : 50;
            EXPECT_EQ(std::vector<unsigned char>(frame.begin() + c.into, frame.begin() + c.into + wanted),
                      pattern(c.at, wanted, 5));
        }
    }
}

// Covers both ways out of a range: writing it straight to a file and loading it into memory.
// Frames with and without ranges alternate so that each has to start where the one before it
// ended.
TEST(FrameSourceRange, AFrameOfARangeIsWrittenAsItsBytesAndLoadsThem) {
    const fs::path dir = halvex::test::freshDir("ranges");
    writePattern(dir / "source.bin", 0, 3 << 20, 9);
    auto rangeOf = [&](std::uint64_t offset, std::uint32_t length) {
        return rangeIn(dir / "source.bin", offset, length);
    };
    TransferBuffer copied(16, 0);
    copied.setSourceRange(rangeOf(1000, 2 << 20));
    EXPECT_EQ(copied.length(), 2u << 20) << "a range frame is as long as its range";
    // A frame of a head and a range: the head first.
    const auto headBytes = pattern(0, 10, 6);
    // Ten bytes held in memory come before the range, so length() counts 10 + 1000 while
    // heldLength() stays at 10.
    TransferBuffer headed(headBytes.data(), 64, 10);
    headed.setSourceRange(rangeOf(5000, 1000));
    EXPECT_EQ(headed.length(), 1010u);
    EXPECT_EQ(headed.heldLength(), 10u);
    TransferBuffer gathered(100, 100);
    const auto head = pattern(0, 100, 2);
    std::copy(head.begin(), head.end(), gathered.data());
    {
        auto out = rangeEssenceOn(dir / "out.bin", 256);
        ASSERT_EQ(out->create(), TN_S_OK);
        ASSERT_EQ(out->writeFrameBytes(gathered), TN_S_OK);
        ASSERT_EQ(out->writeFrameBytes(copied), TN_S_OK);
        ASSERT_EQ(out->writeFrameBytes(gathered), TN_S_OK);
        ASSERT_EQ(out->writeFrameBytes(headed), TN_S_OK);
        // 100 + 2 MiB + 100 + 1010 bytes: the position counts range bytes like any others.
        EXPECT_EQ(out->position(), 1210u + (2 << 20));
        TransferBuffer beyond(16, 0);
        // Starts 10 bytes before the source's end and asks for 100, so 90 are missing.
        beyond.setSourceRange(rangeOf((3 << 20) - 10, 100));
        EXPECT_EQ(out->writeFrameBytes(beyond), tnEssenceFile::kSourceShort)
            << "a source that no longer holds the frame fails it";
        EXPECT_EQ(out->close(), TN_S_OK);
    }
    auto expected = head;
    const auto middle = pattern(1000, 2 << 20, 9);
    expected.insert(expected.end(), middle.begin(), middle.end());
    expected.insert(expected.end(), head.begin(), head.end());
    expected.insert(expected.end(), headBytes.begin(), headBytes.end());
    const auto headedRest = pattern(5000, 1000, 9);
    expected.insert(expected.end(), headedRest.begin(), headedRest.end());
    const std::string written = halvex::test::readFile(dir / "out.bin");
    // Compares only the part before the failed frame; what that frame may have left behind it is
    // not pinned down.
    EXPECT_TRUE(written.substr(0, expected.size()) == std::string(expected.begin(), expected.end()));

    // Copies a buffer that still has its range, then loads the copy alone. Loading replaces the
    // range with bytes, which must not reach back into the original.
    TransferBuffer shared(copied);
    ASSERT_TRUE(shared.loadSourceBytes());
    EXPECT_EQ(shared.sourceRange(), nullptr);
    EXPECT_EQ(std::vector<unsigned char>(shared.data(), shared.data() + shared.length()), middle);
    EXPECT_NE(copied.sourceRange(), nullptr) << "a copy's bytes leave the frame it copied a range";
    ASSERT_TRUE(headed.loadSourceBytes());
    auto whole = headBytes;
    whole.insert(whole.end(), headedRest.begin(), headedRest.end());
    EXPECT_EQ(std::vector<unsigned char>(headed.data(), headed.data() + headed.length()), whole);
    TransferBuffer gone(16, 0);
    // Begins exactly at the end of the source, so there is nothing to load and the length falls to
    // 0.
    gone.setSourceRange(rangeOf(3 << 20, 10));
    EXPECT_FALSE(gone.loadSourceBytes());
    EXPECT_EQ(gone.length(), 0u);
}

// Frames of a few hundred kilobytes between a few bytes of headers, as a
// rewrap writes them: the ranges are gathered among the bytes and land
// where they belong,
// several blocks' worth, overlapped and not; a range whose file shrinks after
// it was gathered fails the close as a short source.
TEST(FrameSourceRange, RangesGatheredAmongTheBytesAroundThemLandInTheirPlaces) {
    const fs::path dir = halvex::test::freshDir("ranges");
    constexpr std::uint32_t kFrame = 250000;
    constexpr std::uint32_t kFrames = 40;  // about four blocks of ranges
    writePattern(dir / "source.bin", 0, kFrames * kFrame, 3);
    auto rangeOf = [&](std::uint64_t offset, std::uint32_t length) {
        return rangeIn(dir / "source.bin", offset, length);
    };
    for (const std::uint32_t writeKB : {256u, 4096u}) {
        SCOPED_TRACE(writeKB);
        std::vector<unsigned char> expected;
        {
            auto out = rangeEssenceOn(dir / "out.bin", writeKB);
            ASSERT_EQ(out->create(), TN_S_OK);
            for (std::uint32_t n = 0; n < kFrames; ++n) {
                // Heads of 11 to 15 bytes keep the ranges from landing at regular offsets in the
                // output.
                const auto head = pattern(n * 7, 11 + n % 5, 8);
                ASSERT_EQ(out->write(head.data(), static_cast<std::uint32_t>(head.size())), TN_S_OK);
                expected.insert(expected.end(), head.begin(), head.end());
                // Frames taken backwards: each range's own offset is copied.
                const std::uint64_t at = std::uint64_t{kFrames - 1 - n} * kFrame;
                TransferBuffer frame(16, 0);
                // Lengths shrink by one per frame, from 250000 to 249961, so a length taken from a
                // neighbouring frame would shift all that follows.
                frame.setSourceRange(rangeOf(at, kFrame - n));
                ASSERT_EQ(out->writeFrameBytes(frame), TN_S_OK) << n;
                const auto bytes = pattern(at, kFrame - n, 3);
                expected.insert(expected.end(), bytes.begin(), bytes.end());
                // The position includes ranges that are gathered but may not be on disk yet.
                EXPECT_EQ(out->position(), expected.size());
            }
            // A write elsewhere writes the ranges gathered out first and
            // comes back after them.
            const auto patch = pattern(2, 3, 9);
            // Overwrites the first three bytes of the first head, far behind the current position.
            ASSERT_EQ(out->writeAt(0, 3, patch.data()), TN_S_OK);
            std::copy(patch.begin(), patch.end(), expected.begin());
            EXPECT_EQ(out->position(), expected.size());
            // A sequential write after the patch shows that writing resumes at the end and not
            // behind the patched bytes.
            const auto tail = pattern(1, 5, 8);
            ASSERT_EQ(out->write(tail.data(), 5), TN_S_OK);
            expected.insert(expected.end(), tail.begin(), tail.end());
            ASSERT_EQ(out->close(), TN_S_OK);
        }
        // Read only once the writer is closed and gone. Comparing to a bool keeps a mismatch from
        // printing some ten million bytes.
        EXPECT_TRUE(halvex::test::readFile(dir / "out.bin") == std::string(expected.begin(), expected.end()));
    }

    writePattern(dir / "shrinking.bin", 0, kFrame, 4);
    auto out = rangeEssenceOn(dir / "out2.bin", 256);
    ASSERT_EQ(out->create(), TN_S_OK);
    TransferBuffer frame(16, 0);
    frame.setSourceRange(rangeIn(dir / "shrinking.bin", 0, kFrame));
    ASSERT_EQ(out->writeFrameBytes(frame), TN_S_OK) << "gathered while its file holds it";
    // Truncates the file in place, so the descriptor the range already holds sees the loss. The
    // write was accepted before this, which leaves close() as the call that reports it; a writer
    // that ignores its result would miss the failure.
    fs::resize_file(dir / "shrinking.bin", kFrame / 2);
    EXPECT_EQ(out->close(), tnEssenceFile::kSourceShort) << "the copy found the file short";
}
