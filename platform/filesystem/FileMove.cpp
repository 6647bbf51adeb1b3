#include "FileMove.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace halvex::platform {

namespace {

std::error_code errnoCode() { return {errno, std::generic_category()}; }

// A descriptor closed with the object.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Every byte of the source into the target, through the kernel where it can.
std::error_code copyData(int source, int target) {
    bool kernelCopy = true;
    char buffer[1 << 16];
    for (;;) {
        if (kernelCopy) {
            const ssize_t copied = ::copy_file_range(source, nullptr, target, nullptr, 1 << 30, 0);
            if (copied > 0) continue;
            if (copied == 0) return {};
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errnoCode();
            kernelCopy = false;
        }
        const ssize_t read = ::read(source, buffer, sizeof buffer);
        if (read == 0) return {};
        if (read < 0) {
            if (errno == EINTR) continue;
            return errnoCode();
        }
        for (ssize_t done = 0; done < read;) {
            const ssize_t written = ::write(target, buffer + done, static_cast<std::size_t>(read - done));
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) return errnoCode();
            done += written;
        }
    }
}

std::error_code copyThenDelete(const std::filesystem::path& from, const std::filesystem::path& to) {
    const Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!source) return errnoCode();
    struct stat about {};
    if (::fstat(source.get(), &about) != 0) return errnoCode();
    if (!S_ISREG(about.st_mode)) return std::make_error_code(std::errc::invalid_argument);
    // O_EXCL: a file that appears at the target meanwhile is never replaced.
    const Descriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, about.st_mode & 07777));
    if (!target) return errnoCode();
    std::error_code failed = copyData(source.get(), target.get());
    const timespec times[2] = {about.st_atim, about.st_mtim};
    if (!failed && ::futimens(target.get(), times) != 0) failed = errnoCode();
    if (!failed && ::fsync(target.get()) != 0) failed = errnoCode();
    if (failed) {
        ::unlink(to.c_str());
        return failed;
    }
    if (::unlink(from.c_str()) != 0) {
        failed = errnoCode();
        ::unlink(to.c_str());
    }
    return failed;
}

}  // namespace

std::error_code moveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    struct stat about {};
    if (::lstat(from.c_str(), &about) != 0) return errnoCode();
    if (S_ISDIR(about.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EXDEV) return errnoCode();
    return copyThenDelete(from, to);
}

}  // namespace halvex::platform
