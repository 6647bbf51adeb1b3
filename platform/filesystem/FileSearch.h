#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tnPath.h"

// The system finds a file's companions (the WAV files of a video file, a
// movie's files by its name, an essence under another extension) by a name
// pattern, as Windows searches a folder: names are matched whatever the case
// of A-Z, and a pattern's dots and question marks follow the Windows rules,
// so "*.*" and "clip.*" also find names without a dot.
namespace halvex::platform {

// Whether the name (bytes, as the folder stores it) matches the pattern:
//   *   any run of characters, the empty one included;
//   ?   any one character, or none at a dot or at the end of the name;
//   .   a dot; one followed only by * and ? to the end of the pattern also
//       matches the end of a name ("clip.*" matches "clip");
// other characters match themselves, A-Z in either case. "*.*" matches every
// name.
bool matchesFilePattern(std::string_view pattern, std::string_view name);

// The files (and links to files) of the pattern's folder whose names match
// its last part, in byte order of their names; folders are left out. The
// folder is found as stored when it exists only in another case. Empty when
// nothing matches or the folder cannot be listed.
std::vector<std::filesystem::path> findFiles(const std::filesystem::path& pattern);

// The same for a pattern of the system's form: the names of the files found.
std::vector<std::wstring> findFileNames(const tn::Path& pattern);

}  // namespace halvex::platform
