#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

// What a folder listing tells of one entry, as the system's browsers compare
// it from one listing to the next.
namespace halvex::platform {

struct FileInfo {
    bool folder = false;
    // A name beginning with '.'.
    bool hidden = false;
    // The user.offline attribute.
    bool offline = false;
    // Times as Windows file times (100 ns since 1601, UTC); "created" is the
    // birth time where the file system keeps one, else the last status change.
    std::uint64_t created = 0;
    std::uint64_t lastAccess = 0;
    std::uint64_t lastWrite = 0;
    std::uint64_t size = 0;

    bool operator==(const FileInfo&) const = default;
};

// The entry's information (a symbolic link is followed); false with the
// error set when it cannot be read.
bool fileInfo(const std::filesystem::path& path, FileInfo& info, std::error_code& error);

// Opens the file for reading as the only open that may write to it: true when
// nobody holds it open for writing, which a read lease tells (the lease is
// let go at once). error is EBUSY or EAGAIN when a writer holds it, ENOENT
// when it is missing; leaseKnown is false when the file system or the file's
// owner gives no leases, and then only the system's own share modes were
// asked.
// When the file was last changed (the later of its last write and its last
// status change, which no program can set back) if it lies on a file system
// of this machine, whose times come from this machine's clock; nothing for a
// network or user-space file system (NFS, SMB, FUSE, cluster file systems),
// whose times another machine's clock may have set, or when the file cannot
// be looked at.
std::optional<std::chrono::system_clock::time_point> localChangeTime(const std::filesystem::path& path);

bool openWithoutWriters(const std::filesystem::path& path, bool& leaseKnown, std::error_code& error);

// True when both paths name one existing file (the same device and inode,
// links followed), however differently they are spelt.
bool sameFile(const std::filesystem::path& first, const std::filesystem::path& second);

// True when this process holds the existing file at the path open through any
// of its descriptors (a link is followed): a file one part of the process
// reads must not be created afresh by another.
bool openInThisProcess(const std::filesystem::path& path);

}  // namespace halvex::platform
