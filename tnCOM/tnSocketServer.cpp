/*
 * Runs one receiver thread for a connection and hands its outcome back to the owner. The two meet
 * in a Receiver block held by shared_ptr: the stop flag, the finished event and, under its lock,
 * the dispatch state and the last error. The loop in receive waits for data, reads one message and
 * passes it to runDispatch; an exception ends the loop and is stored there for stopReceiver or
 * isReceiverRunning to collect.
 */
#include "tnSocketServer.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cwchar>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>

#include "Delays.h"
#include "Event.h"
#include "TolvernLog.h"
#include "tnLogModule.h"

using halvex::platform::Event;
using halvex::platform::ResetMode;

namespace {

// How long an idle receiver waits before it looks at the stop flag again (a
// stop also wakes it at once), and how long a stop waits for the receiver.
const tnUtils::Delays::Delay kReceiverPoll{L"tnCOM.ReceiverPoll", std::chrono::milliseconds(2500)};
const tnUtils::Delays::Delay kReceiverStopWait{L"tnCOM.ReceiverStopWait", std::chrono::milliseconds(5000)};

unsigned threadId() { return static_cast<unsigned>(::syscall(SYS_gettid)); }

template <typename... Args>
void log7(const wchar_t* format, const Args&... args) {
    TL_WriteLog(7, tnLogModule().c_str(), format, args...);
}

}  // namespace

// What the owner and the thread share. It outlives the object when the owner
// gives up on a thread stuck in dispatch.
struct tnSocketServer::Receiver {
    std::atomic<bool> stop{false};
    // Manual reset keeps it signalled, so a repeated wait in stopReceiver and a later look by
    // isReceiverRunning both still see the end.
    Event finished{ResetMode::Manual};
    std::mutex lock;
    bool inDispatch = false;
    // Set only while inDispatch is true and under the same lock, so just one side wins: either
    // dispatch has returned and the owner waits for the thread, or the owner has given up and the
    // thread leaves the object alone.
    bool abandoned = false;
    tnException lastError;
};

tnSocketServer::tnSocketServer(std::uint16_t interfaceId, std::uint16_t port)
    : tnSocketBase(interfaceId, port, true), m_receiver(std::make_shared<Receiver>()) {}

// A std::thread destroyed while joinable terminates the program, so the thread is joined or
// detached before the members go.
tnSocketServer::~tnSocketServer() { stopReceiver(nullptr); }

void tnSocketServer::endReceiver(tnResult code, const tn::ThrowSite& site) {
    wchar_t hex[16];
    // The cast shows a negative result as its bit pattern, 0x8000000B as "8000000b"; eight digits
    // and the terminator fit in the 16 characters.
    std::swprintf(hex, 16, L"%08x", static_cast<unsigned>(code));
    TN_THROW_FROM(site, tnException, std::wstring(L"HRESULT 0x") + hex + L" in socket receiver", code);
}

tnResult tnSocketServer::startReceiver() {
    // Assigning to a joinable std::thread would terminate the program, so the earlier thread has
    // to be gone first.
    stopReceiver(nullptr);
    m_receiver = std::make_shared<Receiver>();
    log7(L"[tnCOM]: Starting receiver....");
    try {
        m_thread = std::thread(&tnSocketServer::receive, this, m_receiver);
    } catch (const std::system_error&) {
        return TN_E_FAIL;
    }
    return TN_S_OK;
}

