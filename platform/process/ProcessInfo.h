#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "PlatformExport.h"

// What /proc tells about a process. A pid alone does not name a process for
// long: the kernel hands it out again once the process has gone, so anything
// that remembers a process across time keeps its identity (pid and start time).
namespace halvex::platform {

struct ProcessIdentity {
    pid_t pid = 0;
    std::uint64_t startTime = 0;  // clock ticks after boot at which the process started

    bool operator==(const ProcessIdentity&) const = default;
};

struct ProcessInfo {
    pid_t pid = 0;
    pid_t parentPid = 0;
    char state = '?';                  // R, S, D, Z (ended, not yet reaped), ...
    std::string name;                  // the kernel's short name (at most 15 bytes)
    std::filesystem::path executable;  // empty when the link cannot be read (another user's process)
    std::uint64_t startTime = 0;

    ProcessIdentity identity() const { return {pid, startTime}; }
};

// Nullopt when there is no such process.
HALVEX_PLATFORM_EXPORT std::optional<ProcessInfo> readProcessInfo(pid_t pid);
HALVEX_PLATFORM_EXPORT std::optional<ProcessIdentity> processIdentity(pid_t pid);

// True while the process exists and has not ended; a process that ended but
// was not yet reaped by its parent is not alive.
HALVEX_PLATFORM_EXPORT bool isProcessAlive(pid_t pid);
// The same, and the pid still belongs to that process rather than to a newer one.
HALVEX_PLATFORM_EXPORT bool isProcessAlive(const ProcessIdentity& identity);

// Memory figures of a process, in bytes except the fault count.
struct MemoryCounters {
    std::uint64_t pageFaults = 0;  // minor and major
    std::uint64_t residentBytes = 0;
    std::uint64_t peakResidentBytes = 0;
    std::uint64_t virtualBytes = 0;
    std::uint64_t peakVirtualBytes = 0;
    std::uint64_t swapBytes = 0;
};

// Of the given process, or of this one when pid is 0.
HALVEX_PLATFORM_EXPORT std::optional<MemoryCounters> readMemoryCounters(pid_t pid = 0);

}  // namespace halvex::platform
