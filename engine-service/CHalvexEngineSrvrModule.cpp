/*
 * Handles the engine service's command line: a verb changes the service table and exits, no verb
 * runs the service in the foreground. In run, one stop event ends the main wait, the monitoring
 * thread and the launcher thread. The order there matters: the stop event comes first, then the
 * pid file that detects a second instance, then the sweep of old events, and the threads last, so
 * the early error returns happen before any thread exists.
 */
#include "CHalvexEngineSrvrModule.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "EngineLauncher.h"
#include "EngineServiceSettings.h"
#include "HalvexServer.h"
#include "MonitoringHTTP.h"
#include "NamedEvent.h"
#include "QuitEvent.h"
#include "ServiceModule.h"
#include "ServicePidFile.h"
#include "StringUtilities.h"
#include "TolvernLog.h"

using namespace halvex::platform;
using engineService::serviceLog;

namespace {

constexpr char kLogLevel = 7;

// In the order of CHalvexEngineSrvrModule::Verb after None.
constexpr std::string_view kVerbs[] = {"UnregServerPerUser", "RegServerPerUser", "UnregServer", "RegServer", "Service"};

// True when the table's entry of the service names this very program.
bool registeredAsThisProgram() {
    const auto entry = findService(CHalvexEngineSrvrModule::kServiceName);
    if (!entry) return false;
    std::error_code error;
    // Compares the files themselves, not the path texts, so a symbolic link to this program
    // matches too. With the error argument a path that cannot be examined gives false instead of
    // throwing, and the program then runs as a plain one.
    return std::filesystem::equivalent(tnUtils::Strings::ToNarrow(entry->program), runningProgram(), error);
}

}  // namespace

CHalvexEngineSrvrModule::Verb CHalvexEngineSrvrModule::parseVerb(std::string_view commandLine) {
    const auto verb = findServiceVerb(commandLine, kVerbs);
    // The added one skips None: "RegServer" is at index 3 of kVerbs and becomes 4, which is
    // Verb::RegServer.
    return verb ? static_cast<Verb>(*verb + 1) : Verb::None;
}

ServiceEntry CHalvexEngineSrvrModule::serviceEntry(const std::filesystem::path& program, ServiceStartType startType) {
    ServiceEntry entry;
    entry.name = kServiceName;
    entry.displayName = kServiceName;
    entry.program = tnUtils::Strings::ToWide(program.string());
    entry.startType = startType;
    entry.dependencies = {L"RPCSS"};
    return entry;
}

void CHalvexEngineSrvrModule::eventLog(int level, const char* text) {
    // The text is passed as an argument, not as the format, so a percent sign in it is printed as
    // it stands.
    serviceLog(level, L"%s", tnUtils::Strings::ToWide(text));
    std::fprintf(stderr, "%s\n", text);
}

int CHalvexEngineSrvrModule::main(int argc, char** argv) {
    TL_Initialise(kLogLevel);
    switch (parseVerb(serviceCommandLine(argc, argv))) {
        case Verb::UnregServer:
        case Verb::UnregServerPerUser:
            return unregisterServer();
        case Verb::RegServer:
        case Verb::RegServerPerUser:
            return registerServer(ServiceStartType::Manual);
        case Verb::Service:
            return registerServer(ServiceStartType::Automatic);
        case Verb::None:
            break;
    }
    return run();
}

int CHalvexEngineSrvrModule::registerServer(ServiceStartType startType) {
    // An installed service of that name goes first, running or not.
    if (const int removed = unregisterServer(); removed != 0) return removed;
    // The earlier entry has been removed by now, so a failure here does not bring it back.
    if (installService(serviceEntry(runningProgram(), startType)) != ServiceInstall::Installed) {
        eventLog(3, "Could not start service");
        return 1;
    }
    return 0;
}

int CHalvexEngineSrvrModule::unregisterServer() {
    // Stopping comes before the removal, which is tried whatever came of the stop.
    tnUtils::HalvexServer::StopEngineService();
    if (removeService(kServiceName)) return 0;
    eventLog(3, "Could not delete service");
    return 1;
}

int CHalvexEngineSrvrModule::run() {
    Event* stop = nullptr;
    try {
        // Obtained before anything else is set up, since both threads and the wait below depend on
        // it.
        stop = &quitEvent();
    } catch (const std::system_error&) {
        eventLog(3, "Handler not installed");
        return 1;
    }
    // Declared at function level so that the pid file object lives until run returns, after the
    // threads have been dealt with.
    std::optional<ServicePidFile> pidFile;
    if (registeredAsThisProgram()) {
        pidFile.emplace(kServiceName);
        // Only this error means that another instance holds the file and ends the run. Any other
        // pid file trouble is logged and the service carries on.
        if (pidFile->error() == std::errc::operation_would_block) {
            eventLog(3, "The engine service is running already");
            return 1;
        }
        if (!pidFile->valid()) eventLog(4, "Couldn't write the service's pid file");
    }
    // Named events of killed programs stay until someone sweeps them; every
    // service does so as it starts.
    if (const std::size_t swept = NamedEvent::sweepStale()) {
        serviceLog(6, L"Removed %u named events left by ended processes", static_cast<unsigned>(swept));
    }

    // Shared with the thread: a launcher that does not stop in time is left
    // to it, and must not be destroyed under it.
    struct Launch {
        explicit Launch(Event& stopEvent) : launcher(stopEvent, runningProgram().parent_path() / "HalvexEngine") {}
        EngineLauncher launcher;
        // Set once the launcher's run has returned, which may be long before the stop when no
        // engine could be started. It stays set, so the wait at the stop then succeeds at once.
        Event ended{ResetMode::Manual};
    };
    auto launch = std::make_shared<Launch>(*stop);
    std::thread http([stop] { runMonitoringServer(*stop); });
    // The lambda holds its own reference to the Launch, which keeps the launcher and the event
    // alive even after run has returned.
    std::thread launcher([launch] {
        launch->launcher.run();
        launch->ended.set();
    });
    eventLog(5, "Service started");

    stop->wait();
    // A std::thread has no timed join, so the ended event bounds the wait. The thread must be
    // joined or detached either way, because destroying a joinable std::thread terminates the
    // program.
    if (launch->ended.wait(engineService::kLauncherStopWait.get())) {
        launcher.join();
    } else {
        serviceLog(3, L"The engine launcher did not stop in time; it is left to end by itself");
        launcher.detach();
    }
    // This join has no time limit: run returns only after the monitoring server has reacted to the
    // stop event.
    http.join();
    eventLog(5, "Service stopped");
    return 0;
}
