#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CHalvexEngineSrvrModule.h"
#include "ChildProcess.h"
#include "EngineServiceSettings.h"
#include "HalvexServer.h"
#include "Instancing.h"
#include "ProcessInfo.h"
#include "RegistryStore.h"
#include "ServicePidFile.h"
#include "ServiceTable.h"
#include "Socket.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnVersion.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using halvex::platform::Ipv4Address;
using halvex::platform::RegKey;
using halvex::platform::RegRoot;
using halvex::platform::RegValue;
using halvex::platform::ServiceStartType;
using halvex::platform::Socket;
using tnUtils::HalvexServer::Status;

namespace {

constexpr const wchar_t* kSettingsKey = L"Software\\Tolvern\\Halvex";
constexpr std::uint16_t kEngineRequestPort = tnUtils::Instancing::kTransferBasePort;
constexpr std::uint16_t kEngineCallbackPort = tnUtils::Instancing::kTransferCBBasePort;

std::uint16_t instancePort(unsigned base, unsigned instance) {
    return static_cast<std::uint16_t>(tnUtils::Instancing::instancePort(base, instance));
}

void setMonitoringPort(std::uint32_t port) {
    auto key = RegKey::create(RegRoot::LocalMachine, kSettingsKey);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setValue(engineService::kMonitoringPortValue, RegValue::fromDword(port)));
}

bool portFree(std::uint16_t port) {
    try {
        Socket::tcp().bind({Ipv4Address::any(), port});
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// The first instance from `first` on, reserved for this process, whose
// engine request and callback ports and whose monitoring port (the base
// port's place in the instance) are free now.
unsigned freeInstance(unsigned first) {
    for (unsigned instance = first;; ++instance) {
        if (!halvex::test::reserveInstance(instance)) continue;
        if (portFree(instancePort(kEngineRequestPort, instance)) &&
            portFree(instancePort(kEngineCallbackPort, instance)) &&
            portFree(instancePort(engineService::kDefaultMonitoringPort, instance)))
            return instance;
    }
}

// True once the condition holds; false when it did not within the time.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Whether a TCP socket listens on the port, as the kernel lists it.
bool listening(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.ends_with(wanted)) return true;
    }
    return false;
}

bool environmentHolds(pid_t pid, const std::string& entry) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    for (std::string item; std::getline(file, item, '\0');) {
        if (item == entry) return true;
    }
    return false;
}

struct Reply {
    int curlExit = -1;
    std::string status;
    std::string body;
};

// curl judges the interface.
Reply curl(const std::string& method, const std::string& url) {
    const fs::path body = halvex::test::freshDir("curl") / "body";
    const auto result = halvex::test::run(
        {"curl", "-sS", "--max-time", "30", "-o", body.string(), "-w", "%{http_code}", "-X", method, url});
    Reply reply;
    reply.curlExit = result.exitCode;
    reply.status = result.out;
    if (result.exitCode == 0) reply.body = halvex::test::readFile(body);
    return reply;
}

// An installation's program folder for the service: the service itself (a
// hard link, or a copy, so that it finds its folder here), links to its
// libraries, and as its HalvexEngine a script that runs the build's engine
// at the instance given. The engines the service starts name no instance,
// so they would serve instance 0, whose ports another worktree's run or an
// installed system may hold: the script moves them to the test's own.
fs::path programFolder(unsigned engineInstance) {
    const fs::path folder = halvex::test::freshDir("program");
    const fs::path bin = halvex::test::buildBin();
    std::error_code error;
    fs::create_hard_link(bin / "HalvexEngineSrvr", folder / "HalvexEngineSrvr", error);
    if (error) fs::copy_file(bin / "HalvexEngineSrvr", folder / "HalvexEngineSrvr");
    for (const auto& entry : fs::directory_iterator(bin)) {
        if (entry.path().filename().string().ends_with(".so")) {
            fs::create_symlink(entry.path(), folder / entry.path().filename());
        }
    }
    // exec: the engine keeps the pid the service started and watches.
    halvex::test::writeFile(folder / "HalvexEngine", "#!/bin/sh\nexec '" + (bin / "HalvexEngine").string() +
                                                         "' -instance " + std::to_string(engineInstance) + " \"$@\"\n");
    fs::permissions(folder / "HalvexEngine", fs::perms::owner_all, fs::perm_options::add);
    return folder;
}

}  // namespace

