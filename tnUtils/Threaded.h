#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "tnExport.h"

namespace tnUtils::Threads {

// Milliseconds without limit.
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;

// A worker thread that stops when asked. The body watches the stop event
// (usually in one wait with whatever else it serves) and returns once it is
// set. Threads are never killed: one that does not stop within the stop
// time-out is logged and left to end by itself.
//
// The stop event crosses between modules as its descriptor, an eventfd that
// is readable while the event is set: each module waits on it with its own
// code (a DescriptorWait in a wait over several objects, or waitForFd), and
// no event object built by one module is used by another's code.
//
// A derived class calls StopThread in its own destructor: by the time this
// base's destructor runs, the body's object is gone.
class TN_EXPORT Threaded {
public:
    // stopEvent: the descriptor of an event the caller owns (and keeps open
    // while the thread runs; an Event's waitFd()), or -1 for a manual-reset
    // event of this object's own.
    explicit Threaded(std::uint32_t stopTimeoutMs, int stopEvent = -1);
    virtual ~Threaded();
    Threaded(const Threaded&) = delete;
    Threaded& operator=(const Threaded&) = delete;

    // Runs ThreadBody on a new thread; throws tnException when a thread is
    // already held.
    void StartThread();
    // Sets the stop event and joins within the stop time-out; a thread that
    // does not end by then is logged and detached.
    void StopThread();
    // True when no thread is held or it ended within the time (it is then
    // forgotten); false on time-out, and the thread is kept.
    bool join(std::uint32_t milliseconds);
    void WaitUntilThreadFinishes() { join(kInfinite); }

protected:
    // The thread's work; returns its exit code.
    virtual unsigned ThreadBody() = 0;

    // The stop event's descriptor: readable once stopping was asked for.
    int m_StopEvent;

private:
    struct Shared;

    std::uint32_t m_StopTimeoutMs;
    // Kept alive by the thread too, so a detached thread never touches freed state.
    std::shared_ptr<Shared> m_Shared;
    std::thread m_Thread;
};

}  // namespace tnUtils::Threads
