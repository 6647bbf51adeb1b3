#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ExternalProcess.h"
#include "HalvexServer.h"
#include "Instancing.h"
#include "KnownFolders.h"
#include "NativePath.h"
#include "Registry.h"
#include "RegistryStore.h"
#include "ServiceTable.h"
#include "Storage.h"
#include "StringUtilities.h"
#include "TestSupport.h"

// The real KXRConfig, offscreen, on a fresh host: the test's registry and
// common folder, the system's programs and the partial-restore plug-ins in a
// folder of their own, the sync service registered in the service table and
// stopped. A script played on its window by the test's Qt plug-in
// (tests/driver) edits and saves; the save starts the sync service, which
// runs the control server on the catalogue the save made.

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace HS = tnUtils::HalvexServer;

namespace {

bool portIsFree(unsigned port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return free;
}

// An instance of the system this process holds, all of whose ports are free.
unsigned freeSystemInstance() {
    for (unsigned instance = 20 + static_cast<unsigned>(::getpid()) % 200;; ++instance) {
        if (!halvex::test::reserveInstance(instance)) continue;
        bool free = true;
        for (unsigned base = tnUtils::Instancing::kFirstBasePort; free && base <= tnUtils::Instancing::kLastBasePort;
             ++base) {
            free = portIsFree(tnUtils::Instancing::instancePort(base, instance));
        }
        if (free) return instance;
    }
}

std::string rowsOf(const fs::path& file, const std::string& statements) {
    return halvex::test::run({"sqlite3", "-batch", file.string(), statements}).out;
}

std::string textOf(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using halvex::test::within;

class KXRConfigProgram : public ::testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("sqlite3", "ffmpeg");
        m_folder = halvex::test::freshDir("host");
        m_bin = m_folder / "bin";
        fs::create_directories(m_bin);
        fs::create_directories(m_folder / "logs");
        fs::create_directories(m_folder / "share");
        fs::create_directories(m_folder / "c");
        // The programs and libraries, and of the plug-ins only the
        // partial-restore types': the type scan registers what lies beside
        // the configurator.
        const fs::path built = halvex::test::buildBin();
        for (const auto& entry : fs::directory_iterator(built)) {
            const std::string name = entry.path().filename().string();
            const bool library = name.starts_with("lib") && name.ends_with(".so");
            const bool program =
                name == "KXRConfig" || name == "HalvexSync" || name == "HalvexSrvr" || name == "HalvexJobGuard";
            const bool plugin = name == "tnpGenericFileServer.so" || name == "tnpAVI.so" ||
                                name == "tnpGenericEssenceArchive.so" || name == "tnpTolvern.so";
            if (!library && !program && !plugin) continue;
            place(entry.path(), name);
        }
        ::setenv("HALVEX_RUN_DIR", (m_folder / "run").c_str(), 1);

        // The host's common folder, its C: drive and the share of the working
        // root, in the registry store the programs share with this test.
        auto folders = halvex::platform::RegKey::create(halvex::platform::RegRoot::LocalMachine,
                                                        halvex::platform::kKnownFoldersKey);
        ASSERT_TRUE(folders);
        ASSERT_TRUE(folders->setValue(L"ProgramData", halvex::platform::RegValue::fromString(
                                                          tnUtils::Strings::ToWide((m_folder / "common").string()))));
        ASSERT_TRUE(halvex::platform::setDriveMapping(L"C:", (m_folder / "c").wstring()));
        m_host = tnUtils::Process::GetComputerNameW();
        ASSERT_TRUE(halvex::platform::setShareMapping(L"\\\\" + m_host + L"\\kxr", m_folder / "share"));

        // The sync service of an instance of its own. An instance's service
        // keeps its catalogue in the folder "Instance<n>" beside the one
        // "DBPath" names: here a link to that very folder.
        m_instance = freeSystemInstance();
        std::error_code error;
        m_database =
            halvex::platform::nativePath(tnUtils::Storage::GetTolvernCommonAppDataFolder(L"KXR\\Database\\"), error);
        ASSERT_FALSE(error);
        fs::create_directory_symlink(".", m_database / ("Instance" + std::to_string(m_instance)));
        halvex::platform::ServiceEntry entry;
        entry.name = L"HalvexSync";
        entry.displayName = L"Halvex Synchronisation Service";
        entry.program = (m_bin / "HalvexSync").wstring();
        entry.arguments = {L"-instance",     std::to_wstring(m_instance),
                           L"-nologservice", L"-nologconsole",
                           L"-logfile",      (m_folder / "logs" / "sync.log").wstring()};
        entry.startType = halvex::platform::ServiceStartType::Automatic;
        ASSERT_EQ(halvex::platform::registerService(entry), halvex::platform::ServiceTableResult::Done);
        ASSERT_EQ(HS::TestSyncStatus(), HS::STATUS_STOPPED);
    }

