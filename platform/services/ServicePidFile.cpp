#include "ServicePidFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "StringUtilities.h"

namespace halvex::platform {

namespace fs = std::filesystem;

fs::path serviceRunDir() {
    if (const char* dir = std::getenv("HALVEX_RUN_DIR"); dir && *dir) return dir;
    if (::geteuid() != 0) {
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
            return fs::path(runtime) / "halvex";
        }
    }
    return "/run/halvex";
}

fs::path servicePidFile(std::wstring_view serviceName) {
    return serviceRunDir() / (tnUtils::Strings::ToNarrow(serviceName) + ".pid");
}

void recordServicePid(std::wstring_view serviceName, pid_t pid) {
    const fs::path file = servicePidFile(serviceName);
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string text = std::to_string(pid) + "\n";
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::unlink(file.c_str());
    ::close(fd);
}

ServicePidFile::ServicePidFile(std::wstring_view serviceName) : m_path(servicePidFile(serviceName)) {
    fs::create_directories(m_path.parent_path(), m_error);
    if (m_error) return;
    // The file may be unlinked by the process that held it between our open
    // and our lock; then we hold a lock on a file nobody can find, so retry.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (lockAndWrite()) return;
        if (m_error) return;
    }
    m_error = std::make_error_code(std::errc::resource_unavailable_try_again);
}

bool ServicePidFile::lockAndWrite() {
    const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_error = std::error_code(errno, std::generic_category());
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_error = std::error_code(errno, std::generic_category());
        ::close(fd);
        return false;
    }
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) != 0 || ::stat(m_path.c_str(), &named) != 0 || opened.st_ino != named.st_ino ||
        opened.st_dev != named.st_dev) {
        ::close(fd);
        return false;
    }
    // Written over whatever the file holds, then cut to length: a reader never
    // finds it empty (it would take the service for stopped, and a start would
    // launch a second one). The launcher may have written this same pid.
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
        ::ftruncate(fd, static_cast<off_t>(text.size())) != 0) {
        m_error = std::error_code(errno, std::generic_category());
        ::unlink(m_path.c_str());
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

ServicePidFile::~ServicePidFile() {
    if (m_fd < 0) return;
    // Unlinked while still locked, so no other process can take over a file
    // that is about to disappear.
    ::unlink(m_path.c_str());
    ::close(m_fd);
}

}  // namespace halvex::platform