tnResult tnSocketServer::stopReceiver(tnException* lastError) {
    if (lastError) *lastError = tnException();
    if (m_thread.joinable()) {
        log7(L"[tnCOM]: Stopping receiver....");
        // The flag goes up before the wake: a thread woken first could find it clear, read from
        // the shut connection and leave that failure as the last error.
        m_receiver->stop = true;
        wakeConnection();
        const auto wait = kReceiverStopWait.get();
        if (!m_receiver->finished.wait(wait)) {
            bool abandon = false;
            {
                std::lock_guard hold(m_receiver->lock);
                // Read and recorded in one hold of the lock, so dispatch cannot return unnoticed
                // between the two.
                abandon = m_receiver->inDispatch;
                m_receiver->abandoned = abandon;
            }
            if (abandon) {
                TL_WriteLog(3, tnLogModule().c_str(),
                            L"[tnCOM]: Receiver did not stop within %d ms; left to end by itself",
                            static_cast<int>(wait.count()));
                m_thread.detach();
                // The old block stays with the detached thread; the new one gives takeLastError
                // below an empty error.
                m_receiver = std::make_shared<Receiver>();
            } else {
                // Out of dispatch, with its connection shut down: it ends at once.
                m_receiver->finished.wait();
            }
        }
        if (m_thread.joinable()) m_thread.join();
        log7(L"[tnCOM]: Stopped receiver");
    }
    takeLastError(lastError);
    return TN_S_OK;
}

bool tnSocketServer::isReceiverRunning(tnException* lastError) {
    if (lastError) *lastError = tnException();
    if (m_thread.joinable() && !m_receiver->finished.isSignalled()) return true;
    // A finished thread stays joinable until joined; finished is its last signal, so this join is
    // short.
    if (m_thread.joinable()) m_thread.join();
    takeLastError(lastError);
    return false;
}

void tnSocketServer::takeLastError(tnException* lastError) {
    if (!lastError) return;
    std::lock_guard hold(m_receiver->lock);
    *lastError = m_receiver->lastError;
    m_receiver->lastError = tnException();
}

bool tnSocketServer::runDispatch(Receiver& receiver, std::uint16_t methodId, tnMarshalBuffer& body) {
    {
        std::lock_guard hold(receiver.lock);
        receiver.inDispatch = true;
    }
    // Kept until the state is settled: an exception from an abandoned dispatch is dropped, as
    // rethrowing it would lead receive to disconnect an object that may no longer exist.
    std::exception_ptr failure;
    try {
        dispatch(methodId, body);
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard hold(receiver.lock);
        receiver.inDispatch = false;
        if (receiver.abandoned) return false;
    }
    if (failure) std::rethrow_exception(failure);
    return true;
}

void tnSocketServer::receive(const std::shared_ptr<Receiver>& shared) {
    Receiver& receiver = *shared;
    log7(L"Thread 0x%x -[tnCOM]: Started receiver", threadId());
    std::optional<tnException> ended;
    try {
        while (!receiver.stop && isOpen()) {
            bool readable = false;
            try {
                readable = waitReadable(kReceiverPoll.get());
            } catch (const std::system_error&) {
                log7(L"socket select returned : %d", -1);
                log7(L"Thread 0x%x -[tnCOM]: Connection from \"%s\" closed", threadId(), getPeerHost());
                // A failed wait ends the receiver without a last error, unlike an exception from
                // receivePacket or dispatch.
                receiver.stop = true;
                break;
            }
            // Nothing yet, or the owner's stop woke the wait.
            if (!readable || receiver.stop) continue;
            tnMarshalBuffer body;
            std::uint16_t methodId = 0;
            receivePacket(methodId, body);
            if (!runDispatch(receiver, methodId, body)) {
                // Only the shared block may be touched from here on, which is why this path skips
                // the disconnect and the closing log line.
                receiver.finished.set();
                return;
            }
        }
    } catch (const tnException& e) {
        ended = e;
    } catch (...) {
        ended = TN_EXCEPTION(tnException, L"Unhandled exception in socket receiver", TN_E_FAIL);
    }
    if (ended) {
        log7(L"Deferred exception in socket receiver: %s, at %s (%d)", ended->message(), ended->file(), ended->line());
        receiver.stop = true;
        std::lock_guard hold(receiver.lock);
        receiver.lastError = *ended;
    }
    log7(L"Thread 0x%x -[tnCOM]: Exiting receiver", threadId());
    // The error is stored and the connection closed before finished is set, so an owner that sees
    // the end finds both done.
    disconnect();
    receiver.finished.set();
}
