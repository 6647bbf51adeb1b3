#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>

#include <memory>
#include <string>
#include <vector>

#include "EssenceFiles.h"
#include "TestSupport.h"
#include "TransferBuffer.h"
#include "tnEssenceBuffPoolTesting.h"
#include "tnEssenceFile.h"
#include "tnEssenceFileBuffer.h"
#include "tnFrameSourceRange.h"

namespace fs = std::filesystem;
using essence_test::pathOf;
using essence_test::pattern;
using essence_test::writePattern;

namespace {

constexpr std::uint32_t kView = tnEssenceFileBuffer::kSourceViewBytes;

std::shared_ptr<const tnFrameSourceFile> sourceOf(const fs::path& file) {
    return std::make_shared<const tnFrameSourceFile>(
        halvex::platform::File(::open(file.c_str(), O_RDONLY | O_CLOEXEC)));
}

// One frame as a writer lays it: a few bytes of its own, then a range.
struct Frame {
    std::uint32_t headLength;
    std::size_t file;  // which source
    std::uint64_t offset;
    std::uint32_t length;
};

std::vector<unsigned char> bytesOf(const Frame& frame, std::size_t n) {
    auto bytes = pattern(n * 13, frame.headLength, 77);
    const auto range = pattern(frame.offset, frame.length, frame.file + 1);
    bytes.insert(bytes.end(), range.begin(), range.end());
    return bytes;
}

std::string textOf(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

int openDescriptorCount() {
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

class FrameRangeWrite : public ::testing::Test {
protected:
    void SetUp() override { tnEssenceBuffPoolTesting::reset(); }
    void TearDown() override { tnEssenceBuffPoolTesting::reset(); }

    // Sources each with its own pattern: the first two a view and a half
    // long, the others a little more than a view.
    void makeSources(std::size_t count) {
        for (std::size_t n = 0; n < count; ++n) {
            m_sources.push_back(m_dir / ("source" + std::to_string(n) + ".bin"));
            writePattern(m_sources.back(), 0, n < 2 ? kView + kView / 2 : kView + (256 << 10), n + 1);
        }
    }

    // Writes the frames through the buffer, ranges gathered, and returns what
    // the file holds; the same written through memory is expected.
    std::string writeFrames(const std::vector<Frame>& frames, std::uint32_t writeKB, bool viewable,
                            std::uint64_t* diskWrites = nullptr) {
        std::vector<std::shared_ptr<const tnFrameSourceFile>> sources;
        for (const fs::path& path : m_sources) {
            sources.push_back(sourceOf(path));
            if (!viewable) sources.back()->refuseViews();
        }
        const fs::path out = m_dir / "out.bin";
        {
            tnEssenceFileBuffer buffer(writeKB);
            EXPECT_EQ(buffer.create(pathOf(out)), TN_S_OK);
            for (std::size_t n = 0; n < frames.size(); ++n) {
                const Frame& frame = frames[n];
                const auto head = pattern(n * 13, frame.headLength, 77);
                std::uint32_t done = 0;
                EXPECT_TRUE(buffer.write(head.data(), frame.headLength, &done)) << n;
                auto range = std::make_shared<const tnFrameSourceRange>(
                    tnFrameSourceRange{sources[frame.file], frame.offset, frame.length});
                EXPECT_TRUE(buffer.copyRange(range, &done)) << n;
                EXPECT_EQ(done, frame.length) << n;
            }
            EXPECT_TRUE(buffer.flush());
            EXPECT_FALSE(buffer.sourceEnded());
            if (diskWrites) *diskWrites = buffer.diskWrites();
            buffer.close();
        }
        return halvex::test::readFile(out);
    }

    std::string throughMemory(const std::vector<Frame>& frames) {
        std::vector<unsigned char> bytes;
        for (std::size_t n = 0; n < frames.size(); ++n) {
            const auto frame = bytesOf(frames[n], n);
            bytes.insert(bytes.end(), frame.begin(), frame.end());
        }
        return textOf(bytes);
    }

    fs::path m_dir = halvex::test::freshDir("rangewrite");
    std::vector<fs::path> m_sources;
};

// Frames as rewraps give them (a few hundred kilobytes at odd offsets between
// a few bytes of headers) and as they seldom do: across a view's edge, longer
// than a view, backwards, from several files at once, more files than views.
TEST_F(FrameRangeWrite, GatheredRangesLandAsTheSameBytesWrittenThroughMemory) {
    makeSources(6);
    auto forwards = [](std::size_t file, std::uint64_t from, std::uint32_t length, std::uint32_t count) {
        std::vector<Frame> frames;
        for (std::uint32_t n = 0; n < count; ++n) frames.push_back({11 + n % 7, file, from + n * (length + 3), length});
        return frames;
    };
    std::vector<Frame> interleaved;
    std::vector<Frame> manyFiles;
    for (std::uint32_t n = 0; n < 30; ++n) {
        if (n < 18) interleaved.push_back({9, n % 2, 1000 + n * 650001ULL, 606601});
        manyFiles.push_back({5, n % 6, kView - 5000 + n * 999, 70001});
    }
    const struct {
        const char* what;
        std::vector<Frame> frames;
    } cases[] = {
        {"a rewrap's frames", forwards(0, 4321, 606577, 18)},
        {"across a view's edge", {{8, 0, kView - 100000, 300001}, {3, 0, kView - 7, 14}, {0, 0, kView, 5}}},
        {"longer than a view", {{16, 0, 1, kView + 12345}, {16, 0, 7, kView / 4}}},
        {"backwards", {{4, 0, kView + 1000, 500000}, {4, 0, 2000, 500000}, {4, 0, kView - 1, 2}}},
        {"two files in turn", interleaved},
        {"more files than views", manyFiles},
        {"the file's last bytes", {{2, 1, kView + kView / 2 - 999, 999}}},
    };
    for (const auto& c : cases) {
        const std::string expected = throughMemory(c.frames);
        for (const std::uint32_t writeKB : {256u, 4096u}) {
            for (const bool viewable : {true, false}) {
                SCOPED_TRACE(std::string(c.what) + " " + std::to_string(writeKB) + (viewable ? " viewed" : " copied"));
                EXPECT_TRUE(writeFrames(c.frames, writeKB, viewable) == expected);
            }
        }
    }
}

// Frames of a few bytes each make more pieces than one system call takes:
// they go out in batches, every byte in its place, in far fewer calls than
// pieces.
TEST_F(FrameRangeWrite, MorePiecesThanOneCallTakesGoOutInBatches) {
    makeSources(2);
    std::vector<Frame> frames;
    for (std::uint32_t n = 0; n < 3 * IOV_MAX; ++n) frames.push_back({3, n % 2, kView - 40000 + n * 37ULL, 31});
    std::uint64_t diskWrites = 0;
    EXPECT_TRUE(writeFrames(frames, 4096, true, &diskWrites) == throughMemory(frames));
    EXPECT_EQ(diskWrites, 1u) << "6 * IOV_MAX pieces gathered in one write";
    EXPECT_TRUE(writeFrames(frames, 4096, false, &diskWrites) == throughMemory(frames));
    EXPECT_EQ(diskWrites, 2u * frames.size()) << "a file that cannot be viewed: each range copied on its own";
}

// A source cut short after its ranges were gathered: the write that reaches
// the missing bytes fails as a short source, with what lay before them
// written, and the process goes on.
TEST_F(FrameRangeWrite, ASourceCutShortUnderItsViewFailsTheWriteNotTheProcess) {
    for (const std::uint32_t writeKB : {256u, 4096u}) {
        SCOPED_TRACE(writeKB);
        const fs::path shrinking = m_dir / "shrinking.bin";
        writePattern(shrinking, 0, 3 * kView / 2, 9);
        const auto source = sourceOf(shrinking);
        const fs::path out = m_dir / "cut.bin";
        tnEssenceFileBuffer buffer(writeKB);
        ASSERT_EQ(buffer.create(pathOf(out)), TN_S_OK);
        const auto head = pattern(0, 10, 4);
        std::uint32_t done = 0;
        bool ok = true;
        for (std::uint32_t n = 0; n < 6; ++n) {
            ok = buffer.write(head.data(), 10, &done) && ok;
            // The first frame is written from a view before the cut.
            ok = buffer.copyRange(std::make_shared<const tnFrameSourceRange>(
                                      tnFrameSourceRange{source, kView - 300000 + n * 400000ULL, 400000}),
                                  &done) &&
                 ok;
            if (n == 0) {
                ASSERT_TRUE(buffer.flush());
                fs::resize_file(shrinking, kView + 50000);
            }
        }
        ok = buffer.flush() && ok;
        EXPECT_FALSE(ok) << "the frames beyond the cut fail";
        EXPECT_TRUE(buffer.sourceEnded());
        buffer.close();
        const std::string written = halvex::test::readFile(out);
        const auto first = pattern(kView - 300000, 400000, 9);
        EXPECT_TRUE(written.substr(0, 10 + first.size()) == textOf(head) + textOf(first));
    }
}

// The ranges named in one open file share one handle of it, which outlives
// the reader's open file; the next open of the file is another.
TEST_F(FrameRangeWrite, RangesOfOneOpenFileShareOneHandle) {
    makeSources(1);
    auto essence = std::make_unique<tnEssenceFile>(0, tnEssence::kNoFileManager);
    essence->setPath(pathOf(m_sources[0]));
    ASSERT_EQ(essence->open(tnEssenceKindRaw), TN_S_OK);
    essence->setRecordState(tnEssence::kNotInRecord);
    const int descriptorsBefore = openDescriptorCount();
    std::shared_ptr<const tnFrameSourceFile> first;
    for (std::uint32_t n = 0; n < 20; ++n) {
        std::vector<unsigned char> frame(500);
        tnFrameRangeRequest request(frame.data());
        tnFrameRangeRequest::Permit permit;
        std::uint32_t got = 0;
        std::uint32_t units = 0;
        ASSERT_TRUE(tnSucceeded(essence->readFrame(3, 0, n * 1000ULL, 500, 500, 0, 1, frame.data(), &units, &got)));
        ASSERT_TRUE(request.named().has_value());
        if (!first) first = request.named()->source;
        EXPECT_EQ(request.named()->source, first) << n;
    }
    EXPECT_LE(openDescriptorCount(), descriptorsBefore + 1) << "one descriptor for all the ranges";
    EXPECT_EQ(first->size(), kView + kView / 2);
    essence->close();
    std::vector<unsigned char> bytes(100);
    std::error_code error;
    ASSERT_EQ(first->file().readAt(19000, bytes.data(), 100, error), 100u) << "open after the reader closed it";
    EXPECT_EQ(bytes, pattern(19000, 100, 1));
    ASSERT_EQ(essence->open(tnEssenceKindRaw), TN_S_OK);
    essence->setRecordState(tnEssence::kNotInRecord);
    std::vector<unsigned char> frame(500);
    tnFrameRangeRequest request(frame.data());
    tnFrameRangeRequest::Permit permit;
    std::uint32_t got = 0;
    std::uint32_t units = 0;
    ASSERT_TRUE(tnSucceeded(essence->readFrame(3, 0, 0, 500, 500, 0, 1, frame.data(), &units, &got)));
    ASSERT_TRUE(request.named().has_value());
    EXPECT_NE(request.named()->source, first) << "a file opened again is another handle";
}

// The caller's end: one handle of its own per file the reader names, kept
// however the reader's descriptor goes, another for another file.
TEST_F(FrameRangeWrite, TheCallerTakesOneDescriptorPerFileItIsHandedOver) {
    makeSources(2);
    tnFrameSourceFiles files;
    const auto first = sourceOf(m_sources[0]);
    const auto second = sourceOf(m_sources[1]);
    const int descriptorsBefore = openDescriptorCount();
    const auto a = files.range(first->file().descriptor(), first->identity(), 10, 20);
    const auto b = files.range(first->file().descriptor(), first->identity(), 30, 40);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->source, b->source);
    EXPECT_NE(a->file().descriptor(), first->file().descriptor()) << "a descriptor of its own";
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore + 1);
    EXPECT_EQ(b->offset, 30u);
    EXPECT_EQ(b->length, 40u);
    const auto c = files.range(second->file().descriptor(), second->identity(), 0, 5);
    ASSERT_TRUE(c);
    EXPECT_NE(c->source, a->source);
    EXPECT_EQ(c->source->size(), second->size());
    std::vector<unsigned char> bytes(5);
    std::error_code error;
    ASSERT_EQ(c->file().readAt(0, bytes.data(), 5, error), 5u);
    EXPECT_EQ(bytes, pattern(0, 5, 2));
    EXPECT_EQ(files.range(-1, tnFrameSourceFile::Identity{1, 2, 3}, 0, 5), nullptr) << "no descriptor to take";
}

}  // namespace
