#pragma once

#include <filesystem>
#include <system_error>

// Moving one file the way the system's callers expect a move to behave: it
// works across file systems, and it either never replaces a file that is
// there already or replaces it whole.
namespace halvex::platform {

// Moves the file (never a folder) to the new path. A file at the new path is
// left alone and the move fails with std::errc::file_exists, the source staying
// where it was. Within one file system the move is a rename that cannot replace
// (renameat2 with RENAME_NOREPLACE); across file systems the data is copied
// into a new file, which keeps the source's permissions and modification time,
// and the source deleted once the copy is complete. A copy that fails leaves no
// partial file behind and the source in place.
std::error_code moveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves the file (never a folder) to the new path, replacing a file there.
// Within one file system the move is a rename; across file systems the data
// is copied (permissions and modification time kept) into a new file beside
// the target, which then takes the target's place in one rename, and the
// source is deleted. A move that fails leaves the target as it was and the
// source in place.
std::error_code moveFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace halvex::platform
