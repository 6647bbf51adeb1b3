/*
 * Exercises module lookup, loading, symbol access and unloading against real files and the real
 * dynamic loader. Most tests copy a small test library into a folder under a chosen name, load it
 * from there and call its export, which must answer 42. Failures are caught and compared by error
 * code and text, and whether a library is still loaded is read from the process's memory map. The
 * build folder must hold the test library beside the test program, and zlib must be installed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "Module.h"
#include "TestSupport.h"

using halvex::platform::Module;
namespace fs = std::filesystem;

namespace {

// The capitals matter: they give the tests letters whose case can differ.
constexpr const char* kTestModule = "libHalvexTestModule.so";
constexpr const char* kExport = "halvexTestModuleAnswer";
using AnswerFunction = int (*)();

// A folder holding a copy of the test module under the given name.
fs::path folderWith(const std::string& name) {
    const fs::path folder = halvex::test::freshDir("modules");
    // A copy is a file of its own, so the loader maps it separately from the one in the build
    // folder or in another test's folder.
    fs::copy_file(halvex::test::buildBin() / kTestModule, folder / name);
    return folder;
}

// The failure's code and text, or a default code when nothing was thrown.
std::system_error failureOf(const std::function<void()>& action) {
    // Only std::system_error is caught; any other exception leaves the helper and fails the test.
    try {
        action();
    } catch (const std::system_error& failure) {
        return failure;
    }
    // The default code has value 0 and so equals none of the expected errors: an action that
    // wrongly succeeds fails the comparison.
    return std::system_error(std::error_code(), "nothing thrown");
}

// The kernel lists each mapped file by its resolved path, so a path that runs through a symlink
// must be made canonical before it is looked for.
bool mapped(const fs::path& file) {
    return halvex::test::readFile("/proc/self/maps").find(file.string()) != std::string::npos;
}

}  // namespace

TEST(Module, FoundWithoutRegardToCase) {
    const struct {
        const char* onDisk;
        const char* asked;
    } cases[] = {
        {"libHalvexTestModule.so", "libHalvexTestModule.so"},
        {"LIBHALVEXTESTMODULE.SO", "libHalvexTestModule.so"},
        {"libhalvextestmodule.so", "LibHalvexTestModule.SO"},
    };
    for (const auto& c : cases) {
        const fs::path folder = folderWith(c.onDisk);
        const Module module = Module::load(c.asked, folder);
        // The path carries the spelling on disk, not the one asked for.
        EXPECT_EQ(module.path(), folder / c.onDisk) << c.asked;
        EXPECT_EQ(module.function<AnswerFunction>(kExport)(), 42) << c.asked;
    }
}

TEST(Module, TheProgramFolderIsTheDefault) {
    // Both sides are made canonical so that symlinks in either path don't matter.
    EXPECT_EQ(fs::canonical(halvex::platform::programFolder()), fs::canonical(halvex::test::buildBin()));
    const Module module = Module::load("libhalvextestmodule.so");
    EXPECT_EQ(module.function<AnswerFunction>(kExport)(), 42);
}

TEST(Module, TheFolderOfCodeIsTheFolderOfTheModuleHoldingIt) {
    const fs::path folder = folderWith("libHalvexTestModule.so");
    const Module module = Module::load("libHalvexTestModule.so", folder);
    const auto answer = module.function<AnswerFunction>(kExport);
    // The loader's file name is resolved before its parent is taken, so the expected folder is
    // made canonical as well.
    EXPECT_EQ(halvex::platform::moduleFolderOf(reinterpret_cast<const void*>(answer)), fs::canonical(folder));
    // Code of the program itself.
    static const int here = 0;
    // A static object serves as well as a function: its address lies in the program's own image,
    // whose loader name is empty, so the answer comes from programFolder().
    EXPECT_EQ(fs::canonical(halvex::platform::moduleFolderOf(&here)), fs::canonical(halvex::test::buildBin()));
    EXPECT_EQ(halvex::platform::moduleFolderOf(nullptr), fs::path());
}

TEST(Module, AnExactNameWinsOverOthersOfAnotherCase) {
    // Three names that differ only in case can stand side by side only on a case-sensitive file
    // system.
    const fs::path folder = folderWith("libhalvextestmodule.so");
    fs::copy_file(folder / "libhalvextestmodule.so", folder / "libHalvexTestModule.so");
    fs::copy_file(folder / "libhalvextestmodule.so", folder / "LIBHALVEXTESTMODULE.so");
    EXPECT_EQ(halvex::platform::findModule("libHalvexTestModule.so", folder), folder / "libHalvexTestModule.so");
    // No file has exactly this spelling. Of the three candidates the one starting with 'L' (0x4C)
    // sorts before those starting with 'l' (0x6C).
    EXPECT_EQ(halvex::platform::findModule("LibHalvexTestModule.so", folder), folder / "LIBHALVEXTESTMODULE.so")
        << "the first in byte order";
}

TEST(Module, ModulesOfAKindAreListedByTheirNamesEndsInAnyCase) {
    const fs::path folder = folderWith("tnpB.so");
    // Only "TNPa.SO" should join "tnpB.so". The others miss by one rule each: "tnpC.so.1" and
    // "tnpE.so.txt" end wrongly, "xtnpD.so" begins wrongly, and "tnp.so" has nothing between
    // prefix and suffix.
    for (const char* name : {"TNPa.SO", "tnpC.so.1", "xtnpD.so", "tnp.so", "tnpE.so.txt"}) {
        fs::copy_file(folder / "tnpB.so", folder / name);
    }
    // Fits both prefix and suffix, but is a folder and not a regular file.
    fs::create_directories(folder / "tnpFolder.so");
    // 'T' (0x54) comes before 't' (0x74) in byte order, so the sort sets the upper-case name
    // first.
    const std::vector<std::string> expected = {"TNPa.SO", "tnpB.so"};
    EXPECT_EQ(halvex::platform::findModules("tnp", ".so", folder), expected);
    EXPECT_TRUE(halvex::platform::findModules("tnp", ".so", folder / "missing").empty());
}

// Only a file name is looked up, in the one folder: a path never steers the
// load, and the dynamic loader's own search (the program's run path holds the
// test module) is never asked.
TEST(Module, NamesThatAreNotFileNamesAndModulesElsewhereAreRefused) {
    const fs::path folder = halvex::test::freshDir("refused");
    fs::create_directories(folder / "sub");
    // The module lies one level down, so the paths with a '/' lead to a real file and are refused
    // for their form, not for want of a target.
    fs::copy_file(halvex::test::buildBin() / kTestModule, folder / "sub" / kTestModule);
    // The first six fail the name check before the folder is read. The last two are proper file
    // names that the scan rejects: the module is only in "sub", and "sub" itself is a folder.
    const struct {
        std::string name;
        std::errc code;
    } cases[] = {
        {std::string("sub/") + kTestModule, std::errc::invalid_argument},
        {std::string("sub\\") + kTestModule, std::errc::invalid_argument},
        {(folder / "sub" / kTestModule).string(), std::errc::invalid_argument},
        {std::string(kTestModule) + std::string(1, '\0'), std::errc::invalid_argument},
        {"", std::errc::invalid_argument},
        {"..", std::errc::invalid_argument},
        {kTestModule, std::errc::no_such_file_or_directory},
        {"sub", std::errc::no_such_file_or_directory},
    };
    for (const auto& c : cases) {
        const auto failure = failureOf([&] { Module::load(c.name, folder); });
        EXPECT_EQ(failure.code(), std::make_error_code(c.code)) << c.name << ": " << failure.what();
    }
    const auto missing = failureOf([&] { Module::load(kTestModule, folder); });
    // The text must name the folder that was searched.
    EXPECT_NE(std::string(missing.what()).find(folder.string()), std::string::npos) << missing.what();
}

TEST(Module, FailuresCarryTheLoadersReason) {
    const fs::path folder = folderWith(kTestModule);
    // Long enough to hold an ELF header but without its magic bytes, so the loader complains of
    // the header and not of a file that is too short.
    halvex::test::writeFile(folder / "libJunk.so", std::string(512, 'x'));
    // The lookup succeeds despite the other case, so the failure comes from dlopen and not from a
    // missing file.
    const auto junk = failureOf([&] { Module::load("libjunk.so", folder); });
    EXPECT_EQ(junk.code(), std::errc::executable_format_error);
    EXPECT_NE(std::string(junk.what()).find("invalid ELF header"), std::string::npos) << junk.what();

    const Module module = Module::load(kTestModule, folder);
    const auto missing = failureOf([&] { module.symbol("halvexNoSuchExport"); });
    EXPECT_EQ(missing.code(), std::errc::function_not_supported);
    // The text should hold all three parts: the symbol asked for, the loader's reason and the
    // module's path.
    const std::string text = missing.what();
    EXPECT_NE(text.find("halvexNoSuchExport"), std::string::npos) << text;
    EXPECT_NE(text.find("undefined symbol"), std::string::npos) << text;
    EXPECT_NE(text.find(kTestModule), std::string::npos) << text;
}

TEST(Module, ClosedWithTheLastHandleUnlessKeptLoaded) {
    const fs::path closedFolder = folderWith(kTestModule);
    {
        Module module = Module::load(kTestModule, closedFolder);
        // Asserted first, since finding the file unmapped later proves nothing unless it was
        // mapped before.
        ASSERT_TRUE(mapped(module.path()));
        Module moved = std::move(module);
        // The move leaves the source without a handle, so only the new owner closes the module
        // when the block ends.
        EXPECT_FALSE(module);
        EXPECT_TRUE(mapped(moved.path()));
    }
    EXPECT_FALSE(mapped(closedFolder / kTestModule));

    const fs::path keptFolder = folderWith(kTestModule);
    {
        Module module = Module::load(kTestModule, keptFolder);
        // The destructor then finds no handle and never calls dlclose, so the loader's reference
        // remains.
        module.keepLoaded();
    }
    EXPECT_TRUE(mapped(keptFolder / kTestModule));
}

// A library that made objects for the rest of the process keeps itself
// loaded: its last handle's close leaves it mapped.
TEST(Module, ALibraryKeptByItsOwnCodeOutlivesItsHandles) {
    const fs::path folder = folderWith(kTestModule);
    {
        Module module = Module::load(kTestModule, folder);
        // Any address inside the library will do; its exported function is at hand. The handle is
        // still closed normally at the end of the block.
        halvex::platform::keepModuleOf(reinterpret_cast<const void*>(module.function<AnswerFunction>(kExport)));
    }
    EXPECT_TRUE(mapped(folder / kTestModule));
    // The program itself, and an address of no module, are let be.
    halvex::platform::keepModuleOf(reinterpret_cast<const void*>(&folderWith));
    // No module holds address null, so the call returns before it reaches dlopen.
    halvex::platform::keepModuleOf(nullptr);
}

// A library of the system is found by the loader's own search, as the
// program's needed libraries are; a path or a name that is not there is
// refused.
TEST(Module, ASystemLibraryIsFoundByItsFileName) {
    const Module zlib = Module::loadSystem("libz.so.1");
    using VersionFunction = const char* (*)();
    // Calling into the library shows that the symbol resolved to working code; the two characters
    // compared are the major version and its dot.
    EXPECT_EQ(std::string(zlib.function<VersionFunction>("zlibVersion")()).substr(0, 2), "1.");
    // The name asked for had no folder, so an absolute path must have come from the loader's link
    // map.
    EXPECT_TRUE(zlib.path().is_absolute()) << zlib.path();
    EXPECT_EQ(zlib.path().filename(), "libz.so.1");
    // The file name is often a symlink to a fuller one, and the memory map lists the target.
    EXPECT_TRUE(mapped(fs::canonical(zlib.path())));

    // The first case names a file that exists and is already loaded, yet its slashes rule it out.
    // Only the last passes the name check and fails in the loader.
    const struct {
        std::string name;
        std::errc code;
    } cases[] = {
        {fs::canonical(zlib.path()).string(), std::errc::invalid_argument},
        {"../libz.so.1", std::errc::invalid_argument},
        {"", std::errc::invalid_argument},
        {"libHalvexNoSuchLibrary.so.1", std::errc::executable_format_error},
    };
    for (const auto& c : cases) {
        const auto failure = failureOf([&] { Module::loadSystem(c.name); });
        EXPECT_EQ(failure.code(), std::make_error_code(c.code)) << c.name << ": " << failure.what();
    }
    const auto missing = failureOf([] { Module::loadSystem("libHalvexNoSuchLibrary.so.1"); });
    EXPECT_NE(std::string(missing.what()).find("libHalvexNoSuchLibrary.so.1"), std::string::npos) << missing.what();
}
