#pragma once

#include <filesystem>
#include <optional>

// Windows finds a file whatever the case of the name asked for and reports the
// name as stored; Linux names differ by case. Where the system asks for "the
// file as it is named on disk", it asks here.
namespace halvex::platform {

// The path of the entry (file or folder) that the path names: the path itself
// when an entry of exactly that name exists, else the first in byte order of
// the entries of its folder whose names differ from it only in the case of
// A-Z; nothing when neither exists. Names are compared whole: no wildcards.
std::optional<std::filesystem::path> findStoredName(const std::filesystem::path& path);

// The same for every name of the path below the deepest folder that exists
// as asked: each is taken as findStoredName finds it in the folder found
// before it; nothing when one of them is found in neither spelling.
std::optional<std::filesystem::path> findStoredPath(const std::filesystem::path& path);

}  // namespace halvex::platform
