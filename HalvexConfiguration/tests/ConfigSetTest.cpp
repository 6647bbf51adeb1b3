/*
 * Runs the service page's save against registered probe services, a real catalogue file and the
 * test's registry, then checks what was written and which services run. saveWithPage drives
 * ServicePage::saveAndRestart and records the service states beside each status text, which is how
 * the tests prove the order stop, save, start. A successful save shows four texts and a failed one
 * three, so the size of the recorded list tells the two paths apart. The ConfigSetText tests at
 * the end check the pure text functions on an OfflineConfig and touch no service.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "OfflineConfig.h"
#include "ServiceHost.h"
#include "ServicePage.h"

// The configuration set and the service page's save sequence.

namespace {

class SaveSequence : public ServiceHost {
protected:
    // Each status text shown, with the services' states at that moment.
    struct Shown {
        std::wstring text;
        Status sync, engine, indexer;
    };
    // Saves once and returns the status texts in the order shown. The states are queried inside
    // the callback, so they are those of that moment and can be checked independently of what the
    // text claims.
    std::vector<Shown> saveWithPage(ConfigSet& config, bool expectSaved = true) {
        std::vector<Shown> shown;
        ServicePage page(config);
        EXPECT_EQ(page.saveAndRestart([&](const std::wstring& text) {
            shown.push_back({text, TestSyncStatus(), TestEngineStatus(), TestIndexStatus(kIndexerServiceName)});
        }),
                  expectSaved);
        return shown;
    }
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
    // Given out of order on purpose: the set sorts them, so the rows read back below are engine-a,
    // then engine-b.
    config.m_engines = {L"engine-b", L"engine-a"};
    config.m_controlServers = {L"zeta", host()};
    config.m_maxTransfers = 7;
    config.m_indexerLogLevel = 5;
    config.m_changed = true;

    const auto shown = saveWithPage(config);
    // The four texts are those for stopping, saving, saved and started, so index 1 below is the
    // moment just before anything is written.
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

    // The 7 set above has to reach three rows: it is the source limit of KXR CACHE and the
    // destination limit of both Results rows, while the Requests rows keep 5 and 0.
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
    // The main server leads the value and is not repeated, although it is also in
    // m_controlServers.
    EXPECT_EQ(indexerValue(L"Halvex Sync"), host() + L";zeta");
    EXPECT_EQ(tnUtils::Registry::GetMaximumConcurrentTransfers(0), 7u);
    EXPECT_TRUE(m_messages.empty());
}

TEST_F(SaveSequence, AnIndexerOnlyHostWritesTheRegistryAndLeavesTheDatabaseAlone) {
    registerProbe(kIndexerServiceName);
    startService(kIndexerServiceName);
    // The stored value has to exist before the ConfigSet is built, because loading takes the main
    // server from its first name, here main.
    auto key = halvex::platform::RegKey::create(halvex::platform::RegRoot::LocalMachine, Registry::kIndexerKey);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setValue(L"Halvex Sync", halvex::platform::RegValue::fromString(L"main;beta;alpha")));

    ConfigSet config(*m_store, m_types);
    EXPECT_EQ(config.m_mainServer, L"main");
    EXPECT_EQ(config.m_indexerLogLevel, 4) << "the indexer's default";
    // The set holds these as alpha, beta, main. Writing moves main to the front and keeps the
    // sorted order for the rest, so the result is main;alpha;beta and not the order stored before.
    config.m_controlServers = {L"main", L"beta", L"alpha"};
    config.m_indexRoot = root();
    config.m_changed = true;
    const auto shown = saveWithPage(config);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[1].indexer, STATUS_STOPPED);
    EXPECT_EQ(shown.back().indexer, STATUS_RUNNING);

    // With neither the control service nor the engine installed, both loading and saving pass the
    // catalogue by, so the file is never created. The registry values are still written.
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
    // The set is built before the trigger is added, because loading it creates the catalogue and
    // the trigger needs the tTransEngines table to exist.
    ConfigSet config(*m_store, m_types);
    // The catalogue refuses the engines' rows, midway through the save.
    sql(catalogue(),
        "CREATE TRIGGER refuseEngines BEFORE INSERT ON tTransEngines BEGIN SELECT RAISE(FAIL, 'no'); END;");
    // Taken after the trigger was added, so the backup has to match the file with its trigger
    // included.
    const std::string before = dump(catalogue());
    config.m_indexRoot = root();
    config.m_changed = true;

    const auto shown = saveWithPage(config, false);
    // The third text shows the services after the restart and has no closing line, unlike the
    // texts of a successful save.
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
    // Neither registry value may appear when the database part fails, otherwise the registry would
    // point at a configuration that was not saved.
    EXPECT_FALSE(hasValue(kServerKey, L"DBPath"));
    EXPECT_FALSE(hasValue(Registry::kIndexerKey, L"Index Root"));
    int backups = 0;
    for (const auto& entry : fs::directory_iterator(m_folder)) {
        // The backup's name carries a time, so it is found by its prefix. Exactly one is expected,
        // with the contents from before the save.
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
    // A root on a drive letter is refused even though SetUp maps C: to an existing folder; the
    // accepted roots in the other tests are share paths.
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
    // The engine is installed but its program does not exist, so its start fails. The save itself
    // still succeeds, which is why saveWithPage keeps its default of expecting true.
    registerProbe(kEngine, false);
    ConfigSet config(*m_store, m_types);
    config.m_indexRoot = root();
    const auto shown = saveWithPage(config);
    EXPECT_EQ(shown.back().text,
              L"KXR Control Service -- Running\r\nKXR Engine -- Stopped\r\nIndexer WEB Service -- Not Installed\r\n"
              L"Services started");
    ServicePage page(config);
    // State 0 alone keeps the save button enabled, so the user can try the start again without
    // having edited anything.
    EXPECT_EQ(page.state(), 0);
    EXPECT_TRUE(page.saveEnabled());
}

// The main server comes first and the other control servers follow in set order. The main name is
// left out of the rest by exact comparison, so main b with the set {B, a} gives b;B;a, where B
// sorts before a because capitals have lower character codes. An empty main server gives an empty
// value, whatever the set holds.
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
    // A state without a word of its own reads as Undefined. Like a service that is not installed,
    // it counts neither as running nor as stopped.
    config.m_indexerState = static_cast<Status>(3);
    // Both flags start opposite to the expected result, which shows that the call overwrites them
    // and does not merely raise them.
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
