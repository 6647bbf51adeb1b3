#include "NamedLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "StringUtilities.h"

namespace halvex::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxEncodedName = 200;
constexpr std::size_t kKeptPrefix = 180;

std::uint64_t fnv1a(const std::string& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// A folder only this user can write to: made with mode 0700 when missing,
// refused when it is a link, someone else's, or open to others.
bool privateFolder(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        errno = EPERM;
        return false;
    }
    return true;
}

}  // namespace

fs::path NamedLock::folder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const fs::path dir = fs::path(runtime) / "halvex";
        if (privateFolder(dir)) return dir;
    }
    // The system run-time folder is for services started as root; it is made
    // once by the installer or by the first such service.
    const fs::path system = "/run/halvex";
    if (privateFolder(system)) return system;
    const fs::path perUser = fs::path("/tmp") / ("halvex-" + std::to_string(::geteuid()));
    if (privateFolder(perUser)) return perUser;
    return {};
}

std::string NamedLock::fileNameFor(std::wstring_view name) {
    const std::string utf8 = tnUtils::Strings::ToUtf8(name);
    std::string encoded = tnUtils::Strings::PercentEncode(utf8, " ._-");
    if (encoded.size() > kMaxEncodedName) {
        char hash[24];
        std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(fnv1a(utf8)));
        encoded = encoded.substr(0, kKeptPrefix) + hash;
    }
    return encoded + ".lock";
}

NamedLock::NamedLock(std::wstring_view name) {
    const fs::path dir = folder();
    if (dir.empty()) {
        m_error = errno ? errno : EACCES;
        return;
    }
    m_file = dir / fileNameFor(name);
}

NamedLock::~NamedLock() { unlock(); }

bool NamedLock::tryLock() {
    if (m_fd >= 0) return true;
    if (m_file.empty()) return false;
    const int fd = ::open(m_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = errno;
        return false;
    }
    int rc = 0;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
    if (rc != 0) {
        m_error = errno;
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_error = 0;
    return true;
}

void NamedLock::unlock() {
    if (m_fd < 0) return;
    ::close(m_fd);  // closing the only descriptor releases the flock
    m_fd = -1;
}

}  // namespace halvex::platform
