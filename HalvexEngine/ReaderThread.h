#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Event.h"
#include "tnResult.h"

// One thread of the engine's reader. Its work runs in threadEntry, which
// catches everything that reaches it ("%s failed unexpectedly"), then
// signals the thread's end, so teardown can wait for several threads with a
// limit. A thread that outlives teardown is left to run on its own
// (abandon): what it still touches must then be its own.
class ReaderThread {
public:
    // Where a thread that calls into a plug-in stands, shared with the thread:
    // teardown abandons such a thread only while it is inside a plug-in call,
    // and the call, once it returns, ends the thread at once without touching
    // its reader again.
    class PluginCalls {
    public:
        // Runs the call and answers its result, or passes its exception on;
        // throws Abandoned instead when the thread was abandoned meanwhile.
        tnResult run(const std::function<tnResult()>& call);
        // True (and the thread marked abandoned) when it is inside a call now.
        bool abandonIfInside();

    private:
        std::mutex m_lock;
        bool m_inside = false;
        bool m_abandoned = false;
    };
    // Thrown out of a plug-in call of an abandoned thread; threadEntry ends
    // the thread quietly.
    struct Abandoned {};

    ReaderThread() = default;
    // Joins an ended thread; one still running is left to run.
    ~ReaderThread();
    ReaderThread(const ReaderThread&) = delete;
    ReaderThread& operator=(const ReaderThread&) = delete;

    // Starts the work under the name, handing it the thread's plug-in call
    // state; false when no thread can be started.
    bool start(const std::wstring& name, std::function<void(PluginCalls&)> work);
    // Started, and neither collected nor abandoned.
    bool exists() const { return m_thread.joinable(); }
    const std::wstring& name() const { return m_name; }
    // Signalled once the work has returned; null before start.
    halvex::platform::Event* ended() const { return m_ended.get(); }
    // Joins the thread when it has ended; true then, or when none exists.
    bool collect();
    // Waits for the end up to the time, then joins; true when it ended.
    bool waitAndCollect(std::chrono::milliseconds timeout);
    // Leaves a thread that has not ended to run on its own.
    void abandon();
    // Abandons the thread when it is inside a plug-in call now; false (and
    // nothing done) otherwise.
    bool abandonIfInPlugin();

    // The entry of every reader thread.
    static void threadEntry(const std::wstring& name, const std::function<void()>& work);

private:
    std::thread m_thread;
    std::wstring m_name;
    std::shared_ptr<halvex::platform::Event> m_ended;
    std::shared_ptr<PluginCalls> m_calls;
};
