#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "Threaded.h"
#include "tnExport.h"

namespace halvex::platform {
class NamedEvent;
class ProcessHandle;
}  // namespace halvex::platform

namespace tnUtils::ProcessWatchdog {

// A watchdog that ends a process a grace time after anyone sets the named
// event "terminate_<pid>", unless the watchdog is destroyed first. The
// process is ended by a kill, so its parent sees a failure, never a clean
// exit. The transfer engine runs one for itself.
class TN_EXPORT ProcessTerminator : public Threads::Threaded {
public:
    // Creates (or opens) the terminate event and starts watching; throws
    // tnException (E_FAIL) "CreateEvent failed" when the event cannot be made.
    // The watch starts from now: a trigger an earlier watchdog of the process
    // left set is no trigger of this one.
    ProcessTerminator(pid_t processId, std::uint32_t graceSeconds);
    ProcessTerminator(pid_t processId, std::chrono::milliseconds grace);
    // Stops watching; within the grace time this spares the process.
    ~ProcessTerminator() override;

    // Sets the terminate event.
    void Trigger();
    // Trigger, then wait without limit for the watchdog to end; returns true.
    bool TriggerAndWait();

protected:
    unsigned ThreadBody() override;

private:
    void Terminate();

    std::unique_ptr<halvex::platform::NamedEvent> m_TerminateEvent;
    // Opened when the watchdog is made: once the process has ended its pid
    // may name another process, which the handle never reaches.
    std::unique_ptr<halvex::platform::ProcessHandle> m_Process;
    pid_t m_ProcessId;
    std::chrono::milliseconds m_Grace;
};

}  // namespace tnUtils::ProcessWatchdog
