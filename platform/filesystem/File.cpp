/*
 * Wraps a file descriptor and a read-only mapping of part of a file, each held by an object that
 * hands it over when moved. Reads and writes name their offset and leave the descriptor's own
 * position alone. They share one loop, which retries after signals and goes on after short
 * transfers, so a count below the length means an error or a call that moved nothing. Failures of
 * these calls come back through an error_code that is cleared first, while the caching calls
 * report none.
 */
#include "File.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

namespace halvex::platform {
namespace {

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

// Calls move (bytes done so far) until length bytes are done, the call moves
// nothing, or it fails other than by a signal.
template <typename Move>
std::size_t transfer(std::size_t length, std::error_code& error, Move move) {
    error.clear();
    std::size_t done = 0;
    while (done < length) {
        const ssize_t moved = move(done);
        if (moved < 0 && errno == EINTR) continue;
        if (moved < 0) {
            // Bytes moved before the failure stay counted, so a caller can get a count above zero
            // together with an error.
            error = lastError();
            break;
        }
        // A read at the end of the file moves nothing: the count comes back short with error still
        // clear.
        if (moved == 0) break;
        done += static_cast<std::size_t>(moved);
    }
    return done;
}

}  // namespace

File::File(File&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

File& File::operator=(File&& other) noexcept {
    // Without this test a self-move would close the descriptor and lose it.
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

// Leaves errno alone: a file closed on the way out of a failure must not
// change what the failure reports.
void File::close() noexcept {
    if (m_fd < 0) return;
    const int saved = errno;
    ::close(std::exchange(m_fd, -1));
    errno = saved;
}

File File::duplicate(std::error_code& error) const {
    error.clear();
    // The copy gets its own number but shares the open file, position included; the reads and
    // writes here give their offsets, so the sharing does not disturb them.
    const int copy = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        error = lastError();
        return File();
    }
    return File(copy);
}

std::size_t File::readAt(std::uint64_t offset, void* data, std::size_t length, std::error_code& error) const {
    auto* out = static_cast<unsigned char*>(data);
    return transfer(length, error, [&](std::size_t done) {
        return ::pread(m_fd, out + done, length - done, static_cast<off_t>(offset + done));
    });
}

std::size_t File::writeAt(std::uint64_t offset, const void* data, std::size_t length, std::error_code& error) const {
    const auto* in = static_cast<const unsigned char*>(data);
    return transfer(length, error, [&](std::size_t done) {
        return ::pwrite(m_fd, in + done, length - done, static_cast<off_t>(offset + done));
    });
}

std::size_t File::writeAt(std::uint64_t offset, const void* head, std::size_t headLength, const void* data,
                          std::size_t length, std::error_code& error) const {
    const auto* first = static_cast<const unsigned char*>(head);
    const auto* second = static_cast<const unsigned char*>(data);
    return transfer(headLength + length, error, [&](std::size_t done) {
        // Rebuilt for each call from the bytes done. With a 16-byte head and 100 data bytes, a
        // stop after 10 leaves 6 and 100; a stop after 20 drops the head and leaves 96.
        iovec pieces[2];
        int count = 0;
        if (done < headLength) pieces[count++] = {const_cast<unsigned char*>(first + done), headLength - done};
        const std::size_t into = done > headLength ? done - headLength : 0;
        if (into < length) pieces[count++] = {const_cast<unsigned char*>(second + into), length - into};
        return ::pwritev(m_fd, pieces, count, static_cast<off_t>(offset + done));
    });
}

std::size_t File::writeAt(std::uint64_t offset, std::span<const WritePiece> pieces, std::error_code& error) const {
    std::size_t length = 0;
    for (const WritePiece& piece : pieces) length += piece.length;
    std::size_t first = 0;    // the first piece not yet written whole
    std::size_t into = 0;     // bytes of it written
    std::size_t counted = 0;  // bytes first and into stand for
    iovec batch[IOV_MAX];
    return transfer(length, error, [&](std::size_t done) {
        // Past the pieces written whole; a short write goes on inside one.
        std::size_t left = done - counted;
        // Take pieces of 4, 6 and 10 bytes: after 7 bytes first is 1 and into is 3. Another 5 make
        // left 5; the 3 still open in that piece finish it, and into becomes 2 in the last one.
        // Empty pieces are passed over as well.
        while (first < pieces.size() && left >= pieces[first].length - into) {
            left -= pieces[first].length - into;
            ++first;
            into = 0;
        }
        into += left;
        counted = done;
        int count = 0;
        for (std::size_t n = first; n < pieces.size() && count < IOV_MAX; ++n) {
            const std::size_t skip = n == first ? into : 0;
            if (pieces[n].length == skip) continue;
            batch[count++] = {const_cast<unsigned char*>(static_cast<const unsigned char*>(pieces[n].data) + skip),
                              pieces[n].length - skip};
        }
        return ::pwritev(m_fd, batch, count, static_cast<off_t>(offset + done));
    });
}

FileView File::view(std::uint64_t offset, std::size_t length, std::error_code& error) const {
    error.clear();
    // mmap takes offsets on page boundaries and no empty range: with 4096-byte pages 8192 passes
    // and 5000 fails.
    if (length == 0 || offset % FileView::pageSize() != 0) {
        error = std::make_error_code(std::errc::invalid_argument);
        return FileView();
    }
    // The mapping stays valid after the descriptor is closed. It may reach past the end of the
    // file, but touching a page wholly beyond the end raises SIGBUS.
    void* address = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, m_fd, static_cast<off_t>(offset));
    if (address == MAP_FAILED) {
        error = lastError();
        return FileView();
    }
    return FileView(address, offset, length);
}

std::size_t File::copyRangeFrom(const File& source, std::uint64_t sourceOffset, std::uint64_t offset,
                                std::size_t length, std::error_code& error) const {
    error.clear();
    std::size_t done = 0;
    while (done < length) {
        // The kernel advances these two variables, not the position of either file; they are
        // rebuilt from done each round.
        auto in = static_cast<loff_t>(sourceOffset + done);
        auto out = static_cast<loff_t>(offset + done);
        const ssize_t moved = ::copy_file_range(source.m_fd, &in, m_fd, &out, length - done, 0);
        if (moved < 0 && errno == EINTR) continue;
        if (moved == 0) return done;
        if (moved > 0) {
            done += static_cast<std::size_t>(moved);
            continue;
        }
        // Files on two kinds of file system, or one that cannot copy
        // inside itself: the bytes go through memory as any copy's would.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM) {
            error = lastError();
            return done;
        }
        // What the kernel already copied stays counted, so the loop below goes on from done.
        break;
    }
    constexpr std::size_t kBounce = 1 << 20;
    // The buffer is no larger than the rest: 300 bytes left allocate 300, while 5 MiB go through
    // in five rounds of 1 MiB.
    const std::size_t bounceBytes = std::min(kBounce, length - done);
    const auto bounce = std::make_unique_for_overwrite<unsigned char[]>(bounceBytes);
    while (done < length) {
        const std::size_t piece = std::min(bounceBytes, length - done);
        const std::size_t got = source.readAt(sourceOffset + done, bounce.get(), piece, error);
        if (error) return done;
        const std::size_t put = writeAt(offset + done, bounce.get(), got, error);
        done += put;
        // A short read means the source ended; its bytes have been written and counted by now.
        if (error || put < got || got < piece) return done;
    }
    return done;
}

