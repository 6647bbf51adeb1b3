#include "CServiceModule.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "CLogFile.h"
#include "CPortMonitor.h"
#include "LogServiceSettings.h"
#include "NamedEvent.h"
#include "QuitEvent.h"
#include "ServicePidFile.h"
#include "StringUtilities.h"
#include "SystemdUnit.h"

using namespace halvex::platform;

namespace {

constexpr int kNotice = 5;
constexpr int kInfo = 6;
// How long one pass waits for datagrams before it drains anyway.
constexpr std::chrono::milliseconds kPass{100};

struct VerbText {
    std::string_view text;
    CServiceModule::Verb verb;
};
constexpr VerbText kVerbs[] = {
    {"UnregServer", CServiceModule::Verb::UnregServer},
    {"RegServer", CServiceModule::Verb::RegServer},
    {"Service", CServiceModule::Verb::Service},
    {"H", CServiceModule::Verb::Help},
};

constexpr const char* kUsage =
    "\nUsage: TolvernLogService -option\n\nWhere option is one of\n\tService \t- to register the service\n"
    "\tUnregServer \t- to unregister the service\n\n";

bool sameWithoutCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Waits until a datagram arrives, the quit event is set, or one pass is over.
// True when the run is to stop.
bool waitOnePass(const CPortMonitor& monitor, Event& quit, bool portFailed) {
    DescriptorWait port(monitor.socket().fd());
    std::vector<Waitable*> objects{&quit};
    if (!portFailed) objects.push_back(&port);
    waitForAny(objects, kPass);
    return quit.isSignalled();
}

std::filesystem::path ownProgram() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

}  // namespace

CServiceModule::Verb CServiceModule::parseVerb(std::string_view commandLine) {
    for (auto pos = commandLine.find_first_of("-/"); pos != std::string_view::npos;
         pos = commandLine.find_first_of("-/", pos + 1)) {
        const std::string_view rest = commandLine.substr(pos + 1);
        for (const auto& verb : kVerbs) {
            if (sameWithoutCase(rest, verb.text)) return verb.verb;
        }
    }
    return Verb::None;
}

ServiceEntry CServiceModule::serviceEntry(const std::filesystem::path& program) {
    ServiceEntry entry;
    entry.name = kServiceName;
    entry.displayName = kServiceName;
    entry.description = kDescription;
    entry.program = tnUtils::Strings::ToWide(program.string());
    entry.arguments = {L"-Service"};
    entry.startType = ServiceStartType::Automatic;
    entry.dependencies = {L"RPCSS"};
    return entry;
}

void CServiceModule::report(const char* message) { std::fprintf(stderr, "%s\n", message); }

int CServiceModule::main(int argc, char** argv) {
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    switch (parseVerb(commandLine)) {
        case Verb::UnregServer:
            return unregisterServer();
        case Verb::RegServer:
            return registerServer();
        case Verb::Help:
            std::fputs(kUsage, stdout);
            return 0;
        case Verb::Service:
            return run(true);
        case Verb::None:
            break;
    }
    return run(false);
}

int CServiceModule::registerServer() {
    const ServiceEntry entry = serviceEntry(ownProgram());
    switch (registerService(entry)) {
        case ServiceTableResult::Done:
            break;
        case ServiceTableResult::AlreadyRegistered:
            return 0;
        default:
            report("Couldn't create service");
            return 1;
    }
    if (const auto units = systemdUnitDir(); !units.empty() && !writeSystemdUnit(entry, units)) {
        report("Couldn't create service");
        return 1;
    }
    return 0;
}

int CServiceModule::unregisterServer() {
    const ServiceTableResult result = unregisterService(kServiceName);
    if (const auto units = systemdUnitDir(); !units.empty()) removeSystemdUnit(kServiceName, units);
    if (result == ServiceTableResult::Done || result == ServiceTableResult::NotRegistered) return 0;
    report("Service could not be deleted");
    return 1;
}

int CServiceModule::run(bool serviceMode) {
    Event& quit = quitEvent();
    std::optional<ServicePidFile> pidFile;
    if (serviceMode) {
        pidFile.emplace(kServiceName);
        if (pidFile->error() == std::errc::operation_would_block) {
            report("The log service is running already");
            return 1;
        }
        if (!pidFile->valid()) report("Couldn't write the service's pid file");
    }
    CLogFile logFile;
    const std::uint16_t port = logservice::listenPort();
    CPortMonitor monitor(logFile, port);
    if (!monitor.open()) return 1;
    // A free port chosen for us is of use only once its number is known.
    if (port == 0) {
        std::printf("Listening on 127.0.0.1:%u\n", static_cast<unsigned>(monitor.port()));
        std::fflush(stdout);
    }
    std::optional<ConsoleQuitKey> keys;
    if (!serviceMode) keys.emplace();

    logFile.logMessage(kNotice, "Log Service started.");
    // Named events of killed programs stay until someone sweeps them; every
    // service does so as it starts, the log service first.
    if (const std::size_t swept = halvex::platform::NamedEvent::sweepStale()) {
        logFile.logMessage(kInfo, "Removed " + std::to_string(swept) + " named events left by ended processes");
    }
    bool portFailed = false;
    for (;;) {
        const bool stop = waitOnePass(monitor, quit, portFailed);
        // Every pass drains, the last one too, so nothing that arrived is lost.
        portFailed = !monitor.drain();
        if (stop) break;
    }
    logFile.logMessage(kNotice, "Log Service stopped.");
    return 0;
}
