/*
 * Makes a thread wait for a section that another thread holds and logs a line after each wait
 * slice that ends without success. The free flag, guarded by a mutex, decides who gets in, while
 * the atomic owner id lets the holder re-enter without that mutex. Guards pair enter with leave;
 * the release object gives up the thread's levels at once and restores them later.
 */
#include "tnDiagCritSection.h"

#include <unistd.h>

#include <chrono>
#include <cstring>

#include "TolvernLog.h"
#include "tnLogModule.h"

namespace {

// The kernel's thread id: the one the log lines carry, so a diagnostic's holder
// can be found among them.
std::uint32_t currentThreadId() { return static_cast<std::uint32_t>(::gettid()); }

}  // namespace

tnDiagCritSection::tnDiagCritSection(std::uint32_t tag, std::int32_t waitSliceMs)
    : m_tag(tag), m_waitSliceMs(waitSliceMs) {}

void tnDiagCritSection::enter(const char* activity, char logLevel) {
    const std::uint32_t self = currentThreadId();
    // A thread stores only its own id here, so an unlocked match proves that the caller is the
    // holder and may change the count.
    if (m_owner.load() == self) {
        ++m_count;
        return;
    }
    if (!activity) activity = "";

    std::unique_lock lock(m_state);
    // The lines name the holder as it was when the wait began.
    const std::uint32_t holder = m_owner.load();
    const std::string holderActivity = m_activity;
    const auto start = std::chrono::steady_clock::now();
    const auto slice = std::chrono::milliseconds(m_waitSliceMs);
    while (!m_released.wait_for(lock, slice, [this] { return m_free; })) {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // Logging runs without the mutex so that the holder can leave meanwhile. A notification
        // sent then is not lost, because wait_for tests the flag before it sleeps.
        lock.unlock();
        TL_WriteLog(logLevel, tnLogModule().c_str(),
                    L"Blocked at critical section for %dms trying to \"%S\" because thread %d is \"%S\"",
                    static_cast<int>(waited.count()), activity, static_cast<int>(holder), holderActivity);
        lock.lock();
    }
    m_free = false;
    m_owner = self;
    std::strncpy(m_activity, activity, kActivityChars);
    m_activity[kActivityChars] = '\0';
    ++m_count;
}

void tnDiagCritSection::leave() {
    if (--m_count != 0) return;
    {
        std::lock_guard lock(m_state);
        m_owner = 0;
        m_free = true;
    }
    // Like an auto-reset event: one waiting thread gets in.
    m_released.notify_one();
}

std::int32_t tnDiagCritSection::leaveAll() {
    if (m_owner.load() != currentThreadId()) return 0;
    const std::int32_t levels = m_count;
    // Three held levels become one, so the single leave below brings the count to 0 and frees the
    // section.
    m_count = 1;
    leave();
    return levels;
}

tnCritSectionRelease::tnCritSectionRelease(tnDiagCritSection& section, const char* activity, char logLevel)
    : m_section(section), m_activity(activity), m_logLevel(logLevel), m_levels(section.leaveAll()) {}

tnCritSectionRelease::~tnCritSectionRelease() {
    if (m_levels == 0) return;
    // This raises the count from 0 to 1, which the saved number then replaces.
    m_section.enter(m_activity, m_logLevel);
    // The holder alone changes the count.
    m_section.m_count = m_levels;
}

tnCritSectionGuard::tnCritSectionGuard(tnDiagCritSection& section, const char* activity, char logLevel)
    : m_section(section) {
    m_section.enter(activity, logLevel);
}

tnCritSectionGuard::~tnCritSectionGuard() { m_section.leave(); }
