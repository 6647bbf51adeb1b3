/*
 * Reads and writes a few settings in the Windows registry and loads an indexing service's settings
 * over built-in defaults. The configurator's own settings go through openKey, which creates a
 * missing key, and then a read or write by root and path; a missing value becomes a default, while
 * a key that cannot be opened throws. CConfig::read only queries, so it never creates the
 * service's key, and settings it cannot read leave the member's default in place.
 */
#include "ConfigurationRegistry.h"

#include <optional>
#include <vector>

#include "ConfigLog.h"
#include "StringUtilities.h"

namespace ConfigurationWizard::Registry {

namespace {

constexpr wchar_t kSystemKey[] = L"Software\\Tolvern\\Halvex";
constexpr wchar_t kServerKey[] = L"Software\\Tolvern\\Halvex\\Server";
constexpr wchar_t kLogLevel[] = L"Halvex Logging Level";
constexpr wchar_t kWelcomeScreen[] = L"LanvarConfigurationShowWelcomeScreen";
// The same number as kLogInfo.
constexpr int kDefaultLogLevel = 6;

}  // namespace

// The returned Key holds no open handle, just the root and path that later calls pass on, so there
// is nothing to close.
Key openKey(Root root, const std::wstring& path) {
    try {
        if (root == Root::LocalMachine) {
            tnUtils::Registry::CreateLocalMachineKey(path);
        } else {
            tnUtils::Registry::CreateCurrentUserKey(path);
        }
    } catch (const tnRegistryAccessException& e) {
        // Logged here, where the path is known, then rethrown unchanged for the caller to handle.
        configLog(kLogError, L"Failed to create registry key %s - Error code %d", path, static_cast<int>(e.code()));
        throw;
    }
    return {root, path};
}

std::uint32_t readDword(const Key& key, const std::wstring& name) {
    return key.root == Root::LocalMachine ? tnUtils::Registry::ReadLocalMachineDWORDValue(key.path, name)
                                          : tnUtils::Registry::ReadCurrentUserDWORDValue(key.path, name);
}

// The key is opened outside the try, so only a missing value means "show"; a failure to open the
// key reaches the caller.
bool ShouldShowWelcomeScreen() {
    const Key key = openKey(Root::CurrentUser, kServerKey);
    try {
        return readDword(key, kWelcomeScreen) != 0;
    } catch (const tnRegistryValueMissingException&) {
        return true;
    }
}

void TurnOffWelcomeScreen() {
    const Key key = openKey(Root::CurrentUser, kServerKey);
    // ShouldShowWelcomeScreen takes 0 as off. The unsigned literal matters, since the value is
    // read back as a DWORD.
    tnUtils::Registry::WriteCurrentUserValue(key.path, kWelcomeScreen, 0u);
}

int GetLogLevel() {
    const Key key = openKey(Root::LocalMachine, kSystemKey);
    try {
        return static_cast<int>(readDword(key, kLogLevel));
    } catch (const tnRegistryValueMissingException&) {
        return kDefaultLogLevel;
    }
}

void SetLogLevel(int level) {
    // Same root and key as in GetLogLevel; the two must stay in step, or a level that was set
    // would not be read back.
    const Key key = openKey(Root::LocalMachine, kSystemKey);
    tnUtils::Registry::WriteLocalMachineValue(key.path, kLogLevel, static_cast<std::uint32_t>(level));
}

}  // namespace ConfigurationWizard::Registry

namespace KXRIndexer {

namespace {

using ConfigurationWizard::configLog;
using ConfigurationWizard::kLogDebug;
using ConfigurationWizard::Registry::kIndexerKey;

// An empty optional means no value, which callers can tell apart from a value stored with no
// bytes.
std::optional<std::vector<std::uint8_t>> query(const wchar_t* name) {
    return tnUtils::Registry::QueryLocalMachineValue(kIndexerKey, name);
}

// The bytes as the service's text: UTF-16 up to the first terminator, of
// whatever length was stored.
std::wstring textOf(const std::vector<std::uint8_t>& bytes) {
    // The bytes 41 00 42 00 00 00 43 00 give "AB". Without a terminator find returns npos, and
    // substr then keeps the whole text.
    std::wstring text = tnUtils::Strings::FromUtf16LE(bytes.data(), bytes.size());
    return text.substr(0, text.find(L'\0'));
}

// On entry out holds the default, which is what gets logged and left in place when the value is
// missing.
void readText(const wchar_t* name, std::wstring& out) {
    if (const auto bytes = query(name)) {
        out = textOf(*bytes);
        return;
    }
    configLog(kLogDebug, L"Failed to Locate \"%s\" in registry -- using default \"%s\"", name, out);
}

// A number of four bytes, whatever its type.
template <typename Number>
void readNumber(const wchar_t* name, Number& out) {
    const auto bytes = query(name);
    // The size test also guards the four index reads below, which would run past the end of a
    // shorter value.
    if (!bytes || bytes->size() != 4) {
        configLog(kLogDebug, L"Failed to Locate \"%s\" in registry -- using default %d.", name, static_cast<int>(out));
        return;
    }
    // Put together byte by byte, lowest first, whatever the host's byte order: 03 02 00 00 is 3 +
    // 2 * 256 = 515.
    const std::uint32_t value = static_cast<std::uint32_t>((*bytes)[0]) | static_cast<std::uint32_t>((*bytes)[1]) << 8 |
                                static_cast<std::uint32_t>((*bytes)[2]) << 16 |
                                static_cast<std::uint32_t>((*bytes)[3]) << 24;
    // The logging level keeps its low byte alone.
    out = static_cast<Number>(value);
}

}  // namespace

bool CConfig::read() {
    if (!tnUtils::Registry::LocalMachineKeyExists(kIndexerKey)) {
        configLog(ConfigurationWizard::kLogWarning, L"Failed to Locate \"HKLM\\%s\" in registry", kIndexerKey);
        return false;
    }
    // Read whole, however long: the service's list has no length of its own.
    if (const auto roots = query(L"Archive Roots")) {
        // Split on the terminators and not passed through textOf, which would stop at the first
        // one and lose the roots after it.
        archiveRoots = tnUtils::Strings::Split(tnUtils::Strings::FromUtf16LE(roots->data(), roots->size()), L'\0');
    } else {
        configLog(kLogDebug, L"Failed to Locate \"%s\" in registry.", L"Archive Roots");
    }
    readText(L"File Extensions", fileExtensions);
    readNumber(L"Listen Port", listenPort);
    readNumber(L"Logging Level", loggingLevel);
    readNumber(L"Scan Interval", scanInterval);
    readNumber(L"Indexing Age Limit", indexingAgeLimit);
    readText(L"Index Root", indexRoot);
    readText(L"Halvex Sync", mainServers);
    // True means that the key exists; single settings may still hold their defaults.
    return true;
}

}  // namespace KXRIndexer
