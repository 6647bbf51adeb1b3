/*
 * Runs the file attribute, deletion, known-folder and error-number functions against the real file
 * system and environment. The file tests work in a folder from freshDir, and failures come back in
 * a std::error_code whose value goes through systemError where the mapped number matters. The
 * known-folder test steers one lookup through environment variables and a registry value, so its
 * steps build on one another and their order counts.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "FileAttributes.h"
#include "KnownFolders.h"
#include "RegistryStore.h"
#include "SystemError.h"
#include "TestSupport.h"

using namespace halvex::platform;
namespace fs = std::filesystem;

TEST(FileAttributes, OfflineMark) {
    const auto dir = halvex::test::freshDir("offline");
    const auto file = dir / "archived.mxf";
    halvex::test::writeFile(file, "x");
    std::error_code error;
    // An unmarked file is an answer and not a failure: false with error clear. The missing file
    // below also gives false, but with error set.
    EXPECT_FALSE(isOffline(file, error));
    EXPECT_FALSE(error);
    if (::setxattr(file.c_str(), kOfflineAttribute, "1", 1, 0) != 0) {
        GTEST_SKIP() << "no user extended attributes on this file system (errno " << errno << ")";
    }
    EXPECT_TRUE(isOffline(file, error));
    ASSERT_EQ(::setxattr(file.c_str(), kOfflineAttribute, "0", 1, 0), 0);
    EXPECT_FALSE(isOffline(file, error));
    // Length 0 stores the attribute with no value at all. Its presence alone still marks the file;
    // "0" is the value that takes the mark away.
    ASSERT_EQ(::setxattr(file.c_str(), kOfflineAttribute, "", 0, 0), 0);
    EXPECT_TRUE(isOffline(file, error));

    EXPECT_FALSE(isOffline(dir / "missing", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST(FileAttributes, ReadOnlyFilesAreNotDeleted) {
    const auto dir = halvex::test::freshDir("readonly");
    const auto file = dir / "keep.mxf";
    halvex::test::writeFile(file, "x");
    // On Linux, unlink needs write permission on the folder and not on the file, so the refusal
    // below has to come from deleteFile itself.
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
    EXPECT_TRUE(isReadOnly(file));
    std::error_code error;
    EXPECT_FALSE(deleteFile(file, error));
    EXPECT_EQ(systemError(error.value()), kErrorAccessDenied);
    EXPECT_TRUE(fs::exists(file));

    EXPECT_TRUE(clearReadOnly(file, error));
    EXPECT_FALSE(isReadOnly(file));
    EXPECT_TRUE(deleteFile(file, error));
    EXPECT_FALSE(fs::exists(file));

    EXPECT_FALSE(deleteFile(dir, error)) << "never a folder";
    EXPECT_FALSE(deleteFile(dir / "missing", error));
    EXPECT_EQ(systemError(error.value()), kErrorFileNotFound);
}

TEST(FileAttributes, DeletingALinkKeepsItsTarget) {
    const auto dir = halvex::test::freshDir("link");
    halvex::test::writeFile(dir / "target", "x");
    fs::create_symlink(dir / "target", dir / "link");
    std::error_code error;
    EXPECT_TRUE(deleteFile(dir / "link", error));
    EXPECT_TRUE(fs::exists(dir / "target"));
}

TEST(KnownFolders, DefaultsAndSettings) {
    const auto dir = halvex::test::freshDir("known");
    ::setenv("HALVEX_REGISTRY_DIR", (dir / "registry").c_str(), 1);
    // Nothing is stored under the new registry folder yet, so the defaults show.
    EXPECT_EQ(knownFolder(KnownFolder::ProgramFiles), fs::path("/opt/halvex"));
    EXPECT_EQ(knownFolder(KnownFolder::ProgramData), fs::path("/var/lib/halvex"));
    auto key = RegKey::create(RegRoot::LocalMachine, kKnownFoldersKey);
    ASSERT_TRUE(key);
    key->setValue(L"ProgramData", RegValue::fromString((dir / "data").wstring()));
    EXPECT_EQ(knownFolder(KnownFolder::ProgramData), dir / "data");

    ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    EXPECT_EQ(knownFolder(KnownFolder::RoamingAppData), dir / "xdg");
    ::unsetenv("XDG_DATA_HOME");
    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", dir.c_str(), 1);
    EXPECT_EQ(knownFolder(KnownFolder::RoamingAppData), dir / ".local/share");
    ::setenv("HOME", home.c_str(), 1);
}

TEST(SystemError, ErrnoValuesInTheSystemsNumbering) {
    EXPECT_EQ(systemError(0), 0u);
    EXPECT_EQ(systemError(ENOENT), kErrorFileNotFound);
    EXPECT_EQ(systemError(EEXIST), kErrorAlreadyExists);
    EXPECT_EQ(systemError(ENOTEMPTY), kErrorDirNotEmpty);
    EXPECT_EQ(systemError(EACCES), kErrorAccessDenied);
    EXPECT_EQ(systemError(ESTALE), kErrorNetNameDeleted);
    // An errno without a counterpart is kept, with 0x20000000 added: EHOSTDOWN is 112 on Linux and
    // becomes 0x20000070.
    EXPECT_EQ(systemError(EHOSTDOWN), 0x20000000u | EHOSTDOWN);
}

TEST(SystemError, TheSystemsOwnTextOfANumber) {
    // Plain 112 is the system's number for a full disk, while 112 with the added bit is errno
    // EHOSTDOWN, so the two texts must differ.
    const struct {
        std::uint32_t code;
        const wchar_t* text;
    } cases[] = {
        {112, L"No space left on device"},
        {kErrorFileNotFound, L"No such file or directory"},
        {kErrorAccessDenied, L"Permission denied"},
        {0x20000000u | EHOSTDOWN, L"Host is down"},
        {999999, L"error 999999"},
    };
    for (const auto& c : cases) EXPECT_EQ(systemErrorText(c.code), c.text) << c.code;
}
