#include "Event.h"

#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace halvex::platform {

CounterWaitable::CounterWaitable(ResetMode mode, int fd, const char* what) : m_mode(mode), m_fd(fd) {
    if (!m_fd) throw std::system_error(errno, std::generic_category(), what);
}

bool CounterWaitable::wait(WaitTimeout timeout) { return waitForAny({this}, timeout).signalled(); }

bool CounterWaitable::isSignalled() const { return waitForFd(m_fd.get(), POLLIN, std::chrono::milliseconds(0)); }

bool CounterWaitable::tryTake() { return m_mode == ResetMode::Manual ? isSignalled() : drain(); }

// Reading empties the counter whatever it holds, so any number of sets since
// the last take count as one, as they must for an event.
bool CounterWaitable::drain() {
    std::uint64_t count = 0;
    ssize_t n;
    while ((n = ::read(m_fd.get(), &count, sizeof count)) < 0 && errno == EINTR) {}
    return n == sizeof count;
}

Event::Event(ResetMode mode, bool initiallySet)
    : CounterWaitable(mode, ::eventfd(initiallySet ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK), "eventfd") {}

void Event::set() {
    const std::uint64_t one = 1;
    while (::write(m_fd.get(), &one, sizeof one) < 0 && errno == EINTR) {}
}

void Event::giveBack() {
    if (m_mode == ResetMode::Auto) set();
}

// A descriptor that is not open is not signalled: the wait reports it as a failure.
bool DescriptorWait::isSignalled() const {
    pollfd entry{m_fd, m_events, 0};
    return pollOnce({&entry, 1}, 0) > 0 && !(entry.revents & POLLNVAL);
}

}  // namespace halvex::platform
