/*
 * Reads a process's state, identity and memory figures from the text files under /proc. Each query
 * reads the files afresh and keeps nothing between calls: readProcFile fetches the text, splitStat
 * or statusKilobytes picks out the parts, and toNumber converts them. The identity and liveness
 * checks all rest on readProcessInfo, so a stat line that cannot be read or parsed makes a process
 * count as absent.
 */
#include "ProcessInfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string_view>
#include <system_error>
#include <vector>

#include "UniqueFd.h"

namespace halvex::platform {
namespace {

// Pid 0 stands for the calling process. readMemoryCounters relies on this; readProcessInfo turns 0
// away before it gets here.
std::string procFolder(pid_t pid) { return pid == 0 ? "/proc/self" : "/proc/" + std::to_string(pid); }

std::optional<std::string> readProcFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string text;
    char buffer[4096];
    // Reads to the end rather than asking for a size first, since /proc files are generated on
    // reading and report no useful length. An error midway, as when the process goes away,
    // discards what was read so far.
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// The whole text must be the number: "12" gives 12, while "12 kB", an empty text or a value too
// large for T gives nullopt.
template <typename T>
std::optional<T> toNumber(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The fields of /proc/<pid>/stat. The name sits in parentheses and may itself
// hold blanks and parentheses, so the fields start after the last ')'.
struct StatLine {
    std::string name;
    // These are views into the text given to splitStat, so that string must outlive the StatLine;
    // the name is a copy.
    std::vector<std::string_view> fields;  // fields[0] is the state (the third field of the line)
};

std::optional<StatLine> splitStat(const std::string& text) {
    const auto open = text.find('(');
    // For "42 (a) b) S 1 ..." the first '(' and the last ')' give the name "a) b", and the fields
    // start at "S".
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    StatLine line;
    line.name = text.substr(open + 1, close - open - 1);
    std::string_view rest(text);
    rest.remove_prefix(close + 1);
    while (!rest.empty()) {
        const auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const auto end = rest.find_first_of(" \n");
        line.fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    return line;
}

// Positions in StatLine::fields (the line's field number minus 3).
constexpr std::size_t kState = 0;
// Example: the start time is field 22 of the line, so its position here is 22 - 3 = 19.
constexpr std::size_t kParent = 1;
constexpr std::size_t kMinorFaults = 7;
constexpr std::size_t kMajorFaults = 9;
constexpr std::size_t kStartTime = 19;

// Finds the line "key:" in /proc/<pid>/status and returns its value in bytes: "VmRSS:\t  1234 kB"
// with the key "VmRSS" gives 1234 * 1024 = 1263616.
std::optional<std::uint64_t> statusKilobytes(const std::string& status, std::string_view key) {
    std::string_view rest(status);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // The colon must follow the key directly, so a key that is merely the start of a longer
        // field name does not match.
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':') continue;
        line.remove_prefix(key.size() + 1);
        // With nothing but blanks after the colon the search gives npos; the min turns that into
        // an empty line, which toNumber then rejects.
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        const auto value = toNumber<std::uint64_t>(line.substr(0, line.find(' ')));
        if (value) return *value * 1024;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ProcessInfo> readProcessInfo(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto text = readProcFile(procFolder(pid) + "/stat");
    if (!text) return std::nullopt;
    const auto stat = splitStat(*text);
    // kStartTime is the highest position used below, so this one size check covers the others too.
    if (!stat || stat->fields.size() <= kStartTime || stat->fields[kState].size() != 1) return std::nullopt;
    const auto parent = toNumber<pid_t>(stat->fields[kParent]);
    const auto start = toNumber<std::uint64_t>(stat->fields[kStartTime]);
    if (!parent || !start) return std::nullopt;

    ProcessInfo info;
    info.pid = pid;
    info.parentPid = *parent;
    info.state = stat->fields[kState][0];
    info.name = stat->name;
    info.startTime = *start;
    std::error_code ec;
    // A link that cannot be read leaves the path empty and does not fail the call; the error code
    // overload keeps it from throwing.
    info.executable = std::filesystem::read_symlink(procFolder(pid) + "/exe", ec);
    return info;
}

std::optional<ProcessIdentity> processIdentity(pid_t pid) {
    const auto info = readProcessInfo(pid);
    if (!info) return std::nullopt;
    return info->identity();
}

bool isProcessAlive(pid_t pid) {
    const auto info = readProcessInfo(pid);
    return info && info->state != 'Z' && info->state != 'X';
}

bool isProcessAlive(const ProcessIdentity& identity) {
    const auto info = readProcessInfo(identity.pid);
    // A newer process that was given the same pid has another start time, so it does not pass for
    // the remembered one.
    return info && info->state != 'Z' && info->state != 'X' && info->startTime == identity.startTime;
}

std::optional<MemoryCounters> readMemoryCounters(pid_t pid) {
    const auto statText = readProcFile(procFolder(pid) + "/stat");
    const auto status = readProcFile(procFolder(pid) + "/status");
    if (!statText || !status) return std::nullopt;
    const auto stat = splitStat(*statText);
    // Only the fault counts are needed from this line, so it may be shorter than readProcessInfo
    // demands.
    if (!stat || stat->fields.size() <= kMajorFaults) return std::nullopt;
    const auto minor = toNumber<std::uint64_t>(stat->fields[kMinorFaults]);
    const auto major = toNumber<std::uint64_t>(stat->fields[kMajorFaults]);
    if (!minor || !major) return std::nullopt;

    MemoryCounters counters;
    counters.pageFaults = *minor + *major;
    // A process without memory of its own, such as a kernel thread or a zombie, has no Vm lines;
    // its figures are 0 rather than a failure of the whole call.
    counters.residentBytes = statusKilobytes(*status, "VmRSS").value_or(0);
    counters.peakResidentBytes = statusKilobytes(*status, "VmHWM").value_or(0);
    counters.virtualBytes = statusKilobytes(*status, "VmSize").value_or(0);
    counters.peakVirtualBytes = statusKilobytes(*status, "VmPeak").value_or(0);
    counters.swapBytes = statusKilobytes(*status, "VmSwap").value_or(0);
    return counters;
}

}  // namespace halvex::platform
