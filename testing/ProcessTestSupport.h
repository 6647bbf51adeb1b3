#pragma once

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "ChildProcess.h"

namespace halvex::platform::test {

// Everything the descriptor yields until its end.
inline std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// Runs a program to its end and returns its standard output.
inline std::string outputOf(SpawnOptions options) {
    options.stdoutMode = Stdio::pipe();
    auto child = ChildProcess::spawn(options);
    const std::string out = readAll(child.stdoutFd());
    child.wait(std::chrono::seconds(10));
    return out;
}

// True once the condition holds, checked until the time-out.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace halvex::platform::test
