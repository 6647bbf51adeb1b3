/*
 * Checks what can be learned about a file on disk: its size, times and kind, its offline mark,
 * whether somebody is writing to it, whether two paths name one file, and whether this process has
 * it open. The tests create real files, links and descriptors and then ask, so several results
 * depend on the file system beneath. Where it lacks user attributes or leases, the test concerned
 * is skipped and does not fail.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "FileAttributes.h"
#include "FileInfo.h"
#include "TestSupport.h"

using namespace halvex::platform;

namespace {

// Counted in steps of 100 nanoseconds from 1 January 1601: 13222310400 seconds, less the
// 11644473600 up to 1970, is 1577836800 in Unix time.
constexpr std::uint64_t kFileTime2020 = 132223104000000000ULL;  // 1 January 2020

}  // namespace

TEST(FileInfo, SizeTimesAndKinds) {
    const auto dir = halvex::test::freshDir("info");
    halvex::test::writeFile(dir / "clip.mov", "12345");
    halvex::test::writeFile(dir / ".hidden.mov", "1");
    // One object serves the calls below, so a field left over from an earlier file would show:
    // size must go from 1 for the hidden file to 0 for the folder.
    FileInfo info;
    std::error_code error;
    ASSERT_TRUE(fileInfo(dir / "clip.mov", info, error));
    EXPECT_FALSE(info.folder);
    EXPECT_FALSE(info.hidden);
    EXPECT_EQ(info.size, 5u);
    EXPECT_GT(info.created, kFileTime2020);
    EXPECT_GT(info.lastWrite, kFileTime2020);
    ASSERT_TRUE(fileInfo(dir / ".hidden.mov", info, error));
    // The leading dot of the name is what makes a file hidden.
    EXPECT_TRUE(info.hidden);
    ASSERT_TRUE(fileInfo(dir, info, error));
    EXPECT_TRUE(info.folder);
    EXPECT_EQ(info.size, 0u);
    EXPECT_FALSE(fileInfo(dir / "missing.mov", info, error));
    EXPECT_EQ(error.value(), ENOENT);
}

TEST(FileInfo, OfflineMark) {
    const auto dir = halvex::test::freshDir("info");
    const auto file = dir / "archived.mxf";
    halvex::test::writeFile(file, "x");
    if (::setxattr(file.c_str(), kOfflineAttribute, "1", 1, 0) != 0) GTEST_SKIP() << "no user attributes here";
    FileInfo info;
    std::error_code error;
    ASSERT_TRUE(fileInfo(file, info, error));
    EXPECT_TRUE(info.offline);
}

TEST(FileInfo, AWriterKeepsTheFileFromAnOpenWithoutWriters) {
    const auto dir = halvex::test::freshDir("lease");
    const auto file = dir / "growing.mxf";
    halvex::test::writeFile(file, "x");
    // Tells "a writer has it" from "this file system cannot say"; without it a false result could
    // not be judged.
    bool leaseKnown = false;
    std::error_code error;
    EXPECT_TRUE(openWithoutWriters(file, leaseKnown, error));
    {
        const int writer = ::open(file.c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        // The result is kept and the writer closed before it is looked at, because GTEST_SKIP
        // returns from the test and would leave the descriptor open.
        const bool opened = openWithoutWriters(file, leaseKnown, error);
        ::close(writer);
        if (!leaseKnown) GTEST_SKIP() << "no leases on this file system";
        EXPECT_FALSE(opened);
        EXPECT_EQ(error.value(), EBUSY);
    }
    // With the writer gone the same file opens again, so the refusal leaves nothing behind.
    EXPECT_TRUE(openWithoutWriters(file, leaseKnown, error));
    EXPECT_FALSE(openWithoutWriters(dir / "missing.mxf", leaseKnown, error));
    EXPECT_EQ(error.value(), ENOENT);
}

TEST(FileInfo, TheLocalChangeTimeIsTheStatusChangeWhenTheWriteTimeWasSetBack) {
    const auto dir = halvex::test::freshDir("changed");
    halvex::test::writeFile(dir / "clip.mxf", "12345");
    const auto year2020 = std::chrono::system_clock::time_point(std::chrono::seconds(1577836800));
    // A copy that keeps its source's times sets the write time back; setting
    // it is itself a change of the file's status, which cannot be set back.
    const timespec times[2] = {{946684800, 0}, {946684800, 0}};  // 1 January 2000
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "clip.mxf").c_str(), times, 0), 0);
    const auto changed = localChangeTime(dir / "clip.mxf");
    ASSERT_TRUE(changed.has_value()) << "the temporary folder is on this machine";
    // A result taken from the write time would be 946684800, in the year 2000, and fail here; the
    // status change happened just now.
    EXPECT_GT(*changed, year2020);
    EXPECT_FALSE(localChangeTime(dir / "missing.mxf").has_value());
}

// One file however it is named (another spelling, a hard link, a symbolic
// link); a copy of its bytes is another file, and a missing one none.
TEST(FileInfo, SameFileByDeviceAndInode) {
    const auto dir = halvex::test::freshDir("same");
    halvex::test::writeFile(dir / "a.mov", "bytes");
    halvex::test::writeFile(dir / "copy.mov", "bytes");
    std::filesystem::create_hard_link(dir / "a.mov", dir / "hard.mov");
    std::filesystem::create_symlink(dir / "a.mov", dir / "soft.mov");
    // The folder has to exist for "sub/../a.mov", since the system looks up "sub" before it steps
    // back out of it.
    std::filesystem::create_directory(dir / "sub");
    for (const char* other : {"a.mov", "sub/../a.mov", "hard.mov", "soft.mov"}) {
        EXPECT_TRUE(sameFile(dir / "a.mov", dir / other)) << other;
    }
    EXPECT_FALSE(sameFile(dir / "a.mov", dir / "copy.mov"));
    EXPECT_FALSE(sameFile(dir / "a.mov", dir / "missing.mov"));
    // Even two equal paths are not the same file when there is no file to compare.
    EXPECT_FALSE(sameFile(dir / "missing.mov", dir / "missing.mov"));
}

TEST(FileInfo, AFileThisProcessHoldsOpenIsKnownAsOpenHere) {
    const auto dir = halvex::test::freshDir("heldopen");
    halvex::test::writeFile(dir / "a.mov", "bytes");
    std::filesystem::create_symlink(dir / "a.mov", dir / "soft.mov");
    EXPECT_FALSE(openInThisProcess(dir / "a.mov"));
    const int fd = ::open((dir / "a.mov").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(openInThisProcess(dir / "a.mov"));
    // The link was never opened itself; it counts because it leads to the file that was.
    EXPECT_TRUE(openInThisProcess(dir / "soft.mov"));
    EXPECT_FALSE(openInThisProcess(dir / "missing.mov"));
    ::close(fd);
    EXPECT_FALSE(openInThisProcess(dir / "a.mov"));
}
