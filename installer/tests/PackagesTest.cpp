/*
 * Compares the built packages with one table, packages(), first by their contents, then by
 * installing and removing them, and at last by running what they install. The fixture checks the
 * tools and the rights and gives the programs a log port before a test body starts. Installation
 * tests take a new scratchRoot(), hand it to dpkg() and read the results from files, from dpkg's
 * own database and from the service table. The service test adds an instance with free ports, and
 * the dialog test sends the installer's own code through the real dpkg.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QComboBox>

#include "CKXRInstallerDlg.h"
#include "HalvexServer.h"
#include "InstallerTestSupport.h"
#include "Instancing.h"
#include "Registry.h"
#include "ServiceTable.h"
#include "StringUtilities.h"
#include "TestSupport.h"

// The Debian packages cpack made (the test Packages), judged by dpkg-deb,
// installed by dpkg into scratch roots (--root, its admin folder made there;
// no chroot or container), their units judged by systemd-analyze and their
// service tables by sqlite3, and the services run from a root.

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace HS = tnUtils::HalvexServer;

// dpkg installs files owned by root into the scratch root and runs the
// maintainer scripts there: these tests need root (CI runs as root).
#define HALVEX_NEED_ROOT()                                                                                  \
    if (::geteuid() != 0) {                                                                                 \
        if (::halvex::test::toolsRequired())                                                                \
            GTEST_FAIL() << "needs root: dpkg installs the packages into a scratch root (dpkg --root=DIR)"; \
        else                                                                                                \
            GTEST_SKIP() << "needs root: dpkg installs the packages into a scratch root (dpkg --root=DIR)"; \
    }

namespace {

// The path as the package knows it, with its leading slash. Below a scratch root it is used
// without that slash.
const std::string kFolder = "/opt/halvex/Greywell/KXR Server";

// What a package is expected to hold. The services are names in the service table, which differ
// from the unit files' names: "Halvex Engine Server" belongs to halvex-engine-server.service.
struct Package {
    std::string file;
    std::string name;
    std::vector<std::string> files;     // in the program folder
    std::vector<std::string> units;     // in /lib/systemd/system
    std::vector<std::string> services;  // in the service table, by name
    std::vector<std::string> absent;    // in the program folder
};

const std::vector<std::string> kLibraries = {"libtnUtils.so", "libTolvernLog.so", "libHalvexPlatform.so"};
const std::vector<std::string> kPlugins = {"tnpGenericFileServer.so", "tnpGenericEssenceArchive.so", "tnpTolvern.so",
                                           "tnpAVI.so"};

// Appends the lists in the order given and keeps duplicates.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Built on the first call and kept until the program ends, so references to its entries stay
// valid. The KXR Indexer type has no entry, as no package is made for it; the last test relies on
// that.
const std::vector<Package>& packages() {
    static const std::vector<Package> all = {
        {"KXRServerInstaller.deb",
         "kxr-server",
         joined({{"HalvexSync", "HalvexSrvr", "HalvexJobGuard", "TolvernLogService", "KXRConfig", "tnMetadata.so"},
                 kPlugins,
                 kLibraries}),
         {"halvexsync.service", "tolvern-log-service.service"},
         {"HalvexSync", "Tolvern Log Service"},
         {"Halvex", "HalvexEngine", "HalvexEngineSrvr"}},
        {"KXRClientInstaller.deb",
         "kxr-client",
         joined({{"Halvex"}, kLibraries}),
         {},
         {},
         joined({{"KXRConfig", "HalvexSync"}, kPlugins})},
        {"KXREngineInstaller.deb",
         "kxr-engine",
         joined({{"HalvexEngine", "HalvexEngineSrvr", "libProResBridge.so", "libtnEssenceBuffers.so"},
                 kPlugins,
                 kLibraries}),
         {"halvex-engine-server.service"},
         {"Halvex Engine Server"},
         {"Halvex", "KXRConfig", "HalvexSync", "TolvernLogService"}},
        {"KXRFullInstall.deb",
         "kxr-full",
         joined({{"Halvex", "HalvexEngine", "HalvexEngineSrvr", "HalvexSync", "HalvexSrvr", "TolvernLogService",
                  "KXRConfig", "tnMetadata.so"},
                 kPlugins,
                 kLibraries}),
         {"halvex-engine-server.service", "halvexsync.service", "tolvern-log-service.service"},
         {"Halvex Engine Server", "HalvexSync", "Tolvern Log Service"},
         {}},
    };
    return all;
}

// An unset or empty HALVEX_PACKAGES falls back to the folder "packages" beside the build's program
// folder: for /build/bin that is /build/packages.
fs::path packageFolder() {
    const char* folder = std::getenv("HALVEX_PACKAGES");
    return folder && *folder ? fs::path(folder) : halvex::test::buildBin().parent_path() / "packages";
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A UDP port of the test's own that the programs log to, never the log
// service's; nothing reads it.
class LogSink {
public:
    LogSink() : m_socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        // The port stays 0, so bind() lets the system pick a free one, and getsockname() then
        // tells which it was. The number goes into the environment, where programs started later
        // inherit it.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size);
        ::setenv("HALVEX_LOG_SERVICE_PORT", std::to_string(ntohs(address.sin_port)).c_str(), 1);
    }
    ~LogSink() {
        ::unsetenv("HALVEX_LOG_SERVICE_PORT");
        ::close(m_socket);
    }

private:
    int m_socket;
};

// A scratch root for dpkg: its admin folder and log folder, nothing else.
fs::path scratchRoot() {
    const fs::path root = halvex::test::freshDir("root");
    fs::create_directories(root / "var/lib/dpkg/updates");
    fs::create_directories(root / "var/lib/dpkg/info");
    fs::create_directories(root / "var/log");
    // An empty status file is a database without packages, so dpkg sees nothing installed in the
    // new root.
    halvex::test::writeFile(root / "var/lib/dpkg/status", "");
    return root;
}

// dpkg on the root, as the installer runs it there.
halvex::test::RunResult dpkg(const fs::path& root, const std::vector<std::string>& arguments) {
    // The options match those of InstallerRun::runPackage(); a change there has to be made here
    // too, or these tests judge a different run. The action and its operand come last.
    std::vector<std::string> argv = {"dpkg", "--root=" + root.string(), "--log=" + (root / "var/log/dpkg.log").string(),
                                     "--force-script-chrootless", "--force-depends"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return halvex::test::run(argv);
}

// The names under "System\Services" in the root's machine hive, by sqlite3.
std::set<std::string> tableEntries(const fs::path& root) {
    const fs::path hive = root / "var/lib/halvex/registry/machine.db";
    // No hive means that nothing has been registered, which counts as an empty table and not as an
    // error.
    if (!fs::exists(hive)) return {};
    // The query climbs from a key to its parent and grandparent: the name is taken when the parent
    // is "services" and the grandparent is a "system" key directly below the top, whose parent
    // number is 0. So System\Services\HalvexSync yields "HalvexSync".
    const auto rows =
        halvex::test::run({"sqlite3", "-batch", hive.string(),
                           "SELECT k.name FROM keys k JOIN keys p ON k.parent = p.id JOIN keys s ON p.parent = s.id "
                           "WHERE p.lname = 'services' AND s.lname = 'system' AND s.parent = 0;"});
    // EXPECT and not ASSERT, since an ASSERT can only be used in a function that returns void.
    EXPECT_EQ(rows.exitCode, 0) << rows.err;
    std::set<std::string> names;
    std::istringstream lines(rows.out);
    // Splitting at line ends only keeps names with blanks, such as "Tolvern Log Service", whole.
    for (std::string line; std::getline(lines, line);) names.insert(line);
    return names;
}

using halvex::test::within;

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These checks stay directly in SetUp() because a skip or failure returns from the
        // function it stands in, and GoogleTest then leaves out the test body.
        HALVEX_NEED_TOOLS("dpkg", "dpkg-deb", "dpkg-query", "systemd-analyze", "sqlite3", "ldd", "curl");
        HALVEX_NEED_ROOT();
        ASSERT_TRUE(fs::exists(packageFolder() / "KXRFullInstall.deb"))
            << "no packages in " << packageFolder() << ": the test Packages makes them (cpack -G DEB)";
    }

    // A member, so the log port is set before SetUp() runs and stays set until the test is over.
    LogSink m_logs;
};

using PackageContents = PackageTest;
using PackageInstall = PackageTest;
using InstalledServices = PackageTest;
using InstallerDialogPackages = PackageTest;

}  // namespace

TEST_F(PackageContents, EachPackageHoldsItsProgramsLibrariesAndUnits) {
    for (const auto& package : packages()) {
        SCOPED_TRACE(package.file);
        const std::string deb = (packageFolder() / package.file).string();
        // Asked for several fields, dpkg-deb prints each with its name before it, which is why the
        // checks look for "Package: " and "Conflicts: ".
        const auto control = halvex::test::run({"dpkg-deb", "-f", deb, "Package", "Depends", "Conflicts"});
        ASSERT_EQ(control.exitCode, 0) << control.err;
        EXPECT_TRUE(has(control.out, "Package: " + package.name + "\n")) << control.out;
        EXPECT_TRUE(has(control.out, "libc6")) << control.out;
        // Comparing the two truth values checks both directions: the Qt plugins must be named by
        // the packages with a user interface and must be missing from the engine's. The line below
        // does the same for libavcodec and the client.
        EXPECT_EQ(has(control.out, "qt6-qpa-plugins"), package.name != "kxr-engine") << control.out;
        EXPECT_EQ(has(control.out, "libavcodec"), package.name != "kxr-client") << control.out;
        // One install type a host: each conflicts with the other three.
        const std::string conflicts = control.out.substr(control.out.find("Conflicts: ") + 11);
        for (const auto& other : packages()) {
            // A comma and a blank in front and a comma behind let names match only as a whole:
            // "kxr-client, kxr-full" becomes ", kxr-client, kxr-full,", in which ", kxr-full," is
            // found. The package's own name must not be there.
            const bool named = has(", " + conflicts.substr(0, conflicts.find('\n')) + ",", ", " + other.name + ",");
            EXPECT_EQ(named, other.name != package.name) << other.name << "\n" << control.out;
        }
        const auto info = halvex::test::run({"dpkg-deb", "-I", deb});
        EXPECT_EQ(has(info.out, " postinst "), true) << info.out;
        EXPECT_EQ(has(info.out, " prerm "), true) << info.out;

        const auto contents = halvex::test::run({"dpkg-deb", "-c", deb});
        ASSERT_EQ(contents.exitCode, 0) << contents.err;
        // The blank and dot in front and the line end behind pin the whole path. Without the line
        // end "Halvex" would also match "HalvexSync", and the check for absent files would fail on
        // the server's package.
        for (const auto& file : package.files)
            EXPECT_TRUE(has(contents.out, " ." + kFolder + "/" + file + "\n")) << file;
        for (const auto& file : package.absent)
            EXPECT_FALSE(has(contents.out, " ." + kFolder + "/" + file + "\n")) << file;
        // The loop below only finds units the table names; the count also catches a unit the table
        // doesn't know.
        std::size_t units = 0;
        for (std::size_t at = contents.out.find(".service\n"); at != std::string::npos;
             at = contents.out.find(".service\n", at + 1))
            ++units;
        EXPECT_EQ(units, package.units.size()) << contents.out;
        for (const auto& unit : package.units) {
            EXPECT_TRUE(has(contents.out, " ./lib/systemd/system/" + unit + "\n")) << unit;
        }
        EXPECT_TRUE(has(contents.out, " ./usr/share/doc/" + package.name + "/copyright\n"));
    }
}

TEST_F(PackageInstall, EachPackageInstallsIntoAScratchRootAndIsRemovedWhole) {
    for (const auto& package : packages()) {
        SCOPED_TRACE(package.file);
        // A new root for each package, since the four conflict with one another and could not
        // share one.
        const fs::path root = scratchRoot();
        // Joining a path with an absolute one drops the left side: root / "/opt/halvex" would be
        // the host's own /opt/halvex. Without the slash the result lies below the root.
        const fs::path folder = root / kFolder.substr(1);
        const auto installed = dpkg(root, {"-i", (packageFolder() / package.file).string()});
        ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
        // The three words are what is wanted, the error flag and the current state, so a package
        // that is unpacked but not configured doesn't pass.
        const auto status = halvex::test::run(
            {"dpkg-query", "--admindir=" + (root / "var/lib/dpkg").string(), "-W", "-f=${Status}", package.name});
        EXPECT_EQ(status.out, "install ok installed");

        // The files in place, every program finding every library it links.
        for (const auto& file : package.files) {
            ASSERT_TRUE(fs::exists(folder / file)) << file;
            // ldd names a library the loader can't find as "not found" in its output, so the text
            // is searched and not just the exit code checked.
            const auto libraries = halvex::test::run({"ldd", (folder / file).string()});
            EXPECT_EQ(libraries.exitCode, 0) << file;
            EXPECT_FALSE(has(libraries.out, "not found")) << file << "\n" << libraries.out;
        }
        // Each unit names its installed program, and systemd takes it in the root.
        std::vector<std::string> verify = {"systemd-analyze",       "verify",   "--root=" + root.string(),
                                           "--recursive-errors=no", "--man=no", "--generators=no"};
        for (const auto& unit : package.units) {
            const std::string text = halvex::test::readFile(root / "lib/systemd/system" / unit);
            // The program's path is quoted in the unit because the folder's name holds a blank.
            EXPECT_TRUE(has(text, "\nExecStart=\"" + kFolder + "/")) << text;
            // Skips the 11 characters of ExecStart=" and then the folder with its slash. What is
            // left begins with the program's name, which the next line cuts at the closing quote.
            const std::string program = text.substr(text.find("ExecStart=\"") + 11 + kFolder.size() + 1);
            EXPECT_TRUE(fs::exists(folder / program.substr(0, program.find('"')))) << text;
            verify.push_back(unit);
        }
        // The client's package has no units, which would leave systemd-analyze without a file to
        // verify.
        if (!package.units.empty()) {
            const auto verdict = halvex::test::run(verify);
            EXPECT_EQ(verdict.exitCode, 0) << verdict.out << verdict.err;
        }
        // Sets are compared, so the order of registration doesn't matter. For the client both are
        // empty.
        EXPECT_EQ(tableEntries(root), std::set<std::string>(package.services.begin(), package.services.end()));

        const auto removed = dpkg(root, {"-r", package.name});
        ASSERT_EQ(removed.exitCode, 0) << removed.out << removed.err;
        for (const auto& unit : package.units) EXPECT_FALSE(fs::exists(root / "lib/systemd/system" / unit)) << unit;
        // Holds whether the removal emptied the table or the hive is gone.
        EXPECT_TRUE(tableEntries(root).empty());
        // dpkg removes a folder only when it is empty, so this also shows that nothing was left
        // behind in it.
        EXPECT_FALSE(fs::exists(folder));
    }
}

namespace {

// An instance this process holds whose ports the services of the test use
// (the sync service's and the engines' own, and the monitoring interface
// on the instance's unused one) are free now.
unsigned freeInstance() {
    using namespace tnUtils::Instancing;
    const unsigned used[] = {kSyncHttpBasePort, kSyncPeersBasePort,  kClientSyncBasePort, kDatabaseBasePort,
                             kTransferBasePort, kTransferCBBasePort, kEngineHttpBasePort, kUnusedBasePort};
    // Starting from the process id keeps test programs that run side by side apart: process 4321
    // begins at 20 + 4321 % 200 = 141. The search goes upwards until an instance fits.
    for (unsigned instance = 20 + static_cast<unsigned>(::getpid()) % 200;; ++instance) {
        if (!halvex::test::reserveInstance(instance)) continue;
        // Binding a port on all addresses and closing it again tells whether it is free. One taken
        // port rules the instance out, as the services need the whole set.
        const bool free = std::all_of(std::begin(used), std::end(used), [instance](unsigned base) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(instancePort(base, instance)));
            const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            return bound;
        });
        if (free) return instance;
    }
}

bool answersVersion(unsigned port) {
    // The body is thrown away and only the status code printed, so the output can be compared with
    // "200". The exit code alone would not do: without -f, curl also ends with 0 when the server
    // answers with an error.
    const auto reply = halvex::test::run({"curl", "-sS", "--max-time", "10", "-o", "/dev/null", "-w", "%{http_code}",
                                          "http://127.0.0.1:" + std::to_string(port) + "/version"});
    return reply.exitCode == 0 && reply.out == "200";
}

// The processes that run a program of the folder.
std::vector<pid_t> runningFrom(const fs::path& folder) {
    // Goes by the program file behind a process, not by its name. A shell script would appear
    // under its shell and be missed here, unless it hands its process over with exec.
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only entries made of digits are processes; /proc holds other files and folders too.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        // The link can't be read for kernel threads or for a process that has ended meanwhile. The
        // error code lets such entries be passed over, where the plain call would throw.
        const fs::path program = fs::read_symlink(entry.path() / "exe", error);
        if (!error && program.parent_path() == folder) found.push_back(std::stoi(name));
    }
    return found;
}

}  // namespace

TEST_F(InstalledServices, TheSyncAndEngineServicesStartFromTheRootAndAnswer) {
    const fs::path root = scratchRoot();
    const fs::path folder = root / kFolder.substr(1);
    const auto installed = dpkg(root, {"-i", (packageFolder() / "KXRFullInstall.deb").string()});
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;

    // The test's own registry, run folder and common folder (where the sync
    // service keeps its catalogue); the services of an instance of its own.
    ::setenv("HALVEX_RUN_DIR", halvex::test::freshDir("run").c_str(), 1);
    // Written before a service starts, so that the catalogue goes into the test's folder from the
    // beginning.
    tnUtils::Registry::WriteLocalMachineValue(L"Software\\Tolvern\\Halvex\\KnownFolders", L"ProgramData",
                                              halvex::test::freshDir("common").wstring());
    const unsigned instance = freeInstance();
    // The engines the service starts name no instance: instance 0's ports
    // may be another system's, so the engine the service finds beside it
    // runs the installed one at the test's instance.
    fs::rename(folder / "HalvexEngine", folder / "HalvexEngine.installed");
    // The exec replaces the shell by the engine, which keeps the process id the service started
    // and shows up in runningFrom(). The instance stands before the arguments the service passes
    // on.
    halvex::test::writeFile(folder / "HalvexEngine",
                            "#!/bin/sh\nexec \"$(dirname \"$0\")/HalvexEngine.installed\" -instance " +
                                std::to_string(instance) + " \"$@\"\n");
    fs::permissions(folder / "HalvexEngine", fs::perms::owner_all, fs::perm_options::add);
    const unsigned monitoringPort = tnUtils::Instancing::instancePort(tnUtils::Instancing::kUnusedBasePort, instance);
    // Moves the monitoring interface to a port that freeInstance() has found free. The value has
    // to be there before the engine service starts.
    tnUtils::Registry::WriteLocalMachineValue(L"Software\\Tolvern\\Halvex", L"Engine Service HTTP Port",
                                              std::uint32_t{monitoringPort});

    // The table filled by dpkg lies in the root's own hive. These entries go into the test's
    // registry and name the programs by their paths below the root, with the arguments a test
    // needs.
    halvex::platform::ServiceEntry sync;
    sync.name = L"HalvexSync";
    sync.program = (folder / "HalvexSync").wstring();
    sync.arguments = {L"-instance", std::to_wstring(instance), L"-nologservice", L"-nologconsole",
                      L"-notspawncontrolserver"};
    ASSERT_EQ(halvex::platform::registerService(sync), halvex::platform::ServiceTableResult::Done);
    halvex::platform::ServiceEntry engine;
    engine.name = L"Halvex Engine Server";
    engine.program = (folder / "HalvexEngineSrvr").wstring();
    ASSERT_EQ(halvex::platform::registerService(engine), halvex::platform::ServiceTableResult::Done);

    const unsigned syncPort = tnUtils::Instancing::instancePort(tnUtils::Instancing::kSyncHttpBasePort, instance);
    ASSERT_TRUE(HS::StartSyncService());
    ASSERT_TRUE(HS::StartEngineService());
    // The interfaces come up some time after the start, so they are asked again for up to 60
    // seconds. EXPECT is used from here on because an ASSERT would leave the test and skip the
    // stopping and clean-up below.
    EXPECT_TRUE(within(60s, [&] { return answersVersion(syncPort); })) << "the sync service's interface";
    EXPECT_TRUE(within(60s, [&] { return answersVersion(monitoringPort); })) << "the engine service's interface";
    EXPECT_EQ(HS::TestSyncStatus(), HS::STATUS_RUNNING);
    EXPECT_EQ(HS::TestEngineStatus(), HS::STATUS_RUNNING);

    EXPECT_TRUE(HS::StopSyncService());
    EXPECT_TRUE(HS::StopEngineService());
    // A stop may take a while to complete after the call returns, so the state is polled as well.
    EXPECT_TRUE(within(60s, [] { return HS::TestSyncStatus() == HS::STATUS_STOPPED; }));
    EXPECT_TRUE(within(60s, [] { return HS::TestEngineStatus() == HS::STATUS_STOPPED; }));
    // An idle engine the stopped service leaves behind ends with the test.
    for (const pid_t pid : runningFrom(folder)) ::kill(pid, SIGKILL);
    ::unsetenv("HALVEX_RUN_DIR");
}

TEST_F(InstallerDialogPackages, TheDialogInstallsTheServerAndStartsTheConfigurator) {
    // Qt needs its application object before the first widget is made.
    ensureApplication();
    InstallerHost host("setup", false);
    const fs::path root = scratchRoot();
    kxrInstaller::InstallerSettings settings = host.settings();
    // The real packages replace the host's empty installer folder, and the scratch root keeps dpkg
    // away from the system's own packages.
    settings.installerFolder = packageFolder();
    settings.packageRoot = root;
    std::vector<std::string> errors;
    InstallerPrompts prompts;
    // The function refers to errors, and both dialogs keep a copy of it, so errors is declared
    // before them and outlives them.
    prompts.error = [&](const QString& text, const QString&) { errors.push_back(text.toStdString()); };
    CKXRInstallerDlg dialog(settings, prompts);
    dialog.typeList()->setCurrentIndex(1);
    ASSERT_EQ(dialog.typeList()->currentText(), "KXR Server");
    dialog.accept();
    // The text after << is evaluated only when the check fails, and then errors has a first entry.
    ASSERT_TRUE(errors.empty()) << errors.front();
    const auto status = halvex::test::run(
        {"dpkg-query", "--admindir=" + (root / "var/lib/dpkg").string(), "-W", "-f=${Status}", "kxr-server"});
    EXPECT_EQ(status.out, "install ok installed") << status.err;
    EXPECT_TRUE(fs::exists(root / kFolder.substr(1) / "KXRConfig"));
    EXPECT_EQ(tableEntries(root), (std::set<std::string>{"HalvexSync", "Tolvern Log Service"}));
    // One line only: the real dpkg writes nothing to this log. The configurator's folder is the
    // host's Program Files, not the scratch root.
    EXPECT_EQ(host.starts(),
              std::vector<std::string>{"configurator " + (host.programFiles() / "Greywell" / "KXR Server").string()});

    // No indexer package is made: its run fails as a missing package does,
    // after the .NET set-up, and is shown.
    CKXRInstallerDlg indexer(settings, prompts);
    indexer.typeList()->setCurrentIndex(3);
    ASSERT_EQ(indexer.typeList()->currentText(), "KXR Indexer");
    indexer.accept();
    EXPECT_EQ(indexer.outcome().failedPackage, L"KXRIndexerInstaller.deb");
    // Above 0, and not -1, because dpkg did start and itself refused the missing file. The message
    // below is built from the same code, so the test depends on no particular number.
    EXPECT_GT(indexer.outcome().exitCode, 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front(),
              "The package KXRIndexerInstaller.deb could not be installed: the installation ended "
              "with exit code " +
                  std::to_string(indexer.outcome().exitCode) + ".");
    // The configurator from the first dialog and the .NET set-up from this one.
    EXPECT_EQ(host.starts().size(), 2u);
    EXPECT_EQ(host.starts().back(), "dotnet") << "nothing starts after the failed package";
}
