#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <regex>

#include "ProResBridgeLoader.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "TolvernLog.h"

namespace {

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

    std::filesystem::path m_log;
};

TEST_F(BridgeLoader, MissingLibraryIsLoggedAndGivesNoBridge) {
    const auto empty = halvex::test::freshDir("empty");
    EXPECT_EQ(loadProResBridge(ProResBridge::kSizesOnly, {empty}, false, L"HalvexEngine"), nullptr);
    EXPECT_TRUE(std::regex_search(log(), std::regex("info .* HalvexEngine \\[.*\\] : ProResBridge not available\n")))
        << log();
}

TEST_F(BridgeLoader, LibraryWithoutTheFactoryGivesNoBridgeSilently) {
    // Any plain library that lacks the export will do: the compression
    // library the codec library itself depends on.
    void* zlib = ::dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(zlib, nullptr);
    Dl_info info{};
    ASSERT_NE(::dladdr(::dlsym(zlib, "zlibVersion"), &info), 0);
    const auto folder = halvex::test::freshDir("stranger");
    std::filesystem::copy_file(info.dli_fname, folder / kProResBridgeLibrary);
    ::dlclose(zlib);
    EXPECT_EQ(loadProResBridge(ProResBridge::kSizesOnly, {folder}, false, L"HalvexEngine"), nullptr);
    EXPECT_EQ(log(), "");
}

TEST_F(BridgeLoader, FindsTheLibraryInTheFirstFolderThatHasIt) {
    const auto empty = halvex::test::freshDir("empty");
    auto bridge = loadProResBridge(ProResBridge::kSizesOnly, {empty, halvex::test::buildBin()}, false, L"HalvexEngine");
    ASSERT_NE(bridge, nullptr);
    std::int32_t maximum = 0;
    bridge->getFrameSizes(kProResHQ, 1920, 1080, &maximum, nullptr);
    EXPECT_GT(maximum, 0);
    EXPECT_EQ(log(), "");
}

TEST_F(BridgeLoader, ProgramFolderServesAndTheLibraryStaysLoaded) {
    EXPECT_EQ(programFolder(), std::filesystem::canonical(halvex::test::buildBin()));
    ASSERT_NE(ProResBridge::create(ProResBridge::kSizesOnly), nullptr);
    const auto path = programFolder() / kProResBridgeLibrary;
    void* stillLoaded = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(stillLoaded, nullptr);
    if (stillLoaded) ::dlclose(stillLoaded);
}

}  // namespace
