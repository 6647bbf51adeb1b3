#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Event.h"
#include "Job.h"
#include "NamedEvent.h"

struct SyncService;

// The control server (HalvexSrvr, beside this program) that only the primary
// runs, as its child inside a job: when this service ends, however it ends,
// the control server goes with it. It is told to end through a named event
// of its own, whose name it gets on its command line.
struct ControlServer {
    std::mutex lock;
    // Shared with the monitor, which waits on it without the lock.
    std::shared_ptr<halvex::platform::ChildProcess> process;
    std::unique_ptr<halvex::platform::Job> job;
    std::optional<halvex::platform::NamedEvent> quitEvent;
    // Successful restarts by the monitor; never reset.
    int restarts = 0;
    // Set by the monitor thread as it ends; null while none was started.
    std::shared_ptr<halvex::platform::Event> monitorEnded;
};

// What the control server's command line is made of.
struct ControlServerLaunch {
    std::filesystem::path program;
    std::wstring quitEventName;
    unsigned instance = 0;
    bool logToService = true;
    int logLevel = 0;
    // The control server's own log file, when this service logs to a file.
    std::optional<std::filesystem::path> logFile;
};

// The arguments, the program first: -quiteventname, -instance,
// -nologservice when this service does not log to the log service,
// -loglevel, -nologconsole, and -logfile when it logs to a file.
std::vector<std::string> controlServerArguments(const ControlServerLaunch& launch);
// The same as one line for the log, the program and the log file quoted.
std::wstring controlServerCommandLine(const ControlServerLaunch& launch);
// The launch as this process stands: HalvexSrvr beside this program, this
// instance, this process's log settings, and control.log in the folder of
// its log file.
ControlServerLaunch currentControlServerLaunch(const std::wstring& quitEventName);
// A new time-based UUID as "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", lower case.
std::wstring newQuitEventName();

// Starts the control server with a new quit event: true once it runs inside
// its job. A failure leaves no process behind.
bool startControlServer(SyncService& service);
// Sets its quit event, gives it "HalvexSync.ControlServerExitWait" (5 s) to
// end, then closes the job, which ends it if it still runs.
void stopControlServer(SyncService& service);
// The thread "HalvexMonitor": restarts a control server that ended, up to 5
// times when this service has no peers; with peers the first end stops this
// service, so that a peer takes over. Ends at the stop or monitor-stop event.
void HalvexMonitorThread(SyncService& service);
// Starts the monitor thread; false when no thread could be made.
bool startMonitor(SyncService& service);
// Sets the monitor-stop event and waits up to "HalvexSync.MonitorStopWait"
// (1 s) for the monitor to end (not at all on the monitor's own thread).
void stopMonitor(SyncService& service);
