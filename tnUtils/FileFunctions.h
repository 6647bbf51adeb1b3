#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tnExport.h"
#include "tnPath.h"

// Questions about files and small whole-file reads and writes. Failures throw
// tnException (E_FAIL) naming the file; errors are in the system's numbering.
namespace tnUtils::Files {

// Files and folders alike.
TN_EXPORT bool FileExists(const tn::Path& path);
// When the file is not found, a UNC path whose server name this host cannot
// use is rewritten through the host alias table and the caller's path replaced.
TN_EXPORT bool FileExistsAllowingAliasSubstitution(tn::Path* path);
// Bytes of a file; 0 for a folder.
TN_EXPORT std::uint64_t FileLength(const tn::Path& path);
// The last write, in 100-ns intervals since 1 January 1601 (UTC).
TN_EXPORT std::uint64_t FileModificationDateTime(const tn::Path& path);
// True when an archive system has moved the file's data away.
TN_EXPORT bool FileIsOffline(const tn::Path& path);
// True when the file is gone (or never was); false when the delete failed.
TN_EXPORT bool DeleteFileIfExists(const tn::Path& path);
TN_EXPORT void SaveSmallFile(const std::vector<std::uint8_t>& data, const tn::Path& path);
// Refuses a file longer than the maximum.
TN_EXPORT void LoadSmallFile(const tn::Path& path, std::uint32_t maximum, std::vector<std::uint8_t>* data);
// A copy of the name that every file system takes; with asciiOnly, characters
// outside printable ASCII become '~'.
TN_EXPORT void GenerateLegalFilename(const std::wstring& name, std::wstring& legal, bool asciiOnly);
// A new unique name ending in ".tmp".
TN_EXPORT void GenerateTempFilename(std::wstring& name);
// Creates the folder with every missing parent; the root of a drive or share
// must exist already.
TN_EXPORT void ensureFolderExists(const tn::Path& path);
// Whole hours since the last write; 0 for a file dated in the future.
TN_EXPORT std::uint32_t GetAgeOfFileInHours(const tn::Path& path);

}  // namespace tnUtils::Files
