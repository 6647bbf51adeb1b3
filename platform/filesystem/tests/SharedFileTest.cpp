/*
 * Tests how opens of one file in a single process keep each other out, by whole file through the
 * flags in OpenMode and by byte range through lockRange. Sharing is tried by holding one File open
 * while a second open is attempted. Other tests check that a refused open changes nothing, that
 * creating or truncating leaves no old bytes, and that range locks do not disturb the sharing
 * rules.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>
#include <vector>

#include "SharedFile.h"
#include "SystemError.h"
#include "TestSupport.h"

using namespace halvex::platform;

namespace {
// The kinds of open the system uses.
const OpenMode kReader{true, false, true, false, Creation::OpenExisting};
// The third and fourth flags say whether other opens may read and write. Two opens must accept
// each other: this writer lets readers in, yet kReader, whose fourth flag is false, does not
// accept a writer, so the pair is refused in either order.
const OpenMode kWriter{false, true, true, false, Creation::OpenAlways};
const OpenMode kExclusive{true, true, false, false, Creation::CreateAlways};
const OpenMode kTolerantReader{true, false, true, true, Creation::OpenExisting};

File openFile(const std::filesystem::path& file, const OpenMode& mode) {
    std::error_code ignored;
    return openShared(file, mode, ignored);
}
}  // namespace

TEST(SharedFile, SharingRulesBetweenTwoOpens) {
    struct Case {
        const char* name;
        OpenMode first;
        OpenMode second;
        bool granted;
    };
    const std::vector<Case> cases = {
        {"reader, reader", kReader, kReader, true},
        {"reader, writer", kReader, kWriter, false},
        {"writer, reader", kWriter, kReader, false},
        {"writer, writer", kWriter, kWriter, false},
        {"reader, exclusive", kReader, kExclusive, false},
        {"exclusive, reader", kExclusive, kReader, false},
        {"exclusive, exclusive", kExclusive, kExclusive, false},
        {"tolerant reader, writer", kTolerantReader, kWriter, true},
        {"writer, tolerant reader", kWriter, kTolerantReader, true},
    };
    const auto file = halvex::test::freshDir("share") / "clip.mxf";
    halvex::test::writeFile(file, "data");
    for (const auto& c : cases) {
        File first = openFile(file, c.first);
        ASSERT_TRUE(first) << c.name;
        {
            std::error_code error;
            const File second = openShared(file, c.second, error);
            EXPECT_EQ(second.isOpen(), c.granted) << c.name;
            if (!second) {
                EXPECT_EQ(systemError(error.value()), kErrorSharingViolation) << c.name;
                EXPECT_EQ(lastSystemError(), kErrorSharingViolation) << c.name;
            }
        }
        // Closed by hand so that the next open meets no holder; the File made there is a
        // temporary, gone before the file is written again.
        first.close();
        EXPECT_TRUE(openFile(file, c.second)) << c.name << ": the rules end with the first open";
        // Restores the content, since a case with kExclusive has just emptied the file through
        // CreateAlways.
        halvex::test::writeFile(file, "data");
    }
}

TEST(SharedFile, ARefusedOpenLeavesTheFileAlone) {
    const auto file = halvex::test::freshDir("share") / "held.mxf";
    halvex::test::writeFile(file, "precious");
    const File holder = openFile(file, kWriter);
    ASSERT_TRUE(holder);
    // kExclusive asks for CreateAlways, which would empty the file, so the refusal has to come
    // before any truncation.
    EXPECT_FALSE(openFile(file, kExclusive));
    EXPECT_EQ(halvex::test::readFile(file), "precious");

    std::error_code error;
    EXPECT_FALSE(openShared(file.parent_path() / "missing", kReader, error));
    EXPECT_EQ(systemError(error.value()), kErrorFileNotFound);
    EXPECT_FALSE(openShared(file.parent_path(), kReader, error));
    EXPECT_EQ(error, std::errc::is_a_directory);
}

TEST(SharedFile, CreatingOrTruncatingEmptiesTheFileWhateverItHeld) {
    const auto dir = halvex::test::freshDir("empty");
    for (const Creation creation : {Creation::CreateAlways, Creation::TruncateExisting}) {
        for (const std::string before : {"old bytes", ""}) {
            const auto file = dir / "clip.mxf";
            halvex::test::writeFile(file, before);
            File opened = openFile(file, OpenMode{true, true, false, false, creation});
            ASSERT_TRUE(opened);
            std::error_code error;
            EXPECT_EQ(opened.size(error), 0u) << before;
            // Three bytes written over "old bytes" without truncation would read back as "new
            // bytes", so the exact match below shows that nothing was left.
            EXPECT_EQ(opened.writeAt(0, "new", 3, error), 3u);
            opened.close();
            EXPECT_EQ(halvex::test::readFile(file), "new") << before;
        }
    }
}

TEST(SharedFile, ByteRangeLocksExcludeOtherOpens) {
    const auto file = halvex::test::freshDir("range") / "x.lck";
    const OpenMode shared{true, true, true, true, Creation::OpenAlways};
    const File first = openFile(file, shared);
    const File second = openFile(file, shared);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_TRUE(lockRange(first, 0, 10, true));
    // The first open holds bytes 0 to 9 and this asks for 5 to 14, so bytes 5 to 9 clash. The lock
    // belongs to the open, as both are in one process.
    EXPECT_FALSE(lockRange(second, 5, 10, true));
    EXPECT_EQ(lastSystemError(), kErrorLockViolation);
    EXPECT_TRUE(lockRange(second, 10, 10, true)) << "ranges that do not overlap";
    EXPECT_TRUE(unlockRange(first, 0, 10));
    EXPECT_TRUE(lockRange(second, 5, 5, true));
}

// Locking "the whole file" with a huge length, as callers do, must not reach
// the bytes that keep the sharing rules: unlocking it again would drop them.
TEST(SharedFile, AWholeFileLockLeavesTheSharingRulesInPlace) {
    const auto dir = halvex::test::freshDir("range");
    struct Case {
        std::uint64_t offset;
        std::uint64_t length;
    };
    // The ends are the edge cases: the largest off_t itself, a length that off_t cannot hold, and
    // an offset of 1000 that pushes the end 1000 past the largest off_t.
    const Case cases[] = {
        {0, static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())},
        {0, std::numeric_limits<std::uint64_t>::max()},
        {1000, static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())},
    };
    for (const auto& c : cases) {
        const auto file = dir / ("case" + std::to_string(c.offset) + "-" + std::to_string(c.length));
        const File held = openFile(file, kExclusive);
        ASSERT_TRUE(held);
        EXPECT_TRUE(lockRange(held, c.offset, c.length, true)) << c.length;
        EXPECT_TRUE(unlockRange(held, c.offset, c.length)) << c.length;
        std::error_code error;
        // The first open is still held, so this must fail even after the unlock; a success would
        // mean the unlock had released the sharing rules too.
        EXPECT_FALSE(openShared(file, kExclusive, error))
            << c.offset << "+" << c.length << ": a second exclusive open was let in";
        EXPECT_EQ(error, std::errc::device_or_resource_busy);
    }
}