TEST(EngineServiceSettings, TheMonitoringPortIsTheSettingElse60786ForEveryInstance) {
    struct Case {
        std::optional<std::uint32_t> setting;
        unsigned instance;
        std::uint16_t port;
    };
    const Case cases[] = {
        {std::nullopt, 0, engineService::kDefaultMonitoringPort},
        {std::nullopt, 1, engineService::kDefaultMonitoringPort},
        {std::nullopt, 7, engineService::kDefaultMonitoringPort},
        {61234, 3, 61234},
        {0, 2, engineService::kDefaultMonitoringPort},
        {70000, 0, engineService::kDefaultMonitoringPort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instance);
        if (c.setting) setMonitoringPort(*c.setting);
        tnUtils::Instancing::setInstance(c.instance);
        EXPECT_EQ(engineService::monitoringPort(), c.port);
    }
    tnUtils::Instancing::setInstance(0);
}

TEST(EngineServiceVerbs, FirstMinusOrSlashFollowedByAWholeVerb) {
    using Verb = CHalvexEngineSrvrModule::Verb;
    const std::pair<std::string, Verb> cases[] = {
        {"-RegServer", Verb::RegServer},
        {"/regserverperuser", Verb::RegServerPerUser},
        {"-UNREGSERVER", Verb::UnregServer},
        {"/UnregServerPerUser", Verb::UnregServerPerUser},
        {"x -Service", Verb::Service},
        {"-Services", Verb::None},
        {"Service", Verb::None},
        {"", Verb::None},
    };
    for (const auto& [line, verb] : cases) EXPECT_EQ(CHalvexEngineSrvrModule::parseVerb(line), verb) << line;
}

// The real service and engines in a program folder, run folder, unit folder
// and hives of the test's own, with delays scaled down, the engines and the
// monitoring interface at an instance reserved for the test; their log lines
// come to a port of the test, which also tells the engines of this test from
// any other's.
class EngineServiceProgram : public ::testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("python3", "curl");
        m_logs = Socket::udp();
        m_logs.bind({Ipv4Address::loopback(), 0});
        m_logPortEntry = "HALVEX_LOG_SERVICE_PORT=" + std::to_string(m_logs.localEndpoint().port);
        m_run = halvex::test::freshDir("run");
        m_units = halvex::test::freshDir("units");
        m_instance = freeInstance(firstInstance());
        m_program = programFolder(m_instance) / "HalvexEngineSrvr";
        requestPort = instancePort(kEngineRequestPort, m_instance);
        callbackPort = instancePort(kEngineCallbackPort, m_instance);
        httpPort = instancePort(engineService::kDefaultMonitoringPort, m_instance);
        setMonitoringPort(httpPort);
        m_environment = {"HALVEX_DELAY_SCALE=0.01", m_logPortEntry, "HALVEX_RUN_DIR=" + m_run.string(),
                         "HALVEX_SYSTEMD_UNIT_DIR=" + m_units.string()};
        for (const auto& entry : m_environment) {
            const auto equals = entry.find('=');
            ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
    }

    void TearDown() override {
        for (const auto& entry : m_environment) ::unsetenv(entry.substr(0, entry.find('=')).c_str());
        if (m_service) endProcess(m_service);
        for (const pid_t pid : engines()) endProcess(pid);
    }

    // An instance spread by process, so that test programs running side by
    // side rarely try the same ones.
    static unsigned firstInstance() { return 20 + static_cast<unsigned>(::getpid()) % 200; }

    // The service as the test installs and runs it.
    const fs::path& serviceProgram() const { return m_program; }

    // The engines of this test that run now.
    std::set<pid_t> engines() {
        const fs::path program = fs::canonical(halvex::test::buildBin() / "HalvexEngine");
        std::set<pid_t> found;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const auto info = halvex::platform::readProcessInfo(std::stoi(name));
            if (!info || info->state == 'Z' || info->executable != program) continue;
            if (environmentHolds(info->pid, m_logPortEntry)) found.insert(info->pid);
        }
        return found;
    }

    static void endProcess(pid_t pid) {
        if (const auto process = halvex::platform::ProcessHandle::open(pid); process && process->kill(SIGKILL)) {
            process->waitForExit(30s);
        }
    }

    // Whether the service logged a line holding the text.
    bool logged(const std::string& text) {
        char buffer[9000];
        while (const auto datagram = m_logs.receiveFrom(std::as_writable_bytes(std::span(buffer)), 0ms)) {
            m_logLines.emplace_back(buffer, std::min(datagram->size, sizeof buffer));
        }
        for (const auto& line : m_logLines) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

    fs::path unitFile() const { return m_units / "halvex-engine-server.service"; }

    std::uint16_t requestPort = 0;
    std::uint16_t callbackPort = 0;
    std::uint16_t httpPort = 0;
    pid_t m_service = 0;
    unsigned m_instance = 0;

private:
    Socket m_logs;
    std::string m_logPortEntry;
    std::vector<std::string> m_logLines;
    fs::path m_run;
    fs::path m_units;
    fs::path m_program;
    std::vector<std::string> m_environment;
};

