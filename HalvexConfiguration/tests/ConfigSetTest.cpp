#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "CapturedLog.h"
#include "ConfigSet.h"
#include "ConfigurationRegistry.h"
#include "Delays.h"
#include "ExternalProcess.h"
#include "HalvexConfigDB.h"
#include "NativePath.h"
#include "OfflineConfig.h"
#include "PartialRestore.h"
#include "ProcessTestSupport.h"
#include "Registry.h"
#include "RegistryStore.h"
#include "ServerStore.h"
#include "ServicePage.h"
#include "ServiceTable.h"
#include "StringUtilities.h"
#include "TestSupport.h"

// The configuration set and the service page's save sequence on a host whose
// services are a small program registered in the service table, its working
// root a share of the test's own, and its catalogue and registry the test's.

namespace fs = std::filesystem;
using namespace ConfigurationWizard;
using namespace tnUtils::HalvexServer;
using halvex::platform::ServiceEntry;
using halvex::platform::ServiceStartType;
using halvex::platform::ServiceTableResult;
using halvex::platform::test::eventually;

namespace {

std::wstring host() { return tnUtils::Process::GetComputerNameW(); }
std::string hostText() { return tnUtils::Strings::ToUtf8(host()); }
std::wstring wide(const fs::path& file) { return tnUtils::Strings::ToWide(file.string()); }

// What the sqlite3 shell prints for the statements on the file.
std::string sql(const fs::path& file, const std::string& statements) {
    const auto result = halvex::test::run({"sqlite3", "-batch", file.string(), statements});
    EXPECT_EQ(result.exitCode, 0) << statements << "\n" << result.err;
    return result.out;
}
std::string dump(const fs::path& file) { return sql(file, ".dump"); }

// A store of a file the test names.
class FileStore : public ServerStore {
public:
    explicit FileStore(fs::path file) : m_file(std::move(file)) {}
    tn::Path databasePath() const override { return tn::Path::file(wide(m_file)); }

private:
    fs::path m_file;
};

constexpr wchar_t kSync[] = L"HalvexSync";
constexpr wchar_t kEngine[] = L"Halvex Engine Server";

std::wstring indexerValue(const std::wstring& name) {
    return tnUtils::Registry::ReadLocalMachineString(Registry::kIndexerKey, name);
}
bool hasValue(const std::wstring& key, const std::wstring& name) {
    return tnUtils::Registry::QueryLocalMachineValue(key, name).has_value();
}
constexpr wchar_t kServerKey[] = L"Software\\Tolvern\\Halvex\\Server";

// A fresh folder with its own "C:" drive, service run folder and share, and
// the database layer's stand-in plug-ins under the four partial-restore types'
// names.
class SaveSequence : public ::testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("sqlite3");
        m_folder = halvex::test::freshDir("config");
        const fs::path plugins = m_folder / "plugins";
        fs::create_directories(plugins);
        fs::create_directories(m_folder / "c");
        HalvexConfigDB::setPluginFolder(plugins);
        ASSERT_TRUE(halvex::platform::setDriveMapping(L"C:", (m_folder / "c").wstring()));
        for (const auto& [built, name] : {std::pair{"cfgTypeDescribed", "tnpGenericEssenceArchive.so"},
                                          {"cfgTypeDescribed", "tnpTolvern.so"},
                                          {"cfgTypeDescribed", "tnpAVI.so"},
                                          {"cfgTypeStandards", "tnpGenericFileServer.so"}}) {
            fs::copy_file(halvex::test::buildBin() / (std::string(built) + ".so"), plugins / name);
        }
        ::setenv("HALVEX_RUN_DIR", (m_folder / "run").c_str(), 1);
        // The status lines' pauses decide nothing here.
        ASSERT_TRUE(tnUtils::Delays::set(L"KXRConfig.StatusPause", std::chrono::milliseconds(1)));
        m_share = m_folder / "share";
        fs::create_directories(m_share);
        ASSERT_TRUE(halvex::platform::setShareMapping(L"\\\\" + host() + L"\\kxr", m_share));
        setMessageHandler([this](const std::wstring& text, const std::wstring& caption) {
            m_messages.push_back(caption + L": " + text);
        });
        m_store = std::make_unique<FileStore>(catalogue());
    }
    void TearDown() override {
        for (const wchar_t* name : {kSync, kEngine, kIndexerServiceName}) {
            if (TestIndexStatus(name) == STATUS_RUNNING) {
                StopIndexService(name);
                EXPECT_TRUE(eventually([name] { return TestIndexStatus(name) != STATUS_RUNNING; }));
            }
        }
        setMessageHandler({});
        tnUtils::Delays::reset(L"KXRConfig.StatusPause");
        HalvexConfigDB::Release();
        HalvexConfigDB::setPluginFolder({});
    }

    // The probe program as the service; a missing program cannot start.
    void registerProbe(const std::wstring& name, bool startable = true) {
        ServiceEntry entry;
        entry.name = name;
        entry.displayName = name;
        entry.program = startable ? (halvex::test::buildBin() / "tnutils-probe").wstring()
                                  : (m_folder / "no-such-program").wstring();
        entry.arguments = {L"service", name};
        entry.startType = ServiceStartType::Manual;
        ASSERT_EQ(halvex::platform::registerService(entry), ServiceTableResult::Done);
    }
    void startService(const std::wstring& name) {
        ASSERT_TRUE(StartIndexService(name));
        ASSERT_TRUE(eventually([&] { return TestIndexStatus(name) == STATUS_RUNNING; }));
    }

    std::wstring root() const { return L"\\\\" + host() + L"\\kxr\\KXR\\"; }
    fs::path catalogue() const { return m_folder / "KXR.db"; }

    // Each status text shown, with the services' states at that moment.
    struct Shown {
        std::wstring text;
        Status sync, engine, indexer;
    };
    std::vector<Shown> saveWithPage(ConfigSet& config, bool expectSaved = true) {
        std::vector<Shown> shown;
        ServicePage page(config);
        EXPECT_EQ(page.saveAndRestart([&](const std::wstring& text) {
            shown.push_back({text, TestSyncStatus(), TestEngineStatus(), TestIndexStatus(kIndexerServiceName)});
        }),
                  expectSaved);
        return shown;
    }

    halvex::test::CapturedLog m_log;
    fs::path m_folder;
    fs::path m_share;
    std::unique_ptr<FileStore> m_store;
    KxrServerTypes m_types;
    std::vector<std::wstring> m_messages;
};

}  // namespace

