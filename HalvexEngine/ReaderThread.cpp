/*
 * Runs one reader thread and lets teardown finish with it in bounded time. start hands the work to
 * a std::thread that shares an end event and a PluginCalls state with this object; the event is
 * set after threadEntry returns. Teardown then either joins a thread whose event is signalled or
 * detaches one that is still running. PluginCalls::run and abandonIfInside settle under one mutex
 * whether a thread may go on after its plug-in call.
 */
#include "ReaderThread.h"

#include <exception>
#include <system_error>

#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnException.h"
#include "tnLogModule.h"

using halvex::platform::Event;
using halvex::platform::ResetMode;

// The lock is released while the call runs, so abandonIfInside can answer even when the plug-in
// never returns.
tnResult ReaderThread::PluginCalls::run(const std::function<tnResult()>& call) {
    {
        std::lock_guard hold(m_lock);
        m_inside = true;
    }
    tnResult result = TN_E_FAIL;
    std::exception_ptr failure;
    try {
        result = call();
    } catch (...) {
        // The exception is held back until m_inside is cleared; on an abandoned thread it is
        // dropped and Abandoned is thrown instead.
        failure = std::current_exception();
    }
    {
        std::lock_guard hold(m_lock);
        m_inside = false;
        // The reader may be gone: nothing of it is touched from here on.
        if (m_abandoned) throw Abandoned{};
    }
    if (failure) std::rethrow_exception(failure);
    return result;
}

// m_abandoned is never cleared, so once a call was caught inside, later queries answer true as
// well.
bool ReaderThread::PluginCalls::abandonIfInside() {
    std::lock_guard hold(m_lock);
    if (m_inside) m_abandoned = true;
    return m_abandoned;
}

// A std::thread destroyed while joinable ends the process, so it is joined or detached here.
ReaderThread::~ReaderThread() {
    if (!m_thread.joinable()) return;
    if (m_ended && m_ended->isSignalled()) {
        m_thread.join();
    } else {
        m_thread.detach();
    }
}

// An exception leaving a thread's function would end the process; returning normally also lets the
// caller's lambda set the end event.
void ReaderThread::threadEntry(const std::wstring& name, const std::function<void()>& work) {
    try {
        work();
    } catch (const Abandoned&) {
        TL_WriteLog(4, tnLogModule().c_str(), L"%s ended after it was abandoned", name);
    } catch (const tnException& e) {
        TL_WriteLog(3, tnLogModule().c_str(), L"%s failed unexpectedly", name);
        TL_WriteLog(3, tnLogModule().c_str(), L"\"%s\" (error 0x%08x) at %s (%d)", e.message(),
                    static_cast<std::uint32_t>(e.code()), e.file(), e.line());
    } catch (const std::exception& e) {
        TL_WriteLog(3, tnLogModule().c_str(), L"%s failed unexpectedly", name);
        TL_WriteLog(3, tnLogModule().c_str(), L"%s", tnUtils::Strings::ToWide(e.what()));
    } catch (...) {
        TL_WriteLog(3, tnLogModule().c_str(), L"%s failed unexpectedly", name);
    }
}

bool ReaderThread::start(const std::wstring& name, std::function<void(PluginCalls&)> work) {
    // Assigning over a joinable std::thread would end the process, so the previous thread must be
    // collected or abandoned first.
    if (m_thread.joinable()) return false;
    m_name = name;
    auto ended = std::make_shared<Event>(ResetMode::Manual);
    auto calls = std::make_shared<PluginCalls>();
    try {
        // The thread keeps its end event and its plug-in state: both outlive
        // this object when the thread is abandoned.
        m_thread = std::thread([name, work = std::move(work), ended, calls] {
            threadEntry(name, [&] { work(*calls); });
            ended->set();
        });
    } catch (const std::system_error&) {
        return false;
    }
    m_ended = std::move(ended);
    m_calls = std::move(calls);
    return true;
}

// Does not wait for running work: without the signal it returns false at once.
bool ReaderThread::collect() {
    if (!m_thread.joinable()) return true;
    if (!m_ended->isSignalled()) return false;
    m_thread.join();
    return true;
}

bool ReaderThread::waitAndCollect(std::chrono::milliseconds timeout) {
    if (!m_thread.joinable()) return true;
    if (!m_ended->wait(timeout)) return false;
    m_thread.join();
    return true;
}

// m_ended is kept, so ended() still tells when the detached thread finishes.
void ReaderThread::abandon() {
    if (m_thread.joinable()) m_thread.detach();
}

bool ReaderThread::abandonIfInPlugin() {
    if (!m_thread.joinable() || !m_calls || !m_calls->abandonIfInside()) return false;
    m_thread.detach();
    return true;
}
