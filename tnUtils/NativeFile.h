#pragma once

#include <filesystem>
#include <string>

#include "tnPath.h"

// Inside the utilities library: the one way from a tn::Path to the file
// system, and back from a native path the platform named.
namespace tnUtils::detail {

// The native path; false with errno set (ENODEV: no mapping for the drive or
// share) when there is none.
bool toNative(const tn::Path& path, std::filesystem::path& native);
// The native path of a folder text.
bool folderToNative(const std::wstring& folder, std::filesystem::path& native);
// A native path as the system writes paths (rooted at a backslash).
tn::Path fromNative(const std::filesystem::path& native, tn::Path::eType type);

}  // namespace tnUtils::detail
