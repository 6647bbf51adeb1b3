#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <system_error>

// Where a running service announces its process id. The folder is
// $HALVEX_RUN_DIR when set; else $XDG_RUNTIME_DIR/halvex for a user's
// programs and /run/halvex for root (or when no user runtime folder exists).
// A running service holds an exclusive lock on its pid file for as long as it
// runs, so a file nobody holds is known to be stale.
namespace halvex::platform {

std::filesystem::path serviceRunDir();
// "<name>.pid" in the run-time folder.
std::filesystem::path servicePidFile(std::wstring_view serviceName);
// Records the pid of a service just started, unless the service has made its
// pid file already (it writes the same pid when it takes the file over). A
// file that could not be written whole is removed again.
void recordServicePid(std::wstring_view serviceName, pid_t pid);

// Written and locked when made, removed when destroyed.
class ServicePidFile {
public:
    explicit ServicePidFile(std::wstring_view serviceName);
    ~ServicePidFile();
    ServicePidFile(const ServicePidFile&) = delete;
    ServicePidFile& operator=(const ServicePidFile&) = delete;

    // False when the file could not be written, or another running process
    // of the service holds it (error() is then EWOULDBLOCK).
    bool valid() const { return m_fd >= 0; }
    std::error_code error() const { return m_error; }
    const std::filesystem::path& path() const { return m_path; }

private:
    bool lockAndWrite();

    std::filesystem::path m_path;
    int m_fd = -1;
    std::error_code m_error;
};

}  // namespace halvex::platform
