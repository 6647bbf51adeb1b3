// A small program the utilities tests run as a second process.
//   tnutils-probe instance-check TITLE   prints "another" or "first", then exits
//   tnutils-probe instance-hold TITLE    the same, then keeps the lock until killed
//   tnutils-probe crash PRIMED PLACE     primes PRIMED, passes PLACE, prints "survived"
//   tnutils-probe elapsed                logs the time a scope took (console, level 7)
//   tnutils-probe watchdog GRACE         watches itself with a terminator, prints "ready", waits
//   tnutils-probe service NAME           runs as the service NAME (its pid file held) until SIGTERM
//   tnutils-probe pfc-html MOVIE NAME SIGNATURE
//                                        renders and loads the movie's HTML report, prints
//                                        "report:" and its bytes, or "error: " and the failure
//   tnutils-probe delays                 prints each delay of its table as NAME=MILLISECONDS
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Delays.h"
#include "ElapsedTimeLogger.h"
#include "PFCReport.h"
#include "PlannedCrash.h"
#include "ProcessTerminator.h"
#include "ServicePidFile.h"
#include "SingleInstance.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnException.h"

namespace {
std::wstring wide(const char* text) { return tnUtils::Strings::ToWide(text); }

// A delay of the probe's own, as a program declares one.
const tnUtils::Delays::Delay kProbeDelay{L"Probe.Wait", std::chrono::milliseconds(1000)};

int delays() {
    for (const auto& [name, length] : tnUtils::Delays::table()) {
        std::printf("%s=%lld\n", tnUtils::Strings::ToNarrow(name).c_str(), static_cast<long long>(length.count()));
    }
    return 0;
}

int instance(const char* title, bool hold) {
    tnUtils::SingleAppInstance::SingleInstance single;
    const bool another = single.isAnotherRunning(wide(title));
    std::printf("%s\n", another ? "another" : "first");
    std::fflush(stdout);
    if (hold) {
        for (;;) ::pause();
    }
    return 0;
}

int crash(const char* primed, const char* place) {
    tnUtils::Crashing::primeCrash(wide(primed));
    tnUtils::Crashing::crashIfRequired(wide(place));
    std::printf("survived\n");
    return 0;
}

int watchdog(const char* grace) {
    // Its thread's log lines would race "ready" to the output the test reads.
    TL_SetLogToConsole(false);
    tnUtils::ProcessWatchdog::ProcessTerminator terminator(::getpid(), static_cast<std::uint32_t>(std::stoul(grace)));
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) ::pause();
}

int service(const char* name) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const halvex::platform::ServicePidFile pidFile(wide(name));
    if (!pidFile.valid()) return 1;
    int received = 0;
    sigwait(&stopSignals, &received);
    return 0;
}

int pfcHtml(const char* movie, const char* name, const char* signature) {
    const tnUtils::PFC::PFCHTMLReportParameters parameters(tn::Path(wide(movie), tn::Path::eFile), wide(name),
                                                           wide(signature));
    std::vector<std::uint8_t> report;
    try {
        tnUtils::PFC::getPFCHTMLReport(parameters, report);
    } catch (const tnException& e) {
        std::printf("error: %s\n", tnUtils::Strings::ToNarrow(e.message()).c_str());
        return 1;
    }
    // Log lines go to the console too: the report follows a marker line.
    std::printf("report:\n");
    std::fwrite(report.data(), 1, report.size(), stdout);
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    TL_ConfigChanged(7);
    TL_SetLogToConsole(true);
    const std::string command = argc > 1 ? argv[1] : "";
    if ((command == "instance-check" || command == "instance-hold") && argc == 3) {
        return instance(argv[2], command == "instance-hold");
    }
    if (command == "crash" && argc == 4) return crash(argv[2], argv[3]);
    if (command == "watchdog" && argc == 3) return watchdog(argv[2]);
    if (command == "service" && argc == 3) return service(argv[2]);
    if (command == "pfc-html" && argc == 5) return pfcHtml(argv[2], argv[3], argv[4]);
    if (command == "delays") return delays();
    if (command == "elapsed") {
        tnUtils::Performance::ElapsedTimeLogger logger(L"probe");
        return 0;
    }
    std::fprintf(stderr,
                 "usage: tnutils-probe instance-check|instance-hold TITLE | crash PRIMED PLACE | elapsed\n"
                 "       | watchdog GRACE | service NAME | pfc-html MOVIE NAME SIGNATURE | delays\n");
    return 2;
}
