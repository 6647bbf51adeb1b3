/*
 * Builds a complete partial-restore host inside a fresh test folder, so that a save can run from
 * end to end. SetUp maps a drive and a share, copies plug-ins, shortens the status pause, collects
 * message boxes and names the catalogue; a test then registers and starts the services it needs
 * and builds a ConfigSet on m_store and m_types. Services must be registered and started before
 * that set is built, since it reads their states while loading. TearDown stops what still runs and
 * withdraws the process-wide settings. The free functions read the catalogue and the registry back
 * for the checks.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "ConfigSet.h"
#include "ConfigurationRegistry.h"
#include "Delays.h"
#include "ExternalProcess.h"
#include "HalvexConfigDB.h"
#include "NativePath.h"
#include "PartialRestore.h"
#include "ProcessTestSupport.h"
#include "Registry.h"
#include "RegistryStore.h"
#include "ServerStore.h"
#include "ServiceTable.h"
#include "StringUtilities.h"
#include "TestSupport.h"

// A partial-restore host for the save sequence's tests: its services are a
// small program registered in the service table, its working root a share of
// the test's own, and its catalogue and registry the test's.

namespace fs = std::filesystem;
using namespace ConfigurationWizard;
using namespace tnUtils::HalvexServer;

inline std::wstring host() { return tnUtils::Process::GetComputerNameW(); }
inline std::string hostText() { return tnUtils::Strings::ToUtf8(host()); }
inline std::wstring wide(const fs::path& file) { return tnUtils::Strings::ToWide(file.string()); }

// What the sqlite3 shell prints for the statements on the file.
inline std::string sql(const fs::path& file, const std::string& statements) {
    // A failing statement is reported as a test failure with the shell's error text, but the
    // output so far is still returned and the test goes on.
    const auto result = halvex::test::run({"sqlite3", "-batch", file.string(), statements});
    EXPECT_EQ(result.exitCode, 0) << statements << "\n" << result.err;
    return result.out;
}
inline std::string dump(const fs::path& file) { return sql(file, ".dump"); }

// A store of a file the test names.
class FileStore : public ServerStore {
public:
    explicit FileStore(fs::path file) : m_file(std::move(file)) {}
    tn::Path databasePath() const override { return tn::Path::file(wide(m_file)); }

private:
    fs::path m_file;
};

inline constexpr wchar_t kSync[] = L"HalvexSync";
inline constexpr wchar_t kEngine[] = L"Halvex Engine Server";

inline std::wstring indexerValue(const std::wstring& name) {
    return tnUtils::Registry::ReadLocalMachineString(Registry::kIndexerKey, name);
}
// Tells a value that is absent from one that is present but empty, which a string comparison could
// not do.
inline bool hasValue(const std::wstring& key, const std::wstring& name) {
    return tnUtils::Registry::QueryLocalMachineValue(key, name).has_value();
}
inline constexpr wchar_t kServerKey[] = L"Software\\Tolvern\\Halvex\\Server";

// A fresh folder with its own "C:" drive, service run folder and share, and
// the database layer's stand-in plug-ins under the four partial-restore types'
// names.
class ServiceHost : public ::testing::Test {
protected:
    // The ASSERT checks end SetUp at once when a mapping fails, so a test body never runs on a
    // half-built host.
    void SetUp() override {
        HALVEX_NEED_TOOLS("sqlite3");
        m_folder = halvex::test::freshDir("config");
        const fs::path plugins = m_folder / "plugins";
        fs::create_directories(plugins);
        fs::create_directories(m_folder / "c");
        HalvexConfigDB::setPluginFolder(plugins);
        ASSERT_TRUE(halvex::platform::setDriveMapping(L"C:", (m_folder / "c").wstring()));
        // The pairs give the built library and the name it is installed under. Three of the types
        // share one library, copied under three names.
        for (const auto& [built, name] : {std::pair{"cfgTypeDescribed", "tnpGenericEssenceArchive.so"},
                                          {"cfgTypeDescribed", "tnpTolvern.so"},
                                          {"cfgTypeDescribed", "tnpAVI.so"},
                                          {"cfgTypeStandards", "tnpGenericFileServer.so"}}) {
            fs::copy_file(halvex::test::buildBin() / (std::string(built) + ".so"), plugins / name);
        }
        ::setenv("HALVEX_RUN_DIR", (m_folder / "run").c_str(), 1);
        // The status lines' pauses decide nothing here.
        ASSERT_TRUE(tnUtils::Delays::set(L"KXRConfig.StatusPause", std::chrono::milliseconds(1)));
        // Gives the share path returned by root() a folder to resolve to: \\host\kxr leads to
        // m_share, so the working root is the KXR folder below it.
        m_share = m_folder / "share";
        fs::create_directories(m_share);
        ASSERT_TRUE(halvex::platform::setShareMapping(L"\\\\" + host() + L"\\kxr", m_share));
        // The handler captures this fixture, so TearDown has to remove it before the object goes
        // away. Messages are kept as "caption: text" for the tests to count and search.
        setMessageHandler([this](const std::wstring& text, const std::wstring& caption) {
            m_messages.push_back(caption + L": " + text);
        });
        // This names the file and does not create it, so a test can check whether loading or
        // saving did.
        m_store = std::make_unique<FileStore>(catalogue());
    }
    void TearDown() override {
        // A test may end with its services running, and the probes are separate processes that
        // would outlive it. TestIndexStatus accepts the name of a service, so one loop serves all
        // three; a service that was not registered does not report running and is passed over.
        for (const wchar_t* name : {kSync, kEngine, kIndexerServiceName}) {
            if (TestIndexStatus(name) == STATUS_RUNNING) {
                StopIndexService(name);
                EXPECT_TRUE(
                    halvex::platform::test::eventually([name] { return TestIndexStatus(name) != STATUS_RUNNING; }));
            }
        }
        setMessageHandler({});
        tnUtils::Delays::reset(L"KXRConfig.StatusPause");
        HalvexConfigDB::Release();
        HalvexConfigDB::setPluginFolder({});
    }

    // The probe program as the service; a missing program cannot start.
    void registerProbe(const std::wstring& name, bool startable = true) {
        halvex::platform::ServiceEntry entry;
        entry.name = name;
        entry.displayName = name;
        entry.program = startable ? (halvex::test::buildBin() / "tnutils-probe").wstring()
                                  : (m_folder / "no-such-program").wstring();
        entry.arguments = {L"service", name};
        // With a manual start type, registering leaves the service stopped until a test or a save
        // starts it.
        entry.startType = halvex::platform::ServiceStartType::Manual;
        ASSERT_EQ(halvex::platform::registerService(entry), halvex::platform::ServiceTableResult::Done);
    }
    // Waits until the service reports running, so that a ConfigSet built next does not load a
    // state still in transition.
    void startService(const std::wstring& name) {
        ASSERT_TRUE(StartIndexService(name));
        ASSERT_TRUE(halvex::platform::test::eventually([&] { return TestIndexStatus(name) == STATUS_RUNNING; }));
    }

    // Ends in a backslash, the form in which the tests expect to read Index Root back.
    std::wstring root() const { return L"\\\\" + host() + L"\\kxr\\KXR\\"; }
    fs::path catalogue() const { return m_folder / "KXR.db"; }

    halvex::test::CapturedLog m_log;
    fs::path m_folder;
    fs::path m_share;
    std::unique_ptr<FileStore> m_store;
    ConfigurationWizard::KxrServerTypes m_types;
    std::vector<std::wstring> m_messages;
};
