#include <cstdlib>

#include "TableTestSupport.h"
#include "tnAttributeKeys.h"
#include "tnErrorStringTable.h"

// The server types of the plug-in libraries in the folder the scan looks in,
// with stand-in plug-ins built beside the tests (tests/plugins) copied there
// under the names the scan takes: each records its loads, unloads and
// destroyed capabilities objects in a file.

using namespace tableTest;

namespace {

// Adds the plug-in folder and the record file to the table fixture, both inside the test's own
// folder, so neither libraries nor records carry over from one test to the next.
class ServerTypeScan : public TableFixture {
protected:
    void SetUp() override {
        TableFixture::SetUp();
        m_plugins = m_folder / "plugins";
        fs::create_directories(m_plugins);
        // This is a static call, not one on m_db, so it also holds for an accessor made later in a
        // test, such as the one for new.db.
        HalvexConfigDB::setPluginFolder(m_plugins);
        m_record = m_folder / "record.txt";
        ::setenv("HALVEX_CFG_TEST_RECORD", m_record.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("HALVEX_CFG_TEST_RECORD");
        TableFixture::TearDown();
    }

    // The stand-in built as `built`, installed under the name.
    void install(const char* built, const std::string& name) {
        // Without an overwrite option copy_file throws when the target exists, so a test must give
        // each library its own name.
        fs::copy_file(halvex::test::buildBin() / (std::string(built) + ".so"), m_plugins / name);
    }
    std::wstring pathOf(const std::string& name) const { return wide(m_plugins / name); }
    std::string record() const { return fs::exists(m_record) ? halvex::test::readFile(m_record) : ""; }

    fs::path m_plugins;
    fs::path m_record;
};

}  // namespace

TEST_F(ServerTypeScan, ALibraryRegistersItsTypeOnceHoweverOftenTheTypesAreRead) {
    // The two names differ in the case of prefix and extension, and both must be found. Their
    // types are registered in upper case with prefix and extension cut off: ARCHIVE and
    // GENERICFILESERVER.
    install("cfgTypeDescribed", "tnpGenericFileServer.so");
    install("cfgTypeDescribed", "TNPArchive.SO");
    for (int load = 0; load < 3; ++load) {
        CCfgServerTypeList types;
        // The stale entry shows that a read empties the failed list before it fills it.
        std::vector<std::wstring> failed{L"from before"};
        ASSERT_EQ(m_db->GetServerTypes(types, failed), TN_S_OK);
        EXPECT_TRUE(failed.empty());
        ASSERT_EQ(types.size(), 2u);
        const CCfgServerType& type = types[1];
        EXPECT_EQ(type.m_typeId, 2);
        EXPECT_EQ(type.m_name, L"GENERICFILESERVER");
        EXPECT_EQ(type.m_displayName, L"Scan Test Server");
        const std::uint64_t words[] = {type.m_capabilities1, type.m_capabilities2,  type.m_capabilities4,
                                       type.m_capabilities8, type.m_capabilities16, type.m_capabilities32};
        // The six words all differ, so two of them swapped on the way from the library would show.
        EXPECT_EQ(std::vector<std::uint64_t>(std::begin(words), std::end(words)),
                  (std::vector<std::uint64_t>{0x14, 0x2, 0x4, 0x8, 0x10, 0x20}));
        EXPECT_TRUE(type.m_readsEdls);
        EXPECT_TRUE(type.m_writes);
        ASSERT_EQ(type.m_videoSamplings.size(), 1u);
        EXPECT_EQ(type.m_videoSamplings.at(0)->getString(tnAttributeKeys::kConfigName, L""), L"ScanTestConfig");
    }
    // Three reads leave two rows with the same ids as after the first.
    EXPECT_EQ(sql("SELECT * FROM tServertype"), "1|ARCHIVE\n2|GENERICFILESERVER\n");
    // The path is built from the registered name, so it says GENERICFILESERVER although the file
    // on disk is tnpGenericFileServer.so. The load must therefore find the file whatever its case.
    EXPECT_EQ(levelsOf(m_log, "Loading DLL \"" + (m_plugins / "tnpGENERICFILESERVER.so").string() + "\""),
              (std::vector<std::string>{"info", "info", "info"}));
}

TEST_F(ServerTypeScan, TheCapabilitiesObjectIsDestroyedBeforeItsLibraryIsUnloaded) {
    install("cfgTypeDescribed", "tnpGenericFileServer.so");
    CCfgServerTypeList types;
    std::vector<std::wstring> failed;
    ASSERT_EQ(m_db->GetServerTypes(types, failed), TN_S_OK);
    ASSERT_EQ(types.size(), 1u);
    // The object's destructor is code of the library, so unloading first would leave the destroy
    // call without code to run.
    EXPECT_EQ(record(), "loaded\ndestroyed\nunloaded\n");
    // What the type keeps is its own copy, usable with the library gone.
    EXPECT_EQ(types[0].m_videoSamplings.at(0)->getString(tnAttributeKeys::kConfigName, L""), L"ScanTestConfig");
}

TEST_F(ServerTypeScan, ALibraryWithoutCapabilitiesIsListedAsFailedAndUnloaded) {
    install("cfgTypeNoFactory", "tnpNoFactory.so");
    install("cfgTypeNoCapabilities", "tnpOdd.so");
    CCfgServerTypeList types;
    std::vector<std::wstring> failed;
    ASSERT_EQ(m_db->GetServerTypes(types, failed), TN_S_OK);
    EXPECT_TRUE(types.empty());
    // Failed paths carry the registered upper-case names, not the names the files were installed
    // under.
    EXPECT_EQ(failed, (std::vector<std::wstring>{pathOf("tnpNOFACTORY.so"), pathOf("tnpODD.so")}));
    // The object that is no capabilities object is destroyed before its
    // library goes too.
    EXPECT_EQ(record(), "loaded\nunloaded\nloaded\ndestroyed\nunloaded\n");
    EXPECT_EQ(levelsOf(m_log, "Failed to find tnpCapabilities in DLL \"" + (m_plugins / "tnpODD.so").string() + "\""),
              std::vector<std::string>{"info"});
}

TEST_F(ServerTypeScan, ATypeWhoseLibraryIsGoneIsLeftOutAndItsServersGoAfterTheNextSave) {
    install("cfgTypeDescribed", "tnpGenericFileServer.so");
    CCfgServerTypeList types;
    std::vector<std::wstring> failed;
    ASSERT_EQ(m_db->GetServerTypes(types, failed), TN_S_OK);
    ASSERT_EQ(types.size(), 1u);
    // Server 1 refers to type id 1, the id the first read gave the only library.
    sql("INSERT INTO tServers (serverid, servertype) VALUES (1, 1)");
    fs::remove(m_plugins / "tnpGenericFileServer.so");

    // The list still holds the type from the first read, so an empty result shows that the read
    // clears it.
    ASSERT_EQ(m_db->GetServerTypes(types, failed), TN_S_OK);
    EXPECT_TRUE(types.empty());
    const std::wstring gone = pathOf("tnpGENERICFILESERVER.so");
    EXPECT_EQ(failed, std::vector<std::wstring>{gone});
    EXPECT_EQ(levelsOf(m_log, "Failed to load DLL \"" + tnUtils::Strings::ToUtf8(gone) + "\" (err 0x2)"),
              std::vector<std::string>{"info"});
    // The record has only the three entries of the first read: nothing was loaded the second time.
    EXPECT_EQ(record(), "loaded\ndestroyed\nunloaded\n");

    ASSERT_EQ(m_db->SaveServerTypes(types), TN_S_OK);
    CCfgServerList servers;
    ASSERT_EQ(m_db->GetServers(servers), TN_S_OK);
    EXPECT_TRUE(servers.empty());
}

TEST_F(ServerTypeScan, ANewFileEndsWithTheInstalledTypes) {
    install("cfgTypeDescribed", "tnpGenericFileServer.so");
    // Nothing is left of this name between prefix and extension, so it gives no type and the new
    // file gets one row.
    install("cfgTypeDescribed", "tnp.so");
    const fs::path file = m_folder / "new.db";
    ASSERT_EQ(HalvexConfigDB::ForPath(wide(file))->CreateSchema(), TN_S_OK);
    EXPECT_EQ(sqlite(file, "SELECT * FROM tServertype"), "1|GENERICFILESERVER\n");
    // Registering reads no library.
    EXPECT_EQ(record(), "");
}

TEST_F(ServerTypeScan, ATypeNameOfTheFileIsOnlyEverAFileName) {
    // A name that walks out of the folder to a library there.
    fs::create_directories(m_plugins / "tnpX");
    fs::create_directories(m_folder / "elsewhere");
    fs::copy_file(halvex::test::buildBin() / "cfgTypeDescribed.so", m_folder / "elsewhere" / "Y.so");
    // Taken as a path, plugins/tnpX/../../elsewhere/Y.so leads up to the test's folder and down to
    // the library copied there. The folder tnpX exists so that this path does resolve. The read
    // must still list the type as failed, and the empty record shows that the library was not
    // loaded.
    sql("INSERT INTO tServertype VALUES (1, 'X/../../elsewhere/Y')");
    CCfgServerTypeList types;
    std::vector<std::wstring> failed;
    ASSERT_EQ(m_db->GetServerTypes(types, failed), TN_S_OK);
    EXPECT_TRUE(types.empty());
    EXPECT_EQ(failed, std::vector<std::wstring>{pathOf("tnpX/../../elsewhere/Y.so")});
    EXPECT_EQ(record(), "");
}
