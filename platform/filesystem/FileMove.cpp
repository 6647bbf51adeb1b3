#include "FileMove.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "File.h"

namespace halvex::platform {

namespace {

std::error_code errnoCode() { return {errno, std::generic_category()}; }

// Copies the regular file into a new file at the target (never one already
// there), keeping its permissions and modification time. Only a whole copy
// counts: not one cut short by a disk that takes nothing more, nor one of a
// source that changed size meanwhile. A failed copy leaves no file behind.
std::error_code copyIntoNewFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    const File source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!source) return errnoCode();
    struct stat about {};
    if (::fstat(source.descriptor(), &about) != 0) return errnoCode();
    if (!S_ISREG(about.st_mode)) return std::make_error_code(std::errc::invalid_argument);
    // O_EXCL: a file that appears at the target meanwhile is never replaced.
    const File target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, about.st_mode & 07777));
    if (!target) return errnoCode();
    const auto length = static_cast<std::size_t>(about.st_size);
    std::error_code failed;
    const std::size_t copied = target.copyRangeFrom(source, 0, 0, length, failed);
    if (!failed && copied != length) failed = std::make_error_code(std::errc::io_error);
    if (!failed && source.size(failed) != length && !failed) failed = std::make_error_code(std::errc::io_error);
    const timespec times[2] = {about.st_atim, about.st_mtim};
    if (!failed && ::futimens(target.descriptor(), times) != 0) failed = errnoCode();
    if (!failed && ::fsync(target.descriptor()) != 0) failed = errnoCode();
    if (failed) ::unlink(to.c_str());
    return failed;
}

// The source goes once its copy is complete; a source that cannot be
// deleted takes its copy back out.
std::error_code deleteMovedSource(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::unlink(from.c_str()) == 0) return {};
    const std::error_code failed = errnoCode();
    ::unlink(to.c_str());
    return failed;
}

std::error_code checkMovable(const std::filesystem::path& from) {
    struct stat about {};
    if (::lstat(from.c_str(), &about) != 0) return errnoCode();
    if (S_ISDIR(about.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    return {};
}

}  // namespace

std::error_code moveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (const std::error_code refused = checkMovable(from)) return refused;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EXDEV) return errnoCode();
    if (const std::error_code failed = copyIntoNewFile(from, to)) return failed;
    return deleteMovedSource(from, to);
}

std::error_code moveFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (const std::error_code refused = checkMovable(from)) return refused;
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    if (errno != EXDEV) return errnoCode();
    // The copy goes beside the target under a name of its own, then takes
    // the target's place in one step: a reader of the target sees the old
    // file or the whole new one, never a part.
    static std::atomic<unsigned> moves{0};
    std::filesystem::path staging = to;
    staging += ".moving-" + std::to_string(::getpid()) + "-" + std::to_string(moves++);
    if (const std::error_code failed = copyIntoNewFile(from, staging)) return failed;
    if (::rename(staging.c_str(), to.c_str()) != 0) {
        const std::error_code failed = errnoCode();
        ::unlink(staging.c_str());
        return failed;
    }
    return deleteMovedSource(from, to);
}

}  // namespace halvex::platform
