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
const OpenMode kWriter{false, true, true, false, Creation::OpenAlways};
const OpenMode kExclusive{true, true, false, false, Creation::CreateAlways};
const OpenMode kTolerantReader{true, false, true, true, Creation::OpenExisting};

struct Fd {
    int fd;
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};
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
        Fd first(openShared(file, c.first));
        ASSERT_GE(first.fd, 0) << c.name;
        {
            Fd second(openShared(file, c.second));
            EXPECT_EQ(second.fd >= 0, c.granted) << c.name;
            if (second.fd < 0) {
                EXPECT_EQ(lastSystemError(), kErrorSharingViolation) << c.name;
            }
        }
        ::close(first.fd);
        first.fd = -1;
        Fd again(openShared(file, c.second));
        EXPECT_GE(again.fd, 0) << c.name << ": the rules end with the first open";
        halvex::test::writeFile(file, "data");
    }
}

TEST(SharedFile, ARefusedOpenLeavesTheFileAlone) {
    const auto file = halvex::test::freshDir("share") / "held.mxf";
    halvex::test::writeFile(file, "precious");
    Fd holder(openShared(file, kWriter));
    ASSERT_GE(holder.fd, 0);
    Fd refused(openShared(file, kExclusive));
    EXPECT_LT(refused.fd, 0);
    EXPECT_EQ(halvex::test::readFile(file), "precious");

    Fd missing(openShared(file.parent_path() / "missing", kReader));
    EXPECT_LT(missing.fd, 0);
    EXPECT_EQ(lastSystemError(), kErrorFileNotFound);
    Fd folder(openShared(file.parent_path(), kReader));
    EXPECT_LT(folder.fd, 0);
    EXPECT_EQ(errno, EISDIR);
}

TEST(SharedFile, ByteRangeLocksExcludeOtherOpens) {
    const auto file = halvex::test::freshDir("range") / "x.lck";
    const OpenMode shared{true, true, true, true, Creation::OpenAlways};
    Fd first(openShared(file, shared));
    Fd second(openShared(file, shared));
    ASSERT_GE(first.fd, 0);
    ASSERT_GE(second.fd, 0);
    EXPECT_TRUE(lockRange(first.fd, 0, 10, true));
    EXPECT_FALSE(lockRange(second.fd, 5, 10, true));
    EXPECT_EQ(lastSystemError(), kErrorLockViolation);
    EXPECT_TRUE(lockRange(second.fd, 10, 10, true)) << "ranges that do not overlap";
    EXPECT_TRUE(unlockRange(first.fd, 0, 10));
    EXPECT_TRUE(lockRange(second.fd, 5, 5, true));
}

// Locking "the whole file" with a huge length, as callers do, must not reach
// the bytes that keep the sharing rules: unlocking it again would drop them.
TEST(SharedFile, AWholeFileLockLeavesTheSharingRulesInPlace) {
    const auto dir = halvex::test::freshDir("range");
    struct Case {
        std::uint64_t offset;
        std::uint64_t length;
    };
    const Case cases[] = {
        {0, static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())},
        {0, std::numeric_limits<std::uint64_t>::max()},
        {1000, static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())},
    };
    for (const auto& c : cases) {
        const auto file = dir / ("case" + std::to_string(c.offset) + "-" + std::to_string(c.length));
        Fd held(openShared(file, kExclusive));
        ASSERT_GE(held.fd, 0);
        EXPECT_TRUE(lockRange(held.fd, c.offset, c.length, true)) << c.length;
        EXPECT_TRUE(unlockRange(held.fd, c.offset, c.length)) << c.length;
        Fd second(openShared(file, kExclusive));
        EXPECT_LT(second.fd, 0) << c.offset << "+" << c.length << ": a second exclusive open was let in";
        EXPECT_EQ(errno, EBUSY);
    }
}
