#pragma once

#include <filesystem>
#include <system_error>

// File attributes the system relies on that this platform keeps differently.
namespace halvex::platform {

// The extended attribute that marks a file whose data an archive system has
// moved away: set when present with any value but "0".
inline constexpr char kOfflineAttribute[] = "user.offline";

// Whether the file is off-line; a file system without user attributes has no
// off-line files. A file that cannot be read sets the error.
bool isOffline(const std::filesystem::path& file, std::error_code& error);

// A read-only file is one nobody may write to (no write permission bit). The
// system's deletes refuse it until the mark is cleared.
bool isReadOnly(const std::filesystem::path& file);
// Gives the owner write permission back; true when the file is writable after.
bool clearReadOnly(const std::filesystem::path& file, std::error_code& error);

// Deletes a file (never a folder; a symbolic link itself, not its target). A
// read-only file is refused with EACCES.
bool deleteFile(const std::filesystem::path& file, std::error_code& error);

}  // namespace halvex::platform
