/*
 * Runs ThreadBody on a std::thread and stops it through an eventfd. The thread sets the finished
 * event as its last step, and join waits on that event because std::thread has no join with a
 * time-out. StopThread signals the stop event, joins within the limit and otherwise detaches the
 * thread, which keeps its own reference to Shared for that case.
 */
#include "Threaded.h"

#include <sys/eventfd.h>

#include <cerrno>
#include <chrono>

#include "Event.h"
#include "TolvernLog.h"
#include "tnException.h"

namespace tnUtils::Threads {

using halvex::platform::Event;
using halvex::platform::ResetMode;

// What the thread itself touches besides the body: it outlives the object
// when the thread is detached.
struct Threaded::Shared {
    std::unique_ptr<Event> ownStopEvent;  // null when the caller gave one
    Event finished{ResetMode::Manual};
    unsigned exitCode = 0;
};

namespace {
constexpr wchar_t kModule[] = L"tnUtils";
}

Threaded::Threaded(std::uint32_t stopTimeoutMs, int stopEvent)
    : m_StopEvent(stopEvent), m_StopTimeoutMs(stopTimeoutMs), m_Shared(std::make_shared<Shared>()) {
    if (m_StopEvent < 0) {
        m_Shared->ownStopEvent = std::make_unique<Event>(ResetMode::Manual);
        m_StopEvent = m_Shared->ownStopEvent->waitFd();
    }
}

Threaded::~Threaded() { StopThread(); }

void Threaded::StartThread() {
    if (m_Thread.joinable()) TN_THROW(tnException, L"Thread already started", TN_E_FAIL);
    // An event left set by an earlier run would make a timed join believe the new thread had
    // already ended.
    m_Shared->finished.reset();
    m_Thread = std::thread([this, shared = m_Shared] {
        try {
            shared->exitCode = ThreadBody();
        } catch (const tnException& e) {
            TL_WriteLog(3, kModule, L"Thread ended by exception 0x%08x: %s", static_cast<unsigned>(e.code()),
                        e.message());
        } catch (...) {
            // An exception that left the thread function would end the whole process through
            // std::terminate.
            TL_WriteLog(3, kModule, L"Thread ended by an unknown exception");
        }
        shared->finished.set();
    });
}

void Threaded::StopThread() {
    if (!m_Thread.joinable()) return;
    // Repeated only when a signal interrupted the write.
    while (::eventfd_write(m_StopEvent, 1) != 0 && errno == EINTR) {}
    if (join(m_StopTimeoutMs)) return;
    TL_WriteLog(3, kModule, L"Thread did not stop within %u ms; left to end by itself", m_StopTimeoutMs);
    m_Thread.detach();
}

bool Threaded::join(std::uint32_t milliseconds) {
    if (!m_Thread.joinable()) return true;
    const halvex::platform::WaitTimeout timeout =
        milliseconds == kInfinite ? halvex::platform::WaitTimeout() : std::chrono::milliseconds(milliseconds);
    if (!m_Shared->finished.wait(timeout)) return false;
    // Little more than the function's return is left after finished is set, so this join is short.
    m_Thread.join();
    return true;
}

}  // namespace tnUtils::Threads
