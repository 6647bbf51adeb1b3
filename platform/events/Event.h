#pragma once

#include "UniqueFd.h"
#include "Waitable.h"

namespace halvex::platform {

// An object whose state is a kernel counter behind a descriptor (an eventfd,
// a timerfd): signalled while the counter is not zero; reading the descriptor
// empties the counter, which takes the object.
class CounterWaitable : public Waitable {
public:
    // True when the object was (or became) signalled within the time; an
    // auto-reset object is taken by it.
    bool wait(WaitTimeout timeout = std::nullopt);
    ResetMode mode() const { return m_mode; }

    int waitFd() const override { return m_fd.get(); }
    bool isSignalled() const override;
    bool tryTake() override;

protected:
    // Throws std::system_error when the descriptor is not valid.
    CounterWaitable(ResetMode mode, int fd, const char* what);
    // Empties the counter; false when it was empty already.
    bool drain();

    ResetMode m_mode;
    UniqueFd m_fd;
};

// An event inside this process, on an eventfd.
class Event : public CounterWaitable {
public:
    // Throws std::system_error when no descriptor is left.
    explicit Event(ResetMode mode, bool initiallySet = false);

    void set();
    void reset() { drain(); }

    void giveBack() override;
};

// A descriptor as a waitable object: a socket, a pipe, a pidfd. It is
// signalled while poll reports one of the events (or an error or hang-up).
class DescriptorWait : public Waitable {
public:
    explicit DescriptorWait(int fd, short events = POLLIN) : m_fd(fd), m_events(events) {}

    int waitFd() const override { return m_fd; }
    short waitEvents() const override { return m_events; }
    bool isSignalled() const override;
    bool tryTake() override { return isSignalled(); }

private:
    int m_fd;
    short m_events;
};

}  // namespace halvex::platform
