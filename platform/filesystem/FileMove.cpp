#include "FileMove.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "File.h"

namespace halvex::platform {

namespace {

std::error_code errnoCode() { return {errno, std::generic_category()}; }

std::error_code copyThenDelete(const std::filesystem::path& from, const std::filesystem::path& to) {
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
    // Only a whole copy lets the source go: not one cut short by a disk that
    // takes nothing more, nor one of a source that changed size meanwhile.
    if (!failed && copied != length) failed = std::make_error_code(std::errc::io_error);
    if (!failed && source.size(failed) != length && !failed) failed = std::make_error_code(std::errc::io_error);
    const timespec times[2] = {about.st_atim, about.st_mtim};
    if (!failed && ::futimens(target.descriptor(), times) != 0) failed = errnoCode();
    if (!failed && ::fsync(target.descriptor()) != 0) failed = errnoCode();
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
