/*
 * Takes the machine-wide folders from registry text with a fixed fallback, and the user's folder
 * from environment variables, without one. Each call reads its source again, and no folder is
 * created or checked for existence.
 */
#include "KnownFolders.h"

#include <cstdlib>

#include "RegistryStore.h"
#include "StringUtilities.h"

namespace halvex::platform {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> setting(const wchar_t* name) {
    auto key = RegKey::open(RegRoot::LocalMachine, kKnownFoldersKey);
    auto value = key ? key->value(name) : std::nullopt;
    auto text = value ? value->asString() : std::nullopt;
    // A missing key or value ends here too, so the caller's default applies.
    if (!text || text->empty()) return std::nullopt;
    return fs::path(tnUtils::Strings::ToNarrow(*text));
}

std::optional<fs::path> environmentFolder(const char* name) {
    const char* value = std::getenv(name);
    // An empty value fails this test as well, its first character being the terminating NUL.
    if (!value || *value != '/') return std::nullopt;
    return fs::path(value);
}

std::optional<fs::path> userDataFolder() {
    if (auto xdg = environmentFolder("XDG_DATA_HOME")) return xdg;
    if (auto home = environmentFolder("HOME")) return *home / ".local" / "share";
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> knownFolder(KnownFolder which) {
    switch (which) {
        case KnownFolder::ProgramFiles:
            return setting(L"ProgramFiles").value_or("/opt/halvex");
        case KnownFolder::ProgramData:
            return setting(L"ProgramData").value_or("/var/lib/halvex");
        case KnownFolder::RoamingAppData:
            return userDataFolder();
    }
    return std::nullopt;
}

}  // namespace halvex::platform
