/*
 * Starts the control server as a child process, watches it from a thread of its own and ends it on
 * request. These steps share service.controlServer under its lock: startControlServer fills in the
 * quit event, job and process, and stopControlServer clears them again. The monitor waits on its
 * own copy of the process without the lock, then compares that copy with the current one to tell a
 * failure from a wanted stop. After a failure it either starts a new control server or shuts the
 * service down.
 */
#include "ControlServer.h"

#include <uuid/uuid.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "Instancing.h"
#include "PeerManager.h"
#include "ServiceModule.h"
#include "StringUtilities.h"
#include "SyncService.h"
#include "SyncSettings.h"
#include "SyncThreads.h"
#include "TolvernLog.h"

using halvex::platform::ChildProcess;
using halvex::platform::Job;
using halvex::platform::NamedEvent;
using syncService::syncLog;
using tnUtils::Strings::ToNarrow;
using tnUtils::Strings::ToWide;

namespace {

constexpr const char* kControlServerProgram = "HalvexSrvr";
constexpr const char* kControlServerLog = "control.log";
// Restarts of a control server that ended, when no peer can take over.
constexpr int kRestartsWithoutPeers = 5;

// Set on the monitor's own thread, which must not wait for itself.
thread_local bool t_onMonitorThread = false;

// A debugger holding this service would hold its children through the job
// too; as the system has always done, a debugged service runs its control
// server outside a job.
bool debuggerAttached() {
    // TracerPid is 0 when nothing traces this process. A status file that cannot be opened, or
    // that has no such line, counts as no debugger, so the control server then gets its job.
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return false;
    char line[256];
    long tracer = 0;
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "TracerPid: %ld", &tracer) == 1) break;
    }
    std::fclose(status);
    return tracer != 0;
}

}  // namespace

std::vector<std::string> controlServerArguments(const ControlServerLaunch& launch) {
    // Option and value are separate elements, so a path with spaces needs no quotes here. This
    // list is what startControlServer spawns, while controlServerCommandLine is what it logs; an
    // option changed in one must be changed in the other.
    std::vector<std::string> arguments{launch.program.string(), "-quiteventname", ToNarrow(launch.quitEventName),
                                       "-instance", std::to_string(launch.instance)};
    if (!launch.logToService) arguments.emplace_back("-nologservice");
    arguments.insert(arguments.end(), {"-loglevel", std::to_string(launch.logLevel), "-nologconsole"});
    if (launch.logFile) arguments.insert(arguments.end(), {"-logfile", launch.logFile->string()});
    return arguments;
}

std::wstring controlServerCommandLine(const ControlServerLaunch& launch) {
    std::wstring line = L"\"" + ToWide(launch.program.string()) + L"\" -quiteventname " + launch.quitEventName +
                        L" -instance " + std::to_wstring(launch.instance);
    if (!launch.logToService) line += L" -nologservice";
    line += L" -loglevel " + std::to_wstring(launch.logLevel) + L" -nologconsole";
    if (launch.logFile) line += L" -logfile \"" + ToWide(launch.logFile->string()) + L"\"";
    return line;
}

ControlServerLaunch currentControlServerLaunch(const std::wstring& quitEventName) {
    ControlServerLaunch launch;
    launch.program = halvex::platform::runningProgram().parent_path() / kControlServerProgram;
    launch.quitEventName = quitEventName;
    launch.instance = tnUtils::Instancing::currentInstance();
    launch.logToService = TL_IsLogToService();
    launch.logLevel = TL_GetLogLevel();
    if (TL_IsLogToFile()) {
        wchar_t path[261] = {};
        TL_LogFilePath(path, 261);
        std::wstring folder = path;
        // The cut keeps the separator: "/var/log/sync.log" has its last one at 8, so the first 9
        // characters, "/var/log/", go before control.log. A path without a separator gives a bare
        // "control.log".
        const auto cut = folder.find_last_of(L"/\\");
        folder = cut == std::wstring::npos ? std::wstring() : folder.substr(0, cut + 1);
        launch.logFile = std::filesystem::path(ToNarrow(folder + ToWide(kControlServerLog)));
    }
    return launch;
}

