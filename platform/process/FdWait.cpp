/*
 * Fixes a time limit as one point on the steady clock, so that repeated polls share it.
 * waitForFdEvents passes the time left to pollOnce each round; a result of 0 may be a time-out or
 * a handled signal, and the deadline tells them apart.
 */
#include "FdWait.h"

#include <algorithm>
#include <cerrno>
#include <climits>

namespace halvex::platform {

PollDeadline::PollDeadline(WaitTimeout timeout) {
    // A negative timeout counts as zero: the descriptors are still polled once, without sleeping.
    if (timeout) m_at = std::chrono::steady_clock::now() + std::max(*timeout, std::chrono::milliseconds(0));
}

int PollDeadline::remainingMs() const {
    if (!m_at) return -1;
    const auto left = *m_at - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    // Round up so a wait never ends a fraction of a millisecond early.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // A longer wait is cut to INT_MAX ms, about 24 days; waitForFdEvents then finds time left and
    // polls again.
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

int pollOnce(std::span<pollfd> fds, int ms) {
    const int rc = ::poll(fds.data(), fds.size(), ms);
    if (rc >= 0 || errno != EINTR) return rc;
    for (auto& entry : fds) entry.revents = 0;
    return 0;
}

short waitForFdEvents(int fd, short events, const PollDeadline& deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int rc = pollOnce({&entry, 1}, deadline.remainingMs());
        if (rc > 0) return entry.revents;
        if (rc < 0) return POLLERR;
        if (deadline.passed()) return 0;
    }
}

}  // namespace halvex::platform
