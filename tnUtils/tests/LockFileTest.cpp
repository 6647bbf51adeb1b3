/*
 * Checks that a lock file or an exclusive handle keeps others out, both within this process and
 * against another one. For the second holder the program starts itself again: startHolder runs
 * only the Holder test in a child, passes path and kind through the environment, and waits for the
 * line "held". The parent then tries to take the same file, kills the child and tries again.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "ExternalProcess.h"
#include "File.h"
#include "FileHandle.h"
#include "FileTestSupport.h"
#include "LockFile.h"
#include "NativePath.h"
#include "StringUtilities.h"

using namespace tnUtils::Files;
namespace fs = std::filesystem;

namespace {
class LockFiles : public tnUtils::test::FileTest {};

constexpr char kHoldPath[] = "HALVEX_TEST_HOLD_PATH";
constexpr char kHoldKind[] = "HALVEX_TEST_HOLD_KIND";

// This test program again, holding a lock or an exclusive handle on a file
// until it is killed.
std::unique_ptr<halvex::test::Child> startHolder(const fs::path& file, const std::string& kind) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    auto child = std::make_unique<halvex::test::Child>(
        std::vector<std::string>{self, "--gtest_filter=Holder.DISABLED_HoldUntilKilled",
                                 "--gtest_also_run_disabled_tests"},
        std::vector<std::string>{std::string(kHoldPath) + "=" + file.string(), std::string(kHoldKind) + "=" + kind});
    // The child's test framework prints its own lines first, and these are skipped. An empty line
    // ends the wait as a failure, so nothing in the child may print a blank line before "held".
    for (std::string line = child->readLine(); !line.empty(); line = child->readLine()) {
        if (line == "held") return child;
    }
    ADD_FAILURE() << "the holder did not take the file";
    return child;
}

std::string utf16(const std::wstring& text) { return tnUtils::Strings::ToUtf16LE(text); }
}  // namespace

// Run only as the child of the tests below.
TEST(Holder, DISABLED_HoldUntilKilled) {
    const char* path = std::getenv(kHoldPath);
    const char* kind = std::getenv(kHoldKind);
    ASSERT_TRUE(path && kind);
    const tn::Path file(tnUtils::Strings::ToWide(path), tn::Path::eAuto);
    // Both holders are declared outside the branches so that whichever is taken stays held until
    // the process is killed.
    FileHandleWriteExclusive handle;
    std::unique_ptr<LockFile> lock;
    if (std::string(kind) == "lock") {
        lock = std::make_unique<LockFile>(file);
    } else {
        handle.Open(file);
        std::error_code error;
        // The parent later reads these five bytes to see that its refused open left the content
        // alone.
        ASSERT_EQ(handle.Native().writeAt(0, "child", 5, error), 5u);
    }
    // The flush matters: the process never ends normally, so a buffered line might never reach the
    // waiting parent.
    std::cout << "held" << std::endl;
    // pause returns after a handled signal, hence the loop. SIGKILL ends the process without
    // running destructors, so the lock file is not removed.
    for (;;) ::pause();
}

TEST_F(LockFiles, TheLockFileNamesItsHolder) {
    ASSERT_TRUE(halvex::platform::setDriveMapping(L"D:", (dir / "d").wstring()));
    fs::create_directories(dir / "d/media");
    const tn::Path clip(L"D:\\media\\clip.mov", tn::Path::eAuto);
    {
        LockFile lock(clip);
        // The whole content is the computer name in UTF-16LE. The file sits beside the clip and
        // adds .lck to its full name, keeping .mov.
        EXPECT_EQ(halvex::test::readFile(dir / "d/media/clip.mov.lck"), utf16(tnUtils::Process::GetComputerNameW()));
    }
    EXPECT_FALSE(fs::exists(dir / "d/media/clip.mov.lck"));
    EXPECT_FALSE(fs::exists(dir / "d/media/clip.mov")) << "the locked file itself is never opened";
}

TEST_F(LockFiles, ASecondLockerIsRefused) {
    const tn::Path clip = sys(dir / "clip.mov");
    LockFile first(clip);
    try {
        LockFile second(clip);
        FAIL() << "two holders";
    } catch (const LockFileException& e) {
        EXPECT_EQ(e.code(), TN_E_FILE_LOCKED);
        EXPECT_EQ(e.message(), L"Unable to lock " + clip.str());
        EXPECT_EQ(e.line(), 0);
        EXPECT_EQ(e.file(), L"");
    }
    // The refused second locker must neither empty nor delete the first one's file.
    EXPECT_EQ(halvex::test::readFile(dir / "clip.mov.lck"), utf16(tnUtils::Process::GetComputerNameW()));
    EXPECT_THROW(LockFile(sys(dir / "no/such/folder/clip.mov")), LockFileException);
}

TEST_F(LockFiles, AnotherProcessHoldsThenDies) {
    const tn::Path clip = sys(dir / "clip.mov");
    auto holder = startHolder(dir / "clip.mov", "lock");
    // The braces are needed: as a statement, LockFile(clip); would declare a new variable called
    // clip instead of locking the path.
    EXPECT_THROW(LockFile{clip}, LockFileException);
    const std::string held = halvex::test::readFile(dir / "clip.mov.lck");
    EXPECT_EQ(held, utf16(tnUtils::Process::GetComputerNameW()));

    // Killed without releasing: its lock file stays behind and is taken over.
    holder->signal(SIGKILL);
    // The kill takes effect asynchronously, so the child must be gone before its lock can be taken
    // over.
    holder->wait();
    ASSERT_TRUE(fs::exists(dir / "clip.mov.lck"));
    { LockFile lock(clip); }
    EXPECT_FALSE(fs::exists(dir / "clip.mov.lck"));
}

TEST_F(LockFiles, ExclusiveHandlesExcludeOtherProcesses) {
    const fs::path native = dir / "exclusive.mxf";
    auto holder = startHolder(native, "handle");
    FileHandleWriteExclusive mine;
    EXPECT_THROW(mine.Open(sys(native)), tnException);
    EXPECT_EQ(halvex::test::readFile(native), "child");
    holder->signal(SIGKILL);
    holder->wait();
    // The system drops a dead process's hold on the file, so the same handle object that was
    // refused before can now open it.
    mine.Open(sys(native));
    EXPECT_TRUE(mine.IsOpen());
}

// A lock file is only ever a file of its own: a link planted at its name must
// not lead the locker to empty, write or delete whatever the link names.
TEST_F(LockFiles, ALinkInPlaceOfTheLockFileIsNotFollowed) {
    const fs::path target = dir / "clip.mov";
    halvex::test::writeFile(target, "essence");
    // The link names the very clip being locked, so following it would overwrite the clip's
    // content with the computer name.
    fs::create_symlink(target, dir / "clip.mov.lck");
    EXPECT_THROW(LockFile lock(sys(dir / "clip.mov")), LockFileException);
    EXPECT_EQ(halvex::test::readFile(target), "essence");
    EXPECT_TRUE(fs::is_symlink(dir / "clip.mov.lck"));
}
