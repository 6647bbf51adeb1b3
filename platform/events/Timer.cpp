#include "Timer.h"

#include <sys/timerfd.h>

#include <cerrno>
#include <system_error>

namespace halvex::platform {
namespace {

timespec toTimespec(std::chrono::nanoseconds value) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(value);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>((value - seconds).count())};
}

}  // namespace

// Relative timers on the real-time clock run on monotonic time; only
// absolute ones follow changes of the wall clock.
Timer::Timer(ResetMode mode)
    : CounterWaitable(mode, ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK), "timerfd_create") {}

void Timer::start(std::chrono::nanoseconds delay, std::chrono::nanoseconds period) {
    // A zero first expiry would disarm the timer instead of firing it at once.
    arm(std::max(delay, std::chrono::nanoseconds(1)), period, false);
}

void Timer::startAt(std::chrono::system_clock::time_point when, std::chrono::nanoseconds period) {
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
    arm(std::max(sinceEpoch, std::chrono::nanoseconds(1)), period, true);
}

void Timer::cancel() { arm(std::chrono::nanoseconds(0), std::chrono::nanoseconds(0), false); }

void Timer::arm(std::chrono::nanoseconds first, std::chrono::nanoseconds period, bool absolute) {
    itimerspec spec{toTimespec(std::max(period, std::chrono::nanoseconds(0))), toTimespec(first)};
    if (::timerfd_settime(m_fd.get(), absolute ? TFD_TIMER_ABSTIME : 0, &spec, nullptr) != 0)
        throw std::system_error(errno, std::generic_category(), "timerfd_settime");
}

}  // namespace halvex::platform
