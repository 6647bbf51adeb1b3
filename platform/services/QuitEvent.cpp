#include "QuitEvent.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <system_error>

namespace halvex::platform {
namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT};

// The event's descriptor, for the handler: a lock-free atomic is all a signal
// handler may read.
std::atomic<int> g_quitFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// Async-signal-safe: one write on the eventfd, errno left as it was.
extern "C" void onQuitSignal(int) {
    const int saved = errno;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_quitFd.load(std::memory_order_relaxed), &one, sizeof one);
    errno = saved;
}

Event* installQuitEvent() {
    // Never destroyed: a signal may arrive until the very end of the process.
    auto* event = new Event(ResetMode::Manual);
    g_quitFd.store(event->waitFd());
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    for (const int signal : kQuitSignals) {
        sigaddset(&action.sa_mask, signal);
        sigaddset(&quitSignals, signal);
    }
    // Other threads' blocking calls go on after the handler; only waits end early.
    action.sa_flags = SA_RESTART;
    for (const int signal : kQuitSignals) {
        if (::sigaction(signal, &action, nullptr) != 0)
            throw std::system_error(errno, std::generic_category(), "sigaction");
    }
    ::pthread_sigmask(SIG_UNBLOCK, &quitSignals, nullptr);
    return event;
}

}  // namespace

Event& quitEvent() {
    static Event* const event = installQuitEvent();
    return *event;
}

ConsoleQuitKey::ConsoleQuitKey() {
    Event& quit = quitEvent();
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &m_saved) != 0) return;
    termios keys = m_saved;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0) return;
    m_watcher = std::thread([this, &quit] { watch(quit); });
}

ConsoleQuitKey::~ConsoleQuitKey() {
    if (!m_watcher.joinable()) return;
    m_stop.set();
    m_watcher.join();
    ::tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
}

// A console that goes away (end of input, hang-up) ends the watch and leaves
// the event alone.
void ConsoleQuitKey::watch(Event& quit) {
    DescriptorWait console(STDIN_FILENO);
    const WaitResult woken = waitForAny({&m_stop, &console}, std::nullopt);
    if (!woken.signalled() || woken.index != 1) return;
    char key = 0;
    if (::read(STDIN_FILENO, &key, 1) == 1) quit.set();
}

}  // namespace halvex::platform
