/*
 * Drives the essence file buffer against real files in a fresh folder and checks what reaches the
 * disk, what is read back and which errors come out. The usual path is to construct the buffer
 * with a write size in KB, open it for reading or writing, then read, write or seek, and close it
 * or let it go out of scope. Blocks come from a pool shared by all buffers, so the fixture resets
 * that pool around each test. Seeded byte patterns tell apart old and new file contents, which
 * shows whether bytes came from a held block or from the disk.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "CapturedLog.h"
#include "EssenceFiles.h"
#include "TestSupport.h"
#include "tnEssenceBuffPoolTesting.h"
#include "tnEssenceFileBuffer.h"
#include "tnException.h"
#include "tnStatCollector.h"

namespace fs = std::filesystem;
using essence_test::pathOf;
using essence_test::pattern;
using essence_test::writePattern;

namespace {

constexpr std::uint32_t KiB = 1024;
constexpr std::uint32_t MiB = 1024 * 1024;

// Cuts the result to the count the buffer reports, so comparing it with a pattern checks both the
// bytes and their number. Without the ok pointer a failed read shows only through missing or wrong
// bytes.
std::vector<unsigned char> readBuffer(tnEssenceFileBuffer& buffer, std::uint64_t position, std::uint32_t length,
                                      bool* ok = nullptr) {
    std::vector<unsigned char> bytes(length);
    std::uint32_t got = 0;
    const bool result = buffer.read(position, bytes.data(), length, &got);
    if (ok) *ok = result;
    bytes.resize(got);
    return bytes;
}

// The pool outlives any one buffer, so thresholds, pin limits and counters set by one test would
// leak into the next without both resets. Buffers local to a test body are gone before TearDown
// runs.
class EssenceFileBuffer : public ::testing::Test {
protected:
    void SetUp() override { tnEssenceBuffPoolTesting::reset(); }
    void TearDown() override { tnEssenceBuffPoolTesting::reset(); }

    fs::path m_dir = halvex::test::freshDir("buffer");
};

// Sizes in KB are raised to the next of 256 KiB, 512 KiB, 1, 4 or 8 MiB. There is no 2 MiB tier,
// so 1025 already goes to 4 MiB. Zero means no write chunk, and such a buffer can only read.
TEST_F(EssenceFileBuffer, WriteChunkIsTheTierAtOrAboveTheSize) {
    const struct {
        std::uint32_t kb;
        std::uint32_t chunk;
    } cases[] = {
        {0, 0},           {1, 0x40000},     {256, 0x40000},   {257, 0x80000},   {512, 0x80000},   {513, 0x100000},
        {1024, 0x100000}, {1025, 0x400000}, {4096, 0x400000}, {4097, 0x800000}, {8192, 0x800000},
    };
    for (const auto& c : cases) EXPECT_EQ(tnEssenceFileBuffer(c.kb).writeChunkSize(), c.chunk) << c.kb;

    try {
        // The size is checked in the constructor, before any file is named.
        tnEssenceFileBuffer buffer(8193);
        ADD_FAILURE() << "8193 KB must be refused";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), TN_E_FAIL);
        EXPECT_EQ(e.message(), L"Failed to assign disk write buffer size - value out of range [8193 kBytes]");
    }

    // A clone takes over the write chunk but not an open file.
    auto clone = tnEssenceFileBuffer(512).clone();
    auto* cloned = dynamic_cast<tnEssenceFileBuffer*>(clone.get());
    ASSERT_NE(cloned, nullptr);
    EXPECT_EQ(cloned->writeChunkSize(), 0x80000u);
    EXPECT_FALSE(cloned->isOpen());
}

// Chunks below 1 MiB are gathered ten at a time and written overlapped, so 256 KiB needs a block
// of 2560 KiB. From 1 MiB up the block is one chunk and the write is not overlapped.
TEST_F(EssenceFileBuffer, WriteModeGathersTenSmallChunksOrOneLargeOne) {
    const struct {
        std::uint32_t kb;
        std::uint32_t block;
        const char* logged;
    } cases[] = {
        {256, 2560 * KiB,
         "Writing to disk 256k bytes at a time, writing total buffer of 2560k bytes as overlapped write"},
        {512, 5120 * KiB,
         "Writing to disk 512k bytes at a time, writing total buffer of 5120k bytes as overlapped write"},
        {1024, 1024 * KiB,
         "Writing to disk 1024k bytes at a time, writing total buffer of 1024k bytes as non-overlapped write"},
        {4096, 4096 * KiB,
         "Writing to disk 4096k bytes at a time, writing total buffer of 4096k bytes as non-overlapped write"},
        {8192, 8192 * KiB,
         "Writing to disk 8192k bytes at a time, writing total buffer of 8192k bytes as non-overlapped write"},
    };
    halvex::test::CapturedLog log;
    for (const auto& c : cases) {
        tnEssenceFileBuffer buffer(c.kb);
        ASSERT_EQ(buffer.create(pathOf(m_dir / "w.bin")), TN_S_OK);
        // Mode 3 is the write mode, entered by create itself without a setMode call.
        EXPECT_EQ(buffer.mode(), 3u);
        EXPECT_EQ(buffer.block().capacity(), c.block) << c.kb;
        EXPECT_TRUE(buffer.block().pinned());
        EXPECT_TRUE(log.contains(c.logged)) << c.logged;
    }
}

TEST_F(EssenceFileBuffer, ABufferWithoutWriteChunkRefusesToWriteAndLeavesTheFileAlone) {
    const fs::path file = m_dir / "keep.bin";
    writePattern(file, 0, 5000, 1);
    tnEssenceFileBuffer buffer(0);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            // The first round tries create, the second openReadWrite. Both must throw before they
            // touch the file, since create would otherwise cut it to nothing.
            attempt == 0 ? buffer.create(pathOf(file)) : buffer.openReadWrite(pathOf(file));
            ADD_FAILURE() << "a buffer without a write chunk cannot write";
        } catch (const tnException& e) {
            EXPECT_EQ(e.code(), TN_E_FAIL);
            EXPECT_EQ(e.message(), L"Essence file opened in write-mode but no buffer size assigned");
        }
    }
    EXPECT_FALSE(buffer.isOpen());
    EXPECT_EQ(fs::file_size(file), 5000u) << "the refused create must not have emptied the file";
    ASSERT_EQ(buffer.openRead(pathOf(file)), TN_S_OK);
    // Opening for reading works without a write chunk, but switching to write mode afterwards
    // meets the same refusal.
    EXPECT_THROW(buffer.setMode(3), tnException);
}

TEST_F(EssenceFileBuffer, OpenFailuresGiveTheirCodes) {
    tnEssenceFileBuffer buffer(256);
    EXPECT_EQ(buffer.openRead(pathOf(m_dir / "missing.bin")), TN_E_SOURCE_OPEN);
    EXPECT_EQ(buffer.create(pathOf(m_dir / "no" / "folder.bin")), TN_E_FILE_CREATE);
    // The same missing folder gives a general failure here, unlike create, which has a code of its
    // own.
    EXPECT_EQ(buffer.openReadWrite(pathOf(m_dir / "no" / "folder.bin")), TN_E_FAIL);
    EXPECT_FALSE(buffer.isOpen());
}

// The file changes under the buffer after its block was filled: which bytes
// come back shows whether a read was served from the block or from the disk.
TEST_F(EssenceFileBuffer, ReadsComeFromTheBlockOrStraightFromTheDisk) {
    for (std::uint32_t mode : {1u, 2u}) {
        // The block size depends on the mode: 64 KiB in mode 1 and 1 MiB in mode 2. The offsets
        // below are multiples of it, so both modes run through the same cases.
        const std::uint32_t block = mode == 1 ? 64 * KiB : 1 * MiB;
        const fs::path file = m_dir / ("modes" + std::to_string(mode) + ".bin");
        writePattern(file, 0, 8 * block, 1);
        tnEssenceFileBuffer buffer(0);
        ASSERT_EQ(buffer.openRead(pathOf(file)), TN_S_OK);
        buffer.setMode(mode);

        EXPECT_EQ(readBuffer(buffer, 0, 100), pattern(0, 100, 1));  // fills the block from 0
        writePattern(file, 0, 8 * block, 2);

        EXPECT_EQ(readBuffer(buffer, 500, 1000), pattern(500, 1000, 1)) << "inside the held data: no disk read";
        // Seven tenths of a block is over the half that sends a read past the block: 45875 of
        // 65536 bytes in mode 1.
        const std::uint32_t large = block * 7 / 10;
        EXPECT_EQ(readBuffer(buffer, 2 * block, large), pattern(2 * block, large, 2)) << "more than half: direct";
        EXPECT_EQ(readBuffer(buffer, 10, 10), pattern(10, 10, 1)) << "a direct read leaves the block as it was";
        // Four tenths stays under the half, so the block is refilled from 4 * block and then holds
        // everything up to 5 * block.
        const std::uint32_t small = block * 4 / 10;
        EXPECT_EQ(readBuffer(buffer, 4 * block, small), pattern(4 * block, small, 2)) << "refills at the position";
        // A read that starts in the held data and runs past it takes the rest from the disk.
        writePattern(file, 0, 8 * block, 3);
        // The first 50 bytes are the last ones held, still from the second pattern; the other 50
        // lie beyond the block and come from the third pattern on the disk.
        auto straddling = readBuffer(buffer, 5 * block - 50, 100);
        auto expected = pattern(5 * block - 50, 50, 2);
        const auto tail = pattern(5 * block, 50, 3);
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(straddling, expected);
        EXPECT_EQ(readBuffer(buffer, 10, 10), pattern(10, 10, 3)) << "the block moved away from 0";
    }
}

// Reading short or past the end is no failure: the call returns true and the count tells how much
// there was. With 3000 bytes in the file, 100 bytes from 2990 give 10, and 2 MiB from 2000 give
// 1000.
TEST_F(EssenceFileBuffer, ReadsAtAndPastTheEndGiveWhatIsThere) {
    const fs::path file = m_dir / "short.bin";
    writePattern(file, 0, 3000, 4);
    tnEssenceFileBuffer buffer(0);
    ASSERT_EQ(buffer.openRead(pathOf(file)), TN_S_OK);
    const struct {
        std::uint64_t position;
        std::uint32_t length;
        std::uint32_t got;
    } cases[] = {{2990, 100, 10}, {3000, 100, 0}, {1 << 30, 100, 0}, {2000, 2 * MiB, 1000}, {0, 0, 0}};
    for (const auto& c : cases) {
        bool ok = false;
        const auto bytes = readBuffer(buffer, c.position, c.length, &ok);
        EXPECT_TRUE(ok) << c.position;
        EXPECT_EQ(bytes, pattern(c.position, c.got, 4)) << c.position;
        std::vector<unsigned char> direct(c.length);
        // Starts at a value no case expects, so a call that left the count untouched would be
        // noticed.
        std::uint32_t got = 99;
        EXPECT_TRUE(buffer.readUncached(c.position, direct.data(), c.length, &got));
        EXPECT_EQ(got, c.got) << c.position;
    }
}

TEST_F(EssenceFileBuffer, ABlockThePoolGaveAwayIsReadAgain) {
    const fs::path first = m_dir / "first.bin";
    const fs::path second = m_dir / "second.bin";
    writePattern(first, 0, 2 * MiB, 5);
    writePattern(second, 0, 2 * MiB, 6);
    tnEssenceFileBuffer a(0);
    tnEssenceFileBuffer c(0);
    tnEssenceFileBuffer d(0);
    ASSERT_EQ(a.openRead(pathOf(first)), TN_S_OK);
    ASSERT_EQ(c.openRead(pathOf(second)), TN_S_OK);
    ASSERT_EQ(d.openRead(pathOf(second)), TN_S_OK);

    EXPECT_EQ(readBuffer(a, 0, 100), pattern(0, 100, 5));
    // With a threshold of zero the pool counts as full, so it hands out a block that another
    // buffer holds unlocked.
    tnEssenceBuffPoolTesting::setFullThreshold(0);
    // While a holds its block locked, nobody can take it.
    a.lock();
    EXPECT_EQ(readBuffer(c, 0, 100), pattern(0, 100, 6));
    EXPECT_EQ(readBuffer(a, 200, 100), pattern(200, 100, 5));
    a.unlock();
    // Unlocked, a's block is the one the full pool hands to d; a must notice
    // and read its own file again instead of d's bytes.
    c.lock();
    EXPECT_EQ(readBuffer(d, MiB, 100), pattern(MiB, 100, 6));
    // The bytes at 300 were in a's block before d took it, so a buffer that only compared
    // positions would return d's file contents here.
    EXPECT_EQ(readBuffer(a, 300, 100), pattern(300, 100, 5));
    c.unlock();
}

// Pins are an optimisation: a block the system will not pin, or one whose
// pin went to a block in use, still moves the right bytes, and a block taken
// again from the pool's cache holds its new file's bytes, not the old ones.
TEST_F(EssenceFileBuffer, BlocksUnpinnedOrReusedFromThePoolMoveTheRightBytes) {
    const fs::path first = m_dir / "pins1.bin";
    const fs::path second = m_dir / "pins2.bin";
    writePattern(first, 0, 4 * MiB, 7);
    writePattern(second, 0, 4 * MiB, 8);
    const struct {
        const char* name;
        void (*arrange)();
    } cases[] = {
        {"pinned", [] {}},
        {"pins refused", [] { tnEssenceBuffPoolTesting::failPins(EPERM); }},
        {"one block's worth of pins", [] { tnEssenceBuffPoolTesting::limitPins(MiB); }},
    };
    for (const auto& c : cases) {
        // Starts each case from a clean pool, so that the pin setting and the allocation count
        // belong to that case alone.
        tnEssenceBuffPoolTesting::reset();
        c.arrange();
        {
            // The inner scope ends this reader, which frees its block for the second reader. If it
            // lived on, a fourth allocation would be needed.
            tnEssenceFileBuffer reader(0);
            ASSERT_EQ(reader.openRead(pathOf(first)), TN_S_OK);
            EXPECT_EQ(readBuffer(reader, 100, 1000), pattern(100, 1000, 7)) << c.name;
        }
        // The first reader's block went back to the pool: the next takes it.
        tnEssenceFileBuffer reader(0);
        tnEssenceFileBuffer writer(256);
        ASSERT_EQ(reader.openRead(pathOf(second)), TN_S_OK);
        ASSERT_EQ(writer.create(pathOf(m_dir / "pins.out")), TN_S_OK);
        for (std::uint32_t at = 0; at < 4 * MiB; at += 100 * KiB) {
            // 4 MiB is not a multiple of 100 KiB, so the last of the 41 rounds moves only 96 KiB.
            const std::uint32_t n = std::min(100 * KiB, 4 * MiB - at);
            const auto bytes = readBuffer(reader, at, n);
            ASSERT_EQ(bytes, pattern(at, n, 8)) << c.name << " at " << at;
            std::uint32_t written = 0;
            ASSERT_TRUE(writer.write(bytes.data(), n, &written));
        }
        writer.close();
        const auto copied = pattern(0, 4 * MiB, 8);
        // The writer's block holds 2560 KiB, so 4 MiB fills it once and leaves 1536 KiB in a
        // second one, which the close has to write.
        EXPECT_EQ(halvex::test::readFile(m_dir / "pins.out"), std::string(copied.begin(), copied.end())) << c.name;
        // The readers' one block, the writer's two (one gathering while the
        // other is written).
        EXPECT_EQ(tnEssenceBuffPoolTesting::stats().systemAllocations, 3u) << c.name;
    }
}

TEST_F(EssenceFileBuffer, SizeCountsWhatWasWrittenOrSoughtTo) {
    const fs::path file = m_dir / "hwm.bin";
    tnEssenceFileBuffer buffer(256);
    ASSERT_EQ(buffer.create(pathOf(file)), TN_S_OK);
    const auto bytes = pattern(0, 100, 7);
    std::uint32_t written = 0;
    ASSERT_TRUE(buffer.write(bytes.data(), 100, &written));
    EXPECT_EQ(written, 100u);
    EXPECT_EQ(fs::file_size(file), 0u) << "held until a flush";
    // Seeking flushes the 100 gathered bytes at their old position and raises the size mark to 10
    // MiB, but does not lengthen the file.
    ASSERT_TRUE(buffer.seek(10 * MiB));
    EXPECT_EQ(fs::file_size(file), 100u);
    EXPECT_EQ(buffer.size(), 10u * MiB);
    buffer.close();
    EXPECT_EQ(buffer.size(), 10u * MiB) << "closed: the file's length or the mark";
    EXPECT_EQ(buffer.sizeOf(pathOf(m_dir / "other")), 10u * MiB) << "a buffer with a path answers for itself";
    tnEssenceFileBuffer unnamed(0);
    // A buffer that was never given a path looks at the file it is asked about, and the 100 bytes
    // there show that closing did not extend the file to the mark.
    EXPECT_EQ(unnamed.sizeOf(pathOf(file)), 100u);
}

// Reads and writes share the buffer, so a read must first deal with bytes that have not reached
// the disk. Pattern 8 is the old content and pattern 9 the new, which shows any mix-up.
TEST_F(EssenceFileBuffer, BytesWaitingToBeWrittenAreReadBackAndNeverLost) {
    const fs::path file = m_dir / "rw.bin";
    writePattern(file, 0, 4 * MiB, 8);
    tnEssenceFileBuffer buffer(256);
    ASSERT_EQ(buffer.openReadWrite(pathOf(file)), TN_S_OK);
    const auto fresh = pattern(0, 3000, 9);
    std::uint32_t written = 0;
    ASSERT_TRUE(buffer.seek(MiB));
    ASSERT_TRUE(buffer.write(fresh.data(), 3000, &written));

    EXPECT_EQ(readBuffer(buffer, MiB, 3000), fresh) << "a read sees the bytes still gathered";
    EXPECT_EQ(readBuffer(buffer, 0, 100), pattern(0, 100, 8));
    std::vector<unsigned char> direct(3000);
    std::uint32_t got = 0;
    // The uncached read skips the block but must still see the bytes written earlier.
    ASSERT_TRUE(buffer.readUncached(MiB, direct.data(), 3000, &got));
    EXPECT_EQ(direct, fresh);

    // A later write goes after the first, not over bytes the reads brought in.
    ASSERT_TRUE(buffer.write(fresh.data(), 3000, &written));
    buffer.setMode(2);
    EXPECT_EQ(readBuffer(buffer, MiB, 3000), fresh) << "leaving write mode writes what was gathered";
    EXPECT_EQ(readBuffer(buffer, MiB + 3000, 3000), fresh);
    // The count held 3000 from the last write, so the zero checked next shows that a refused write
    // sets it.
    EXPECT_FALSE(buffer.write(fresh.data(), 10, &written)) << "outside write mode nothing is taken";
    EXPECT_EQ(written, 0u);
    buffer.close();
    EXPECT_EQ(fs::file_size(file), 4u * MiB);
    // The two writes cover 6000 bytes from 1 MiB, so the byte after them must still be the old
    // content; an overrun would show here.
    EXPECT_EQ(halvex::test::readFile(file).substr(MiB + 6000, 10),
              std::string(reinterpret_cast<const char*>(pattern(MiB + 6000, 10, 8).data()), 10));
}

// Gathered bytes and a large write straight from the caller's memory reach
// the disk one write chunk per call, in their order.
TEST_F(EssenceFileBuffer, WritesReachTheDiskOneChunkPerCall) {
    const struct {
        std::uint32_t kb;
        std::uint32_t call;   // bytes per write call
        std::uint32_t total;  // bytes written
        std::uint64_t diskWrites;
    } cases[] = {
        {256, 100 * KiB, 2560 * KiB + 5 * KiB, 11},  // ten chunks gathered, then the rest
        {256, 3 * MiB, 3 * MiB, 12},                 // straight from the caller, in chunks
        {256, 3000, 6000, 1},
        {1024, 3 * MiB, 3 * MiB, 3},
    };
    for (const auto& c : cases) {
        const fs::path file = m_dir / "chunks.bin";
        const auto bytes = pattern(0, c.total, 5);
        {
            tnEssenceFileBuffer buffer(c.kb);
            ASSERT_EQ(buffer.create(pathOf(file)), TN_S_OK);
            for (std::uint32_t done = 0; done < c.total;) {
                const std::uint32_t n = std::min(c.call, c.total - done);
                std::uint32_t written = 0;
                ASSERT_TRUE(buffer.write(bytes.data() + done, n, &written));
                done += n;
            }
            // The flush comes before the count is read, because the last partial chunk is still in
            // the block until then.
            ASSERT_TRUE(buffer.flush());
            EXPECT_EQ(buffer.diskWrites(), c.diskWrites) << c.kb << " " << c.call;
            EXPECT_EQ(buffer.writePosition(), c.total);
        }
        EXPECT_EQ(halvex::test::readFile(file), std::string(bytes.begin(), bytes.end())) << c.kb << " " << c.call;
    }
}

// A large write while bytes are gathered goes out at once behind them, in
// the chunks the two would make joined, and is not copied into the block
// (which it would fit).
TEST_F(EssenceFileBuffer, ALargeWriteGoesOutBehindTheGatheredBytes) {
    const fs::path file = m_dir / "behind.bin";
    const auto bytes = pattern(0, 1400 * KiB, 6);
    tnEssenceFileBuffer buffer(256);
    ASSERT_EQ(buffer.create(pathOf(file)), TN_S_OK);
    std::uint32_t written = 0;
    ASSERT_TRUE(buffer.write(bytes.data(), 1000, &written));
    EXPECT_EQ(buffer.diskWrites(), 0u) << "gathered";
    // Together 1000 bytes and 1300 KiB are 1332200 bytes, which is five chunks of 262144 and a
    // remainder, so six writes. Copied into the 2560 KiB block, they would have caused none yet.
    ASSERT_TRUE(buffer.write(bytes.data() + 1000, 1300 * KiB, &written));
    EXPECT_EQ(written, 1300 * KiB);
    EXPECT_EQ(buffer.diskWrites(), 6u) << "1000 bytes and 1300 KiB in 256 KiB chunks";
    EXPECT_EQ(fs::file_size(file), 1000 + 1300 * KiB) << "on the disk at once";
    const std::uint32_t rest = static_cast<std::uint32_t>(bytes.size()) - 1000 - 1300 * KiB;
    // The remaining 101400 bytes must follow directly after the large write, which checks that the
    // write position moved past both parts.
    ASSERT_TRUE(buffer.write(bytes.data() + 1000 + 1300 * KiB, rest, &written));
    buffer.close();
    EXPECT_TRUE(halvex::test::readFile(file) == std::string(bytes.begin(), bytes.end()));
}

// A write straight from the caller's memory and a flush of gathered bytes fail
// alike; a block written overlapped fails the next write that fills a block.
TEST_F(EssenceFileBuffer, AFailedDiskWriteFailsTheFlushWithTheSystemError) {
    // 6 MiB is more than two blocks of 2560 KiB. The failure of the first overlapped block shows
    // only when the second is full, at 5120 KiB, so a shorter run could end without seeing it.
    const auto bytes = pattern(0, 6 * MiB, 1);
    for (std::uint32_t kb : {256u, 1024u}) {
        for (std::uint32_t call : {3 * MiB, 100 * KiB}) {
            tnEssenceFileBuffer buffer(kb);
            // On Linux this device opens normally and refuses each write for lack of space, so the
            // error comes from writing and not from opening.
            ASSERT_EQ(buffer.openReadWrite(tn::Path::file(L"\\dev\\full")), TN_S_OK);
            std::uint32_t taken = 0;
            std::uint32_t written = 0;
            bool ok = true;
            for (std::uint32_t done = 0; ok && done < 6 * MiB; done += written) {
                ok = buffer.write(bytes.data() + done, std::min(call, 6 * MiB - done), &written);
                taken += written;
            }
            EXPECT_FALSE(ok) << kb << " KB, calls of " << call;
            EXPECT_LT(taken, 6 * MiB);
            EXPECT_EQ(buffer.lastError(), 112u) << "no space on the device";
        }
    }
}

}  // namespace

namespace {

// The collector is shared by the whole process, so the test compares against values taken
// beforehand. The totals are handed over when a buffer is destroyed, not at each read.
TEST_F(EssenceFileBuffer, BytesReadAndWrittenReachTheStatisticsWhenTheBufferEnds) {
    const fs::path file = m_dir / "stats.bin";
    writePattern(file, 0, 10000, 1);
    tnStatCollector& stats = tnStatCollector::Singleton();
    const std::uint64_t readBefore = stats.GetStat(tnStatCollector::kBytesRead);
    const std::uint64_t writtenBefore = stats.GetStat(tnStatCollector::kBytesWritten);
    {
        tnEssenceFileBuffer reader(0);
        ASSERT_EQ(reader.openRead(pathOf(file)), TN_S_OK);
        readBuffer(reader, 0, 3000);
        // Only 1000 bytes exist from 9000 on, but the full 3000 are counted, which makes 6000 for
        // the two reads.
        readBuffer(reader, 9000, 3000);  // asked for counts, not found
        tnEssenceFileBuffer writer(256);
        ASSERT_EQ(writer.create(pathOf(m_dir / "out.bin")), TN_S_OK);
        std::uint32_t written = 0;
        // The pattern is a temporary that is gone after this statement, so the buffer must have
        // copied the bytes for the flush at its end to find them.
        ASSERT_TRUE(writer.write(pattern(0, 700, 1).data(), 700, &written));
        EXPECT_EQ(stats.GetStat(tnStatCollector::kBytesRead), readBefore);
    }
    EXPECT_EQ(stats.GetStat(tnStatCollector::kBytesRead), readBefore + 6000);
    EXPECT_EQ(stats.GetStat(tnStatCollector::kBytesWritten), writtenBefore + 700);
    EXPECT_EQ(fs::file_size(m_dir / "out.bin"), 700u) << "the end of the buffer flushed it";
}

TEST_F(EssenceFileBuffer, ALockKeepsTheBlockUntilItsUnlock) {
    const fs::path file = m_dir / "lock.bin";
    writePattern(file, 0, 10000, 1);
    tnEssenceFileBuffer buffer(0);
    ASSERT_EQ(buffer.openRead(pathOf(file)), TN_S_OK);
    // The lock is taken before any read has filled the block; the read then works under it and
    // leaves the count at one.
    buffer.lock();
    readBuffer(buffer, 0, 10);
    EXPECT_EQ(buffer.block().lockCount(), 1);
    EXPECT_NE(buffer.block().address(), nullptr);
    buffer.unlock();
    EXPECT_EQ(buffer.block().lockCount(), 0);
    // Once the last lock is gone the block gives out no address, so a pointer taken under the lock
    // must not be used afterwards. Reading still works, as the next check shows.
    EXPECT_EQ(buffer.block().address(), nullptr);
    EXPECT_EQ(readBuffer(buffer, 20, 10), pattern(20, 10, 1));
}

// A null argument keeps that part of the path. Only the last extension counts, so a.b.mov renamed
// to c becomes c.mov, and a name without an extension gets no dot unless one is given.
TEST_F(EssenceFileBuffer, RenamedPathsExchangeTheLastFolderNameOrExtension) {
    const struct {
        const wchar_t* current;
        const wchar_t* folder;
        const wchar_t* name;
        const wchar_t* extension;
        const wchar_t* expected;
    } cases[] = {
        {L"D:\\Out\\Cam1\\clip.mov", L"Cam2", L"take", L"mxf", L"D:\\Out\\Cam2\\take.mxf"},
        {L"D:\\Out\\Cam1\\clip.mov", nullptr, nullptr, L"mxf", L"D:\\Out\\Cam1\\clip.mxf"},
        {L"D:\\Out\\Cam1\\a.b.mov", nullptr, L"c", nullptr, L"D:\\Out\\Cam1\\c.mov"},
        {L"D:\\Out\\Cam1\\clip", nullptr, nullptr, L"mxf", L"D:\\Out\\Cam1\\clip.mxf"},
        {L"D:\\Out\\Cam1\\clip", nullptr, L"take", nullptr, L"D:\\Out\\Cam1\\take"},
    };
    for (const auto& c : cases) {
        tnEssenceFileBuffer buffer(0);
        buffer.setRenamedPath(tn::Path::file(c.current), c.folder, c.name, c.extension);
        EXPECT_EQ(buffer.getPath().str(), c.expected) << c.current;
    }
}

}  // namespace

namespace {

std::string textOf(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Position and size mark must start again with each open. A kept position of 5000 would put the
// ten bytes of the second file behind a gap, and a kept mark would report the wrong size.
TEST_F(EssenceFileBuffer, AReopenedBufferStartsAtTheBeginningOfItsNewFile) {
    tnEssenceFileBuffer buffer(256);
    std::uint32_t written = 0;
    const auto first = pattern(0, 5000, 1);
    ASSERT_EQ(buffer.create(pathOf(m_dir / "first.bin")), TN_S_OK);
    ASSERT_TRUE(buffer.write(first.data(), 5000, &written));
    buffer.close();

    const auto second = pattern(0, 10, 2);
    ASSERT_EQ(buffer.create(pathOf(m_dir / "second.bin")), TN_S_OK);
    EXPECT_EQ(buffer.size(), 0u) << "a new file is empty";
    ASSERT_TRUE(buffer.write(second.data(), 10, &written));
    buffer.close();
    EXPECT_EQ(halvex::test::readFile(m_dir / "second.bin"), textOf(second));

    writePattern(m_dir / "small.bin", 0, 100, 3);
    ASSERT_EQ(buffer.openRead(pathOf(m_dir / "small.bin")), TN_S_OK);
    EXPECT_EQ(buffer.size(), 100u) << "the size of the file open now";
}

// Below 1 MiB chunks a full block is written while the next one gathers:
// reads, seeks and the close wait for it, and the file holds every byte in
// its place, written one chunk per call as before.
TEST_F(EssenceFileBuffer, AFullBlockIsWrittenWhileTheNextGathers) {
    const fs::path file = m_dir / "overlapped.bin";
    const std::uint32_t total = 9 * MiB;
    const auto bytes = pattern(0, total, 3);
    const auto header = pattern(0, 10, 4);
    tnEssenceFileBuffer buffer(256);
    ASSERT_EQ(buffer.create(pathOf(file)), TN_S_OK);
    // An odd call size makes calls straddle chunk and block borders, so a full block often ends in
    // the middle of a call.
    const std::uint32_t call = 100 * KiB + 7;
    bool readBack = false;
    for (std::uint32_t done = 0; done < total;) {
        const std::uint32_t n = std::min(call, total - done);
        std::uint32_t written = 0;
        ASSERT_TRUE(buffer.write(bytes.data() + done, n, &written));
        ASSERT_EQ(written, n);
        done += n;
        // Reached after 26 calls, with 2662582 bytes taken: one full block and 41142 bytes
        // gathered. The read spans the border between them, so it needs both.
        if (!readBack && done > 2560 * KiB) {
            // The first block is in flight or written: a read finds it.
            readBack = true;
            EXPECT_EQ(readBuffer(buffer, 2560 * KiB - 50, 100), pattern(2560 * KiB - 50, 100, 3));
        }
    }
    EXPECT_EQ(buffer.size(), total);
    // A header written again at the start, as the writers do at the end.
    ASSERT_TRUE(buffer.seek(0));
    std::uint32_t written = 0;
    ASSERT_TRUE(buffer.write(header.data(), 10, &written));
    buffer.close();
    // The first block's ten chunks, the bytes gathered when the read came,
    // two more blocks, the six chunks gathered at the seek, the header.
    EXPECT_EQ(buffer.diskWrites(), 38u);
    std::string expected = textOf(bytes);
    expected.replace(0, 10, textOf(header));
    EXPECT_TRUE(halvex::test::readFile(file) == expected);
}

TEST_F(EssenceFileBuffer, SeekingToTheEndCountsTheBytesStillGathered) {
    const fs::path file = m_dir / "append.bin";
    tnEssenceFileBuffer buffer(256);
    ASSERT_EQ(buffer.create(pathOf(file)), TN_S_OK);
    const auto head = pattern(0, 100, 1);
    const auto tail = pattern(0, 10, 2);
    std::uint32_t written = 0;
    ASSERT_TRUE(buffer.write(head.data(), 100, &written));
    EXPECT_EQ(buffer.size(), 100u);
    // The file on disk may still be empty here, so the end has to include the 100 gathered bytes.
    // Taking the length from the disk alone could put the tail over the head.
    ASSERT_TRUE(buffer.seekEnd());
    ASSERT_TRUE(buffer.write(tail.data(), 10, &written));
    buffer.close();
    EXPECT_EQ(halvex::test::readFile(file), textOf(head) + textOf(tail));
}

}  // namespace
