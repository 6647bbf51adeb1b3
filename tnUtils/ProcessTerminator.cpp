/*
 * Runs a background thread that kills one process once its terminate event has been set and the
 * grace time has passed. The constructor prepares the event and the process handle before it
 * starts the thread; Trigger only sets the event, and the thread does the rest. Stopping the
 * thread, as the destructor does, ends either of its two waits, and the kill is then left out.
 */
#include "ProcessTerminator.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include "ChildProcess.h"
#include "Event.h"
#include "FdWait.h"
#include "NamedEvent.h"
#include "SystemError.h"
#include "TolvernLog.h"
#include "tnException.h"

namespace tnUtils::ProcessWatchdog {

using namespace halvex::platform;

namespace {
constexpr wchar_t kModule[] = L"tnUtils";
constexpr std::uint32_t kStopTimeoutMs = 1000;
}  // namespace

ProcessTerminator::ProcessTerminator(pid_t processId, std::uint32_t graceSeconds)
    : ProcessTerminator(processId, std::chrono::seconds(graceSeconds)) {}

ProcessTerminator::ProcessTerminator(pid_t processId, std::chrono::milliseconds grace)
    : Threaded(kStopTimeoutMs), m_ProcessId(processId), m_Grace(grace) {
    try {
        m_TerminateEvent = std::make_unique<NamedEvent>(
            NamedEvent::create(L"terminate_" + std::to_wstring(processId), ResetMode::Auto));
        m_TerminateEvent->reset();
    } catch (const std::system_error&) {
        TN_THROW(tnException, L"CreateEvent failed", TN_E_FAIL);
    }
    if (auto process = ProcessHandle::open(processId)) m_Process = std::make_unique<ProcessHandle>(std::move(*process));
    // Started last, since the thread uses the event, the handle and the grace time without a lock.
    StartThread();
}

// The thread has to end here, while the members it uses still exist: they are destroyed before the
// base class destructor runs.
ProcessTerminator::~ProcessTerminator() { StopThread(); }

void ProcessTerminator::Trigger() { m_TerminateEvent->set(); }

// The result says only that the thread has ended; it is also true when the kill failed or the
// watch was abandoned.
bool ProcessTerminator::TriggerAndWait() {
    Trigger();
    WaitUntilThreadFinishes();
    return true;
}

unsigned ProcessTerminator::ThreadBody() {
    TL_WriteLog(6, kModule, L"Started process %d terminator", m_ProcessId);
    TL_WriteLog(7, kModule, L"Waiting to terminate process %d or adandon this thread...", m_ProcessId);
    DescriptorWait stop(m_StopEvent);
    // The index follows the order of the list: 0 is the terminate event, 1 the stop event. After 0
    // the stop event is awaited once more for the grace time, and if it comes the kill is dropped.
    const WaitResult woken = waitForAny({m_TerminateEvent.get(), &stop}, std::nullopt);
    if (!woken.signalled()) {
        TL_DEBUG(4, kModule, L"Unexpected return from WaitForMultipleObjects (0x%x)", woken.error);
    } else if (woken.index == 1 || waitForFd(m_StopEvent, POLLIN, m_Grace)) {
        TL_WriteLog(7, kModule, L"Abandoning process %d terminator", m_ProcessId);
    } else {
        Terminate();
    }
    TL_WriteLog(7, kModule, L"End of process %d terminator", m_ProcessId);
    return 0;
}

// A kill, not an exit with code 0: whoever waits for the process must see
// that it did not finish its work.
void ProcessTerminator::Terminate() {
    if (!m_Process) {
        errno = ESRCH;  // it had ended, or never existed, when the watchdog was made
        TL_DEBUG(4, kModule, L"OpenProcess with id %d failed (error 0x%x), abandoning terminator", m_ProcessId,
                 lastSystemError());
        return;
    }
    TL_WriteLog(7, kModule, L"Terminating process %d...", m_ProcessId);
    if (!m_Process->kill(SIGKILL)) {
        TL_DEBUG(4, kModule, L"Failed to terminate process %d (error 0x%x), abandoning terminator", m_ProcessId,
                 lastSystemError());
        return;
    }
    TL_WriteLog(5, kModule, L"Terminated process %d", m_ProcessId);
}

}  // namespace tnUtils::ProcessWatchdog
