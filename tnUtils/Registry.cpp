/*
 * Reads and writes settings in the machine and current-user hives. Reads and writes alike go
 * through openKey, which makes a missing key, so even a read can add a key to a hive. On top of it
 * readDword and readString throw when there is no usable value, while the named settings pass
 * through orDefault, which turns those exceptions into the caller's default. LocalMachineKeyExists
 * and QueryLocalMachineValue stay outside this path and only open keys. Before openKey makes a key
 * below the system's root path, it sees to it that the machine root exists.
 */
#include "Registry.h"

#include <cerrno>
#include <filesystem>
#include <functional>

#include "RegistryStore.h"
#include "StringUtilities.h"
#include "TolvernLog.h"

namespace tnUtils::Registry {

namespace {

namespace fs = std::filesystem;
using halvex::platform::RegKey;
using halvex::platform::RegRoot;
using halvex::platform::RegType;
using halvex::platform::RegValue;

constexpr const wchar_t* kModule = L"tnUtils";
// openKey compares paths with a lower-case literal of this path, so the two must change together.
constexpr const wchar_t* kSystemRoot = L"Software\\Tolvern\\Halvex";
constexpr const wchar_t* kServerKey = L"Software\\Tolvern\\Halvex\\Server";
constexpr const wchar_t* kEngineKey = L"Software\\Tolvern\\Halvex\\Server\\HalvexEngine";
constexpr const wchar_t* kDotNet35Key = L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v3.5";
constexpr const wchar_t* kMaximumTransfers = L"MaximumTransfers";
constexpr const wchar_t* kInterplayWSHost = L"InterplayWSHost";
constexpr const wchar_t* kInterplayAssetFilter = L"InterplayAssetFilter";
constexpr const wchar_t* kInterplayIDFilter = L"InterplayIDFilter";
constexpr const wchar_t* kMaxTransferRetries = L"MaxNumTransferRetries";
constexpr const wchar_t* kEngineCacheDepth = L"EngineCacheDepth";
constexpr const wchar_t* kDropWrittenFilePages = L"DropWrittenFilePages";
constexpr const wchar_t* kDotNet35Install = L"Install";
// The string buffer of a read: 2047 characters and the terminator, UTF-16.
constexpr std::size_t kStringBytes = 4096;

// Programs of the system run under other accounts than the one that installed
// it and keep their settings in the machine hive. The hive is one file, so the
// access of the system's root key is the access of the hive: its group (the
// installation's group, given to the hive folder) may read and write it. Files
// SQLite adds beside the hive take the hive file's mode, and the folder's
// group through its set-group-id bit. Nothing is opened to other users.
void shareMachineHiveWithGroup() {
    const fs::path hive = halvex::platform::registryHiveFile(RegRoot::LocalMachine);
    std::error_code ec;
    // The bits are added to those already there. An error lands in ec and is not reported, so the
    // keys stay usable by this account even when sharing them fails.
    fs::permissions(hive.parent_path(), fs::perms::group_all | fs::perms::set_gid, fs::perm_options::add, ec);
    // The empty suffix is the hive file itself; the other two are SQLite's side files, which may
    // not exist at this moment.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::path file = hive;
        file += suffix;
        if (fs::exists(file, ec)) {
            fs::permissions(file, fs::perms::group_read | fs::perms::group_write, fs::perm_options::add, ec);
        }
    }
}

// Made once, with its shared access; an existing root keeps the access it has.
void ensureMachineRoot() {
    if (RegKey::open(RegRoot::LocalMachine, kSystemRoot)) return;
    // A failure is only logged here: openKey goes on to its own create, which throws if that fails
    // as well.
    if (!RegKey::create(RegRoot::LocalMachine, kSystemRoot)) {
        TL_WriteLog(7, kModule, L"Failed 0x%lx", static_cast<long>(errno));
        return;
    }
    shareMachineHiveWithGroup();
}

// Opens the key or makes it, and throws tnRegistryAccessException when neither works. The machine
// root is made before the key: if the root came into being through the create below,
// ensureMachineRoot would find it there later and skip the sharing.
RegKey openKey(RegRoot root, const std::wstring& path) {
    if (auto key = RegKey::open(root, path)) return *key;
    if (Strings::ToLower(path).starts_with(L"software\\tolvern\\halvex")) ensureMachineRoot();
    // Cleared so that the code logged below is not one left behind by the failed open or by the
    // work on the machine root.
    errno = 0;
    if (auto key = RegKey::create(root, path)) return *key;
    TL_WriteLog(4, kModule, L"Failed to create registry key %s - Error code %d", path, errno);
    throw tnRegistryAccessException();
}

// A missing value and one that does not read as a number end in the same exception, so callers
// cannot tell them apart.
std::uint32_t readDword(RegRoot root, const std::wstring& key, const std::wstring& name) {
    const auto value = openKey(root, key).value(name);
    const auto number = value ? value->asDword() : std::nullopt;
    if (!number) throw tnRegistryValueMissingException();
    return *number;
}

std::wstring readString(RegRoot root, const std::wstring& key, const std::wstring& name) {
    const auto value = openKey(root, key).value(name);
    // A text that is too long is refused, not cut: 2047 characters and the terminator make 2048 *
    // 2 = 4096 bytes and pass, one more character makes 4098 and counts as missing.
    if (!value || value->data.size() > kStringBytes) throw tnRegistryValueMissingException();
    // asString refuses other types, an odd size and a missing terminator.
    auto text = value->asString();
    if (!text) throw tnRegistryValueMissingException();
    return *text;
}

void write(RegRoot root, const std::wstring& key, const std::wstring& name, const RegValue& value) {
    openKey(root, key).setValue(name, value);
}

// Only the two registry exceptions give the fallback; others reach the caller. Callers must name
// T, because it cannot be deduced from a lambda passed as a std::function.
template <typename T>
T orDefault(const std::function<T()>& read, T fallback) {
    try {
        return read();
    } catch (const tnRegistryAccessException&) {
        return fallback;
    } catch (const tnRegistryValueMissingException&) {
        return fallback;
    }
}

std::uint32_t dwordSetting(RegRoot root, const wchar_t* key, const wchar_t* name, std::uint32_t fallback) {
    return orDefault<std::uint32_t>([&] { return readDword(root, key, name); }, fallback);
}

// The fallback also stands in for a stored value that readString refuses: a text of 3000
// characters takes 6002 bytes, over the limit, and so gives the fallback.
std::wstring stringSetting(RegRoot root, const wchar_t* key, const wchar_t* name, const std::wstring& fallback) {
    return orDefault<std::wstring>([&] { return readString(root, key, name); }, fallback);
}

}  // namespace

