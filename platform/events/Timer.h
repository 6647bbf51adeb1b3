#pragma once

#include <chrono>

#include "Event.h"

namespace halvex::platform {

// A waitable timer on a timerfd. It becomes signalled when it fires; a
// manual-reset timer stays signalled until it is started again or cancelled,
// an auto-reset one is taken by the wait that reports it.
class Timer : public CounterWaitable {
public:
    // Throws std::system_error when no descriptor is left.
    explicit Timer(ResetMode mode);

    // Fires after the delay, then every period when the period is not zero.
    // Starting clears the signalled state.
    void start(std::chrono::nanoseconds delay, std::chrono::nanoseconds period = {});
    // Fires at the wall-clock time (at once when it has passed), then every
    // period. A change of the system clock moves the first firing with it.
    void startAt(std::chrono::system_clock::time_point when, std::chrono::nanoseconds period = {});
    // Stops the timer and clears the signalled state.
    void cancel();

private:
    void arm(std::chrono::nanoseconds first, std::chrono::nanoseconds period, bool absolute);
};

}  // namespace halvex::platform
