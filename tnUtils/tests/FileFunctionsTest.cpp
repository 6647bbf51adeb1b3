/*
 * Exercises the file functions and file handles on real files in a fresh folder for each test, and
 * holds them to Windows conventions on a POSIX system: backslash paths, drive and share mappings,
 * Windows error numbers, share modes and file times. A test typically prepares files through
 * native paths, calls the function with the system's form of the path, and looks at the outcome
 * through the native path again, so the path mapping is tested along with the function. Errors
 * arrive as tnException, whose text messageOf hands back for comparison.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <vector>

#include "File.h"
#include "FileFunctions.h"
#include "FileHandle.h"
#include "FileTestSupport.h"
#include "NativePath.h"
#include "StringUtilities.h"
#include "tnException.h"

using namespace tnUtils::Files;
using halvex::test::readFile;
namespace fs = std::filesystem;

namespace {
class Files : public tnUtils::test::FileTest {};

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Runs the call and gives the message of the tnException it throws, having checked the error code
// and the source file named in it. A call that throws nothing fails the test and gives an empty
// text; exceptions of other types pass through.
template <typename F>
std::wstring messageOf(F&& call) {
    try {
        call();
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), TN_E_FAIL);
        // Thrown by the file functions or the file handle.
        EXPECT_NE(e.file().find(L"tnUtils/File"), std::wstring::npos) << e.file();
        return e.message();
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

void setModified(const fs::path& file, std::chrono::system_clock::time_point when) {
    const auto since = when.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    // utimensat takes the access time first and the modification time second. Both get the same
    // whole second; the fraction is dropped.
    timespec times[2] = {{seconds.count(), 0}, {seconds.count(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}
}  // namespace

TEST_F(Files, EveryFormOfPathReachesItsFile) {
    const std::wstring host = halvex::platform::localHostName();
    // With these mappings D:\media\a.mxf is d/media/a.mxf in the test's folder, and share\a.mxf on
    // this host is shared/a.mxf. The three files differ in content, so a path that reached the
    // wrong one would show.
    ASSERT_TRUE(halvex::platform::setDriveMapping(L"D:", (dir / "d").wstring()));
    ASSERT_TRUE(halvex::platform::setShareMapping(L"\\\\" + host + L"\\share", dir / "shared"));
    put(dir / "srv/x/a.mxf", "rooted");
    put(dir / "d/media/a.mxf", "drive");
    put(dir / "shared/a.mxf", "share");

    struct Case {
        tn::Path path;
        std::string content;
    };
    const std::vector<Case> cases = {
        {sys(dir) + tn::Path(L"srv\\x\\a.mxf", tn::Path::eFile), "rooted"},
        {tn::Path(L"D:\\media\\a.mxf", tn::Path::eAuto), "drive"},
        {tn::Path(L"\\\\" + host + L"\\share\\a.mxf", tn::Path::eAuto), "share"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> data;
        LoadSmallFile(c.path, 100, &data);
        EXPECT_EQ(data, bytes(c.content)) << tnUtils::Strings::ToUtf8(c.path.str());
        EXPECT_EQ(FileLength(c.path), c.content.size());
    }
    SaveSmallFile(bytes("saved"), tn::Path(L"D:\\media\\b.mxf", tn::Path::eAuto));
    EXPECT_EQ(readFile(dir / "d/media/b.mxf"), "saved");

    // Q: has no mapping. Asking whether the file exists is then simply answered with false, while
    // asking for its length throws with 3, the Windows number for a path not found.
    EXPECT_FALSE(FileExists(tn::Path(L"Q:\\media\\a.mxf", tn::Path::eAuto)));
    EXPECT_NE(messageOf([] { FileLength(tn::Path(L"Q:\\a.mxf", tn::Path::eAuto)); }).find(L"error 3"),
              std::wstring::npos);
}

TEST_F(Files, LoadAndSaveSmallFiles) {
    const tn::Path file = sys(dir / "small.bin");
    SaveSmallFile(bytes("12345"), file);
    // The buffer starts out longer than the file, to show that loading replaces its content and
    // size and leaves no old bytes behind.
    std::vector<std::uint8_t> data{9, 9, 9, 9, 9, 9, 9, 9};
    // The limit is inclusive: 5 bytes pass with a limit of 5, and fail below with a limit of 4.
    LoadSmallFile(file, 5, &data);
    EXPECT_EQ(data, bytes("12345"));

    EXPECT_EQ(messageOf([&] { LoadSmallFile(file, 4, &data); }),
              L"LoadSmallFile failed on \"" + file.str() + L"\" because it's 5 length exceeds max permitted of 4");

    // Saving no bytes empties the existing file, and an empty file loads even with a limit of 0.
    SaveSmallFile({}, file);
    EXPECT_EQ(readFile(dir / "small.bin"), "");
    LoadSmallFile(file, 0, &data);
    EXPECT_TRUE(data.empty());

    const tn::Path missing = sys(dir / "missing.bin");
    EXPECT_EQ(messageOf([&] { LoadSmallFile(missing, 10, &data); }), L"Unable to open file " + missing.str());
    // SaveSmallFile creates the file but not the folders above it.
    const tn::Path noFolder = sys(dir / "no/such/folder.bin");
    EXPECT_EQ(messageOf([&] { SaveSmallFile({1}, noFolder); }), L"Unable to open file " + noFolder.str());
}

TEST_F(Files, ExclusiveHandlesShareNothing) {
    const tn::Path file = sys(dir / "exclusive.mxf");
    FileHandleWriteExclusive first;
    first.Open(file);
    ASSERT_TRUE(first.IsOpen());
    std::error_code error;
    // Gives the file four bytes that a refused open could destroy.
    ASSERT_EQ(first.Native().writeAt(0, "held", 4, error), 4u);

    FileHandleWriteExclusive second;
    EXPECT_EQ(messageOf([&] { second.Open(file); }), L"Unable to open file " + file.str());
    EXPECT_FALSE(second.IsOpen());
    FileHandleRead reader;
    EXPECT_THROW(reader.Open(file), tnException);
    // Emptying has to wait until the file is held exclusively. If the open itself truncated the
    // file, these bytes would be gone although the caller was turned away.
    EXPECT_EQ(readFile(dir / "exclusive.mxf"), "held") << "a refused open empties nothing";

    // A second Close on a closed handle has to be harmless. After it the file is free, and the
    // handle object that was refused before can be used for another try.
    first.Close();
    first.Close();
    second.Open(file);
    EXPECT_EQ(readFile(dir / "exclusive.mxf"), "") << "the exclusive kind empties the file it holds";
}

TEST_F(Files, HandleKindsReportTheSystemsValues) {
    struct Case {
        std::unique_ptr<FileHandle> handle;
        std::uint32_t access, share, disposition;
    };
    // The numbers are those of the Windows CreateFile call. Access 0x80000000 is read and
    // 0x40000000 is write, so the exclusive kind's 0xC0000000 is both. Share mode 1 lets others
    // read and 0 shares nothing. Disposition 2 creates or empties the file, 3 opens only an
    // existing one, and 4 opens or creates.
    Case cases[] = {
        {std::make_unique<FileHandleRead>(), 0x80000000u, 1, 3},
        {std::make_unique<FileHandleWriteNew>(), 0x40000000u, 1, 2},
        {std::make_unique<FileHandleWriteExisting>(), 0x40000000u, 1, 3},
        {std::make_unique<FileHandleWriteNewOrExisting>(), 0x40000000u, 1, 4},
        {std::make_unique<FileHandleWriteExclusive>(), 0xC0000000u, 0, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.handle->Access(), c.access);
        EXPECT_EQ(c.handle->ShareMode(), c.share);
        EXPECT_EQ(c.handle->CreationDisposition(), c.disposition);
        EXPECT_FALSE(c.handle->IsOpen());
    }
}

TEST_F(Files, DatesAndAges) {
    const fs::path native = dir / "dated.mxf";
    put(native, "x");
    // 2020-01-01 00:00:00 UTC.
    setModified(native, std::chrono::system_clock::time_point(std::chrono::seconds(1577836800)));
    // Windows file times count steps of 100 ns from 1601, which is 11644473600 s before the Unix
    // epoch: (1577836800 + 11644473600) * 10000000 = 132223104000000000.
    EXPECT_EQ(FileModificationDateTime(sys(native)), 132223104000000000ull);

    const auto now = std::chrono::system_clock::now();
    // Ages are whole hours rounded down: 5 h 10 min counts as 5.
    setModified(native, now - std::chrono::hours(5) - std::chrono::minutes(10));
    EXPECT_EQ(GetAgeOfFileInHours(sys(native)), 5u);
    setModified(native, now + std::chrono::hours(30));
    EXPECT_EQ(GetAgeOfFileInHours(sys(native)), 0u) << "a file from the future is new";

    const tn::Path missing = sys(dir / "missing");
    EXPECT_EQ(messageOf([&] { GetAgeOfFileInHours(missing); }), L"Unable to determine age of file " + missing.str());
}

TEST_F(Files, OfflineDeleteAndPresence) {
    const fs::path native = dir / "archived.mxf";
    put(native, "x");
    EXPECT_FALSE(FileIsOffline(sys(native)));
    const tn::Path missing = sys(dir / "missing.mxf");
    EXPECT_FALSE(FileExists(missing));
    // The folder is there and only the file is missing, hence error 2, not the 3 of an unmapped
    // drive.
    EXPECT_EQ(messageOf([&] { FileIsOffline(missing); }),
              L"GetFileAttributesEx failed on \"" + missing.str() + L"\" - error 2");
    // The result says whether the file is gone, so a file that was not there counts as success.
    EXPECT_TRUE(DeleteFileIfExists(missing));
    // A folder counts as existing too.
    EXPECT_TRUE(FileExists(sys(dir)));

    fs::permissions(native, fs::perms::owner_read);
    // POSIX would allow this delete, since removing a name depends on the permissions of the
    // folder and not of the file. The Windows rule therefore has to be kept by DeleteFileIfExists
    // itself.
    EXPECT_FALSE(DeleteFileIfExists(sys(native))) << "read-only files stay";
    fs::permissions(native, fs::perms::owner_all);
    EXPECT_TRUE(DeleteFileIfExists(sys(native)));
    EXPECT_FALSE(fs::exists(native));

    put(native, "x");
    // The offline mark is the extended attribute user.offline. A file system without user
    // attributes skips only this last check; the ones above have run by then.
    if (::setxattr(native.c_str(), "user.offline", "1", 1, 0) != 0) GTEST_SKIP() << "no user extended attributes";
    EXPECT_TRUE(FileIsOffline(sys(native)));
}

TEST_F(Files, LegalAndTemporaryNames) {
    struct Case {
        const wchar_t* name;
        bool asciiOnly;
        const wchar_t* legal;
    };
    // A tilde is replaced only at the start of the name. Path separators, the characters Windows
    // forbids and control characters each become a hyphen. With asciiOnly, each character outside
    // ASCII becomes a tilde, so the length stays the same.
    const Case cases[] = {
        {L"~a~b", false, L"-a~b"},
        {L"a\\b/c:d*e?f<g>h|i\"j", false, L"a-b-c-d-e-f-g-h-i-j"},
        {L"tab\there\x01", false, L"tab-here-"},
        {L"Caf\u00e9 \u65e5", false, L"Caf\u00e9 \u65e5"},
        {L"Caf\u00e9 \u65e5", true, L"Caf~ ~"},
    };
    for (const auto& c : cases) {
        std::wstring legal;
        GenerateLegalFilename(c.name, legal, c.asciiOnly);
        EXPECT_EQ(legal, c.legal);
    }
    std::wstring untouched = L"keep";
    EXPECT_EQ(messageOf([&] { GenerateLegalFilename(L"", untouched, false); }),
              L"GenerateLegalFilename failed as the source file name was empty");

    std::wstring first, second;
    GenerateTempFilename(first);
    GenerateTempFilename(second);
    // The name is a UUID in lower-case hexadecimal, grouped 8-4-4-4-12, with .tmp after it.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.tmp");
    EXPECT_TRUE(std::regex_match(tnUtils::Strings::ToUtf8(first), form)) << tnUtils::Strings::ToUtf8(first);
    EXPECT_NE(first, second);
}

TEST_F(Files, FolderChainsStayInsideTheirShare) {
    ensureFolderExists(sys(dir / "a/b/c", tn::Path::eFolder));
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    // A chain that exists already is no error.
    ensureFolderExists(sys(dir / "a/b/c", tn::Path::eFolder));

    // A share whose folder is missing (not mounted) is not made on the local disk.
    ASSERT_TRUE(halvex::platform::setShareMapping(L"\\\\nas\\media", dir / "mnt/nas"));
    const tn::Path onShare(L"\\\\nas\\media\\x\\y\\", tn::Path::eAuto);
    EXPECT_EQ(messageOf([&] { ensureFolderExists(onShare); }),
              L"SHCreateDirectoryEx failed on \"" + onShare.str() + L"\" - error 3");
    // Creating every missing folder of the native path would have made mnt and mnt/nas as well.
    // Once the share's folder exists, only x and y below it are made.
    EXPECT_FALSE(fs::exists(dir / "mnt"));
    fs::create_directories(dir / "mnt/nas");
    ensureFolderExists(onShare);
    EXPECT_TRUE(fs::is_directory(dir / "mnt/nas/x/y"));
}

TEST_F(Files, AliasSubstitutionFindsTheFile) {
    ASSERT_TRUE(halvex::platform::setShareMapping(L"\\\\localhost\\share", dir / "shared"));
    put(dir / "shared/A.mxf", "x");
    // The table learns the host, and then rewrites its full name, which no
    // mapping names; the file's name keeps its case.
    tn::Path learn(L"\\\\LOCALHOST\\Share\\missing.mxf", tn::Path::eAuto);
    EXPECT_FALSE(FileExistsAllowingAliasSubstitution(&learn));
    tn::Path path(L"\\\\LocalHost.example\\Share\\A.mxf", tn::Path::eAuto);
    EXPECT_FALSE(FileExists(path));
    // LocalHost.example is exchanged for localhost, and the path is rewritten in place through the
    // pointer. The mapping was set for share in lower case and still matches Share, so mappings
    // ignore case.
    EXPECT_TRUE(FileExistsAllowingAliasSubstitution(&path));
    EXPECT_EQ(path.str(), L"\\\\localhost\\Share\\A.mxf");

    tn::Path present = sys(dir / "shared/A.mxf");
    const std::wstring before = present.str();
    // A path that already reaches its file is left as it was given.
    EXPECT_TRUE(FileExistsAllowingAliasSubstitution(&present));
    EXPECT_EQ(present.str(), before);
}

// A link is deleted itself, whether or not what it names is there: a dangling
// one left behind would send the next write of that name somewhere else.
TEST_F(Files, DeletingALinkRemovesTheLinkOnly) {
    const fs::path target = dir / "elsewhere.mxf";
    struct Case {
        const char* name;
        bool targetExists;
    };
    // The dangling case has to come first, because the second case creates the target and it
    // stays.
    for (const Case c : {Case{"dangling.mxf", false}, Case{"linked.mxf", true}}) {
        if (c.targetExists) put(target, "essence");
        fs::create_symlink(target, dir / c.name);
        EXPECT_TRUE(DeleteFileIfExists(sys(dir / c.name))) << c.name;
        // symlink_status looks at the link itself. A plain exists follows the link and would call
        // a dangling one gone while it is still there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / c.name))) << c.name << ": the link is still there";
        EXPECT_EQ(fs::exists(target), c.targetExists) << c.name;
    }
}