TEST_F(EngineServiceProgram, KeepsOneIdleEngineAndLeavesTakenOnesRunning) {
    const fs::path program = serviceProgram();
    ASSERT_EQ(halvex::test::run({program.string(), "-Service"}).exitCode, 0);
    const auto entry = halvex::platform::findService(CHalvexEngineSrvrModule::kServiceName);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->program, tnUtils::Strings::ToWide(program.string()));
    EXPECT_TRUE(entry->arguments.empty()) << "the service runs without a verb";
    EXPECT_EQ(entry->startType, ServiceStartType::Automatic);
    const std::string unit = halvex::test::readFile(unitFile());
    EXPECT_NE(unit.find("ExecStart=\"" + program.string() + "\"\n"), std::string::npos) << unit;
    EXPECT_EQ(tnUtils::HalvexServer::TestEngineStatus(), Status::STATUS_STOPPED);

    // The monitoring port is taken: only the interface is lost.
    Socket portHolder = Socket::tcp();
    portHolder.bind({Ipv4Address::loopback(), httpPort});
    portHolder.listen();

    ASSERT_TRUE(tnUtils::HalvexServer::StartEngineService());
    ASSERT_TRUE(waitUntil([] { return tnUtils::HalvexServer::TestEngineStatus() == Status::STATUS_RUNNING; }));
    const fs::path pidFile = halvex::platform::servicePidFile(CHalvexEngineSrvrModule::kServiceName);
    m_service = std::stoi(halvex::test::readFile(pidFile));
    auto service = halvex::platform::ProcessHandle::open(m_service);
    ASSERT_TRUE(service);
    ASSERT_TRUE(waitUntil([this] { return logged("Bonjour not available"); }));
    ASSERT_TRUE(waitUntil([this] {
        return logged("HTTP server failed, Unable to listen on 127.0.0.1 port " + std::to_string(httpPort) +
                      " (Address already in use) - error 0x80004005");
    }));

    std::set<pid_t> now;
    ASSERT_TRUE(waitUntil([&] { return (now = engines()).size() == 1; }));
    const pid_t killed = *now.begin();
    ::kill(killed, SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return (now = engines()).size() == 1 && !now.contains(killed); }))
        << "killing the idle engine brings a new one";
    const pid_t taken = *now.begin();

    ASSERT_TRUE(waitUntil([this] { return listening(requestPort) && listening(callbackPort); }));
    halvex::test::Child control({"python3", (halvex::test::buildBin() / "engine_control.py").string(),
                                 std::to_string(requestPort), std::to_string(callbackPort)},
                                {}, true);
    ASSERT_TRUE(control.waitForLine("CONNECTED"));
    ASSERT_TRUE(waitUntil([&] { return (now = engines()).size() == 2; })) << "one more for the taken engine";
    ASSERT_TRUE(now.contains(taken));
    control.writeLine("version");
    EXPECT_EQ(control.readLine(), "REPLY 307 62 0x00000000") << "the taken engine serves its control server";

    ASSERT_TRUE(tnUtils::HalvexServer::StopEngineService());
    ASSERT_TRUE(service->waitForExit(30s));
    m_service = 0;
    // Killed as the service stopped: gone once the kernel has ended it (a
    // sanitized process takes a while to unmap its memory on a busy host).
    EXPECT_TRUE(waitUntil([&] { return (now = engines()) == std::set<pid_t>{taken}; }))
        << "the idle engine is stopped with the service, the taken one not: " << now.size() << " left";
    EXPECT_FALSE(fs::exists(pidFile));
    EXPECT_EQ(tnUtils::HalvexServer::TestEngineStatus(), Status::STATUS_STOPPED);

    control.writeLine("version");
    EXPECT_EQ(control.readLine(), "REPLY 307 62 0x00000000") << "and goes on serving";
    control.writeLine("quit");
    EXPECT_TRUE(waitUntil([this] { return engines().empty(); })) << "the taken engine ends with its run";

    ASSERT_EQ(halvex::test::run({program.string(), "-UnregServer"}).exitCode, 0);
    EXPECT_FALSE(halvex::platform::findService(CHalvexEngineSrvrModule::kServiceName));
    EXPECT_FALSE(fs::exists(unitFile()));
    EXPECT_EQ(tnUtils::HalvexServer::TestEngineStatus(), Status::STATUS_UNAVAILABLE);
}

