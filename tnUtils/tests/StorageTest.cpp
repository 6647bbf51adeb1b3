/*
 * Exercises the folder functions of tnUtils::Storage against real directories below the fixture's
 * `dir`: where application data and media paths point, how folders are made and deleted, and how
 * browsing is passed to an installed handler. Registry values, an environment variable and share
 * or drive mappings steer Windows-style paths into that directory, so each must be set before the
 * call that depends on it. Results are checked from two sides: the returned text with backslashes,
 * and the disk itself through std::filesystem.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "ExternalProcess.h"
#include "FileTestSupport.h"
#include "KnownFolders.h"
#include "NativePath.h"
#include "RegistryStore.h"
#include "Storage.h"
#include "StringUtilities.h"
#include "SystemError.h"

using namespace tnUtils::Storage;
namespace fs = std::filesystem;

namespace {
class Storage : public tnUtils::test::FileTest {
protected:
    // Redirects the machine-wide ProgramData value, so later folder lookups land below `folder`. A
    // failed ASSERT_TRUE leaves only this helper; the calling test carries on.
    void useProgramData(const fs::path& folder) {
        auto key = halvex::platform::RegKey::create(halvex::platform::RegRoot::LocalMachine,
                                                    halvex::platform::kKnownFoldersKey);
        ASSERT_TRUE(key);
        key->setValue(L"ProgramData", halvex::platform::RegValue::fromString(folder.wstring()));
    }
};

// Pass the folder without a closing slash, since one backslash is added unconditionally: /t/data
// becomes \t\data\.
std::wstring withSlash(const fs::path& folder) { return tnUtils::Strings::ToBackslashes(folder.wstring()) + L"\\"; }
}  // namespace

TEST_F(Storage, CommonApplicationDataFolders) {
    useProgramData(dir / "data");
    struct Case {
        const wchar_t* sub;
        std::wstring expected;
        fs::path made;
        fs::path notMade;
    };
    // The closing backslash decides what is made. "Logs\" names a folder, so Logs itself is
    // created; "Pfc" is taken as a last name, so only its parent Tolvern is created; a null
    // pointer gives Tolvern alone.
    const std::vector<Case> cases = {
        {L"Logs\\", withSlash(dir / "data/Tolvern/Logs"), dir / "data/Tolvern/Logs", {}},
        {L"Pfc", withSlash(dir / "data/Tolvern") + L"Pfc", dir / "data/Tolvern", dir / "data/Tolvern/Pfc"},
        {nullptr, withSlash(dir / "data/Tolvern"), dir / "data/Tolvern", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetTolvernCommonAppDataFolder(c.sub).str(), c.expected);
        EXPECT_TRUE(fs::is_directory(c.made));
        // An empty path marks a case that has nothing to check for absence.
        if (!c.notMade.empty()) {
            EXPECT_FALSE(fs::exists(c.notMade));
        }
    }
    EXPECT_EQ(GetKXRCommonAppDataFolder(L"Index\\").str(), withSlash(dir / "data/Brannock/Index"));
    // Unlike the Tolvern call, this one only builds the path and makes nothing on disk.
    EXPECT_FALSE(fs::exists(dir / "data/Brannock"));

    ::setenv("XDG_DATA_HOME", (dir / "user").c_str(), 1);
    // The base comes from XDG_DATA_HOME as set just above, and again the path is only built.
    EXPECT_EQ(getUsersAppData(L"Client\\").str(), withSlash(dir / "user/Tolvern/Client"));
    EXPECT_FALSE(fs::exists(dir / "user"));
    EXPECT_EQ(GetProgramFileFolder().str(), L"\\opt\\halvex");

    // A program data folder that cannot be made.
    put(dir / "blocked", "a file");
    // A regular file stands where the base folder should be, so no folder can be created below it,
    // whatever rights the test runs with.
    useProgramData(dir / "blocked");
    try {
        GetTolvernCommonAppDataFolder(nullptr);
        ADD_FAILURE() << "nothing thrown";
    } catch (const tnStorageException& e) {
        EXPECT_EQ(e.text(), L"Unable to find Common Application Data Folder");
        EXPECT_NE(e.error(), 0u);
    }
}

TEST_F(Storage, MediaPaths) {
    // The shared paths carry this computer's name, so the expected text has to be built at run
    // time; the local ones are fixed on drive C.
    const std::wstring host = tnUtils::Process::GetComputerNameW();
    EXPECT_EQ(GetHalvexMediaPath().str(), L"\\\\" + host + L"\\HalvexMedia\\");
    EXPECT_EQ(GetReferenceMoviesPath().str(), L"\\\\" + host + L"\\HalvexMedia\\ReferenceMovies\\");
    EXPECT_EQ(GetLocalHalvexMediaPath().str(), L"C:\\HalvexMedia\\");
    EXPECT_EQ(GetLocalReferenceMoviesPath().str(), L"C:\\HalvexMedia\\ReferenceMovies\\");
}

TEST_F(Storage, MakingFolders) {
    MakeDirectory(sys(dir / "one", tn::Path::eFolder));
    // The repeated call must not throw: a folder that is already there counts as success.
    MakeDirectory(sys(dir / "one", tn::Path::eFolder));
    EXPECT_TRUE(fs::is_directory(dir / "one"));
    // MakeDirectory makes one level only. Here the parent "no" is missing as well, so it throws
    // with the full path as text.
    const tn::Path orphan = sys(dir / "no/parent", tn::Path::eFolder);
    try {
        MakeDirectory(orphan);
        ADD_FAILURE() << "nothing thrown";
    } catch (const tnCreateFolderException& e) {
        EXPECT_EQ(e.text(), orphan.str());
        EXPECT_EQ(e.error(), halvex::platform::kErrorFileNotFound);
    }

    ASSERT_TRUE(halvex::platform::setShareMapping(L"\\\\server\\share", dir / "share"));
    // Both mappings are set while their targets do not exist yet, which lets the next check see a
    // share whose root is missing.
    ASSERT_TRUE(halvex::platform::setDriveMapping(L"D:", (dir / "d").wstring()));
    // The share itself is never made: it must be there.
    EXPECT_THROW(MakeDirectoryIterative(tn::Path::folder(L"\\\\server\\share\\a\\b")), tnCreateFolderException);
    EXPECT_FALSE(fs::exists(dir / "share"));
    fs::create_directories(dir / "share");
    fs::create_directories(dir / "d");
    MakeDirectoryIterative(tn::Path::folder(L"\\\\server\\share\\a\\b"));
    EXPECT_TRUE(fs::is_directory(dir / "share/a/b"));
    // With eAuto the last part, clip.mov, is taken as a file name, so x and y are made and nothing
    // is created for the clip.
    MakeDirectoryIterative(tn::Path(L"D:\\x\\y\\clip.mov", tn::Path::eAuto));
    EXPECT_TRUE(fs::is_directory(dir / "d/x/y"));
    EXPECT_FALSE(fs::exists(dir / "d/x/y/clip.mov"));
}

TEST_F(Storage, DeletingFolders) {
    const fs::path tree = dir / "tree";
    put(tree / "a.mxf", "x");
    put(tree / "sub/b.mxf", "x");
    put(tree / "readonly.mxf", "x");
    fs::permissions(tree / "readonly.mxf", fs::perms::owner_read);
    put(dir / "outside/keep.mxf", "x");
    // The link sits inside the tree but points outside it, so a recursive delete that followed it
    // would remove keep.mxf.
    fs::create_directory_symlink(dir / "outside", tree / "sub/link");
    const std::wstring folder = withSlash(tree);

    // The result is 0 although the tree remains: without recursion, a leftover sub-folder is no
    // error.
    EXPECT_EQ(DeleteDirectory(folder, false), 0);
    EXPECT_FALSE(fs::exists(tree / "a.mxf"));
    EXPECT_FALSE(fs::exists(tree / "readonly.mxf")) << "read-only files are deleted";
    EXPECT_TRUE(fs::exists(tree / "sub/b.mxf")) << "sub-folders stay without recursion";

    EXPECT_EQ(DeleteDirectory(folder, true), 0);
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_TRUE(fs::exists(dir / "outside/keep.mxf")) << "a link is not followed out of the tree";

    // Deleting a folder that does not exist also counts as success.
    EXPECT_EQ(DeleteDirectory(withSlash(dir / "missing"), true), 0);

    put(dir / "dotted/.keep", "x");
    // The dot file is not deleted, so its folder cannot go either, and the call reports this with
    // a non-zero result instead of 0.
    EXPECT_EQ(DeleteDirectory(withSlash(dir / "dotted"), true), 145);
    EXPECT_TRUE(fs::exists(dir / "dotted/.keep"));

    put(dir / "plain.mxf", "x");
    EXPECT_NE(DeleteDirectory(withSlash(dir / "plain.mxf"), true), 0) << "a file cannot be listed as a folder";
    EXPECT_TRUE(fs::exists(dir / "plain.mxf"));
}

TEST_F(Storage, BrowsingIsLeftToTheDesktopPrograms) {
    std::wstring chosen = L"unchanged";
    SetBrowseHandler(nullptr);
    EXPECT_FALSE(BrowseForFolder(L"", L"Pick", &chosen, nullptr));
    EXPECT_EQ(chosen, L"unchanged");

    std::vector<BrowseRequest> seen;
    // The handler holds a reference to the local `seen`, so it must be taken out again before the
    // test returns, as the last line does.
    SetBrowseHandler([&](const BrowseRequest& request) -> std::optional<std::wstring> {
        seen.push_back(request);
        return request.kind == BrowseRequest::Kind::Computer ? L"EDITOR3" : L"/mnt/media";
    });
    EXPECT_TRUE(BrowseForFolder(L"\\\\localhost\\", L"Pick a folder", &chosen, nullptr));
    // The handler's native /mnt/media comes back with backslashes and a closing one; the computer
    // name further down is passed on unchanged.
    EXPECT_EQ(chosen, L"\\mnt\\media\\");
    EXPECT_TRUE(BrowseForComputer(L"Pick a computer", &chosen, nullptr));
    EXPECT_EQ(chosen, L"EDITOR3");
    ASSERT_EQ(seen.size(), 2u);
    // The closing backslash of the root is removed before the handler sees it.
    EXPECT_EQ(seen[0].root, L"\\\\localhost");
    EXPECT_EQ(seen[0].title, L"Pick a folder");
    EXPECT_EQ(seen[1].kind, BrowseRequest::Kind::Computer);
    EXPECT_TRUE(seen[1].root.empty());

    try {
        // The .invalid domain is reserved and never resolves. The bare host name gains its two
        // leading backslashes before the exception reports it.
        BrowseForFolder(L"no-such-host.invalid", L"Pick", &chosen, nullptr);
        ADD_FAILURE() << "nothing thrown";
    } catch (const tnBadHostException& e) {
        EXPECT_EQ(e.text(), L"\\\\no-such-host.invalid");
    }
    SetBrowseHandler(nullptr);
}
