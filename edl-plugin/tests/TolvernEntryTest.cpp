// tnpTolvern.so as the hosts see it: its capabilities, what its factory
// makes through the kit's plug-in library cache, and its browser exports.
#include <gtest/gtest.h>

#include <memory>

#include "CSrvrParam.h"
#include "Module.h"
#include "ServerAttributes.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "TolvernBrowse.h"
#include "tnEPIBase.h"
#include "tnPluginLibraryCache.h"
#include "tnTolvernCapabilities.h"
#include "tnTolvernEDLReader.h"
#include "tnTolvernReader.h"

namespace {

using InitFn = SrvrBrowse* (*)(CSrvrParam*);
using UnInitFn = void (*)();

const halvex::platform::Module& tolvernModule() {
    // Never unloaded, as the hosts keep the plug-ins they load.
    static const auto* module =
        new halvex::platform::Module(halvex::platform::Module::load("tnpTolvern.so", halvex::test::buildBin()));
    return *module;
}

}  // namespace

TEST(TolvernEntry, OnlyTheCategorysLowByteCounts) {
    const tnTolvernCapabilities caps;
    const struct {
        std::uint32_t category;
        std::uint32_t word;
    } cases[] = {{1, 0x2005}, {0x101, 0x2005}, {2, 0x10}, {16, 0x7C}, {4, 0}, {0, 0}, {3, 0}};
    for (const auto& c : cases) EXPECT_EQ(caps.capabilities(c.category), c.word) << c.category;
    EXPECT_EQ(caps.version(), 0x4000000u);
    EXPECT_EQ(caps.displayName(), L"Tolvern EDL");
    EXPECT_EQ(caps.videoSamplings().size(), 0u);
}

TEST(TolvernEntry, FactoryMakesTheCapabilitiesAndTheTwoReadersOnly) {
    tnPluginLibraryCache cache;
    const std::wstring library = tnPluginLibraryCache::libraryName(L"Tolvern");
    const auto made = [&](int type) { return std::unique_ptr<tnEPIBase>(cache.create(library, type)); };
    const auto capabilities = made(tnEPIBase::kCapabilities);
    ASSERT_NE(capabilities, nullptr) << tnUtils::Strings::ToUtf8(cache.lastLoadError());
    EXPECT_EQ(dynamic_cast<tnEPICapabilities&>(*capabilities).displayName(), L"Tolvern EDL");
    EXPECT_NE(dynamic_cast<tnTolvernEDLReader*>(made(tnEPIBase::kEDLReader).get()), nullptr);
    EXPECT_NE(dynamic_cast<tnTolvernReader*>(made(tnEPIBase::kReader).get()), nullptr);
    // The plug-in reads only: no copy reader, no writers.
    for (const int type : {2, 4, 5, 6, 7, -1}) EXPECT_EQ(made(type), nullptr) << type;
}

TEST(TolvernEntry, OneBrowserPerVolumeWithItsFailedFolderUntilTheLastUnInit) {
    const auto init = tolvernModule().function<InitFn>("Init");
    const auto unInit = tolvernModule().function<UnInitFn>("UnInit");
    const std::wstring root = tnUtils::Strings::ToWide(halvex::test::freshDir("edlentry").string()) + L"/";
    CSrvrParam first;
    first.m_volumeID = 7;
    first.m_path = root;
    ServerAttributes::SetValue(first.m_serverAttributes, L"FAILED_FILE_LOCATION", L"\\srv\\failed\\");
    CSrvrParam second = first;
    second.m_path = L"\\elsewhere\\";
    SrvrBrowse* a = init(&first);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(init(&second), a);
    auto& browse = dynamic_cast<TolvernBrowse&>(*a);
    EXPECT_EQ(browse.folder(), tn::Path::folder(root).str());
    EXPECT_EQ(browse.browseTarget(), FLAT_FILE);
    EXPECT_EQ(browse.growInterval(), 1u);
    EXPECT_EQ(browse.failedFolder().str(), L"\\srv\\failed\\");
    EXPECT_NE(browse.watcher(), nullptr);
    unInit();
    EXPECT_EQ(init(&second), a);  // one Init still open
    unInit();
    unInit();
    // All matched: the next Init makes a new browser, on its own path.
    SrvrBrowse* again = init(&second);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(dynamic_cast<WinDirBrowse&>(*again).folder(), L"\\elsewhere\\");
    unInit();
    // A login on a share no mapping knows: no browser.
    CSrvrParam unmapped = first;
    unmapped.m_volumeID = 8;
    unmapped.m_path = L"\\\\nowhere\\requests\\";
    unmapped.m_primaryLogin.strUser = L"editor";
    EXPECT_EQ(init(&unmapped), nullptr);
    unInit();
}
