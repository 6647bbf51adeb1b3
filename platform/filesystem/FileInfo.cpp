/*
 * Looks files up by path and answers from what the kernel reports: statx for times and size,
 * statfs for the kind of file system, a lease for writers, device and inode for identity. The
 * functions keep no state between calls. An answer holds for the moment of the call, since another
 * process may change the file right after.
 */
#include "FileInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "FileAttributes.h"
#include "SharedFile.h"

namespace halvex::platform {

namespace {

constexpr std::uint64_t kUnixEpochInFileTime = 116444736000000000ULL;

// A time before 1970 becomes 0. One second and 250 ns after 1970 gives the epoch + 10000000 + 2,
// the last 50 ns being cut off.
std::uint64_t fileTime(const statx_timestamp& time) {
    if (time.tv_sec < 0) return 0;
    return kUnixEpochInFileTime + static_cast<std::uint64_t>(time.tv_sec) * 10000000ULL + time.tv_nsec / 100;
}

// File systems whose time stamps another machine (or a user-space server)
// may set: network and cluster file systems and FUSE.
constexpr unsigned long kRemoteFileSystems[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x65735546,  // FUSE
    0x73757245,  // Coda
    0x5346414F,  // AFS
    0x6B414653,  // kAFS
    0x00C36400,  // Ceph
    0x01021997,  // 9P
    0x564C,      // NCP
    0x01161970,  // GFS2
    0x7461636F,  // OCFS2
    0x0BD00BD0,  // Lustre
    0x47504653,  // GPFS
    0x20030528,  // OrangeFS
};

bool isRemoteFileSystem(const std::filesystem::path& path) {
    struct statfs info {};
    // A file system that cannot be determined counts as remote, so localChangeTime gives nothing
    // rather than a time from an unknown clock.
    if (::statfs(path.c_str(), &info) != 0) return true;
    // f_type is a signed type on common platforms: the mask undoes a sign extension, so that a
    // value such as 0xFF534D42 still equals its table entry.
    const auto type = static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFUL;
    return std::find(std::begin(kRemoteFileSystems), std::end(kRemoteFileSystems), type) !=
           std::end(kRemoteFileSystems);
}

std::chrono::system_clock::time_point timePoint(const statx_timestamp& time) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> localChangeTime(const std::filesystem::path& path) {
    if (isRemoteFileSystem(path)) return std::nullopt;
    struct statx result {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME | STATX_CTIME, &result) != 0) return std::nullopt;
    // statx may succeed and still leave a field out; the mask tells which ones it filled in.
    if ((result.stx_mask & (STATX_MTIME | STATX_CTIME)) != (STATX_MTIME | STATX_CTIME)) return std::nullopt;
    // A write time set back to 10:00 at 12:00 still gives 12:00, from the status change.
    return std::max(timePoint(result.stx_mtime), timePoint(result.stx_ctime));
}

bool fileInfo(const std::filesystem::path& path, FileInfo& info, std::error_code& error) {
    struct statx result {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &result) != 0) {
        error.assign(errno, std::generic_category());
        return false;
    }
    error.clear();
    // Reached only after statx has succeeded: on a failure the caller's info stays as it was.
    info = FileInfo{};
    info.folder = S_ISDIR(result.stx_mode);
    const std::string name = path.filename().string();
    info.hidden = !name.empty() && name.front() == '.';
    // Kept apart from the caller's error: an attribute that cannot be read leaves the entry
    // on-line and does not fail the call.
    std::error_code offlineError;
    info.offline = !info.folder && isOffline(path, offlineError);
    info.created = fileTime((result.stx_mask & STATX_BTIME) ? result.stx_btime : result.stx_ctime);
    info.lastAccess = fileTime(result.stx_atime);
    info.lastWrite = fileTime(result.stx_mtime);
    info.size = info.folder ? 0 : result.stx_size;
    return true;
}

bool openWithoutWriters(const std::filesystem::path& path, bool& leaseKnown, std::error_code& error) {
    leaseKnown = false;
    OpenMode mode;
    mode.read = true;
    mode.othersRead = true;
    File file = openShared(path, mode, error);
    if (error) return false;
    // A read lease is refused while any process holds the file open for
    // writing: the writer of a growing file.
    if (::fcntl(file.descriptor(), F_SETLEASE, F_RDLCK) == 0) {
        leaseKnown = true;
        ::fcntl(file.descriptor(), F_SETLEASE, F_UNLCK);
        return true;
    }
    const int leaseError = errno;
    if (leaseError == EAGAIN || leaseError == EBUSY) {
        leaseKnown = true;
        error.assign(EBUSY, std::generic_category());
        return false;
    }
    // Another refusal, such as from a file system without leases, tells nothing about writers: the
    // answer is true, and leaseKnown stays false to say so.
    return true;
}

namespace {

bool identity(const std::filesystem::path& path, dev_t& device, ino_t& inode) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    device = status.st_dev;
    inode = status.st_ino;
    return true;
}

}  // namespace

bool sameFile(const std::filesystem::path& first, const std::filesystem::path& second) {
    dev_t firstDevice = 0, secondDevice = 0;
    ino_t firstInode = 0, secondInode = 0;
    // An inode number is unique only within its device, so both must match. Two missing paths are
    // not the same file.
    return identity(first, firstDevice, firstInode) && identity(second, secondDevice, secondInode) &&
           firstDevice == secondDevice && firstInode == secondInode;
}

bool openInThisProcess(const std::filesystem::path& path) {
    dev_t device = 0;
    ino_t inode = 0;
    if (!identity(path, device, inode)) return false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        // stat follows the /proc link to the open file itself, so a descriptor opened under
        // another hard link, or before a rename, still matches.
        struct stat status {};
        // The listing's own descriptor is among them; it names a folder.
        if (::stat(entry.path().c_str(), &status) == 0 && status.st_dev == device && status.st_ino == inode)
            return true;
    }
    return false;
}

}  // namespace halvex::platform
