#pragma once

#include <chrono>
#include <optional>

#include "PlatformExport.h"

namespace halvex::platform {

using WaitTimeout = std::optional<std::chrono::milliseconds>;  // nullopt: no limit

// Waits until the descriptor reports one of the poll events (or an error or
// hang-up); false when the time ran out first. Nullopt waits without limit.
HALVEX_PLATFORM_EXPORT bool waitForFd(int fd, short events, WaitTimeout timeout);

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

}  // namespace halvex::platform