    // A program or library of the build, in the host's programs' folder.
    void place(const fs::path& file, const std::string& name) {
        std::error_code error;
        fs::create_hard_link(file, m_bin / name, error);
        if (error) fs::copy_file(file, m_bin / name);
    }

    void TearDown() override {
        if (HS::TestSyncStatus() == HS::STATUS_RUNNING) {
            HS::StopSyncService();
            EXPECT_TRUE(within(60s, [] { return HS::TestSyncStatus() != HS::STATUS_RUNNING; }));
        }
    }

    // Plays the script on the program's window; what the driver wrote.
    std::vector<std::string> runKXRConfig(const std::vector<std::string>& script) {
        const fs::path scriptFile = m_folder / "script.txt";
        const fs::path output = m_folder / "driven.txt";
        {
            std::ofstream out(scriptFile);
            for (const std::string& line : script) out << line << "\n";
        }
        // Qt's own font look-up keeps what it found until the end.
        std::ofstream(m_folder / "lsan.supp") << "leak:libfontconfig.so\n";
        halvex::test::Child program(
            {(m_bin / "KXRConfig").string()},
            {"QT_QPA_PLATFORM=offscreen", "QT_PLUGIN_PATH=" + (halvex::test::buildBin() / "kxr-driver").string(),
             "QT_QPA_GENERIC_PLUGINS=kxrdriver", "KXR_DRIVER_SCRIPT=" + scriptFile.string(),
             "KXR_DRIVER_OUTPUT=" + output.string(), "LSAN_OPTIONS=suppressions=" + (m_folder / "lsan.supp").string(),
             "DISPLAY=", "WAYLAND_DISPLAY="});
        std::string said;
        int code = -1;
        const auto deadline = std::chrono::steady_clock::now() + 300s;
        while (code == -1 && std::chrono::steady_clock::now() < deadline) {
            said += program.readLine(200) + "\n";
            code = program.wait(10);
        }
        EXPECT_EQ(code, 0) << said << textOf(output);
        std::vector<std::string> lines;
        std::istringstream driven(textOf(output));
        for (std::string line; std::getline(driven, line);) lines.push_back(line);
        return lines;
    }

    std::string peerName() const {
        return tnUtils::Strings::ToUtf8(m_host) + ":" +
               std::to_string(tnUtils::Instancing::instancePort(tnUtils::Instancing::kSyncPeersBasePort, m_instance));
    }

    fs::path m_folder;
    fs::path m_bin;
    fs::path m_database;
    std::wstring m_host;
    unsigned m_instance = 0;
};

}  // namespace

