#include "FdWait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace halvex::platform {

PollDeadline::PollDeadline(WaitTimeout timeout) {
    if (timeout) m_at = std::chrono::steady_clock::now() + std::max(*timeout, std::chrono::milliseconds(0));
}

int PollDeadline::remainingMs() const {
    if (!m_at) return -1;
    const auto left = *m_at - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    // Round up so a wait never ends a fraction of a millisecond early.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

bool waitForFd(int fd, short events, WaitTimeout timeout) {
    const PollDeadline deadline(timeout);
    for (;;) {
        pollfd entry{fd, events, 0};
        const int rc = ::poll(&entry, 1, deadline.remainingMs());
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return true;  // let the caller's next call report the error
        if (deadline.passed()) return false;
    }
}

}  // namespace halvex::platform