TEST_F(SaveSequence, RunningServicesAreStoppedForTheSaveAndStartedAfterIt) {
    registerProbe(kSync);
    registerProbe(kEngine);
    registerProbe(kIndexerServiceName);
    startService(kSync);
    startService(kEngine);

    ConfigSet config(*m_store, m_types);
    EXPECT_EQ(config.m_mainServer, host()) << "no stored main server: this host";
    EXPECT_EQ(config.m_engines, std::set<std::wstring>{host()}) << "the new catalogue's one engine";
    EXPECT_EQ(ServicePage(config).state(), 0) << "the indexer is stopped";
    EXPECT_EQ(ServicePage(config).statusText(),
              L"KXR Control Service -- Running\r\nKXR Engine -- Running\r\nIndexer WEB Service -- Stopped\r\n"
              L"Services will be stopped and restarted to save the configuration");
    config.m_indexRoot = root();
    config.m_engines = {L"engine-b", L"engine-a"};
    config.m_controlServers = {L"zeta", host()};
    config.m_maxTransfers = 7;
    config.m_indexerLogLevel = 5;
    config.m_changed = true;

    const auto shown = saveWithPage(config);
    ASSERT_EQ(shown.size(), 4u);
    std::vector<std::wstring> texts;
    for (const Shown& each : shown) texts.push_back(each.text);
    EXPECT_EQ(texts,
              (std::vector<std::wstring>{
                  L"KXR Control Service -- Running\r\nKXR Engine -- Running\r\nIndexer WEB Service -- Stopped\r\n"
                  L"Stopping services",
                  L"KXR Control Service -- Stopped\r\nKXR Engine -- Stopped\r\nIndexer WEB Service -- Stopped\r\n"
                  L"Saveing configuration",
                  L"KXR Control Service -- Stopped\r\nKXR Engine -- Stopped\r\nIndexer WEB Service -- Stopped\r\n"
                  L"Configuration Saved",
                  L"KXR Control Service -- Running\r\nKXR Engine -- Running\r\nIndexer WEB Service -- Running\r\n"
                  L"Services started"}));
    EXPECT_EQ(shown[1].sync, STATUS_STOPPED) << "nothing is saved while a service runs";
    EXPECT_EQ(shown[1].engine, STATUS_STOPPED);
    EXPECT_EQ(TestIndexStatus(kIndexerServiceName), STATUS_RUNNING) << "a stopped service is started too";
    EXPECT_FALSE(config.m_changed);
    EXPECT_EQ(ServicePage(config).state(), 2);
    EXPECT_FALSE(ServicePage(config).saveEnabled());

    EXPECT_EQ(sql(catalogue(),
                  "SELECT halvexhost, transferGroup FROM tTransEngines ORDER BY transengid;"
                  "SELECT Server FROM tSyncServers ORDER BY id;"
                  "SELECT displayname, maxSrcTransfers, maxDestTransfers FROM tServers ORDER BY serverid;"),
              "engine-a|1\nengine-b|1\n" + hostText() +
                  "\nzeta\nKXR CACHE|7|0\nResults QT|1|7\nKXR Requests QT|5|0\nResults MXF|1|7\n"
                  "KXR Requests MXF|5|0\n");
    EXPECT_EQ(tnUtils::Registry::ReadLocalMachineString(kServerKey, L"DBPath"), wide(catalogue()));
    EXPECT_EQ(indexerValue(L"Index Root"), root());
    EXPECT_EQ(tnUtils::Registry::ReadLocalMachineDWORDValue(Registry::kIndexerKey, L"Logging Level"), 5u);
    EXPECT_EQ(indexerValue(L"Halvex Sync"), host() + L";zeta");
    EXPECT_EQ(tnUtils::Registry::GetMaximumConcurrentTransfers(0), 7u);
    EXPECT_TRUE(m_messages.empty());
}

