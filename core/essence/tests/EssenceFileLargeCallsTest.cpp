#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "EssenceFiles.h"
#include "TestSupport.h"
#include "tnEssenceBuffPoolTesting.h"
#include "tnEssenceFile.h"
#include "tnEssenceFileBuffer.h"

namespace fs = std::filesystem;
using essence_test::fillPattern;
using essence_test::pathOf;
using essence_test::pattern;

// Calls larger than an essence file's block skip the block; these tests hold
// that to giving the same bytes and positions as the same work done in small
// calls through the block.
namespace {

constexpr std::uint32_t KiB = 1024;
constexpr std::uint32_t MiB = 1024 * KiB;
// Small enough to be gathered in (or served from) every block size.
constexpr std::uint32_t kSmallCall = 4099;

const tnEssenceFileBuffer& bufferOf(const tnEssenceFile& essence) {
    return dynamic_cast<const tnEssenceFileBuffer&>(*essence.getBuffer());
}

// One call of a writer: bytes of a seed at the position, or (patch) bytes
// written at an earlier position with writeAt, as a writer fills in a header.
struct WriteCall {
    std::uint32_t length;
    bool patch = false;
};

// Makes the calls through a new file, each whole or cut into small calls; the
// position after each call is recorded.
std::vector<std::uint64_t> writeCalls(const fs::path& file, std::uint32_t kb, const std::vector<WriteCall>& calls,
                                      bool cut, const std::function<void(tnEssenceFile&, std::size_t)>& afterCall) {
    tnEssenceFile essence(kb, tnEssence::kNoFileManager);
    essence.setPath(pathOf(file));
    EXPECT_EQ(essence.create(), TN_S_OK);
    std::vector<std::uint64_t> positions;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const WriteCall& call = calls[i];
        const std::uint64_t at = call.patch ? 1000 : essence.position();
        const auto bytes = pattern(at, call.length, call.patch ? 2 : 1);
        for (std::uint32_t done = 0; done < call.length;) {
            const std::uint32_t count = cut ? std::min(kSmallCall, call.length - done) : call.length - done;
            const tnResult result = call.patch ? essence.writeAt(at + done, count, bytes.data() + done)
                                               : essence.write(bytes.data() + done, count);
            EXPECT_EQ(result, TN_S_OK) << "call " << i;
            done += count;
        }
        positions.push_back(essence.position());
        if (afterCall) afterCall(essence, i);
    }
    EXPECT_EQ(essence.close(), TN_S_OK);
    return positions;
}

std::string expectedImage(const std::vector<WriteCall>& calls) {
    std::string image;
    for (const WriteCall& call : calls) {
        if (call.patch) {
            fillPattern(1000, reinterpret_cast<unsigned char*>(image.data()) + 1000, call.length, 2);
            continue;
        }
        const std::size_t at = image.size();
        image.resize(at + call.length);
        fillPattern(at, reinterpret_cast<unsigned char*>(image.data()) + at, call.length, 1);
    }
    return image;
}

class EssenceFileLargeCalls : public ::testing::Test {
protected:
    void SetUp() override { tnEssenceBuffPoolTesting::reset(); }
    void TearDown() override { tnEssenceBuffPoolTesting::reset(); }

    fs::path m_dir = halvex::test::freshDir("largecalls");
};

TEST_F(EssenceFileLargeCalls, LargeWritesGoStraightToTheFileAndWriteWhatSmallOnesWrite) {
    // The smallest and the largest write block: ten 256 KiB chunks, one 8 MiB chunk.
    for (const std::uint32_t kb : {256u, 8192u}) {
        SCOPED_TRACE(testing::Message() << kb << " KB");
        const std::uint32_t block = kb == 256 ? 2560 * KiB : 8 * MiB;
        // A call of half the block or of a write chunk, whichever is less,
        // goes straight to the file, behind the bytes gathered.
        const std::vector<WriteCall> calls = {
            {block / 10 + 7},  // a chunk and 7 bytes: straight with 256 KiB chunks, else gathered
            {2 * block + 3},   // straight, behind what is gathered
            {block / 2},       // half the block with nothing gathered: straight to the file
            {100},             // gathered again
            {5000, true},      // a header filled in: the seeks write out what is gathered
            {block},           // straight after the patch
            {33 * MiB + 5},    // larger than the largest disk read
            {block / 2 - 1},   // just under half: straight with 256 KiB chunks, else gathered
        };
        const fs::path small = m_dir / ("small" + std::to_string(kb) + ".bin");
        const fs::path large = m_dir / ("large" + std::to_string(kb) + ".bin");
        const auto smallPositions = writeCalls(small, kb, calls, true, nullptr);
        // Which calls reached the file at once shows which went around the block.
        std::vector<bool> onDisk;
        // Until it is closed the file is written under its temporary name.
        const fs::path written = m_dir / ("." + large.filename().string() + ".part");
        const auto largePositions = writeCalls(large, kb, calls, false, [&](tnEssenceFile& essence, std::size_t) {
            onDisk.push_back(fs::file_size(written) >= essence.position());
        });
        EXPECT_EQ(largePositions, smallPositions);
        const bool chunks = kb == 256;
        EXPECT_EQ(onDisk, (std::vector<bool>{chunks, true, true, false, true, true, true, chunks}));
        const std::string image = expectedImage(calls);
        EXPECT_TRUE(halvex::test::readFile(small) == image) << "small calls";
        EXPECT_TRUE(halvex::test::readFile(large) == image) << "large calls";
    }
}

