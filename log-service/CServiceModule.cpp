#include "CServiceModule.h"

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
#include "ServiceModule.h"
#include "ServicePidFile.h"
#include "StringUtilities.h"

using namespace halvex::platform;

namespace {

constexpr int kNotice = 5;
constexpr int kInfo = 6;
// How long one pass waits for datagrams before it drains anyway.
constexpr std::chrono::milliseconds kPass{100};

// In the order of CServiceModule::Verb after None.
constexpr std::string_view kVerbs[] = {"UnregServer", "RegServer", "Service", "H"};

constexpr const char* kUsage =
    "\nUsage: TolvernLogService -option\n\nWhere option is one of\n\tService \t- to register the service\n"
    "\tUnregServer \t- to unregister the service\n\n";

// Waits until a datagram arrives, the quit event is set, or one pass is over.
// True when the run is to stop.
bool waitOnePass(const CPortMonitor& monitor, Event& quit, bool portFailed) {
    DescriptorWait port(monitor.socket().fd());
    std::vector<Waitable*> objects{&quit};
    if (!portFailed) objects.push_back(&port);
    waitForAny(objects, kPass);
    return quit.isSignalled();
}

}  // namespace

CServiceModule::Verb CServiceModule::parseVerb(std::string_view commandLine) {
    const auto verb = findServiceVerb(commandLine, kVerbs);
    return verb ? static_cast<Verb>(*verb + 1) : Verb::None;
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
    switch (parseVerb(serviceCommandLine(argc, argv))) {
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
    if (installService(serviceEntry(runningProgram())) == ServiceInstall::Failed) {
        report("Couldn't create service");
        return 1;
    }
    return 0;
}

int CServiceModule::unregisterServer() {
    if (removeService(kServiceName)) return 0;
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