std::wstring newQuitEventName() {
    uuid_t id;
    uuid_generate_time(id);
    // The text takes 38 characters, 32 digits with 4 hyphens and 2 braces, and its terminator
    // makes 39.
    wchar_t text[40];
    std::swprintf(text, 40, L"{%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x}", id[0], id[1],
                  id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13], id[14],
                  id[15]);
    return text;
}

// Takes the lock itself, so a caller such as the monitor must not hold it. The lock stays held
// through the spawn, so stopControlServer sees either no process or a finished start. After a
// failure the process is empty, which stopControlServer takes as nothing to stop.
bool startControlServer(SyncService& service) {
    ControlServer& server = service.controlServer;
    std::lock_guard hold(server.lock);
    server.process.reset();
    // What is left of an earlier control server (its children) ends with its job.
    if (server.job) server.job->close();
    server.job.reset();
    server.quitEvent.reset();

    const std::wstring name = newQuitEventName();
    try {
        // The event exists before the child that is told its name. With a manual reset it stays
        // set once set, even if the child starts to wait on it later.
        server.quitEvent.emplace(NamedEvent::create(name, halvex::platform::ResetMode::Manual, false));
    } catch (const std::system_error& e) {
        syncLog(3, L"CreateEvent \"%s\" failed (error %d)", name, e.code().value());
        return false;
    }
    const ControlServerLaunch launch = currentControlServerLaunch(name);
    syncLog(6, L"Starting a Control Server:\n%s", controlServerCommandLine(launch));

    halvex::platform::SpawnOptions options(controlServerArguments(launch));
    options.stdinMode = halvex::platform::Stdio::null();
    // Kept local until the spawn has worked, so server.job is filled only beside a process.
    // Without a job, under a debugger, the child is spawned directly.
    std::unique_ptr<Job> job;
    if (!debuggerAttached()) {
        try {
            job = std::make_unique<Job>();
        } catch (const std::system_error& e) {
            syncLog(3, L"Failed to start a Control Server (CreateJobObject failed with error 0x%x)", e.code().value());
            return false;
        }
    }
    try {
        // Inside the job from its first instruction: the child joins the job's
        // group before it runs, so no moment exists in which it could outlive
        // this service.
        server.process = std::make_shared<ChildProcess>(job ? job->spawn(options) : ChildProcess::spawn(options));
    } catch (const std::system_error& e) {
        syncLog(3, L"Failed to start a Control Server (CreateProcess failed with error 0x%x)", e.code().value());
        if (job) job->close();
        return false;
    }
    if (job) syncLog(7, L"Assigned process to job");
    server.job = std::move(job);
    return true;
}

void stopControlServer(SyncService& service) {
    ControlServer& server = service.controlServer;
    std::lock_guard hold(server.lock);
    if (!server.quitEvent || !server.process) return;
    syncLog(6, L"Signalling Control Server to exit cleanly");
    server.quitEvent->set();
    syncLog(6,
            L"Control Server has 5s to exit cleanly (hopefully it will be able to disconnect clients) before it is "
            L"terminated");
    // The lock is held during this wait. A monitor woken by the same exit therefore blocks until
    // the process is cleared below, finds that its copy is no longer the current one, and does not
    // restart anything.
    const auto ended = server.process->wait(syncService::kControlServerExitWait.get());
    syncLog(6, L"Done waiting for Control Server");
    // Whether it shut down cleanly, for whoever looks after the host.
    if (!ended)
        syncLog(4, L"Control Server still running after its 5s - terminating it");
    else if (ended->signal != 0)
        syncLog(4, L"Control Server ended by signal %d", ended->signal);
    else
        syncLog(5, L"Control Server exited with code %d", ended->exitCode);
    server.process.reset();
    // Closing the job ends whatever is left of the control server and its children.
    if (server.job) server.job->close();
    server.job.reset();
    server.quitEvent.reset();
}

