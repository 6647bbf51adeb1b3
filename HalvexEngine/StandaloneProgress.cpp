/*
 * Draws a progress line that is rewritten in place and throttled. show writes the figures or parks
 * them in m_pending when the last write is too recent; complete and finish fall back on the parked
 * ones, so the newest figures are not lost. The public calls take the lock and write expects it
 * held.
 */
#include "StandaloneProgress.h"

#include <unistd.h>

#include <iostream>

#include <fmt/format.h>

namespace {

constexpr auto kShowInterval = std::chrono::milliseconds(250);

// 75 seconds give 1:15 and 3725 give 1:02:05; a negative count means unknown and gives dashes.
std::string clockText(std::int64_t seconds) {
    if (seconds < 0) return "--:--";
    if (seconds >= 3600) return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

}  // namespace

StandaloneProgress::StandaloneProgress(std::ostream& out, bool enabled) : m_out(out), m_enabled(enabled) {}

StandaloneProgress& StandaloneProgress::standardOutput() {
    static StandaloneProgress line(std::cout, ::isatty(STDOUT_FILENO) == 1);
    return line;
}

std::string StandaloneProgress::lineText(const Figures& figures, std::optional<double> framesPerSecond) {
    std::string text = fmt::format("{:3}%  frame {}", figures.percent, figures.framesDone);
    if (figures.frames != 0) text += fmt::format(" of {}", figures.frames);
    if (framesPerSecond) text += fmt::format("  {:.1f} fps", *framesPerSecond);
    text += fmt::format("  {} KB/s  {} left", figures.kilobytesPerSecond, clockText(figures.secondsLeft));
    return text;
}

void StandaloneProgress::show(const Figures& figures, Clock::time_point now) {
    if (!m_enabled) return;
    std::lock_guard hold(m_lock);
    if (!m_shown) {
        m_shown = true;
        // The first figures are the base of the frame rate, so frames done before the line
        // appeared do not count.
        m_firstTime = now;
        m_firstFrames = figures.framesDone;
    } else if (now - m_lastShown < kShowInterval && figures.percent < 100) {
        m_pending = {figures, now};
        return;
    }
    write(figures, now);
}

void StandaloneProgress::write(const Figures& figures, Clock::time_point now) {
    m_pending.reset();
    m_lastFigures = figures;
    m_lastShown = now;
    std::optional<double> framesPerSecond;
    const std::chrono::duration<double> elapsed = now - m_firstTime;
    // The counts are unsigned, so a clip that went back below the base would wrap; the rate is
    // left out then. From 100 to 400 frames in 10 seconds gives 30.0 fps.
    if (elapsed.count() > 0 && figures.framesDone >= m_firstFrames) {
        framesPerSecond = (figures.framesDone - m_firstFrames) / elapsed.count();
    }
    m_out << '\r' << lineText(figures, framesPerSecond) << "\x1b[K" << std::flush;
}

void StandaloneProgress::complete(Clock::time_point now) {
    if (!m_enabled) return;
    std::lock_guard hold(m_lock);
    if (!m_shown) return;
    // Pending figures are newer than the last ones written, since write clears them.
    Figures done = m_pending ? m_pending->first : m_lastFigures;
    done.percent = 100;
    if (done.frames != 0) done.framesDone = done.frames;
    done.secondsLeft = 0;
    write(done, now);
}

void StandaloneProgress::finish() {
    if (!m_enabled) return;
    std::lock_guard hold(m_lock);
    if (!m_shown) return;
    // The line ends on the last figures given, not on the last shown.
    if (m_pending) write(m_pending->first, m_pending->second);
    m_out << '\n' << std::flush;
    // Makes a second finish do nothing and gives the next show a new rate base.
    m_shown = false;
}