// Taking the block from the pool (and pinning its pages) costs more than a
// large write: a writer whose calls all go straight to the file never takes it.
TEST_F(EssenceFileLargeCalls, TheWriteBlockIsTakenAtTheFirstBytesGathered) {
    const fs::path file = m_dir / "straight.bin";
    tnEssenceFile essence(8192, tnEssence::kNoFileManager);
    essence.setPath(pathOf(file));
    ASSERT_EQ(essence.create(), TN_S_OK);
    const auto& block = bufferOf(essence).block();
    EXPECT_TRUE(block.pinned());
    const auto bytes = pattern(0, 8 * MiB, 4);
    ASSERT_EQ(essence.write(bytes.data(), 4 * MiB), TN_S_OK);
    ASSERT_EQ(essence.write(bytes.data() + 4 * MiB, 4 * MiB), TN_S_OK);
    EXPECT_EQ(block.handle(), 0u);
    EXPECT_EQ(tnEssenceBuffPoolTesting::stats().inUse, 0u);
    ASSERT_EQ(essence.write(bytes.data(), 10), TN_S_OK);
    EXPECT_NE(block.handle(), 0u);
    EXPECT_EQ(block.lockCount(), 1) << "held by the pin from now on";
    ASSERT_EQ(essence.close(), TN_S_OK);
    auto expected = bytes;
    expected.insert(expected.end(), bytes.begin(), bytes.begin() + 10);
    EXPECT_TRUE(halvex::test::readFile(file) == std::string(expected.begin(), expected.end()));
}

// Each call reads length bytes at its position (a position of -1 reads on from
// where the last call ended), whole or in small calls.
struct ReadCall {
    std::int64_t position;
    std::uint32_t length;
};

std::vector<std::uint64_t> readCalls(const fs::path& file, std::uint32_t mode, const std::vector<ReadCall>& calls,
                                     bool cut, std::vector<std::vector<unsigned char>>& read,
                                     const std::function<void(tnEssenceFile&, std::size_t)>& afterCall) {
    tnEssenceFile essence(0, tnEssence::kNoFileManager);
    essence.setPath(pathOf(file));
    EXPECT_EQ(essence.open(tnEssenceKindRaw), TN_S_OK);
    essence.setRecordState(tnEssence::kNotInRecord);
    essence.setBufferMode(mode);
    std::vector<std::uint64_t> positions;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const ReadCall& call = calls[i];
        if (call.position >= 0) {
            EXPECT_EQ(essence.seek(static_cast<std::uint64_t>(call.position)), TN_S_OK);
        }
        std::vector<unsigned char> bytes(call.length, 0xEE);
        for (std::uint32_t done = 0; done < call.length;) {
            const std::uint32_t count = cut ? std::min(kSmallCall, call.length - done) : call.length - done;
            EXPECT_EQ(essence.read(bytes.data() + done, count), TN_S_OK) << "call " << i;
            done += count;
        }
        read.push_back(std::move(bytes));
        positions.push_back(essence.position());
        if (afterCall) afterCall(essence, i);
    }
    return positions;
}

