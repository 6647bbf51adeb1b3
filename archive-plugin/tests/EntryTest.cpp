// The archive plug-in's module as hosts load it: its capabilities and what
// its factory makes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tnAttributeKeys.h"
#include "tnEPIBase.h"
#include "tnEPIReader.h"
#include "tnGEACapabilities.h"
#include "tnGFSWriterPlugin.h"
#include "tnPluginLibraryCache.h"

namespace {

constexpr const wchar_t* kModule = L"tnpGenericEssenceArchive.so";

TEST(ArchiveEntry, CapabilitiesListSixtyFourSamplingsWith4444AtTenEightyOnly) {
    const tnGEACapabilities caps;
    // The 64 are 11 fixed entries, 4 ProRes qualities, three groups of 3 DNxHD ids, 12 entries for
    // 720 lines and 14 for each 1080-line scan: 11 + 4 + 9 + 12 + 14 + 14. Adding or dropping a
    // sampling changes this count.
    ASSERT_EQ(caps.videoSamplings().size(), 64u);
    int at1080 = 0;
    for (const auto& sampling : caps.videoSamplings()) {
        const std::wstring name = sampling->getString(tnAttributeKeys::kConfigName, L"");
        if (name.find(L"4444") == std::wstring::npos) continue;
        EXPECT_NE(name.find(L"1080"), std::wstring::npos) << std::string(name.begin(), name.end());
        ++at1080;
    }
    EXPECT_EQ(at1080, 2);  // interlaced and progressive
    EXPECT_EQ(caps.displayName(), L"Generic Essence Archive");
    EXPECT_EQ(caps.version(), 0x4000000u);
}

TEST(ArchiveEntry, OnlyTheCategorysLowByteCounts) {
    const tnGEACapabilities caps;
    const struct {
        std::uint32_t category;
        std::uint32_t word;
    } cases[] = {{1, 0x81D}, {2, 0x30CC2}, {0x102, 0x30CC2}, {4, 0x40}, {16, 0x9140}, {3, 0}, {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(caps.capabilities(c.category), c.word) << c.category;
}

TEST(ArchiveEntry, FactoryMakesCapabilitiesAReaderAndAWriterObject) {
    tnGEAPluginCache cache;
    // The cache is declared first and so destroyed last: the code of the objects made here lives
    // in the module it loaded.
    const auto made = [&](int type) { return std::unique_ptr<tnEPIBase>(cache.create(kModule, type)); };
    ASSERT_NE(made(0), nullptr) << tnUtils::Strings::ToUtf8(cache.lastLoadError());
    EXPECT_NE(dynamic_cast<tnEPICapabilities*>(made(0).get()), nullptr);
    EXPECT_NE(dynamic_cast<tnEPIReader*>(made(1).get()), nullptr);
    EXPECT_NE(dynamic_cast<tnEPIWriter*>(made(6).get()), nullptr);
    // These numbers have no case in epiFactory and reach its default, which returns null.
    for (const int type : {2, 3, 4, 5, 7}) EXPECT_EQ(made(type), nullptr) << type;
}

TEST(ArchiveEntry, CacheFindsTheFileServerWhateverTheCase) {
    tnGEAPluginCache cache;
    std::unique_ptr<tnEPIBase> first(cache.create(L"tnpGenericFileServer.so", 0));
    std::unique_ptr<tnEPIBase> second(cache.create(L"TNPGENERICFILESERVER.SO", 0));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Both spellings made an object, so a count of 1 means the second name found the library
    // already loaded.
    EXPECT_EQ(cache.loaded().size(), 1u);
}

}  // namespace
