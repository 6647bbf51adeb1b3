/*
 * Waits on several objects at once by alternating between trying to take them and sleeping in
 * poll. Both public functions run the same loop: check the input, try to take, look at the time
 * left, sleep, try again. A wake-up from poll counts as a hint, and the take that follows decides
 * the result.
 */
#include <cerrno>
#include <vector>

#include "FdWait.h"
#include "Waitable.h"

namespace halvex::platform {
namespace {

// How often a wait tests the objects it cannot sleep on.
constexpr int kTestIntervalMs = 10;

bool takeAll(std::span<Waitable* const> objects) {
    for (auto* object : objects) {
        // Testing first keeps a partly signalled set untouched; taking starts once this pass has
        // found every object signalled.
        if (!object->isSignalled()) return false;
    }
    std::vector<Waitable*> taken;
    for (auto* object : objects) {
        if (!object->tryTake()) {
            for (auto* back : taken) back->giveBack();
            return false;
        }
        taken.push_back(object);
    }
    return true;
}

std::optional<WaitResult> take(std::span<Waitable* const> objects, bool all) {
    if (all) {
        if (takeAll(objects)) return WaitResult{WaitStatus::Signalled, 0, 0};
        return std::nullopt;
    }
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->tryTake()) return WaitResult{WaitStatus::Signalled, i, 0};
    }
    return std::nullopt;
}

WaitResult waitFor(std::span<Waitable* const> objects, WaitTimeout timeout, bool all) {
    if (objects.empty()) return {WaitStatus::Failed, 0, EINVAL};
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (!objects[i]) return {WaitStatus::Failed, i, EINVAL};
    }
    const PollDeadline deadline(timeout);
    std::vector<pollfd> fds(objects.size());
    for (;;) {
        // Taking comes before the look at the clock, so a zero timeout still tests the objects
        // once.
        if (auto result = take(objects, all)) return *result;
        int ms = deadline.remainingMs();
        if (ms == 0) return {WaitStatus::TimedOut, 0, 0};

        bool testing = false;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            int fd = objects[i]->waitFd();
            // Wait-all sleeps only on what is not signalled yet: the others
            // would end every poll at once.
            if (fd >= 0 && all && objects[i]->isSignalled()) fd = -1;
            // An object masked above counts as one to test too, since poll would not show it being
            // taken by another waiter.
            testing = testing || fd < 0;
            fds[i] = pollfd{fd, objects[i]->waitEvents(), 0};
        }
        // A negative time, which poll takes as no limit, is cut to 10 ms too; 4 ms left stays 4.
        if (testing && (ms < 0 || ms > kTestIntervalMs)) ms = kTestIntervalMs;
        if (pollOnce(fds, ms) < 0) return {WaitStatus::Failed, 0, errno};
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents & POLLNVAL) return {WaitStatus::Failed, i, EBADF};
        }
    }
}

}  // namespace

WaitResult waitForAny(std::span<Waitable* const> objects, WaitTimeout timeout) {
    return waitFor(objects, timeout, false);
}

WaitResult waitForAll(std::span<Waitable* const> objects, WaitTimeout timeout) {
    return waitFor(objects, timeout, true);
}

}  // namespace halvex::platform
