/*
 * Checks that plug-in libraries are loaded once per name regardless of case, stay loaded once they
 * have proved usable, and are unloaded when they lack the factory. The cache is driven directly by
 * library file name first, then through tnEPIPluginCache, which builds that file name from a
 * server type and turns away names that are not plain. Each request yields a new object that the
 * caller owns, so results go straight into unique_ptr. What is really in the process is read from
 * the memory map, apart from the cache's own list.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Module.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnEPICopy.h"
#include "tnEPIReader.h"
#include "tnPluginLibraryCache.h"

// The stand-ins tnpCacheTestServer.so (a factory making a new object per
// call, without types 1 and 3) and tnpCacheTestBare.so (no factory) are built
// beside the test program, in its own folder.

namespace {

const std::wstring kServer = L"tnpCacheTestServer.so";
constexpr const char* kBareModule = "tnpCacheTestBare.so";

// Linux lists each mapped file's path at the end of a line. The slash before and the line break
// after make the whole file name match, not just part of a longer one.
bool mapped(const std::string& fileName) {
    return halvex::test::readFile("/proc/self/maps").find("/" + fileName + "\n") != std::string::npos;
}

// The number the stand-in gave its object (100 + type), through the stand-in
// itself: the object's class is its own.
int objectNumber(const tnEPIBase* object) {
    // Looked up on the first call and kept for later ones. The Module object ends with the lambda
    // while the function pointer lives on, so the library is pinned before returning.
    static const auto number = [] {
        halvex::platform::Module module = halvex::platform::Module::load("tnpCacheTestServer.so");
        auto function = module.function<int (*)(const tnEPIBase*)>("cacheTestNumber");
        module.keepLoaded();
        return function;
    }();
    return number(object);
}

}  // namespace

TEST(PluginLibraryCache, NamesDifferingInCaseShareOneEntryAndEachCallMakesANewObject) {
    tnPluginLibraryCache cache;
    std::unique_ptr<tnEPIBase> first(cache.create(kServer, 4));
    std::unique_ptr<tnEPIBase> second(cache.create(L"TNPCACHETESTSERVER.SO", 4));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(objectNumber(first.get()), 104);
    EXPECT_EQ(objectNumber(second.get()), 104);
    // Type 0 from the same library gives 100 + 0, which shows that the type reaches the factory
    // and no earlier object is handed back.
    std::unique_ptr<tnEPIBase> third(cache.create(L"tnpcachetestserver.so", 0));
    EXPECT_EQ(objectNumber(third.get()), 100);
    // The name as first given, once.
    EXPECT_EQ(cache.loaded(), std::vector<std::wstring>{kServer});
}

TEST(PluginLibraryCache, TypedRequestsGiveNothingForAMissingOrForeignInterface) {
    tnPluginLibraryCache cache;
    // No reader in the stand-in: nothing, and the library stays held.
    EXPECT_EQ(cache.reader(kServer), nullptr);
    EXPECT_EQ(cache.loaded(), std::vector<std::wstring>{kServer});
    EXPECT_EQ(cache.create(kServer, 3), nullptr);
    // Objects of another interface than asked for are not handed out.
    EXPECT_EQ(cache.capabilities(kServer), nullptr);
    EXPECT_EQ(cache.copyReader(kServer), nullptr);
    EXPECT_EQ(cache.createAs<tnEPIWriter>(kServer, 4), nullptr);
}

TEST(PluginLibraryCache, ALibraryWithoutTheFactoryIsUnloadedAndTriedAgainNextTime) {
    tnPluginLibraryCache cache;
    EXPECT_EQ(cache.create(L"tnpCacheTestBare.so", 0), nullptr);
    EXPECT_TRUE(cache.loaded().empty());
    // An empty list alone would only show that the cache forgot the library; the memory map shows
    // that it was really unloaded.
    EXPECT_FALSE(mapped(kBareModule));
    EXPECT_NE(cache.lastLoadError().find(L"epiFactory"), std::wstring::npos) << cache.lastLoadError();
    // Not remembered as a failure: the next request loads it again.
    EXPECT_EQ(cache.create(L"TNPCACHETESTBARE.SO", 4), nullptr);
    EXPECT_TRUE(cache.loaded().empty());
    EXPECT_FALSE(mapped(kBareModule));
    // A file that does not exist fails earlier, at loading, and must also leave an error text.
    EXPECT_EQ(cache.create(L"tnpNoSuchServer.so", 0), nullptr);
    EXPECT_FALSE(cache.lastLoadError().empty());
}

TEST(PluginLibraryCache, DestroyingTheCacheLeavesItsLibrariesLoaded) {
    {
        tnPluginLibraryCache cache;
        std::unique_ptr<tnEPIBase> object(cache.create(kServer, 0));
        ASSERT_NE(object, nullptr);
    }
    EXPECT_TRUE(mapped("tnpCacheTestServer.so"));
    const auto path = halvex::platform::programFolder() / "tnpCacheTestServer.so";
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so this cannot
    // load it by itself. A handle obtained this way still counts as a reference and has to be
    // closed.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr);
    if (handle) dlclose(handle);
    tnPluginLibraryCache second;
    std::unique_ptr<tnEPIBase> object(second.create(kServer, 5));
    EXPECT_NE(object, nullptr);
}

TEST(PluginLibraryCache, ThreadsOfOneOwnerLoadALibraryOnce) {
    tnPluginLibraryCache cache;
    std::vector<std::thread> threads;
    // Sized before the threads start: each one writes its own element, and the vector never
    // reallocates under them.
    std::vector<std::unique_ptr<tnEPIBase>> made(8);
    for (std::size_t i = 0; i < made.size(); ++i) {
        // Odd and even threads spell the name differently, so they race for one entry. i is
        // captured by value because the loop moves on while the threads run.
        threads.emplace_back([&, i] { made[i].reset(cache.create(i % 2 ? kServer : L"TNPCacheTestServer.so", 2)); });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& object : made) EXPECT_NE(object, nullptr);
    // Only the count is certain; which spelling is kept depends on the thread that came first.
    EXPECT_EQ(cache.loaded().size(), 1u);
}

// The engine's name over the cache: plug-ins by server type, and only plain
// names load anything.
TEST(PluginCache, LoadsAPluginOnceWhateverTheCaseOfItsServerType) {
    tnEPIPluginCache cache;
    std::unique_ptr<tnEPIBase> writer(cache.createInterface(L"CacheTestServer", 4));
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(objectNumber(writer.get()), 104);
    std::unique_ptr<tnEPIBase> copy(cache.createInterface(L"CACHETESTSERVER", 5));
    EXPECT_EQ(objectNumber(copy.get()), 105);
    EXPECT_EQ(cache.createInterface(L"cachetestserver", 1), nullptr);
    // The entry is the full library name, with the prefix and ending added to the server type as
    // first spelled.
    EXPECT_EQ(cache.loaded(), std::vector<std::wstring>{kServer});
}

TEST(PluginCache, AModuleWithoutAFactoryIsNotKept) {
    tnEPIPluginCache cache;
    EXPECT_EQ(cache.createInterface(L"CacheTestBare", 0), nullptr);
    EXPECT_TRUE(cache.loaded().empty());
    EXPECT_FALSE(mapped(kBareModule));
    EXPECT_EQ(cache.createInterface(L"cachetestbare", 4), nullptr);
    EXPECT_TRUE(cache.loaded().empty());
}

TEST(PluginCache, OnlyPlainNamesLoadAnything) {
    tnEPIPluginCache cache;
    // Separators, dots, a space, a non-ASCII letter and the empty name must all be turned away.
    // The last entry is made of accepted characters only, so it gives nothing for want of such a
    // library.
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
    // Checked after the whole list, so one name that slipped through and loaded something would
    // show here.
    EXPECT_TRUE(cache.loaded().empty());
    EXPECT_TRUE(tnEPIPluginCache::isPluginName(L"Generic_File-Server2"));
    EXPECT_EQ(tnEPIPluginCache::moduleName(L"GenericFileServer"), "tnpGenericFileServer.so");
}
