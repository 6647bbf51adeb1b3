#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "UniqueFd.h"
#include "Waitable.h"

// Events shared between the processes of one user by name ("terminate_1234",
// "HalvexKillEvent1234", an engine's started event).
//
// Each event is a small region of POSIX shared memory (a file of /dev/shm,
// named after the user, the optional namespace in HALVEX_OBJECT_NAMESPACE and
// the event's name) holding its state; set wakes waiters through a futex on it.
//
// Lifetime rules:
// - The process whose create() made the region is its creator; the region is
//   published fully built, so an opener never sees half an event.
// - The creator's NamedEvent removes the name when it is destroyed. Holders
//   that opened it keep a working event among themselves, but the name is gone:
//   a later open() fails and a later create() makes a new event.
// - A creator that dies without cleaning up (a crash, SIGKILL) leaves a stale
//   region. Its creator identity (pid and start time) shows that it is stale:
//   open() treats it as missing and removes it, create() replaces it. So a
//   process that is handed the pid of a dead one never sees that one's events.
//   Names nobody opens again ("terminate_<pid>" of a killed process) would stay
//   until the next boot: every service sweeps them as it starts (sweepStale).
// - Openers never remove a live event.
namespace halvex::platform {

class NamedEvent : public Waitable {
public:
    // Creates the event, or opens it when a live one exists (its mode and
    // state stay as they are; created() then says false). Throws
    // std::system_error when the region cannot be made.
    static NamedEvent create(std::wstring_view name, ResetMode mode, bool initiallySet = false);
    // Opens an event someone created; nullopt when there is none (or its creator died).
    static std::optional<NamedEvent> open(std::wstring_view name);

    NamedEvent(NamedEvent&& other) noexcept;
    NamedEvent& operator=(NamedEvent&& other) noexcept;
    ~NamedEvent() override;

    bool created() const { return m_created; }
    ResetMode mode() const;

    void set();
    void reset();
    // True when the event was (or became) signalled within the time; an
    // auto-reset event is taken by it.
    bool wait(WaitTimeout timeout = std::nullopt);

    // Waits over several objects test a named event every few milliseconds.
    int waitFd() const override { return -1; }
    bool isSignalled() const override;
    bool tryTake() override;
    void giveBack() override;

    // The file that holds the event of that name.
    static std::filesystem::path fileFor(std::wstring_view name);

    // Removes this user's events in this namespace whose creator is gone (pid
    // and start time: a reused pid is another process), and regions a creator
    // died while building; returns how many. Live events, and everything of
    // other users and namespaces, stay. Every service calls it as it starts.
    static std::size_t sweepStale();

    struct Region;

private:
    NamedEvent(std::filesystem::path file, UniqueFd fd, Region* region, bool created);
    void release() noexcept;

    std::filesystem::path m_file;
    UniqueFd m_fd;
    Region* m_region = nullptr;
    bool m_created = false;
};

}  // namespace halvex::platform
