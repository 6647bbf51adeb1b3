// tnpAVI.so as the hosts see it: its factory through the kit's plug-in library
// cache, its browser exports and its constant words by name.
#include <gtest/gtest.h>

#include <memory>

#include "CSrvrParam.h"
#include "CapturedLog.h"
#include "Module.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "WinDirBrowse.h"
#include "compositionInfo.h"
#include "tnEPIBase.h"
#include "tnEPIReader.h"
#include "tnPluginLibraryCache.h"

namespace {

using InitFn = SrvrBrowse* (*)(CSrvrParam*);
using UnInitFn = void (*)();
using WordFn = unsigned long (*)(unsigned);
using VersionFn = unsigned long (*)();

// The library is loaded on the first call and shared by the tests after that. The object is never
// deleted, so function pointers taken from it stay valid to the end of the run.
const halvex::platform::Module& aviModule() {
    // Never unloaded, as the hosts keep the plug-ins they load.
    static const auto* module =
        new halvex::platform::Module(halvex::platform::Module::load("tnpAVI.so", halvex::test::buildBin()));
    return *module;
}

// The volume id is what Init tells browsers apart by. A path, a transport and a user matter only
// to the tests of shares, so the last two have defaults.
CSrvrParam volume(std::int32_t id, const std::wstring& path, ETransportType transport = TRANSPORT_UNKNOWN,
                  const std::wstring& user = L"") {
    CSrvrParam record;
    record.m_volumeID = id;
    record.m_path = path;
    record.m_transportType = transport;
    record.m_primaryLogin.strUser = user;
    return record;
}

}  // namespace

TEST(AviModule, TheCacheMakesTheFactorysObjects) {
    tnPluginLibraryCache cache;
    const std::wstring library = tnPluginLibraryCache::libraryName(L"AVI");
    // The caller owns the object that the cache returns, so it goes straight into a unique_ptr.
    std::unique_ptr<tnEPICapabilities> capabilities(cache.capabilities(library));
    ASSERT_NE(capabilities, nullptr) << tnUtils::Strings::ToUtf8(cache.lastLoadError());
    EXPECT_EQ(capabilities->displayName(), L"AVI");
    EXPECT_EQ(capabilities->version(), 0x4000000u);
    const auto reader = cache.createAs<tnEPIReader>(library, tnEPIBase::kReader);
    ASSERT_NE(reader, nullptr);
    {
        // The module's own lines carry its name.
        halvex::test::CapturedLog log;
        // The folder is new and empty, so parse fails on the missing file and logs its one failure
        // line.
        SrvrParam source;
        source.path = tnUtils::Strings::ToWide(halvex::test::freshDir("avimodule").string());
        source.file = L"missing.avi";
        compositionInfo info;
        EXPECT_NE(reader->parse(source, info, {}), TN_S_OK);
        // Needed after a failed parse too: the reader has taken a thread slot by then, and release
        // gives it back.
        reader->release(false);
        const auto lines = log.linesWith("Parsing AVI");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("Avi_Dll"), std::string::npos) << lines[0];
    }
    EXPECT_NE(cache.createAs<tnEPIWriter>(library, tnEPIBase::kWriter), nullptr);
    EXPECT_NE(cache.createAs<tnEPISequenceWriter>(library, tnEPIBase::kSequenceWriter), nullptr);
    // The factory makes nothing for a type it does not know and answers null rather than failing.
    for (int type : {2, 3, 5, 7, -1}) EXPECT_EQ(cache.create(library, type), nullptr) << type;
}

TEST(AviModule, CapabilityWordsAndVersionByName) {
    const auto words = aviModule().function<WordFn>("tnpCapabilities");
    // Only the low byte of a category counts, so 0x101 gives the word of 1. Category 3 has no
    // entry and gives 0.
    const std::pair<unsigned, unsigned long> cases[] = {{1, 0x41D}, {0x101, 0x41D}, {2, 0x1008}, {16, 0x816C}, {3, 0}};
    for (const auto& [category, word] : cases) EXPECT_EQ(words(category), word) << category;
    EXPECT_EQ(aviModule().function<VersionFn>("version")(), 0x4000000ul);
}

TEST(AviModule, OneBrowserPerVolumeUntilTheLastUnInitAndAFailedShareHoldsNoReference) {
    const auto init = aviModule().function<InitFn>("Init");
    const auto unInit = aviModule().function<UnInitFn>("UnInit");
    // Same volume id, different paths: the second Init must return the browser already made, still
    // on the first path.
    CSrvrParam first = volume(5, L"\\first\\");
    CSrvrParam second = volume(5, L"\\second\\");
    SrvrBrowse* a = init(&first);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(init(&second), a);
    EXPECT_EQ(dynamic_cast<WinDirBrowse&>(*a).folder(), L"\\first\\");
    EXPECT_EQ(dynamic_cast<WinDirBrowse&>(*a).browseTarget(), FLAT_FILE);
    // A login on a share no mapping knows: refused, and no UnInit is owed.
    CSrvrParam unmapped = volume(9, L"\\\\nowhere\\media\\", TRANSPORT_SMB, L"editor");
    // The failed Init must not count. Two are open here; the next UnInit leaves one, the Init
    // after it makes two again, and two more UnInits close the last.
    EXPECT_EQ(init(&unmapped), nullptr);
    unInit();
    EXPECT_EQ(init(&second), a);  // one Init still open
    unInit();
    unInit();
    // All matched: the next Init makes a new browser, on its own path.
    SrvrBrowse* again = init(&second);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(dynamic_cast<WinDirBrowse&>(*again).folder(), L"\\second\\");
    unInit();
}

TEST(AviModule, FtpAndApiVolumesNeverConnectTheShare) {
    const auto init = aviModule().function<InitFn>("Init");
    const auto unInit = aviModule().function<UnInitFn>("UnInit");
    halvex::test::CapturedLog log;
    // Each volume gets an id of its own, so no browser left from another record can be handed back
    // in place of a new one.
    std::int32_t id = 20;
    for (ETransportType transport : {TRANSPORT_FTP, TRANSPORT_API}) {
        // Path and login are those that make an SMB volume fail, so only the transport can explain
        // why these succeed.
        CSrvrParam record = volume(id++, L"\\\\nowhere\\media\\", transport, L"editor");
        EXPECT_NE(init(&record), nullptr) << transport;
        unInit();
    }
    EXPECT_TRUE(log.linesWith("WNetAddConnection2").empty());
    // The counter-check: with SMB the same share is tried, refused and logged. Without it, an
    // empty log above might only mean that the line is never written.
    CSrvrParam smb = volume(id, L"\\\\nowhere\\media\\", TRANSPORT_SMB, L"editor");
    EXPECT_EQ(init(&smb), nullptr);
    EXPECT_FALSE(log.linesWith("WNetAddConnection2").empty());
}
