/*
 * Turns a parsed command line into either repeated server runs or one stoppable job, and maps the
 * outcome to an exit code. The debugger check and the coder path come before the command line is
 * read, so options start from their defaults when it is parsed. An empty job file selects
 * runEngine(); otherwise the job runs beside a thread that turns the quit event into a
 * cancellation.
 */
#include "EngineStartup.h"

#include <cstdlib>
#include <fstream>
#include <system_error>
#include <thread>

#include "EngineOptions.h"
#include "EngineRun.h"
#include "Module.h"
#include "QuitEvent.h"
#include "StandaloneJob.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "Waitable.h"
#include "tnException.h"
#include "tnTransferCBStandalone.h"

namespace {

constexpr const wchar_t* kStartupModule = L"HalvexEngine";

void logException(const tnException& e) {
    TL_WriteLog(3, kStartupModule, L"%s, error 0x%x at %s (%d)", e.message(), static_cast<std::uint32_t>(e.code()),
                e.file(), e.line());
}

bool holdsCoderModules(const std::filesystem::path& folder) {
    std::error_code error;
    // The error code stands in for exceptions: a folder that is absent or unreadable ends the scan
    // and counts as holding no modules.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == ".la") return true;
    }
    return false;
}

// A job that SIGTERM or SIGINT stops is cancelled, so that its writer
// deletes what it wrote, and fails: a signal's default end would leave the
// movie half written.
int runStoppableJob(const std::wstring& jobFile) {
    halvex::platform::Event& quit = halvex::platform::quitEvent();
    halvex::platform::Event finished(halvex::platform::ResetMode::Manual);
    // The thread borrows both events by reference, so it must be joined before finished goes out
    // of scope.
    std::thread watcher([&quit, &finished] {
        const auto woke = halvex::platform::waitForAny({&quit, &finished}, std::nullopt);
        if (woke.signalled() && woke.index == 0) tnTransferCBStandalone::stop();
    });
    const tnResult result = runJobFile(jobFile);
    // Wakes the watcher when no signal came; without it the join below would wait for ever.
    finished.set();
    watcher.join();
    return tnFailed(result) || tnTransferCBStandalone::stopped() ? 1 : 0;
}

}  // namespace

bool isDebuggerAttached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The offset 10 is the length of "TracerPid:", and strtol skips the blank after it: a
        // value of 0 gives false, 4312 gives true.
        if (line.rfind("TracerPid:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    }
    return false;
}

void setCoderModulePath(const std::filesystem::path& programFolder) {
    if (programFolder.empty() || !holdsCoderModules(programFolder)) return;
    ::setenv("MAGICK_CODER_MODULE_PATH", programFolder.c_str(), 1);
}

int engineMain(const std::vector<std::wstring>& arguments, std::ostream& out, std::ostream& err) {
    TL_HKLMInitialise();
    EngineOptions& options = engineOptions();
    options.endless = isDebuggerAttached();
    setCoderModulePath(halvex::platform::programFolder());
    // Working-set sizes have no counterpart here: the kernel gives a process
    // what it touches, so they always count as large enough.
    TL_SetLogToConsole(true);
    // A value here is the exit code to end with; no value means the options are filled in.
    if (const auto usageError = readCommandLine(arguments, options, out, err)) return *usageError;

    try {
        if (options.jobFile.empty()) {
            const bool endless = options.endless;
            do {
                runEngine();
            } while (endless);
            return 0;
        }
        return runStoppableJob(options.jobFile);
    } catch (const tnException& e) {
        logException(e);
        return 1;
    }
}
