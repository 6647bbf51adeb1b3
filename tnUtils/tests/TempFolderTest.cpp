/*
 * Checks the scope-bound helpers for temporary files and folders, recoverable deletes and the
 * current directory. Much of their work happens in destructors, so the tests put each helper in an
 * inner block and look at the disk after it closes. Two rules recur: a helper removes only a
 * folder it made itself, and trouble in TempFolder shows up as a logged warning, not an exception.
 * RecoverableFileDeleter does throw, from Delete and Recover.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <list>

#include "FileTestSupport.h"
#include "Storage.h"
#include "StringUtilities.h"
#include "TempFolder.h"
#include "TolvernLog.h"

using namespace tnUtils::Storage;
using halvex::test::readFile;
namespace fs = std::filesystem;

namespace {
class TempFolders : public tnUtils::test::FileTest {};

// Finds the text anywhere within an entry and ignores the entry's level, so the text passed has to
// be specific enough not to match another message.
bool warned(const std::wstring& text) {
    std::list<std::pair<signed char, std::wstring>> stack;
    TL_GetErrorAndWarningStack(&stack);
    return std::any_of(stack.begin(), stack.end(),
                       [&](const auto& entry) { return entry.second.find(text) != std::wstring::npos; });
}
}  // namespace

TEST_F(TempFolders, FreshNamesForFoldersInUse) {
    fs::create_directories(dir / "job");
    const tn::Path job = sys(dir / "job", tn::Path::eFolder);
    {
        TempFolder first(job, TempFolder::NewNameIfExists, TempFolder::DeleteAlways, L"test");
        EXPECT_TRUE(first.Created());
        // "job" is taken, so the first free numbered name is used; with job.01 then on disk, the
        // second object gets job.02.
        EXPECT_EQ(first.Name(), sys(dir / "job.01/", tn::Path::eFolder));
        // The file shows that DeleteAlways removes the folder together with its contents.
        put(dir / "job.01/work.tmp", "x");
        TempFolder second(job, TempFolder::NewNameIfExists, TempFolder::DeleteAlways, L"test");
        EXPECT_EQ(second.Name().str(), sys(dir / "job.02/").str());
        EXPECT_TRUE(fs::is_directory(dir / "job.02"));
    }
    EXPECT_FALSE(fs::exists(dir / "job.01"));
    EXPECT_FALSE(fs::exists(dir / "job.02"));
    EXPECT_TRUE(fs::is_directory(dir / "job")) << "a folder that existed before stays";
}

TEST_F(TempFolders, ExistingFoldersAreUsedAndKept) {
    fs::create_directories(dir / "existing");
    {
        // Created() is false for a folder that was already there, and this overrides DeleteAlways:
        // the folder stays.
        TempFolder folder(sys(dir / "existing/"), TempFolder::UseExisting, TempFolder::DeleteAlways, L"test");
        EXPECT_FALSE(folder.Created());
        EXPECT_EQ(folder.Name().str(), sys(dir / "existing/").str());
    }
    EXPECT_TRUE(fs::is_directory(dir / "existing"));

    {
        TempFolder folder(sys(dir / "fresh/"), TempFolder::UseExisting, TempFolder::DeleteIfEmpty, L"test");
        EXPECT_TRUE(folder.Created());
        put(dir / "fresh/left.tmp", "x");
    }
    EXPECT_TRUE(fs::exists(dir / "fresh/left.tmp")) << "only an empty folder is removed";
    EXPECT_TRUE(warned(L"Unable to delete temp folder \"" + sys(dir / "fresh/").str() + L"\""));

    {
        // The parent is missing, so the folder cannot be made. The constructor does not throw;
        // callers have to ask Created().
        TempFolder folder(sys(dir / "no/parent/"), TempFolder::UseExisting, TempFolder::DeleteAlways, L"test");
        EXPECT_FALSE(folder.Created());
    }
    EXPECT_TRUE(warned(L"Unable to create temporary folder"));
}

TEST_F(TempFolders, RecoverableDelete) {
    const fs::path native = dir / "media/clip.mov";
    put(native, "essence");
    const tn::Path clip = sys(native);
    {
        RecoverableFileDeleter deleter(clip, L"test");
        EXPECT_FALSE(fs::exists(dir / "media/Recovery")) << "nothing touched before the delete";
        // Delete first copies the file into a Recovery folder beside it and then removes the
        // original; Recover copies it back. The destructor clears away the Recovery folder, since
        // this object made it.
        deleter.Delete();
        EXPECT_FALSE(fs::exists(native));
        EXPECT_EQ(readFile(dir / "media/Recovery/clip.mov"), "essence");
        deleter.Recover();
        EXPECT_EQ(readFile(native), "essence");
        EXPECT_TRUE(fs::exists(dir / "media/Recovery/clip.mov")) << "the backup stays until the end";
    }
    EXPECT_FALSE(fs::exists(dir / "media/Recovery"));
    EXPECT_EQ(readFile(native), "essence");

    // A Recovery folder that was there before keeps its backup.
    fs::create_directories(dir / "media/Recovery");
    {
        // Without a Recover the clip stays deleted, and since the object did not make the Recovery
        // folder, its backup outlives it.
        RecoverableFileDeleter deleter(clip, L"test");
        deleter.Delete();
    }
    EXPECT_FALSE(fs::exists(native));
    EXPECT_EQ(readFile(dir / "media/Recovery/clip.mov"), "essence");

    RecoverableFileDeleter never(sys(dir / "media/other.mov"), L"test");
    // No Delete came before, so there is no backup to copy back.
    EXPECT_THROW(never.Recover(), tnCopyFileException);
    EXPECT_THROW(never.Delete(), tnCopyFileException) << "a missing file cannot be backed up";
}

TEST_F(TempFolders, ReadOnlyFilesAreBackedUpButNotDeleted) {
    const fs::path native = dir / "media/locked.mov";
    put(native, "essence");
    fs::permissions(native, fs::perms::owner_read);
    // Lives until the end of the test, so its destructor has not yet cleared the Recovery folder
    // when the backup is read below.
    RecoverableFileDeleter deleter(sys(native), L"test");
    try {
        deleter.Delete();
        ADD_FAILURE() << "nothing thrown";
    } catch (const tnDeleteFileException& e) {
        EXPECT_EQ(e.text(), sys(native).str());
        EXPECT_EQ(e.error(), 5u);
    }
    // The backup is made before the delete is refused, so both copies exist at this point.
    EXPECT_TRUE(fs::exists(native));
    EXPECT_EQ(readFile(dir / "media/Recovery/locked.mov"), "essence");
}

// A delete tried again (after a refused delete, or after a recover) keeps the
// Recovery folder the first try made, with the backup in it.
TEST_F(TempFolders, ASecondDeleteKeepsTheRecoveryFolder) {
    const fs::path native = dir / "media/retry.mov";
    put(native, "essence");
    fs::permissions(native, fs::perms::owner_read);
    {
        RecoverableFileDeleter deleter(sys(native), L"test");
        EXPECT_THROW(deleter.Delete(), tnDeleteFileException);
        // With write permission back, the same object tries again. It now finds a Recovery folder
        // that it made itself, and must neither treat it as someone else's nor lose the backup.
        fs::permissions(native, fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_NO_THROW(deleter.Delete());
        EXPECT_FALSE(fs::exists(native));
        EXPECT_EQ(readFile(dir / "media/Recovery/retry.mov"), "essence");
        deleter.Recover();
        // Delete and Recover can be repeated on one object: this round backs up the restored file
        // afresh.
        ASSERT_NO_THROW(deleter.Delete());
        EXPECT_FALSE(fs::exists(native));
        ASSERT_NO_THROW(deleter.Recover());
        EXPECT_EQ(readFile(native), "essence");
    }
    EXPECT_FALSE(fs::exists(dir / "media/Recovery")) << "the folder the first delete made goes at the end";
}

TEST_F(TempFolders, TemporaryFilesAndCurrentFolder) {
    put(dir / "a.tmp", "x");
    put(dir / "b.tmp", "x");
    { TempFileDeleter nothing; }
    {
        TempFileDeleter deleter(sys(dir / "a.tmp"));
        // SetFile replaces the file to delete. The earlier a.tmp is simply let go, so only b.tmp
        // is removed when the block ends.
        deleter.SetFile(sys(dir / "b.tmp"));
    }
    EXPECT_TRUE(fs::exists(dir / "a.tmp"));
    EXPECT_FALSE(fs::exists(dir / "b.tmp"));
    { TempFileDeleter missing(sys(dir / "missing.tmp")); }

    const fs::path before = fs::current_path();
    {
        DirectorySetter setter(sys(dir).str(), L"test");
        // The system reports the current directory with links resolved, so this comparison needs
        // `dir` to be free of symbolic links.
        EXPECT_EQ(fs::current_path(), dir);
        // A folder that cannot be entered raises nothing and leaves the current directory alone.
        // Both setters then end in reverse order, and the starting directory must be back
        // afterwards.
        DirectorySetter failing(sys(dir / "missing").str(), L"test");
        EXPECT_EQ(fs::current_path(), dir);
    }
    EXPECT_EQ(fs::current_path(), before);
}