bool startMonitor(SyncService& service) {
    // Each monitor gets its own event, and the thread keeps a share of it. A later startMonitor
    // can replace the field without an older thread setting the new monitor's event.
    auto ended = std::make_shared<halvex::platform::Event>(halvex::platform::ResetMode::Manual);
    {
        std::lock_guard hold(service.controlServer.lock);
        service.controlServer.monitorEnded = ended;
    }
    // A step down set it; this promotion's monitor must not end at once.
    service.monitorStop.reset();
    const bool started = service.threads.startNamedThread(
        [&service, ended] {
            t_onMonitorThread = true;
            HalvexMonitorThread(service);
            ended->set();
        },
        L"HalvexMonitor");
    // No thread will set it in this case, and stopMonitor would otherwise wait out its whole time
    // limit.
    if (!started) ended->set();
    return started;
}

void stopMonitor(SyncService& service) {
    service.monitorStop.set();
    // The event is set only after HalvexMonitorThread has returned, so waiting for it on that same
    // thread could end only by running out of time.
    if (t_onMonitorThread) return;
    std::shared_ptr<halvex::platform::Event> ended;
    {
        // Only the pointer is fetched under the lock. Waiting with the lock held would stall the
        // monitor, which needs it to finish its round.
        std::lock_guard hold(service.controlServer.lock);
        ended = service.controlServer.monitorEnded;
    }
    if (ended) ended->wait(syncService::kMonitorStopWait.get());
}

void HalvexMonitorThread(SyncService& service) {
    ControlServer& server = service.controlServer;
    syncLog(6, L"HalvexMonitorThread: Starting...");
    while (service.running) {
        syncLog(6, L"HalvexMonitorThread: Waiting for Control Server to terminate or this process to be interrupted");
        std::shared_ptr<ChildProcess> process;
        {
            // The copy keeps the process object, and with it the descriptor waited on below, alive
            // when stopControlServer clears the shared pointer during the wait.
            std::lock_guard hold(server.lock);
            process = server.process;
        }
        if (!process) {
            // Stopped by a step down or a shutdown meanwhile.
            syncLog(6, L"HalvexMonitorThread: Exiting");
            return;
        }
        halvex::platform::DescriptorWait ended(process->pidfd());
        // The order matters: indexes 0 and 1 are the two stop events, which the test for an index
        // below 2 relies on, and index 2 is the end of the process. A new stop event must go
        // before the process, and that test must change with it.
        const auto woke = halvex::platform::waitForAny({&service.stop, &service.monitorStop, &ended}, std::nullopt);
        if (!woke.signalled()) continue;
        if (woke.index < 2) {
            syncLog(6, L"HalvexMonitorThread: Exiting");
            return;
        }
        {
            std::lock_guard hold(server.lock);
            // A stop that replaced the process meanwhile is no failure of this one.
            if (server.process != process) continue;
            // Cleared before any shutdown, so a stopControlServer that follows finds no process to
            // signal or wait for.
            server.process.reset();
        }
        const auto peers = service.peers;
        // Peers are counted anew at each end. With a peer the limit is 0, so even restarts at 0
        // reaches it and the service stops at once. Without peers restarts 0 to 4 allow another
        // start, and the sixth end finds 5 and gives up.
        const int limit = peers && peers->peerCount() > 0 ? 0 : kRestartsWithoutPeers;
        if (server.restarts >= limit) {
            if (limit == 0) {
                syncLog(1, L"Exiting due to abnormal termination of Control Server, inducing failover");
            } else {
                syncLog(0, L"Exiting due to giving up restarting Control Server after %d attempts", server.restarts);
            }
            shutdownSync(service);
            return;
        }
        syncLog(6, L"HalvexMonitorThread: Control Server appears to have failed - restarting attempt #%d of %d",
                server.restarts + 1, limit);
        if (!startControlServer(service)) {
            syncLog(6, L"HalvexMonitorThread: Exiting due to failure to start Control Server");
            return;
        }
        syncLog(6, L"HalvexMonitorThread: Control Server restarted");
        ++server.restarts;
    }
}
