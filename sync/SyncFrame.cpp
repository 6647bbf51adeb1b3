/*
 * Turns the command line into one of three actions: making the service table's entry, removing it,
 * or running the sync service in this process until it stops. syncMain prepares the log and then
 * reads the options, whose handlers either fill in SyncOptions or change the log, instance and
 * crash settings of the process at once, so those settings hold before a service object exists.
 * During a run, a second thread waits for a quit signal or the service's own stop event while the
 * calling thread is in runSyncService. That thread refers to the service object, so it is joined
 * before the object goes.
 */
#include "SyncFrame.h"

#include <array>
#include <cwctype>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include "Instancing.h"
#include "OptionTable.h"
#include "PlannedCrash.h"
#include "QuitEvent.h"
#include "ServiceModule.h"
#include "ServicePidFile.h"
#include "StringUtilities.h"
#include "SyncService.h"
#include "SyncSettings.h"
#include "TolvernLog.h"
#include "tnLogModule.h"

namespace syncService {
namespace {

using tnUtils::Strings::ToNarrow;

std::string quoted(const std::wstring& text) { return "\"" + ToNarrow(text) + "\""; }

using OptionRow = tnUtils::CommandLine::OptionRow<SyncOptions>;

// A row holds the option, the error for a missing value, and a handler that returns the text to
// echo. Rows with an empty error text are the ones whose handler ignores its value. A new row
// needs the 13 raised here and in the table's own type, or the code does not compile.
const std::array<OptionRow, 13>& optionTable() {
    static const std::array<OptionRow, 13> table{{
        {L"-nobonjour", "",
         [](SyncOptions& options, const std::wstring&) {
             options.discovery = false;
             return std::string("Bonjour will be disabled");
         }},
        {L"-logfile", "Expected file path after -logfile",
         [](SyncOptions&, const std::wstring& path) {
             TL_SetLogToFile(true, path.c_str());
             return "Log file at " + quoted(path);
         }},
        {L"-logconsole", "",
         [](SyncOptions&, const std::wstring&) {
             TL_SetLogToConsole(true);
             return std::string("Log to console");
         }},
        {L"-nologconsole", "",
         [](SyncOptions&, const std::wstring&) {
             TL_SetLogToConsole(false);
             return std::string("Not logging to console");
         }},
        {L"-nologservice", "",
         [](SyncOptions&, const std::wstring&) {
             TL_SetLogToService(false);
             return std::string("Not logging to service");
         }},
        {L"-loglevel", "Expected number after -loglevel",
         [](SyncOptions&, const std::wstring& value) {
             // The echo asks the log for its level afterwards, so it shows the level in force and
             // not the text typed.
             TL_ConfigChanged(static_cast<char>(numberOf(value)));
             return "Logging level " + std::to_string(TL_GetLogLevel());
         }},
        {L"-instance", "Expected number after -instance",
         [](SyncOptions&, const std::wstring& value) {
             // Takes effect while the arguments are still being read, ahead of the call to
             // databasePath() and of the HTTP server's port, which is worked out from the
             // instance.
             tnUtils::Instancing::setInstance(static_cast<unsigned>(numberOf(value)));
             return "Instance " + std::to_string(tnUtils::Instancing::currentInstance());
         }},
        {L"-crash", "Expected string after -crash",
         [](SyncOptions&, const std::wstring& place) {
             tnUtils::Crashing::primeCrash(place);
             return "Crash at " + quoted(place);
         }},
        {L"-notservice", "",
         [](SyncOptions& options, const std::wstring&) {
             options.serviceMode = false;
             return std::string();
         }},
        {L"-service", "",
         [](SyncOptions& options, const std::wstring&) {
             options.verb = SyncOptions::Verb::Install;
             return std::string();
         }},
        {L"-unregserver", "",
         [](SyncOptions& options, const std::wstring&) {
             options.verb = SyncOptions::Verb::Remove;
             return std::string();
         }},
        {L"-spawncontrolserver", "",
         [](SyncOptions& options, const std::wstring&) {
             options.startControlServer = true;
             return std::string();
         }},
        {L"-notspawncontrolserver", "",
         [](SyncOptions& options, const std::wstring&) {
             // If both spawn options are given, the later one wins, because each simply overwrites
             // the flag.
             options.startControlServer = false;
             return std::string();
         }},
    }};
    return table;
}

// True when the table's entry of the service names this very program.
bool registeredAsThisProgram() {
    const auto entry = halvex::platform::findService(kServiceName);
    if (!entry) return false;
    std::error_code error;
    // Compares the files and not the spelling of the paths, so a link to the program matches too.
    // With the error_code overload a file system failure does not throw: the answer is then false,
    // and the run goes on without a pid file.
    return std::filesystem::equivalent(ToNarrow(entry->program), halvex::platform::runningProgram(), error);
}

// Gives 1 when the signal handlers cannot be installed, when a tnException comes out of the
// service, or when the service is marked as failed. Other exception types pass through to the
// caller.
int runInForeground(const SyncOptions& options) {
    halvex::platform::Event* quit = nullptr;
    try {
        // Obtained before the service is built, so the handlers are in place by the time there is
        // something to shut down.
        quit = &halvex::platform::quitEvent();
    } catch (const std::system_error&) {
        syncLog(2, L"Failed to install the handlers of SIGTERM and SIGINT. Exiting.");
        return 1;
    }
    // Run as the table's service, it keeps the pid file that start, stop and
    // query go by; a second instance on the host runs without it.
    std::optional<halvex::platform::ServicePidFile> pidFile;
    if (registeredAsThisProgram()) {
        pidFile.emplace(kServiceName);
        if (!pidFile->valid()) syncLog(4, L"Couldn't hold the service's pid file; running without it");
    }
    try {
        SyncService service(databasePath(), options.startControlServer);
        service.running = true;
        // Index 0 is the quit event, the one case in which this thread has to start the shutdown
        // itself. When the stop event wakes it, the stop came from elsewhere, and the thread just
        // ends.
        std::thread signals([&service, quit] {
            const auto woke = halvex::platform::waitForAny({quit, &service.stop}, std::nullopt);
            if (woke.signalled() && woke.index == 0) shutdownSync(service);
        });
        try {
            runSyncService(service);
        } catch (...) {
            // The thread has to be joined before the exception leaves this block, since destroying
            // a joinable std::thread terminates the program. The shutdown comes first so that the
            // thread's wait can end; a join alone might wait for a signal that never comes.
            shutdownSync(service);
            signals.join();
            throw;
        }
        signals.join();
        // Read only after the join, when a shutdown started by a signal can no longer be running.
        if (service.failed) return 1;
    } catch (const tnException& e) {
        syncLog(3, L"%s (error 0x%x), at %s (%d)", e.message(), static_cast<std::uint32_t>(e.code()), e.file(),
                e.line());
        return 1;
    }
    return 0;
}

}  // namespace

int numberOf(const std::wstring& text) {
    std::size_t at = 0;
    while (at < text.size() && std::iswspace(static_cast<wint_t>(text[at]))) ++at;
    bool negative = false;
    // Takes one sign at most: " -12x" gives -12, while in "--5" the second sign is no digit and
    // the result is 0.
    if (at < text.size() && (text[at] == L'-' || text[at] == L'+')) negative = text[at++] == L'-';
    long long number = 0;
    for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at) {
        number = number * 10 + (text[at] - L'0');
        // Stops once the value has passed the largest int, so the long long cannot overflow
        // however many digits follow: it never exceeds 2147483647 * 10 + 9.
        if (number > 0x7FFFFFFF) break;
    }
    return static_cast<int>(negative ? -number : number);
}

