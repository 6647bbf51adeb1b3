#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

// The standalone job's one progress line on a terminal: percent, frames,
// frame rate, transfer rate and time left, rewritten in place (a carriage
// return, then an erase to the line's end) at most four times a second and
// whenever the clip reaches 100 %, and ended, on the last figures given, by
// a line break when the job ends. Off when standard output is no terminal, so a log file or a pipe gets
// none of it. Callbacks come from the transfer's threads: one lock.
class StandaloneProgress {
public:
    using Clock = std::chrono::steady_clock;

    struct Figures {
        std::uint32_t percent = 0;
        std::uint32_t framesDone = 0;
        std::uint32_t frames = 0;  // 0: the length is not known yet
        std::uint32_t kilobytesPerSecond = 0;
        std::int64_t secondsLeft = -1;  // -1: not known yet
    };

    StandaloneProgress(std::ostream& out, bool enabled);

    // The process's line on standard output, on only when it is a terminal.
    static StandaloneProgress& standardOutput();

    void show(const Figures& figures, Clock::time_point now = Clock::now());
    // The clip's end: the line shown says 100 %, every frame, nothing left.
    void complete(Clock::time_point now = Clock::now());
    // Ends a line that was shown; the next show starts a new one.
    void finish();

    // The line's text; frames per second are counted from the first figures
    // shown (none yet: nothing is said of them).
    static std::string lineText(const Figures& figures, std::optional<double> framesPerSecond);

private:
    void write(const Figures& figures, Clock::time_point now);

    std::mutex m_lock;
    std::ostream& m_out;
    const bool m_enabled;
    bool m_shown = false;
    Clock::time_point m_lastShown;
    Clock::time_point m_firstTime;
    std::uint32_t m_firstFrames = 0;
    Figures m_lastFigures;
    // The last figures held back by the interval, written at the end.
    std::optional<std::pair<Figures, Clock::time_point>> m_pending;
};
