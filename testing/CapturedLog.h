#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "StringUtilities.h"
#include "TestSupport.h"
#include "TolvernLog.h"

namespace halvex::test {

// Sends this process's log lines, at every level, to a fresh file for the life
// of the object (a test's process logs to nothing else meanwhile).
class CapturedLog {
public:
    CapturedLog() : m_file(freshDir("log") / "captured.log") {
        TL_SetLogToService(false);
        TL_SetLogToConsole(false);
        TL_SetLogToFile(false, nullptr);
        TL_ConfigChanged(7);
        TL_SetLogToFile(true, tnUtils::Strings::ToWide(m_file.string()).c_str());
    }
    ~CapturedLog() {
        TL_SetLogToFile(false, nullptr);
        TL_ConfigChanged(5);
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::string text() const { return readFile(m_file); }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        const std::string all = text();
        std::size_t pos = 0;
        while (pos < all.size()) {
            const auto end = all.find('\n', pos);
            out.push_back(all.substr(pos, end - pos));
            if (end == std::string::npos) break;
            pos = end + 1;
        }
        return out;
    }

    // What each line says after its prefix ("... [thread:process] : ").
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (auto& line : lines()) {
            const auto text = line.find("] : ");
            if (text != std::string::npos) out.push_back(line.substr(text + 4));
        }
        return out;
    }

    // Whether a line says exactly this.
    bool contains(const std::string& text) const {
        for (const auto& said : texts()) {
            if (said == text) return true;
        }
        return false;
    }

    // The lines that contain a piece of text.
    std::vector<std::string> linesWith(const std::string& piece) const {
        std::vector<std::string> out;
        for (auto& line : lines()) {
            if (line.find(piece) != std::string::npos) out.push_back(line);
        }
        return out;
    }

    // Waits until at least count lines contain the piece; false once nothing
    // was logged for the whole time-out (a loaded machine slows the threads
    // it waits for, it does not stop them), or at ten time-outs whatever is
    // logged. Sleeps on a watch of the log's folder between looks at the
    // file, so a waiting test leaves the processor to those threads.
    bool waitForLines(const std::string& piece, std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        return whileLogging([&] { return linesWith(piece).size() >= count; }, timeout, true);
    }

    // The same for any condition on the logging threads' work, looked at
    // again every few milliseconds (it need not change with a log line).
    template <typename Condition>
    bool whileLogging(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                      bool onlyWhenLogged = false) const {
        const auto start = std::chrono::steady_clock::now();
        const auto cap = start + 10 * timeout;
        auto deadline = start + timeout;
        std::error_code ignored;
        std::uintmax_t size = std::filesystem::file_size(m_file, ignored);
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (watch >= 0) {
            ::inotify_add_watch(watch, m_file.parent_path().c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE);
        }
        bool found = false;
        for (;;) {
            if (condition()) {
                found = true;
                break;
            }
            if (const std::uintmax_t grown = std::filesystem::file_size(m_file, ignored); !ignored && grown != size) {
                size = grown;
                deadline = std::min(cap, std::chrono::steady_clock::now() + timeout);
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            // Without a watch, or for a condition the log does not show, look
            // again every few milliseconds.
            pollfd changed{watch, POLLIN, 0};
            const int wait = watch >= 0 && onlyWhenLogged ? static_cast<int>(left.count()) : 5;
            if (::poll(watch >= 0 ? &changed : nullptr, watch >= 0 ? 1 : 0, wait) > 0) {
                char events[4096];
                while (::read(watch, events, sizeof events) > 0) {}
            }
        }
        if (watch >= 0) ::close(watch);
        return found;
    }

private:
    std::filesystem::path m_file;
};

}  // namespace halvex::test
