#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "tnPath.h"

// Where a path of the system's form lives on this machine. Every file-system
// call of the system maps its tn::Path here, and only here:
//   \srv\media\a.mxf          -> /srv/media/a.mxf (rooted at the top)
//   media\a.mxf               -> media/a.mxf (relative to the current folder)
//   X:\a\b.mxf                -> the drive's folder + a/b.mxf
//   \\host\share\a\b.mxf      -> the share's folder + a/b.mxf
// ".." never climbs above the drive, the share or the top.
//
// The table lives in the machine hive of the registry store:
//   Software\Tolvern\Halvex\DriveMapping         one text value per drive,
//       named "X:"; its data is either the native folder of the drive's root
//       ("/mnt/x") or a share ("\\host\share[\folder...]") that resolves through
//       the share table below.
//   Software\Tolvern\Halvex\DriveMapping\Shares  one text value per share,
//       named "\\host\share"; its data is the native folder: a share of this
//       host maps to its local folder, another host's share to its mount point.
// Host names compare without case; "localhost", "127.0.0.1" and this host's
// name (short or full) all name this host.
namespace halvex::platform {

inline constexpr wchar_t kDriveMappingKey[] = L"Software\\Tolvern\\Halvex\\DriveMapping";
inline constexpr wchar_t kShareMappingKey[] = L"Software\\Tolvern\\Halvex\\DriveMapping\\Shares";

// The native path of a path; a drive or share without a mapping (or a host
// without a share) gives an empty path and std::errc::no_such_device; a name
// holding a NUL, std::errc::invalid_argument.
std::filesystem::path nativePath(const tn::Path& path, std::error_code& error);

// The native folder the path's drive or share maps to: "/" for a rooted path,
// empty for a relative one. Folders are never made above it.
std::filesystem::path nativeRoot(const tn::Path& path, std::error_code& error);

// Drive: "X:" (or "X"). Target: a native folder or \\host\share[\folder].
bool setDriveMapping(std::wstring_view drive, std::wstring_view target);
bool removeDriveMapping(std::wstring_view drive);
// Share: \\host\share. An entry naming the same share by another name of the
// same host is replaced.
bool setShareMapping(std::wstring_view share, const std::filesystem::path& folder);
bool removeShareMapping(std::wstring_view share);
// Entries as stored: (name, target).
std::vector<std::pair<std::wstring, std::wstring>> driveMappings();
std::vector<std::pair<std::wstring, std::wstring>> shareMappings();

// This machine's host name without its domain; empty when it cannot be read.
std::wstring localHostName();
// True for a host name (without backslashes or port) that names this machine.
bool isLocalHost(std::wstring_view host);

}  // namespace halvex::platform
