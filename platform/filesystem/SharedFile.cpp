#include "SharedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

namespace halvex::platform {
namespace {

// One byte per fact about an open, each held as a shared lock.
enum Marker : off_t { kReading, kWriting, kDenyingRead, kDenyingWrite };
constexpr off_t kMarkerBase = std::numeric_limits<off_t>::max() - 16;

struct flock rangeLock(short type, off_t start, off_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return lock;
}

bool holdMarker(int fd, Marker marker) {
    struct flock lock = rangeLock(F_RDLCK, kMarkerBase + marker, 1);
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// True when an open other than this one holds the marker.
bool othersHold(int fd, Marker marker) {
    struct flock lock = rangeLock(F_WRLCK, kMarkerBase + marker, 1);
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return true;
    return lock.l_type != F_UNLCK;
}

// Takes this open's markers first and then looks for conflicts, so two
// conflicting opens racing each other can both fail but never both succeed.
bool granted(int fd, const OpenMode& mode) {
    if (mode.read && !holdMarker(fd, kReading)) return false;
    if (mode.write && !holdMarker(fd, kWriting)) return false;
    if (!mode.othersRead && !holdMarker(fd, kDenyingRead)) return false;
    if (!mode.othersWrite && !holdMarker(fd, kDenyingWrite)) return false;
    if (mode.read && othersHold(fd, kDenyingRead)) return false;
    if (mode.write && othersHold(fd, kDenyingWrite)) return false;
    if (!mode.othersRead && othersHold(fd, kReading)) return false;
    if (!mode.othersWrite && othersHold(fd, kWriting)) return false;
    return true;
}

int openFlags(const OpenMode& mode) {
    // Writers open read-write too: the shared marker locks need read access.
    int flags = O_CLOEXEC | (mode.write ? O_RDWR : O_RDONLY);
    switch (mode.creation) {
        case Creation::CreateNew:
            return flags | O_CREAT | O_EXCL;
        case Creation::CreateAlways:
        case Creation::OpenAlways:
            return flags | O_CREAT;
        case Creation::OpenExisting:
        case Creation::TruncateExisting:
            return flags;
    }
    return flags;
}

File refuse(int errnoValue, std::error_code& error) {
    errno = errnoValue;
    error.assign(errnoValue, std::generic_category());
    return File();
}

}  // namespace

File openShared(const std::filesystem::path& path, const OpenMode& mode, std::error_code& error) {
    File file(::open(path.c_str(), openFlags(mode), 0666));
    if (!file) return refuse(errno, error);
    struct stat info {};
    if (::fstat(file.descriptor(), &info) != 0) return refuse(errno, error);
    if (S_ISDIR(info.st_mode)) return refuse(EISDIR, error);
    if (!granted(file.descriptor(), mode)) return refuse(EBUSY, error);
    const bool empty = mode.creation == Creation::CreateAlways || mode.creation == Creation::TruncateExisting;
    // A file already empty is left alone: cutting it changes nothing, and some
    // file systems (ext4) take a file cut to nothing for one being replaced
    // and write all of it to the disk when it is closed, stalling the close.
    if (empty && info.st_size != 0 && !file.truncate(0, error)) return refuse(error.value(), error);
    error.clear();
    return file;
}

namespace {

// A range as the lock call takes it, cut short before the marker bytes: a
// "whole file" range would otherwise take them over, and unlocking it would
// drop the sharing rules of the open. False (EINVAL) for a range that starts
// among them.
bool dataRange(std::uint64_t offset, std::uint64_t length, off_t& start, off_t& count) {
    const auto limit = static_cast<std::uint64_t>(kMarkerBase);
    if (offset >= limit) {
        errno = EINVAL;
        return false;
    }
    start = static_cast<off_t>(offset);
    count = static_cast<off_t>(std::min(length, limit - offset));
    return true;
}

}  // namespace

bool lockRange(const File& file, std::uint64_t offset, std::uint64_t length, bool exclusive) {
    if (length == 0) return true;
    off_t start = 0;
    off_t count = 0;
    if (!dataRange(offset, length, start, count)) return false;
    struct flock lock = rangeLock(exclusive ? F_WRLCK : F_RDLCK, start, count);
    if (::fcntl(file.descriptor(), F_OFD_SETLK, &lock) == 0) return true;
    if (errno == EACCES) errno = EAGAIN;
    return false;
}

bool unlockRange(const File& file, std::uint64_t offset, std::uint64_t length) {
    if (length == 0) return true;
    off_t start = 0;
    off_t count = 0;
    if (!dataRange(offset, length, start, count)) return false;
    struct flock lock = rangeLock(F_UNLCK, start, count);
    return ::fcntl(file.descriptor(), F_OFD_SETLK, &lock) == 0;
}

}  // namespace halvex::platform
