/*
 * Checks that the client's registry settings can be written to a text file in registry-editor
 * format and read back. Before each test the fixture makes a fresh program-data folder and stores
 * its path in the registry, so the dump and the restore work on a file the test can look at. The
 * main test stores settings, dumps them, deletes the user's tree and restores it; that deletion is
 * what proves the values came from the file. The other tests cover a missing file, a file that
 * names keys elsewhere, and a folder that cannot be made.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "CClientConfig.h"
#include "CapturedLog.h"
#include "ClientConfigDump.h"
#include "RegDumper.h"
#include "RegistryStore.h"
#include "StringUtilities.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using halvex::platform::RegKey;
using halvex::platform::RegRoot;
using halvex::platform::RegType;
using halvex::platform::RegValue;
using halvex::test::CapturedLog;

// "hex:" data as the file writes it.
std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        // The text is empty before the first byte alone, so commas fall between bytes: {1, 0}
        // gives "01,00".
        if (!text.empty()) text += ',';
        text += fmt::format("{:02x}", byte);
    }
    return text;
}

// The shared program data of this test: a fresh folder.
class ClientConfigDump : public ::testing::Test {
protected:
    void SetUp() override {
        m_programData = halvex::test::freshDir("programdata");
        // The machine's setting of its well-known folders.
        RegKey::create(RegRoot::LocalMachine, L"Software\\Tolvern\\Halvex\\KnownFolders")
            ->setValue(L"ProgramData", RegValue::fromString(tnUtils::Strings::ToWide(m_programData.string())));
    }

    // Built from the folder rather than taken from clientConfigDumpFile(), so the existence checks
    // also pin down where the file is put.
    fs::path dumpFile() const { return m_programData / "Tolvern" / "Halvex" / "clientConfig.tnr"; }

    // Makes the key when it is absent, so getting a key from here proves nothing about a restore;
    // the value read from it does.
    static RegKey clientKey(const std::wstring& subKey) {
        return *RegKey::create(RegRoot::CurrentUser, CClientConfig::clientKeyPath() + L"\\" + subKey);
    }

    // An ASSERT that fails here leaves this helper, not the test that called it.
    static void emptyTheUsersHive() {
        ASSERT_TRUE(RegKey::open(RegRoot::CurrentUser, L"Software")->deleteSubKeyTree(L"Tolvern"));
        ASSERT_FALSE(RegKey::open(RegRoot::CurrentUser, L"Software\\Tolvern"));
    }

    fs::path m_programData;
};

TEST_F(ClientConfigDump, EveryValueComesBackFromTheFileWhichIsThenGone) {
    {
        CClientConfig config;
        clientKey(L"Server").setValue(L"Config-Changed", RegValue::fromBinary({1, 0, 0, 0}));
        ASSERT_TRUE(config.WriteString(L"Server", L"Name", L"sync-a.example"));
        ASSERT_TRUE(config.SetServers(L"sync-a|sync-b|sync-c"));
        ASSERT_TRUE(config.WriteDWORD(CClientConfig::kConfigurationKey, L"Expanded", 5));
        config.WriteWindowRect(CClientConfig::kMainWindowKey, {1, 2, 300, 400});
        // Backslash and quotes have a meaning of their own in the file's quoted texts, so this
        // entry shows that such characters survive the round trip.
        ASSERT_TRUE(config.AddFilterHistory(CClientConfig::kSourceFilters, L"C:\\media \"quoted\""));
        config.SetLogLevel(6);
    }
    // Lives through both the dump and the restore, so the last check of the test covers messages
    // from either.
    CapturedLog log;
    ASSERT_EQ(DumpClientConfig(), 0);
    ASSERT_TRUE(fs::exists(dumpFile()));
    const std::string text = halvex::test::readFile(dumpFile());
    // rfind with position 0 can match at the very start only, which makes this a prefix test:
    // header line first, then the top key.
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\\Tolvern\\]\n", 0), 0u)
        << text;
    // Key line and value line are searched as one piece, which ties the value to its key; the two
    // dword searches below look at the value line alone.
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Tolvern\\Halvex\\Client\\Server]\n"
                        "\"Config-Changed\"=hex:01,00,00,00\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"Expanded\"=dword:00000005\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Halvex Logging Level\"=dword:00000006\n"), std::string::npos) << text;
    // The expected bytes come from the raw data of the multi-string, so the terminators have to be
    // in the file as well.
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Tolvern\\Halvex\\Client\\Servers]\n\"Names\"=hex(7):" +
                        hexBytes(RegValue::fromMultiString({L"sync-a", L"sync-b", L"sync-c"}).data) + "\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(log.contains("Client configuration successfully written to file [" +
                             tnUtils::Strings::ToNarrow(clientConfigDumpFile().str()) + "]"))
        << log.text();

    // Without this the values stored above would still be there, and the checks below would pass
    // even if the restore did nothing.
    emptyTheUsersHive();
    ASSERT_EQ(RestoreClientConfig(), 0);
    EXPECT_FALSE(fs::exists(dumpFile()));
    // Made after the restore, since a new settings object creates the client key itself.
    CClientConfig config;
    EXPECT_EQ(clientKey(L"Server").value(L"Config-Changed"), RegValue::fromBinary({1, 0, 0, 0}));
    EXPECT_EQ(config.ReadString(L"Server", L"Name", 64), L"sync-a.example");
    EXPECT_EQ(config.GetServers(), (std::vector<std::wstring>{L"sync-a", L"sync-b", L"sync-c"}));
    EXPECT_EQ(config.ReadDWORD(CClientConfig::kConfigurationKey, L"Expanded", 0), 5u);
    EXPECT_EQ(config.ReadWindowRect(CClientConfig::kMainWindowKey), (CClientConfig::WindowRect{1, 2, 300, 400}));
    EXPECT_EQ(config.GetFilterHistory(CClientConfig::kSourceFilters),
              (std::vector<std::wstring>{L"C:\\media \"quoted\""}));
    EXPECT_EQ(config.GetLogLevel(), 6u);
    EXPECT_FALSE(log.contains("Failed to restore client configuration to registry, using existing registry hive"));
}

TEST_F(ClientConfigDump, NoFileLeavesTheRegistryAsItIsEveryStart) {
    CClientConfig config;
    ASSERT_TRUE(config.WriteString(L"Server", L"Name", L"kept"));
    CapturedLog log;
    for (int start = 1; start <= 2; ++start) {
        EXPECT_EQ(RestoreClientConfig(), tnUtils::Registry::RegDumper::kNothingRestored);
        const auto said =
            log.linesWith("Failed to restore client configuration to registry, using existing registry hive");
        // The log keeps growing over both rounds: one matching line after the first start, two
        // after the second.
        EXPECT_EQ(said.size(), static_cast<std::size_t>(start));
    }
    EXPECT_EQ(config.ReadString(L"Server", L"Name", 64), L"kept");
}

TEST_F(ClientConfigDump, AFileNamingOtherKeysChangesNothingOutsideTheSettings) {
    fs::create_directories(dumpFile().parent_path());
    // "TolvernOther" begins with the same letters as the settings key but is a different key, so
    // comparing bare prefixes would let it in. The last section lies inside the settings again,
    // which shows that refused sections do not end the reading.
    halvex::test::writeFile(dumpFile(),
                            "Windows Registry Editor Version 5.00\n"
                            "[HKEY_CURRENT_USER\\Software\\Tolvern\\Halvex\\Client\\Server]\n"
                            "\"Name\"=\"restored\"\n"
                            "[HKEY_CURRENT_USER\\Software\\Other]\n"
                            "\"Planted\"=\"x\"\n"
                            "[HKEY_LOCAL_MACHINE\\Software\\Tolvern\\Halvex]\n"
                            "\"Planted\"=\"x\"\n"
                            "[HKEY_CURRENT_USER\\Software\\Tolvern\\..\\Other]\n"
                            "\"Planted\"=\"x\"\n"
                            "[HKEY_CURRENT_USER\\Software\\TolvernOther]\n"
                            "\"Planted\"=\"x\"\n"
                            "[HKEY_CURRENT_USER\\Software\\Tolvern\\Halvex\\Client\\Configuration]\n"
                            "\"Expanded\"=dword:00000001\n");
    RestoreClientConfig();
    EXPECT_FALSE(fs::exists(dumpFile()));
    CClientConfig config;
    EXPECT_EQ(config.ReadString(L"Server", L"Name", 64), L"restored");
    EXPECT_TRUE(config.GetFlag(CClientConfig::kExpanded));
    const RegKey software = *RegKey::open(RegRoot::CurrentUser, L"Software");
    // An exact list: had "Other" or "TolvernOther" been created, even without values, this would
    // fail.
    EXPECT_EQ(software.subKeys(), std::vector<std::wstring>{L"Tolvern"});
    const auto machine = RegKey::open(RegRoot::LocalMachine, L"Software\\Tolvern\\Halvex");
    // SetUp made this key on the way to KnownFolders, so its existence says nothing; the absent
    // value does.
    ASSERT_TRUE(machine);
    EXPECT_FALSE(machine->value(L"Planted"));
    // The ".." names a key of that name below the settings, not their parent.
    for (const auto& name : software.openSubKey(L"Tolvern")->subKeys()) {
        if (const auto below = software.openSubKey(L"Tolvern\\" + name)) {
            EXPECT_FALSE(below->value(L"Planted"));
        }
    }
}

TEST_F(ClientConfigDump, AFolderThatCannotBeMadeFailsTheDumpAndLeavesNoFile) {
    CClientConfig config;
    // A file where the shared program data's folder would be.
    halvex::test::writeFile(m_programData / "Tolvern", "not a folder");
    CapturedLog log;
    EXPECT_EQ(DumpClientConfig(), tnUtils::Registry::RegDumper::kDumpFailed);
    EXPECT_FALSE(fs::exists(dumpFile()));
    EXPECT_FALSE(log.linesWith("Failed to write client configuration to file [").empty()) << log.text();
}

}  // namespace
