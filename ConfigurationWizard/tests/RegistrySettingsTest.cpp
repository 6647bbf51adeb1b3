/*
 * Checks where each setting gets its value: from the registry if it is stored in a usable form,
 * otherwise from a default. The tests write raw values through RegKey and read them through the
 * settings code, or the other way round, which pins down key names, value names and types.
 * CConfig::read returns false when the key itself is missing; a single missing or unusable value
 * only leaves that setting at its default.
 */
#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "ConfigurationRegistry.h"
#include "RegistryStore.h"
#include "TableTestSupport.h"

// The registry settings of the configurator and of the indexing service, in
// each test's own hives.

using halvex::platform::RegKey;
using halvex::platform::RegRoot;
using halvex::platform::RegType;
using halvex::platform::RegValue;
namespace settings = ConfigurationWizard::Registry;

namespace {

// Called once per value: the first call makes the key, and later ones add to it without losing
// what is there.
void storeIndexerValue(const std::wstring& name, const RegValue& value) {
    auto key = RegKey::create(RegRoot::LocalMachine, settings::kIndexerKey);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setValue(name, value));
}

}  // namespace

TEST(ConfigRegistry, WithoutAnIndexerKeyTheServicesDefaultsStand) {
    halvex::test::CapturedLog log;
    KXRIndexer::CConfig config;
    EXPECT_FALSE(config.read());
    EXPECT_EQ(config.loggingLevel, 4);
    EXPECT_EQ(config.indexRoot, L"");
    EXPECT_EQ(config.fileExtensions, L".mxf;.mov;.avi");
    EXPECT_EQ(config.listenPort, 515);
    EXPECT_EQ(config.scanInterval, 5000u);
    EXPECT_EQ(config.indexingAgeLimit, 6u);
    EXPECT_TRUE(config.archiveRoots.empty());
    EXPECT_EQ(tableTest::levelsOf(log, "Failed to Locate \"HKLM\\Software\\Tolvern\\TolvernKXRIndex\" in registry"),
              (std::vector<std::string>{"WARNING"}));
    // Reading must leave the registry as it was, even when the key is not found.
    EXPECT_FALSE(RegKey::open(RegRoot::LocalMachine, settings::kIndexerKey)) << "a read made the key";
}

TEST(ConfigRegistry, TheIndexersValuesReadAsTheServiceStoresThem) {
    halvex::test::CapturedLog log;
    // The start has 12 characters, so 12 + 187 + 1 gives 200, long enough to show that the text is
    // not cut short.
    const std::wstring longRoot = L"\\\\nas\\share\\" + std::wstring(187, L'r') + L"\\";
    ASSERT_EQ(longRoot.size(), 200u);
    storeIndexerValue(L"Archive Roots", RegValue::fromMultiString({L"a", L"", L"b"}));
    storeIndexerValue(L"Logging Level", RegValue::fromDword(260));
    storeIndexerValue(L"Index Root", RegValue::fromString(longRoot));
    storeIndexerValue(L"Halvex Sync", RegValue::fromString(L"main;other"));
    storeIndexerValue(L"Listen Port", RegValue::fromDword(8515));
    // Four bytes of any type are a number; a number of other bytes is none.
    storeIndexerValue(L"Scan Interval", RegValue::fromBinary({0x10, 0x27, 0, 0}));
    // A qword has eight bytes, so the 9 is not taken and the limit stays at 6.
    storeIndexerValue(L"Indexing Age Limit", RegValue::fromQword(9));

    KXRIndexer::CConfig config;
    EXPECT_TRUE(config.read());
    // The empty entry is skipped and does not end the list, so b is still read.
    EXPECT_EQ(config.archiveRoots, (std::list<std::wstring>{L"a", L"b"}));
    EXPECT_EQ(config.loggingLevel, 4);
    EXPECT_EQ(config.indexRoot, longRoot);
    EXPECT_EQ(config.mainServers, L"main;other");
    EXPECT_EQ(config.listenPort, 8515);
    // The bytes are little-endian: 0x10, 0x27, 0, 0 is 0x2710, or 10000.
    EXPECT_EQ(config.scanInterval, 10000u);
    EXPECT_EQ(config.indexingAgeLimit, 6u);
    EXPECT_EQ(config.fileExtensions, L".mxf;.mov;.avi");
    // A value of the wrong size is logged just like one that is missing.
    EXPECT_EQ(tableTest::levelsOf(log, "Failed to Locate \"Indexing Age Limit\" in registry -- using default 6."),
              (std::vector<std::string>{"debug"}));
    EXPECT_EQ(tableTest::levelsOf(log,
                                  "Failed to Locate \"File Extensions\" in registry -- using default "
                                  "\".mxf;.mov;.avi\""),
              (std::vector<std::string>{"debug"}));
}

TEST(ConfigRegistry, TheLogLevelAndTheWelcomeScreenWithTheirDefaults) {
    EXPECT_EQ(settings::GetLogLevel(), 6);
    settings::SetLogLevel(3);
    EXPECT_EQ(settings::GetLogLevel(), 3);
    // Read past the settings code, to fix the name and type under which the level is stored for
    // the whole machine.
    EXPECT_EQ(RegKey::open(RegRoot::LocalMachine, L"Software\\Tolvern\\Halvex")->value(L"Halvex Logging Level"),
              RegValue::fromDword(3));

    EXPECT_TRUE(settings::ShouldShowWelcomeScreen());
    settings::TurnOffWelcomeScreen();
    EXPECT_FALSE(settings::ShouldShowWelcomeScreen());
    EXPECT_EQ(RegKey::open(RegRoot::CurrentUser, L"Software\\Tolvern\\Halvex\\Server")
                  ->value(L"LanvarConfigurationShowWelcomeScreen"),
              RegValue::fromDword(0));

    // The key exists by now, since turning off the welcome screen wrote to it, so the exception
    // comes from the missing value. Unlike the getters above, readDword has no default to fall
    // back on.
    const settings::Key key = settings::openKey(settings::Root::CurrentUser, L"Software\\Tolvern\\Halvex\\Server");
    EXPECT_THROW(settings::readDword(key, L"Missing"), settings::tnRegistryValueMissingException);
}