// Another instance's engine, taken by its control server, sets the engines'
// shared default event. The service's idle engine has an event of its own:
// the signal is not taken for it, so the engine stays the one watched and the
// service's stop ends it; none of the service's engines is left running.
TEST_F(EngineServiceProgram, AnotherEnginesSignalLeavesTheIdleEngineWatchedAndAStopLeavesNone) {
    const unsigned other = freeInstance(m_instance + 1);
    const std::uint16_t otherRequestPort = instancePort(kEngineRequestPort, other);
    const std::uint16_t otherCallbackPort = instancePort(kEngineCallbackPort, other);

    halvex::test::Child service({serviceProgram().string()});
    ASSERT_TRUE(service.started());
    m_service = service.pid();
    std::set<pid_t> idle;
    ASSERT_TRUE(waitUntil([&] { return (idle = engines()).size() == 1; }));

    halvex::test::Child otherEngine(
        {(halvex::test::buildBin() / "HalvexEngine").string(), "-instance", std::to_string(other)});
    ASSERT_TRUE(waitUntil([&] { return listening(otherRequestPort) && listening(otherCallbackPort); }));
    halvex::test::Child control({"python3", (halvex::test::buildBin() / "engine_control.py").string(),
                                 std::to_string(otherRequestPort), std::to_string(otherCallbackPort)},
                                {}, true);
    ASSERT_TRUE(control.waitForLine("CONNECTED"));
    // The other engine has signalled (or tried to) once it says it got its connection.
    ASSERT_TRUE(waitUntil([this] { return logged("Got connection, about to start transfer"); }));
    EXPECT_TRUE(logged("Unable to signal HalvexEngineSrvr")) << "no one waits on the shared name";
    const auto servicesEngines = [&] {
        std::set<pid_t> found = engines();
        found.erase(otherEngine.pid());
        return found;
    };
    EXPECT_EQ(servicesEngines(), idle);

    // A signal taken for the idle engine's would have left it unwatched, and
    // running after the stop.
    ASSERT_TRUE(service.signal(SIGTERM));
    EXPECT_EQ(service.wait(), 0);
    m_service = 0;
    EXPECT_TRUE(waitUntil([&] { return servicesEngines().empty(); })) << "no engine the service started is left";
    control.writeLine("quit");
    EXPECT_TRUE(waitUntil([&] { return engines().empty(); })) << "the other engine ends with its run";
}