// With "-service -unregserver" the verb is already Install after the first argument, so the second
// is not applied.
std::optional<int> readCommandLine(const std::vector<std::wstring>& arguments, SyncOptions& options, std::ostream& out,
                                   std::ostream& err) {
    // A service verb ends the reading: what follows it is the verb's.
    return tnUtils::CommandLine::readOptions<SyncOptions>(
        arguments, optionTable(), options, out, err,
        [](const SyncOptions& read) { return read.verb != SyncOptions::Verb::None; });
}

halvex::platform::ServiceEntry serviceEntry(const std::wstring& program) {
    halvex::platform::ServiceEntry entry;
    entry.name = kServiceName;
    entry.displayName = kServiceDisplayName;
    entry.description = kServiceDisplayName;
    entry.program = program;
    entry.startType = halvex::platform::ServiceStartType::Automatic;
    return entry;
}

// Registers the path of the program now running, so the entry points to wherever this copy was
// started from. Every outcome other than Installed gives 2.
int installService() {
    syncLog(6, L"Installing Service...");
    const auto entry = serviceEntry(tnUtils::Strings::ToWide(halvex::platform::runningProgram().string()));
    return halvex::platform::installService(entry) == halvex::platform::ServiceInstall::Installed ? 0 : 2;
}

int removeService() {
    syncLog(6, L"Deleting Service...");
    halvex::platform::removeService(kServiceName);
    return 0;
}

int syncMain(int argc, char** argv) {
    tnSetLogModule(kLogModule);
    TL_HKLMInitialise();
    // Switched on before the options are read, so that -nologconsole can still switch it off.
    TL_SetLogToConsole(true);
    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(tnUtils::Strings::ToWide(argv[i]));
    SyncOptions options;
    // A value here means a usage error, and the program ends before any verb or run; nullopt lets
    // it go on.
    if (const auto exitCode = readCommandLine(arguments, options, std::cout, std::cerr)) return *exitCode;
    switch (options.verb) {
        case SyncOptions::Verb::Install:
            return installService();
        case SyncOptions::Verb::Remove:
            return removeService();
        case SyncOptions::Verb::None:
            break;
    }
    return runInForeground(options);
}

}  // namespace syncService
