/*
 * Loads real shared modules through tnEPIPluginCache and looks at the outcome from three sides:
 * the pointer createInterface returns, the names loaded() lists, and the memory map of the test
 * process. Each test makes its own cache, so loaded() starts empty, but a module is mapped for the
 * whole process and can outlast the cache that loaded it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnEPIPluginCache.h"

// The plug-ins tnpCacheTestServer.so (a factory) and tnpCacheTestBare.so (no
// factory) are built beside the test program, in its own folder.

namespace {

constexpr const char* kBareModule = "tnpCacheTestBare.so";

// What the stand-in's factory made: its number, 100 + type.
int objectNumber(tnEPIBase* object) { return *reinterpret_cast<int*>(object); }

// Lines for mapped files in /proc/self/maps end with the file's path, so the slash before and the
// newline after the name make this match a whole file name and not part of a longer one.
bool mapped(const std::string& fileName) {
    return halvex::test::readFile("/proc/self/maps").find("/" + fileName + "\n") != std::string::npos;
}

}  // namespace

TEST(PluginCache, LoadsAPluginOnceWhateverTheCaseOfItsName) {
    tnEPIPluginCache cache;
    tnEPIBase* writer = cache.createInterface(L"CacheTestServer", 4);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(objectNumber(writer), 104);
    tnEPIBase* reader = cache.createInterface(L"CACHETESTSERVER", 1);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(objectNumber(reader), 101);
    // Two spellings and one type must give the same object; loaded() then lists a single name, in
    // the spelling of the first request.
    EXPECT_EQ(cache.createInterface(L"cachetestserver", 0), cache.createInterface(L"CacheTestServer", 0));
    EXPECT_EQ(cache.loaded(), std::vector<std::wstring>{L"CacheTestServer"});
}

TEST(PluginCache, AFactoryWithoutTheTypeGivesNullAndKeepsThePlugin) {
    tnEPIPluginCache cache;
    EXPECT_EQ(cache.createInterface(L"CacheTestServer", 3), nullptr);
    EXPECT_EQ(cache.loaded(), std::vector<std::wstring>{L"CacheTestServer"});
    EXPECT_NE(cache.createInterface(L"CacheTestServer", 6), nullptr);
}

TEST(PluginCache, AModuleWithoutAFactoryIsNotKept) {
    tnEPIPluginCache cache;
    EXPECT_EQ(cache.createInterface(L"CacheTestBare", 0), nullptr);
    EXPECT_TRUE(cache.loaded().empty());
    // An empty loaded() alone would not show that the module was let go, so the memory map is
    // checked too.
    EXPECT_FALSE(mapped(kBareModule));
    // Not remembered as a failure either: the next request tries again.
    EXPECT_EQ(cache.createInterface(L"cachetestbare", 4), nullptr);
    EXPECT_TRUE(cache.loaded().empty());
}

TEST(PluginCache, OnlyPlainNamesLoadAnything) {
    tnEPIPluginCache cache;
    // The last entry uses only kinds of characters that isPluginName accepts below, so it stands
    // for a well-formed name with no module behind it.
    const wchar_t* names[] = {L"../x",
                              L"a/b",
                              L"..",
                              L"",
                              L"CacheTest Server",
                              L"CacheTestServer.so",
                              L"..\\CacheTestServer",
                              L"/tmp/CacheTestServer",
                              L"CacheTestServer\u00e9",
                              L"Missing-Plug_in"};
    for (const wchar_t* name : names) {
        EXPECT_EQ(cache.createInterface(name, 0), nullptr) << tnUtils::Strings::ToUtf8(name);
    }
    EXPECT_TRUE(cache.loaded().empty());
    EXPECT_TRUE(tnEPIPluginCache::isPluginName(L"Generic_File-Server2"));
    EXPECT_EQ(tnEPIPluginCache::moduleName(L"GenericFileServer"), "tnpGenericFileServer.so");
}

TEST(PluginCache, ALaterCacheFindsThePluginStillLoaded) {
    {
        // The inner scope destroys the first cache before the map is read; the module must still
        // be there for the second.
        tnEPIPluginCache first;
        ASSERT_NE(first.createInterface(L"CacheTestServer", 0), nullptr);
    }
    EXPECT_TRUE(mapped("tnpCacheTestServer.so"));
    tnEPIPluginCache second;
    EXPECT_NE(second.createInterface(L"CacheTestServer", 5), nullptr);
}