std::uint32_t ReadLocalMachineDWORDValue(const std::wstring& key, const std::wstring& valueName) {
    return readDword(RegRoot::LocalMachine, key, valueName);
}

std::uint32_t ReadCurrentUserDWORDValue(const std::wstring& key, const std::wstring& valueName) {
    return readDword(RegRoot::CurrentUser, key, valueName);
}

std::wstring ReadLocalMachineString(const std::wstring& key, const std::wstring& valueName) {
    return readString(RegRoot::LocalMachine, key, valueName);
}

std::wstring ReadCurrentUserString(const std::wstring& key, const std::wstring& valueName) {
    return readString(RegRoot::CurrentUser, key, valueName);
}

// An existing key is left as it is; tnRegistryAccessException tells that the key could be neither
// opened nor made.
void CreateLocalMachineKey(const std::wstring& key) { openKey(RegRoot::LocalMachine, key); }

void CreateCurrentUserKey(const std::wstring& key) { openKey(RegRoot::CurrentUser, key); }

// Uses RegKey::open and not openKey, which would make the very key that is being asked about.
bool LocalMachineKeyExists(const std::wstring& key) { return RegKey::open(RegRoot::LocalMachine, key).has_value(); }

// Gives the stored bytes whatever the value's type, without the size limit of readString. A
// missing key and a missing value both give nullopt, and the type is not passed on.
std::optional<std::vector<std::uint8_t>> QueryLocalMachineValue(const std::wstring& key,
                                                                const std::wstring& valueName) {
    const auto opened = RegKey::open(RegRoot::LocalMachine, key);
    if (!opened) return std::nullopt;
    auto value = opened->value(valueName);
    if (!value) return std::nullopt;
    return std::move(value->data);
}

// The type of the argument picks the overload and with it the stored type, which has to suit the
// function that reads the value later.
void WriteLocalMachineValue(const std::wstring& key, const std::wstring& valueName, std::uint32_t value) {
    write(RegRoot::LocalMachine, key, valueName, RegValue::fromDword(value));
}

void WriteLocalMachineValue(const std::wstring& key, const std::wstring& valueName, const std::wstring& value) {
    write(RegRoot::LocalMachine, key, valueName, RegValue::fromString(value));
}

void WriteCurrentUserValue(const std::wstring& key, const std::wstring& valueName, std::uint32_t value) {
    write(RegRoot::CurrentUser, key, valueName, RegValue::fromDword(value));
}

void WriteCurrentUserValue(const std::wstring& key, const std::wstring& valueName, const std::wstring& value) {
    write(RegRoot::CurrentUser, key, valueName, RegValue::fromString(value));
}

// Kept per user, unlike the settings below, which come from the machine hive. A stored 0 is
// returned as it is; the default is used only when no number can be read.
std::uint32_t GetMaximumConcurrentTransfers(std::uint32_t defaultValue) {
    return dwordSetting(RegRoot::CurrentUser, kServerKey, kMaximumTransfers, defaultValue);
}

// Must use the same hive, key and name as GetMaximumConcurrentTransfers, or the new maximum would
// not be read back.
void SetMaximumConcurrentTransfers(std::uint32_t maximum) {
    WriteCurrentUserValue(kServerKey, kMaximumTransfers, maximum);
}

std::wstring GetInterplayWSAddress(const std::wstring& defaultAddress) {
    return stringSetting(RegRoot::LocalMachine, kServerKey, kInterplayWSHost, defaultAddress);
}

std::wstring GetInterplayAssetFilter() {
    return stringSetting(RegRoot::LocalMachine, kServerKey, kInterplayAssetFilter, L"");
}

std::wstring GetInterplayIDNameFilter() {
    return stringSetting(RegRoot::LocalMachine, kServerKey, kInterplayIDFilter, L"");
}

std::uint32_t GetNumJobRebmits(std::uint32_t defaultValue) {
    return dwordSetting(RegRoot::LocalMachine, kServerKey, kMaxTransferRetries, defaultValue);
}

// Read from the engine's own key, one level below the server key that holds the transfer settings.
std::uint32_t GetEngineCacheDepth(std::uint32_t defaultValue) {
    return dwordSetting(RegRoot::LocalMachine, kEngineKey, kEngineCacheDepth, defaultValue);
}

std::uint32_t GetDropWrittenFilePages(std::uint32_t defaultValue) {
    return dwordSetting(RegRoot::LocalMachine, kEngineKey, kDropWrittenFilePages, defaultValue);
}

// Only a stored 1 counts as installed. A missing value, one of another type or a key that cannot
// be opened takes the fallback 0 and gives false, so this does not throw the registry exceptions.
bool IsDotNet35Installed() { return dwordSetting(RegRoot::LocalMachine, kDotNet35Key, kDotNet35Install, 0) == 1; }

}  // namespace tnUtils::Registry
