/*
 * Checks how the bridge library is found in a folder and what is logged when it is not. The
 * fixture points the log at a file in a fresh folder, so a test can judge both the returned
 * pointer and the text written. The folders hold nothing, a library without the export, the real
 * library under another case, or bytes that are no library. The last test uses the program's own
 * folder instead and looks at the process's memory map.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "Module.h"
#include "ProResBridgeLoader.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "TolvernLog.h"

namespace {

namespace fs = std::filesystem;

// The loader's log lines go to a file of the test's own.
class BridgeLoader : public ::testing::Test {
protected:
    void SetUp() override {
        TL_SetLogToService(false);
        TL_SetLogToConsole(false);
        TL_ConfigChanged(7);
        m_log = halvex::test::freshDir("loader") / "loader.log";
        TL_SetLogToFile(true, tnUtils::Strings::ToWide(m_log.string()).c_str());
    }
    void TearDown() override { TL_SetLogToFile(false, nullptr); }
    std::string log() { return halvex::test::readFile(m_log); }

    fs::path m_log;
};

// The kernel lists a mapped file by its resolved path, so the search only matches when the folder
// given is canonical.
bool mapped(const fs::path& file) {
    return halvex::test::readFile("/proc/self/maps").find(file.string()) != std::string::npos;
}

TEST_F(BridgeLoader, MissingLibraryIsLoggedAndGivesNoBridge) {
    const auto empty = halvex::test::freshDir("empty");
    EXPECT_EQ(loadProResBridge(ProResBridge::kSizesOnly, empty, L"HalvexEngine"), nullptr);
    EXPECT_TRUE(std::regex_search(log(), std::regex("info .* HalvexEngine \\[.*\\] : ProResBridge not available\n")))
        << log();
}

TEST_F(BridgeLoader, LibraryWithoutTheFactoryGivesNoBridgeSilently) {
    // Any plain library that lacks the export will do.
    const auto folder = halvex::test::freshDir("stranger");
    fs::copy_file(halvex::test::buildBin() / "libHalvexTestModule.so", folder / kProResBridgeLibrary);
    EXPECT_EQ(loadProResBridge(ProResBridge::kSizesOnly, folder, L"HalvexEngine"), nullptr);
    EXPECT_EQ(log(), "");
}

TEST_F(BridgeLoader, FindsTheLibraryUnderAnyCase) {
    const auto folder = halvex::test::freshDir("upper");
    // On a case-sensitive file system this name differs from the constant, so opening the exact
    // name would fail; the loader has to compare folder entries without regard to case.
    fs::copy_file(halvex::test::buildBin() / kProResBridgeLibrary, folder / "LIBPRORESBRIDGE.SO");
    auto bridge = loadProResBridge(ProResBridge::kSizesOnly, folder, L"HalvexEngine");
    ASSERT_NE(bridge, nullptr);
    std::int32_t maximum = 0;
    bridge->getFrameSizes(kProResHQ, 1920, 1080, &maximum, nullptr);
    EXPECT_GT(maximum, 0);
    EXPECT_EQ(log(), "");
}

// A file that does not load is as good as none; the reason goes to the debug log.
TEST_F(BridgeLoader, ALibraryThatDoesNotLoadIsNotAvailable) {
    const auto folder = halvex::test::freshDir("broken");
    // The 512 bytes exceed the size of an ELF header, so the dynamic linker complains of its
    // content rather than of a file that is too short.
    halvex::test::writeFile(folder / kProResBridgeLibrary, std::string(512, 'x'));
    EXPECT_EQ(loadProResBridge(ProResBridge::kSizesOnly, folder, L"HalvexEngine"), nullptr);
    EXPECT_NE(log().find("ProResBridge not available"), std::string::npos) << log();
    EXPECT_NE(log().find("invalid ELF header"), std::string::npos) << log();
}

TEST_F(BridgeLoader, ProgramFolderServesAndTheLibraryStaysLoaded) {
    const fs::path folder = halvex::platform::programFolder();
    EXPECT_EQ(folder, fs::canonical(halvex::test::buildBin()));
    // The bridge is a temporary that dies with this statement, so the next line looks at the map
    // while the test holds no bridge.
    ASSERT_NE(ProResBridge::create(ProResBridge::kSizesOnly), nullptr);
    EXPECT_TRUE(mapped(folder / kProResBridgeLibrary));
}

}  // namespace