std::uint64_t File::size(std::error_code& error) const {
    error.clear();
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) {
        error = lastError();
        return 0;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

File::Status File::status(std::error_code& error) const {
    error.clear();
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) {
        error = lastError();
        return {};
    }
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size)};
}

bool File::truncate(std::uint64_t length, std::error_code& error) const {
    error.clear();
    while (::ftruncate(m_fd, static_cast<off_t>(length)) != 0) {
        if (errno == EINTR) continue;
        error = lastError();
        return false;
    }
    return true;
}

void File::adviseSequential() const noexcept { ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

void File::adviseWillNeed(std::uint64_t offset, std::uint64_t length) const noexcept {
    ::posix_fadvise(m_fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

void File::startWriteBack(std::uint64_t offset, std::uint64_t length) const noexcept {
    // sync_file_range takes a zero length as everything up to the end of the file, so an empty
    // range has to stop here.
    if (length == 0) return;
    ::sync_file_range(m_fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

// Dirty pages cannot be dropped: the range is written (and waited for) first.
void File::dropCached(std::uint64_t offset, std::uint64_t length) const noexcept {
    if (length == 0) return;
    ::sync_file_range(m_fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    ::posix_fadvise(m_fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_DONTNEED);
}

FileView::FileView(FileView&& other) noexcept
    : m_address(std::exchange(other.m_address, nullptr)),
      m_offset(std::exchange(other.m_offset, 0)),
      m_length(std::exchange(other.m_length, 0)) {}

FileView& FileView::operator=(FileView&& other) noexcept {
    if (this != &other) {
        close();
        m_address = std::exchange(other.m_address, nullptr);
        m_offset = std::exchange(other.m_offset, 0);
        m_length = std::exchange(other.m_length, 0);
    }
    return *this;
}

void FileView::close() noexcept {
    if (!m_address) return;
    const int saved = errno;
    ::munmap(std::exchange(m_address, nullptr), m_length);
    m_offset = 0;
    m_length = 0;
    errno = saved;
}

WritePiece FileView::piece(std::uint64_t offset, std::size_t length) const noexcept {
    // The offset is one in the file and must lie inside the view, or the subtraction wraps. A view
    // of 4096 bytes at 8192, asked for 500 at 12000, gives into 3808 and 288 bytes. The piece
    // points into the mapping, so it must be used before the view closes.
    const std::uint64_t into = offset - m_offset;
    return {static_cast<const unsigned char*>(m_address) + into,
            static_cast<std::size_t>(std::min<std::uint64_t>(length, m_length - into))};
}

void FileView::populate() const noexcept {
    if (!m_address) return;
    // A kernel that cannot do this leaves the pages to be loaded on first touch, so the failure is
    // dropped and errno kept.
    const int saved = errno;
    ::madvise(m_address, m_length, MADV_POPULATE_READ);
    errno = saved;
}

std::size_t FileView::pageSize() noexcept {
    static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

bool File::isAt(const std::filesystem::path& path) const {
    struct stat held {};
    struct stat named {};
    // lstat does not follow a link at the path, so a symbolic link to this file does not match. A
    // failed call, such as for a missing name, gives false too.
    return ::fstat(m_fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace halvex::platform
