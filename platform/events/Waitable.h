#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>

#include "FdWait.h"

// One wait over several objects together: in-process events, timers, child
// processes, sockets or any descriptor, and named events of other processes.
namespace halvex::platform {

enum class ResetMode {
    Manual,  // stays signalled until reset; a wait does not change it
    Auto,    // a wait that reports it takes it, so one signal wakes one waiter
};

// Something a wait can watch.
class Waitable {
public:
    virtual ~Waitable() = default;

    // The descriptor poll sleeps on, and for which events; -1 for an object
    // that can only be tested (named events), which a wait tests every few
    // milliseconds.
    virtual int waitFd() const = 0;
    virtual short waitEvents() const { return POLLIN; }
    // Whether the object is signalled, without taking it.
    virtual bool isSignalled() const = 0;
    // Takes the object when it is signalled (an auto-reset object is reset by
    // this); false when it is not.
    virtual bool tryTake() = 0;
    // Undoes tryTake; wait-all backs out with it when another waiter took one
    // of its objects first. Objects that cannot give back do nothing.
    virtual void giveBack() {}
};

enum class WaitStatus { Signalled, TimedOut, Failed };

struct WaitResult {
    WaitStatus status = WaitStatus::Failed;
    std::size_t index = 0;  // wait-for-any: the object that woke the wait; on failure the faulty one
    int error = 0;          // errno on failure

    bool signalled() const { return status == WaitStatus::Signalled; }
};

// Returns as soon as one object is signalled, and takes it. When several are,
// the one listed first wins.
WaitResult waitForAny(std::span<Waitable* const> objects, WaitTimeout timeout);
// Returns once every object is signalled at the same time, and takes them all.
// Not atomic against other waiters: an object taken by someone else between
// the test and the take makes the wait give back what it took and go on (a
// timer cannot give back an expiry it consumed).
WaitResult waitForAll(std::span<Waitable* const> objects, WaitTimeout timeout);

inline WaitResult waitForAny(std::initializer_list<Waitable*> objects, WaitTimeout timeout) {
    return waitForAny(std::span<Waitable* const>(objects.begin(), objects.size()), timeout);
}
inline WaitResult waitForAll(std::initializer_list<Waitable*> objects, WaitTimeout timeout) {
    return waitForAll(std::span<Waitable* const>(objects.begin(), objects.size()), timeout);
}

}  // namespace halvex::platform
