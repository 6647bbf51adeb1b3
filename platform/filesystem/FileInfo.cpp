#include "FileInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "FileAttributes.h"
#include "SharedFile.h"

namespace halvex::platform {

namespace {

constexpr std::uint64_t kUnixEpochInFileTime = 116444736000000000ULL;

std::uint64_t fileTime(const statx_timestamp& time) {
    if (time.tv_sec < 0) return 0;
    return kUnixEpochInFileTime + static_cast<std::uint64_t>(time.tv_sec) * 10000000ULL + time.tv_nsec / 100;
}

}  // namespace

bool fileInfo(const std::filesystem::path& path, FileInfo& info, std::error_code& error) {
    struct statx result {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &result) != 0) {
        error.assign(errno, std::generic_category());
        return false;
    }
    error.clear();
    info = FileInfo{};
    info.folder = S_ISDIR(result.stx_mode);
    const std::string name = path.filename().string();
    info.hidden = !name.empty() && name.front() == '.';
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
    return true;
}

}  // namespace halvex::platform
