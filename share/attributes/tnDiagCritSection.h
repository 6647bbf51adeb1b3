#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

// A plain recursive lock for short sections, such as a plug-in's list of browsers.
class tnCritSection {
public:
    tnCritSection() = default;
    tnCritSection(const tnCritSection&) = delete;
    tnCritSection& operator=(const tnCritSection&) = delete;

private:
    friend class tnCritSectionLock;
    std::recursive_mutex m_mutex;
};

// Holds a tnCritSection for its own lifetime.
class tnCritSectionLock {
public:
    explicit tnCritSectionLock(tnCritSection& section) : m_section(section) { m_section.m_mutex.lock(); }
    ~tnCritSectionLock() { m_section.m_mutex.unlock(); }
    tnCritSectionLock(const tnCritSectionLock&) = delete;
    tnCritSectionLock& operator=(const tnCritSectionLock&) = delete;

private:
    tnCritSection& m_section;
};

// A recursive lock for long-held lists. A thread that cannot get it logs, after
// every wait slice, how long it has waited, what it wants to do and which thread
// holds the lock doing what, so a stuck holder shows in the log. Enter it only
// through tnCritSectionGuard.
class tnDiagCritSection {
public:
    // The activity a holder leaves behind is cut to this many characters.
    static constexpr std::size_t kActivityChars = 31;

    // tag: a four-character name for the owner's use; waitSliceMs: the wait
    // between two diagnostic lines.
    tnDiagCritSection(std::uint32_t tag, std::int32_t waitSliceMs);
    tnDiagCritSection(const tnDiagCritSection&) = delete;
    tnDiagCritSection& operator=(const tnDiagCritSection&) = delete;

    std::uint32_t tag() const { return m_tag; }

private:
    friend class tnCritSectionGuard;
    friend class tnCritSectionRelease;

    void enter(const char* activity, char logLevel);
    void leave();
    // Every level the calling thread holds, left at once; the number left (0
    // when the thread holds none).
    std::int32_t leaveAll();

    const std::uint32_t m_tag;
    const std::int32_t m_waitSliceMs;
    // Guards the free flag and the holder's activity; the holder id is atomic as
    // well because a thread re-entering reads it without this lock.
    std::mutex m_state;
    std::condition_variable m_released;
    bool m_free = true;
    char m_activity[kActivityChars + 1] = {};
    std::atomic<std::uint32_t> m_owner{0};
    std::int32_t m_count = 0;  // changed by the holder only
};

// Holds a tnDiagCritSection for its own lifetime. activity names the caller
// ("CTSMovieList1::dirList"); logLevel is the level of the diagnostic lines.
class tnCritSectionGuard {
public:
    tnCritSectionGuard(tnDiagCritSection& section, const char* activity, char logLevel);
    ~tnCritSectionGuard();
    tnCritSectionGuard(const tnCritSectionGuard&) = delete;
    tnCritSectionGuard& operator=(const tnCritSectionGuard&) = delete;

private:
    tnDiagCritSection& m_section;
};

// Lets go of every level the calling thread holds of a tnDiagCritSection for
// its own lifetime and enters as many again at its end: for a wait on
// another service or thread that must not keep the section's other users out
// meanwhile, as a condition variable's wait does. Whatever the section
// guards may change during the wait. Nothing happens for a thread that holds
// no level.
class tnCritSectionRelease {
public:
    tnCritSectionRelease(tnDiagCritSection& section, const char* activity, char logLevel);
    ~tnCritSectionRelease();
    tnCritSectionRelease(const tnCritSectionRelease&) = delete;
    tnCritSectionRelease& operator=(const tnCritSectionRelease&) = delete;

private:
    tnDiagCritSection& m_section;
    const char* m_activity;
    char m_logLevel;
    std::int32_t m_levels;
};
