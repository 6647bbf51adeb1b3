/*
 * Reads and changes marks on single files by path, through stat calls, the mode bits and one
 * extended attribute. The functions that take an error clear it first, so a false from isOffline
 * with no error set is a plain answer. deleteFile asks isReadOnly before it unlinks: a file
 * without write bits stays until one is given back, as clearReadOnly does.
 */
#include "FileAttributes.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace halvex::platform {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;

}  // namespace

bool isOffline(const std::filesystem::path& file, std::error_code& error) {
    error.clear();
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        error = lastError();
        return false;
    }
    char value[16] = {};
    const ssize_t size = ::getxattr(file.c_str(), kOfflineAttribute, value, sizeof value);
    // getxattr adds no terminating null, so its count sets the length: "0" is on-line, while "1"
    // or an empty value is off-line.
    if (size >= 0) return std::string_view(value, static_cast<std::size_t>(size)) != "0";
    // A value too long to be "0" is set; no attribute, or none supported: on-line.
    return errno == ERANGE;
}

bool isReadOnly(const std::filesystem::path& file) {
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0 && !S_ISLNK(info.st_mode) && (info.st_mode & kAnyWrite) == 0;
}

bool clearReadOnly(const std::filesystem::path& file, std::error_code& error) {
    error.clear();
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        error = lastError();
        return false;
    }
    if ((info.st_mode & kAnyWrite) != 0) return true;
    // The mask drops the file type and keeps the other mode bits: 0444 becomes 0644.
    if (::chmod(file.c_str(), (info.st_mode & 07777) | S_IWUSR) != 0) {
        error = lastError();
        return false;
    }
    return true;
}

bool deleteFile(const std::filesystem::path& file, std::error_code& error) {
    error.clear();
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) {
        error = lastError();
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error = std::make_error_code(std::errc::is_a_directory);
        return false;
    }
    // unlink asks for write permission on the folder, not on the file, so without this test a
    // read-only file would go.
    if (isReadOnly(file)) {
        error = std::make_error_code(std::errc::permission_denied);
        return false;
    }
    if (::unlink(file.c_str()) != 0) {
        error = lastError();
        return false;
    }
    return true;
}

}  // namespace halvex::platform