TEST_F(KXRConfigProgram, AFirstSaveSetsUpTheHostAndTheSyncServiceRunsTheControlServerOnIt) {
    const std::string host = tnUtils::Strings::ToUtf8(m_host);
    const std::string engine = "127.0.0.1:" + std::to_string(tnUtils::Instancing::instancePort(
                                                  tnUtils::Instancing::kTransferBasePort, m_instance));
    const auto driven = runKXRConfig({
        "tabs",
        "print status",
        "select logLevel Debug",
        "tab 1",
        "type indexRoot \\\\" + host + "\\kxr\\KXR\\",
        "type mainServer " + host,
        "tab 2",
        "select engines " + host,
        "click removeEngine",
        "click addEngine",
        "type hostName " + engine,
        "click ok",
        "select controlServers " + host,
        "click removeControlServer",
        "click addControlServer",
        "type hostName " + peerName(),
        "click ok",
        "tab 0",
        "click save",
        "print status",
        "click exit",
    });
    std::string all;
    for (const std::string& line : driven) all += line + "\n";
    for (const char* trouble : {"message: ", "missing: ", "disabled: ", "unknown: "}) {
        EXPECT_EQ(all.find(trouble), std::string::npos) << all;
    }
    const auto saw = [&](const std::string& line) {
        return std::find(driven.begin(), driven.end(), line) != driven.end();
    };
    EXPECT_TRUE(saw("tabs: KXR Service|Index Location|Advanced")) << all;
    EXPECT_TRUE(
        saw("status: KXR Control Service -- Stopped\\nKXR Engine -- Not Installed\\nIndexer WEB Service -- "
            "Not Installed\\nServices will be started after saveing the configuration"))
        << all;
    EXPECT_TRUE(
        saw("status: KXR Control Service -- Running\\nKXR Engine -- Not Installed\\nIndexer WEB Service -- "
            "Not Installed\\nServices started"))
        << all;

    // The catalogue the save made, where DBPath says, with the five servers.
    const fs::path catalogue = m_database / "KXR.db";
    EXPECT_EQ(tnUtils::Registry::ReadLocalMachineString(L"Software\\Tolvern\\Halvex\\Server", L"DBPath"),
              tnUtils::Strings::ToWide(catalogue.string()));
    ASSERT_TRUE(fs::exists(catalogue));
    EXPECT_EQ(rowsOf(catalogue, "SELECT displayname FROM tServers ORDER BY serverid;"),
              "KXR CACHE\nResults QT\nKXR Requests QT\nResults MXF\nKXR Requests MXF\n");
    EXPECT_EQ(rowsOf(catalogue, "SELECT Server FROM tSyncServers; SELECT halvexhost FROM tTransEngines;"),
              peerName() + "\n" + engine + "\n");
    EXPECT_EQ(tnUtils::Registry::ReadLocalMachineString(L"Software\\Tolvern\\TolvernKXRIndex", L"Index Root"),
              L"\\\\" + m_host + L"\\kxr\\KXR\\");
    EXPECT_EQ(tnUtils::Registry::ReadLocalMachineDWORDValue(L"Software\\Tolvern\\Halvex", L"Halvex Logging Level"), 7u);
    EXPECT_EQ(tnUtils::Registry::ReadLocalMachineString(L"Software\\Tolvern\\TolvernKXRIndex", L"Halvex Sync"),
              m_host + L";" + tnUtils::Strings::ToWide(peerName()));

    // The sync service started by the save runs the control server on it: it
    // starts a browser for each results and requests server (logged at the
    // debug level the save set), and answers the volumes of all five.
    ASSERT_EQ(HS::TestSyncStatus(), HS::STATUS_RUNNING);
    const fs::path controlLog = m_folder / "logs" / "control.log";
    EXPECT_TRUE(
        within(120s,
               [&] {
                   const std::string log = textOf(controlLog);
                   for (const char* name : {"Results QT", "KXR Requests QT", "Results MXF", "KXR Requests MXF"}) {
                       if (log.find(std::string("Initialising Browser ") + name + "\n") == std::string::npos)
                           return false;
                   }
                   return true;
               }))
        << textOf(controlLog) << textOf(m_folder / "logs" / "sync.log");
    const std::string volumes =
        "http://127.0.0.1:" +
        std::to_string(tnUtils::Instancing::instancePort(tnUtils::Instancing::kControlHttpBasePort, m_instance)) +
        "/volumesbyname";
    EXPECT_EQ(halvex::test::run({"python3", "-c",
                                 "import json, sys, urllib.request\n"
                                 "names = json.load(urllib.request.urlopen(sys.argv[1], timeout=30))\n"
                                 "print('|'.join(sorted(names)))",
                                 volumes})
                  .out,
              "KXR CACHE|KXR Request MXF|KXR Requests QT|Results MXF - kxr|Results QT - kxr\n");

    const fs::path movie = m_folder / "share" / "KXR" / "KXR-RESULTS" / "QT" / "restored.mov";
    ASSERT_EQ(halvex::test::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc=size=720x576:rate=25:duration=1", "-c:v", "dvvideo", "-pix_fmt", "yuv420p",
                                 (m_folder / "restored.mov").string()})
                  .exitCode,
              0);
    fs::rename(m_folder / "restored.mov", movie);
    const std::string query =
        "SELECT m.name FROM tMovies m JOIN tServers s ON s.displayname = 'Results QT' "
        "JOIN tVolumes v ON v.volumeid = m.volumeid AND v.serverid = s.serverid;";
    EXPECT_TRUE(within(120s, [&] { return rowsOf(catalogue, query) == "restored\n"; }))
        << rowsOf(catalogue, "SELECT * FROM tMovies; SELECT * FROM tVolumes;") << textOf(controlLog);

    // A second save, with the sync service running: it is stopped for the
    // save and started again, and its control server serves the new limits.
    const auto again = runKXRConfig(
        {"print status", "tab 2", "type maximumTransfers 9", "tab 0", "click save", "print status", "click exit"});
    std::string second;
    for (const std::string& line : again) second += line + "\n";
    EXPECT_EQ(second.find("message: "), std::string::npos) << second;
    EXPECT_NE(
        second.find("status: KXR Control Service -- Running\\nKXR Engine -- Not Installed\\nIndexer WEB "
                    "Service -- Not Installed\\nServices will be stopped and restarted to save the configuration"),
        std::string::npos)
        << second;
    EXPECT_NE(second.find("status: KXR Control Service -- Running\\nKXR Engine -- Not Installed\\nIndexer WEB "
                          "Service -- Not Installed\\nServices started"),
              std::string::npos)
        << second;
    EXPECT_EQ(rowsOf(catalogue, "SELECT maxDestTransfers FROM tServers WHERE displayname = 'Results QT';"), "9\n");
    EXPECT_EQ(rowsOf(catalogue, query), "restored\n") << "the catalogued movie stays";
    EXPECT_EQ(HS::TestSyncStatus(), HS::STATUS_RUNNING);
    const std::string syncLog = textOf(m_folder / "logs" / "sync.log");
    std::size_t starts = 0;
    for (std::size_t at = syncLog.find("HalvexSync started"); at != std::string::npos;
         at = syncLog.find("HalvexSync started", at + 1)) {
        ++starts;
    }
    EXPECT_EQ(starts, 2u) << syncLog;
}