TEST_F(EngineServiceProgram, MonitoringInterfaceAsCurlReadsIt) {
    halvex::test::Child service({serviceProgram().string()});
    ASSERT_TRUE(service.started());
    m_service = service.pid();
    ASSERT_TRUE(waitUntil([this] { return listening(httpPort); }));
    const std::string base = "http://127.0.0.1:" + std::to_string(httpPort);

    ASSERT_TRUE(waitUntil([&] { return curl("GET", base + "/status").body == "{\"status\":\"running\"}"; }))
        << curl("GET", base + "/status").body;
    const Reply version = curl("GET", base + "/version");
    EXPECT_EQ(version.status, "200");
    EXPECT_EQ(version.body, std::string(R"({"version":")") + tnVersion::kText + "\"}");

    const Reply process = curl("GET", base + "/process");
    ASSERT_EQ(process.status, "200");
    const fs::path processJson = halvex::test::freshDir("process") / "process.json";
    halvex::test::writeFile(processJson, process.body);
    const auto read =
        halvex::test::run({"python3", "-c",
                           "import json,sys\n"
                           "pairs=json.load(open(sys.argv[1]),object_pairs_hook=lambda p:p)\n"
                           "print(' '.join(k for k,v in pairs))\n"
                           "values=dict(pairs)\n"
                           "print(values['instance'],values['pid'])\n"
                           "print(all(isinstance(v,int) and 0<=v<2**32 for k,v in pairs if k.startswith('mem')))\n",
                           processJson.string()});
    ASSERT_EQ(read.exitCode, 0) << read.err << process.body;
    EXPECT_EQ(read.out,
              "instance pid memPageFault memPeakWorkingSetSizeK memWorkingSetSizeK memQuotaPeakPagedPoolUsageK "
              "memQuotaPagedPoolUsageK memQuotaPeakNonPagedPoolUsageK memQuotaNonPagedPoolUsageK memPagefileUsageK "
              "memPeakPagefileUsageK\n0 " +
                  std::to_string(service.pid()) + "\nTrue\n");

    const std::pair<std::string, std::string> refused[] = {
        {"GET", "/other"}, {"GET", "/version/"}, {"GET", "/Version"}, {"POST", "/version"}, {"GET", "/terminate"}};
    for (const auto& [method, path] : refused) {
        const Reply reply = curl(method, base + path);
        EXPECT_EQ(reply.status, "403") << method << " " << path;
        EXPECT_EQ(reply.body, "Forbidden") << method << " " << path;
    }

    std::set<pid_t> idle;
    ASSERT_TRUE(waitUntil([&] { return (idle = engines()).size() == 1; }));
    const Reply terminate = curl("POST", base + "/terminate");
    EXPECT_EQ(terminate.status, "200");
    EXPECT_EQ(terminate.body, "\"OK\"");
    EXPECT_EQ(service.wait(), 0);
    m_service = 0;
    EXPECT_EQ(engines(), idle) << "the process ends at once, leaving its idle engine";
}

TEST_F(EngineServiceProgram, VerbsWriteAndRemoveTheEntryAndItsUnit) {
    const fs::path program = serviceProgram();
    struct Step {
        std::string verb;
        std::optional<ServiceStartType> registered;
    };
    // RegServer and Service each replace what the other installed.
    const Step steps[] = {
        {"-RegServer", ServiceStartType::Manual}, {"-Service", ServiceStartType::Automatic},
        {"/regserver", ServiceStartType::Manual}, {"-UnregServer", std::nullopt},
        {"-UnregServer", std::nullopt},           {"-RegServerPerUser", ServiceStartType::Manual},
        {"-UnregServerPerUser", std::nullopt},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.verb);
        ASSERT_EQ(halvex::test::run({program.string(), step.verb}).exitCode, 0);
        const auto entry = halvex::platform::findService(CHalvexEngineSrvrModule::kServiceName);
        ASSERT_EQ(entry.has_value(), step.registered.has_value());
        EXPECT_EQ(fs::exists(unitFile()), step.registered.has_value());
        if (!entry) continue;
        EXPECT_EQ(*entry, CHalvexEngineSrvrModule::serviceEntry(program, *step.registered));
        const bool wanted = halvex::test::readFile(unitFile()).find("WantedBy=") != std::string::npos;
        EXPECT_EQ(wanted, *step.registered == ServiceStartType::Automatic);
    }
    EXPECT_TRUE(engines().empty()) << "no verb runs the service";
}
