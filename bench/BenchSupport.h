#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

// What the benchmark programs share: timing a command in a process of its
// own, the processor time of this one, medians and the load average.
namespace halvex::bench {

struct Sample {
    double wall = 0;
    double cpu = 0;
    long peakKib = 0;  // the process's largest resident set
};

inline double seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

inline double processorSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the command (no shell) with standard input from /dev/null and standard
// output into the file, and answers the whole process's wall and processor
// seconds; exits the benchmark when the command cannot start or fails.
inline Sample timeProcess(const std::vector<std::string>& args, const std::filesystem::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const auto started = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {}
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started;
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", args[0].c_str());
        std::exit(1);
    }
    return {wall.count(), seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss};
}

// Every command starts from the same state: no copy made by an earlier one,
// nothing waiting to be written to the disk (or it would pay for the
// write-back of others), and for a command that writes, as much memory just
// given back by a deleted file as it will fill. Memory the system has not
// touched for a while can be much slower to fill at first (under a
// hypervisor, for one), and a writer would otherwise be fast or slow by what
// the command before it did.
inline void startClean(const std::vector<std::filesystem::path>& outputs, const std::filesystem::path& folder,
                       std::uint64_t primeBytes) {
    for (const std::filesystem::path& output : outputs) std::filesystem::remove(output);
    if (primeBytes != 0) {
        const std::filesystem::path scratch = folder / "scratch.out";
        const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::vector<char> bytes(4 << 20, 1);
        for (std::uint64_t done = 0; fd >= 0 && done < primeBytes;) {
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), primeBytes - done));
            if (::pwrite(fd, bytes.data(), count, static_cast<off_t>(done)) <= 0) break;
            done += count;
        }
        if (fd >= 0) ::close(fd);
        std::filesystem::remove(scratch);
    }
    if (const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

// Calls take(option, value) for each "--option value" pair of the command
// line; an odd word out or an option take refuses (false) calls usage.
template <typename Take, typename Usage>
void readOptions(int argc, char** argv, Take take, Usage usage) {
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc || !take(std::string(argv[i]), argv[i + 1])) usage();
    }
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n == 0) return 0;
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline std::string loadText() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) != 3) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

}  // namespace halvex::bench
