/*
 * Checks both kinds of move for what arrives at the target, what stays at the source and which
 * error is returned. A result that converts to false means success. onBothFileSystems runs a test
 * body for a folder beside the source and, if OtherFileSystem found another device, for a folder
 * there, where a plain rename cannot work and the bytes must be copied. The OtherFileSystem object
 * has to outlive those runs, as its destructor removes the folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "FileMove.h"
#include "TestSupport.h"

// Moves that never replace a file already there, within one file system and
// across two (the test folder and /dev/shm when they differ).

using halvex::platform::moveFileNoReplace;
namespace fs = std::filesystem;

namespace {

// Gives 0 when the path cannot be read. Should both lookups in OtherFileSystem fail, they compare
// equal and the second file system counts as absent.
dev_t deviceOf(const fs::path& path) {
    struct stat about {};
    return ::stat(path.c_str(), &about) == 0 ? about.st_dev : 0;
}

// A folder on another file system than the test folder, removed with the
// object; empty when the machine has none.
struct OtherFileSystem {
    OtherFileSystem() {
        std::string pattern = "/dev/shm/halvex-move-XXXXXX";
        // mkdtemp writes the final name over the X characters, so it needs the string's own
        // buffer. On failure folder stays empty.
        if (!::mkdtemp(pattern.data())) return;
        folder = pattern;
        if (deviceOf(folder) == deviceOf(halvex::test::freshDir("device"))) {
            fs::remove_all(folder);
            // Cleared so that onBothFileSystems skips this case and the destructor has nothing to
            // remove.
            folder.clear();
        }
    }
    ~OtherFileSystem() {
        // Takes the overload that reports errors instead of throwing, since an exception leaving a
        // destructor ends the process.
        std::error_code ignored;
        if (!folder.empty()) fs::remove_all(folder, ignored);
    }
    fs::path folder;
};

// The body once for a target folder on the same file system and once, where
// a second file system is at hand, for one on the other.
template <typename Body>
void onBothFileSystems(const fs::path& dir, const OtherFileSystem& other, Body body) {
    const struct {
        const char* what;
        fs::path targetFolder;
    } cases[] = {{"same file system", dir / "to"}, {"other file system", other.folder}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.targetFolder.empty()) {
            std::cout << "no second file system: the copying move is not tried\n";
            continue;
        }
        // Creates "to" for the first case; the other folder exists already, which is no error
        // here.
        fs::create_directories(c.targetFolder);
        body(c.targetFolder);
    }
}

}  // namespace

TEST(FileMove, AFileAlreadyThereIsNeverReplaced) {
    const fs::path dir = halvex::test::freshDir("move");
    OtherFileSystem other;
    onBothFileSystems(dir, other, [&](const fs::path& targetFolder) {
        const fs::path source = dir / "a.mxf";
        const fs::path target = targetFolder / "a.mxf";
        halvex::test::writeFile(source, std::string(200000, 'v'));
        ::chmod(source.c_str(), 0640);
        // Set 30 hours back so that a move that loses the write time shows: the target would then
        // carry the present time.
        const auto written = fs::last_write_time(source) - std::chrono::hours(30);
        fs::last_write_time(source, written);

        EXPECT_FALSE(moveFileNoReplace(source, target));
        EXPECT_FALSE(fs::exists(source));
        EXPECT_EQ(halvex::test::readFile(target), std::string(200000, 'v'));
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, static_cast<fs::perms>(0640));
        EXPECT_EQ(fs::last_write_time(target), written);

        halvex::test::writeFile(source, "newer");
        // The refusal must leave both ends alone: the source keeps its 5 bytes and the target its
        // 200000.
        EXPECT_EQ(moveFileNoReplace(source, target), std::errc::file_exists);
        EXPECT_EQ(halvex::test::readFile(source), "newer");
        EXPECT_EQ(fs::file_size(target), 200000u);

        EXPECT_EQ(moveFileNoReplace(dir / "missing.mxf", targetFolder / "b.mxf"), std::errc::no_such_file_or_directory);
        EXPECT_FALSE(fs::exists(targetFolder / "b.mxf"));
        // The refused move left the source behind, and the next round uses the same source path.
        fs::remove(source);
    });
}

TEST(FileMove, AFolderIsNotMoved) {
    const fs::path dir = halvex::test::freshDir("move-folder");
    fs::create_directories(dir / "media" / "sub");
    // A rename within one file system could move a folder, so the refusal is a rule of the
    // function and not a limit of the system.
    EXPECT_EQ(moveFileNoReplace(dir / "media", dir / "moved"), std::errc::is_a_directory);
    EXPECT_TRUE(fs::is_directory(dir / "media" / "sub"));
    EXPECT_FALSE(fs::exists(dir / "moved"));
}

TEST(FileMove, AReplacingMoveTakesTheTargetsPlaceWhole) {
    using halvex::platform::moveFileReplacing;
    const fs::path dir = halvex::test::freshDir("move-replacing");
    // A new folder for this test, so the count of entries below sees nothing from other tests.
    OtherFileSystem other;
    onBothFileSystems(dir, other, [&](const fs::path& targetFolder) {
        const fs::path source = dir / "edl.xml";
        const fs::path target = targetFolder / "edl.xml";
        halvex::test::writeFile(target, "older and longer");
        halvex::test::writeFile(source, std::string(70000, 'e'));
        ::chmod(source.c_str(), 0600);

        EXPECT_FALSE(moveFileReplacing(source, target));
        EXPECT_FALSE(fs::exists(source));
        EXPECT_EQ(halvex::test::readFile(target), std::string(70000, 'e'));
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, static_cast<fs::perms>(0600));
        // Nothing of the move is left beside the target.
        EXPECT_EQ(std::distance(fs::directory_iterator(targetFolder), fs::directory_iterator()), 1);

        // A move that fails for want of a source must not have touched the target, which keeps its
        // 70000 bytes.
        EXPECT_EQ(moveFileReplacing(dir / "missing.xml", target), std::errc::no_such_file_or_directory);
        EXPECT_EQ(fs::file_size(target), 70000u);
        fs::create_directories(dir / "folder");
        EXPECT_EQ(moveFileReplacing(dir / "folder", target), std::errc::is_a_directory);
    });
}