TEST_F(SaveSequence, AnIndexerOnlyHostWritesTheRegistryAndLeavesTheDatabaseAlone) {
    registerProbe(kIndexerServiceName);
    startService(kIndexerServiceName);
    auto key = halvex::platform::RegKey::create(halvex::platform::RegRoot::LocalMachine, Registry::kIndexerKey);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setValue(L"Halvex Sync", halvex::platform::RegValue::fromString(L"main;beta;alpha")));

    ConfigSet config(*m_store, m_types);
    EXPECT_EQ(config.m_mainServer, L"main");
    EXPECT_EQ(config.m_indexerLogLevel, 4) << "the indexer's default";
    config.m_controlServers = {L"main", L"beta", L"alpha"};
    config.m_indexRoot = root();
    config.m_changed = true;
    const auto shown = saveWithPage(config);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[1].indexer, STATUS_STOPPED);
    EXPECT_EQ(shown.back().indexer, STATUS_RUNNING);

    EXPECT_FALSE(fs::exists(catalogue())) << "the database is not touched";
    EXPECT_EQ(tnUtils::Registry::ReadLocalMachineString(kServerKey, L"DBPath"), config.databasePath());
    EXPECT_EQ(indexerValue(L"Index Root"), root());
    EXPECT_EQ(tnUtils::Registry::ReadLocalMachineDWORDValue(Registry::kIndexerKey, L"Logging Level"), 4u);
    EXPECT_EQ(indexerValue(L"Halvex Sync"), L"main;alpha;beta");
}

