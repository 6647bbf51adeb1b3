#pragma once

#include <poll.h>

#include <chrono>
#include <optional>
#include <span>

#include "PlatformExport.h"

// The one place that sleeps in poll: waits on descriptors with a time limit,
// where a signal handled meanwhile never ends a wait early.
namespace halvex::platform {

using WaitTimeout = std::optional<std::chrono::milliseconds>;  // nullopt: no limit

// Milliseconds left until a deadline, in the form poll takes: -1 for no
// deadline, 0 once it has passed.
class HALVEX_PLATFORM_EXPORT PollDeadline {
public:
    explicit PollDeadline(WaitTimeout timeout);
    int remainingMs() const;
    bool passed() const { return remainingMs() == 0; }

private:
    std::optional<std::chrono::steady_clock::time_point> m_at;
};

// One poll of the descriptors for at most ms (-1: no limit). A signal handled
// meanwhile counts as nothing reported: the caller goes round its loop again
// with the time left. The number of entries that report events, 0 when none
// does, -1 (errno set) when poll fails.
HALVEX_PLATFORM_EXPORT int pollOnce(std::span<pollfd> fds, int ms);

// Waits until the descriptor reports one of the poll events (or an error or
// hang-up) and returns what it reported; 0 when the deadline passed first. A
// poll that fails reports POLLERR, so that the caller's next call on the
// descriptor says what is wrong.
HALVEX_PLATFORM_EXPORT short waitForFdEvents(int fd, short events, const PollDeadline& deadline);

// True when the descriptor reported one of the events (or an error or
// hang-up) within the time; nullopt waits without limit.
inline bool waitForFd(int fd, short events, WaitTimeout timeout) {
    return waitForFdEvents(fd, events, PollDeadline(timeout)) != 0;
}

}  // namespace halvex::platform