TEST_F(EssenceFileLargeCalls, LargeReadsSkipTheBlockAndReadWhatSmallOnesRead) {
    constexpr std::uint64_t kFileBytes = 20 * MiB + 123;
    const fs::path file = m_dir / "source.bin";
    essence_test::writePattern(file, 0, kFileBytes, 3);
    for (const std::uint32_t mode : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        const std::uint32_t block = mode == 1 ? 64 * KiB : MiB;
        const std::vector<ReadCall> calls = {
            {0, block / 2 + 1},                           // just over half the block: straight
            {-1, 5 * MiB},                                // straight, on from there
            {100, 10},                                    // fills the block
            {-1, block},                                  // starts in the held bytes, the rest straight
            {3 * MiB + 1, block / 2},                     // half: through the block
            {kFileBytes - 1000, 3 * MiB},                 // runs past the end: zeros after it
            {kFileBytes + 10, block},                     // wholly past the end
            {7, static_cast<std::uint32_t>(kFileBytes)},  // the whole file and more
        };
        std::vector<std::vector<unsigned char>> smallBytes;
        std::vector<std::vector<unsigned char>> largeBytes;
        const auto smallPositions = readCalls(file, mode, calls, true, smallBytes, nullptr);
        std::vector<bool> blockUsed;
        const auto largePositions = readCalls(
            file, mode, calls, false, largeBytes,
            [&](tnEssenceFile& essence, std::size_t) { blockUsed.push_back(bufferOf(essence).block().handle() != 0); });
        EXPECT_EQ(largePositions, smallPositions);
        // The first two reads never needed the block, so it was never taken from the pool.
        EXPECT_EQ(blockUsed, (std::vector<bool>{false, false, true, true, true, true, true, true}));
        ASSERT_EQ(largeBytes.size(), calls.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const std::uint64_t at =
                calls[i].position >= 0 ? static_cast<std::uint64_t>(calls[i].position) : smallPositions[i - 1];
            const std::uint64_t present =
                at < kFileBytes ? std::min<std::uint64_t>(calls[i].length, kFileBytes - at) : 0;
            auto expected = pattern(at, present, 3);
            expected.resize(calls[i].length, 0);
            EXPECT_TRUE(smallBytes[i] == expected) << "small calls, call " << i;
            EXPECT_TRUE(largeBytes[i] == expected) << "large calls, call " << i;
            EXPECT_EQ(smallPositions[i], at + present) << "call " << i;
        }
    }
}

bool onTmpfs(const fs::path& folder) {
    struct statfs info {};
    constexpr long kTmpfsMagic = 0x01021994;
    return ::statfs(folder.c_str(), &info) == 0 && static_cast<long>(info.f_type) == kTmpfsMagic;
}

// Pages of the file in the system's cache, by mincore over a mapping of it.
std::size_t cachedPages(const fs::path& file, std::size_t* total) {
    const std::size_t size = fs::file_size(file);
    const long page = ::sysconf(_SC_PAGESIZE);
    *total = (size + page - 1) / page;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    void* mapped = fd < 0 ? MAP_FAILED : ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (fd >= 0) ::close(fd);
    if (mapped == MAP_FAILED) return *total;
    std::vector<unsigned char> resident(*total);
    ::mincore(mapped, size, resident.data());
    ::munmap(mapped, size);
    return static_cast<std::size_t>(
        std::count_if(resident.begin(), resident.end(), [](unsigned char c) { return c & 1; }));
}

TEST_F(EssenceFileLargeCalls, WrittenPagesLeaveTheCacheWhenAsked) {
    if (onTmpfs(m_dir)) GTEST_SKIP() << "a file in memory has no cache to leave";
    const fs::path file = m_dir / "dropped.bin";
    const std::vector<WriteCall> calls = {{100}, {20 * MiB}, {5000, true}, {3 * MiB + 7}, {15 * MiB}};
    {
        tnEssenceFile essence(1024, tnEssence::kNoFileManager);
        essence.setPath(pathOf(file));
        ASSERT_EQ(essence.create(), TN_S_OK);
        auto& buffer = dynamic_cast<tnEssenceFileBuffer&>(*essence.getBuffer());
        EXPECT_FALSE(buffer.dropsWrittenPages()) << "the setting's default";
        buffer.setDropWrittenPages(true);
        for (const WriteCall& call : calls) {
            const std::uint64_t at = call.patch ? 1000 : essence.position();
            const auto bytes = pattern(at, call.length, call.patch ? 2 : 1);
            const tnResult result =
                call.patch ? essence.writeAt(at, call.length, bytes.data()) : essence.write(bytes.data(), call.length);
            ASSERT_EQ(result, TN_S_OK);
        }
        ASSERT_EQ(essence.close(), TN_S_OK);
    }
    std::size_t total = 0;
    const std::size_t cached = cachedPages(file, &total);
    EXPECT_LT(cached, total / 10) << cached << " of " << total << " pages still cached";
    EXPECT_TRUE(halvex::test::readFile(file) == expectedImage(calls));
}

}  // namespace