TEST_F(SaveSequence, AFailedSaveRestartsWhatRanKeepsTheBackupAndWritesNoValue) {
    registerProbe(kSync);
    registerProbe(kEngine);
    startService(kSync);
    ConfigSet config(*m_store, m_types);
    // The catalogue refuses the engines' rows, midway through the save.
    sql(catalogue(),
        "CREATE TRIGGER refuseEngines BEFORE INSERT ON tTransEngines BEGIN SELECT RAISE(FAIL, 'no'); END;");
    const std::string before = dump(catalogue());
    config.m_indexRoot = root();
    config.m_changed = true;

    const auto shown = saveWithPage(config, false);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].sync, STATUS_STOPPED);
    EXPECT_EQ(shown[2].text,
              L"KXR Control Service -- Running\r\nKXR Engine -- Stopped\r\nIndexer WEB Service -- Not Installed");
    EXPECT_EQ(TestSyncStatus(), STATUS_RUNNING) << "what ran runs again";
    EXPECT_EQ(TestEngineStatus(), STATUS_STOPPED) << "what was stopped is not started by a failed save";
    EXPECT_TRUE(config.m_changed);
    EXPECT_EQ(ServicePage(config).state(), 1);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_NE(m_messages[0].find(L"The configuration was not saved"), std::wstring::npos);
    EXPECT_FALSE(hasValue(kServerKey, L"DBPath"));
    EXPECT_FALSE(hasValue(Registry::kIndexerKey, L"Index Root"));
    int backups = 0;
    for (const auto& entry : fs::directory_iterator(m_folder)) {
        if (entry.path().filename().string().starts_with("KXR (backup at ")) {
            ++backups;
            EXPECT_EQ(dump(entry.path()), before) << "the file as it was stays";
        }
    }
    EXPECT_EQ(backups, 1);
}

TEST_F(SaveSequence, ARefusedWorkingRootWritesNothingAndRestartsTheService) {
    registerProbe(kSync);
    startService(kSync);
    ConfigSet config(*m_store, m_types);
    config.m_indexRoot = L"C:\\local\\";
    config.m_changed = true;
    const auto shown = saveWithPage(config, false);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(TestSyncStatus(), STATUS_RUNNING);
    EXPECT_EQ(m_messages.size(), 1u);
    EXPECT_FALSE(hasValue(kServerKey, L"DBPath"));
    EXPECT_TRUE(config.m_changed);
}

TEST_F(SaveSequence, AServiceThatStaysStoppedLeavesThePageNeedingAttention) {
    registerProbe(kSync);
    registerProbe(kEngine, false);
    ConfigSet config(*m_store, m_types);
    config.m_indexRoot = root();
    const auto shown = saveWithPage(config);
    EXPECT_EQ(shown.back().text,
              L"KXR Control Service -- Running\r\nKXR Engine -- Stopped\r\nIndexer WEB Service -- Not Installed\r\n"
              L"Services started");
    ServicePage page(config);
    EXPECT_EQ(page.state(), 0);
    EXPECT_TRUE(page.saveEnabled());
}

TEST(ConfigSetText, TheHalvexSyncValueNamesTheMainServerFirst) {
    struct Case {
        std::wstring main;
        std::set<std::wstring> controls;
        std::wstring value;
    } cases[] = {
        {L"main", {L"main", L"c", L"a"}, L"main;a;c"},
        {L"main", {L"c", L"a"}, L"main;a;c"},
        {L"main", {}, L"main"},
        {L"", {L"c", L"a"}, L""},
        {L"b", {L"B", L"a"}, L"b;B;a"},
    };
    OfflineConfig offline;
    ConfigSet& config = offline.config;
    for (const auto& c : cases) {
        config.m_mainServer = c.main;
        config.m_controlServers = c.controls;
        EXPECT_EQ(config.halvexSyncValue(), c.value) << tnUtils::Strings::ToUtf8(c.main);
    }
}

TEST(ConfigSetText, EachServiceStateHasItsWord) {
    OfflineConfig offline;
    ConfigSet& config = offline.config;
    config.m_controlState = STATUS_UNAVAILABLE;
    config.m_engineState = STATUS_STOPPED;
    config.m_indexerState = static_cast<Status>(3);
    bool running = true;
    bool stopped = false;
    EXPECT_EQ(describeServices(config, running, stopped),
              L"KXR Control Service -- Not Installed\r\nKXR Engine -- Stopped\r\nIndexer WEB Service -- Undefined");
    EXPECT_FALSE(running);
    EXPECT_TRUE(stopped);
    config.m_engineState = STATUS_RUNNING;
    describeServices(config, running, stopped);
    EXPECT_TRUE(running);
    EXPECT_FALSE(stopped);
}
