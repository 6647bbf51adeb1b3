#pragma once

#include <filesystem>
#include <optional>

// The well-known folders of the system, as settings with this platform's
// defaults. The machine hive's key below may name other folders (values
// "ProgramFiles" and "ProgramData"); the user's data folder follows
// XDG_DATA_HOME.
//   ProgramFiles    /opt/halvex
//   ProgramData     /var/lib/halvex
//   RoamingAppData  $XDG_DATA_HOME, else $HOME/.local/share
namespace halvex::platform {

inline constexpr wchar_t kKnownFoldersKey[] = L"Software\\Tolvern\\Halvex\\KnownFolders";

enum class KnownFolder { ProgramFiles, ProgramData, RoamingAppData };

// The native folder, or nullopt when none can be named.
std::optional<std::filesystem::path> knownFolder(KnownFolder which);

}  // namespace halvex::platform
