/*
 * Stores each service as a registry key below kServiceTableKey, with one value per field of
 * ServiceEntry. Registering writes all values in one transaction; finding and listing both go
 * through readEntry, which fills in defaults for what it cannot read. Names are checked before
 * they become part of a key path, because a backslash in one would reach a deeper key.
 */
#include "ServiceTable.h"

#include <algorithm>

#include "RegistryStore.h"

namespace halvex::platform {

namespace {

// These names are the stored format: after a change here, values written under the old name read
// as missing.
constexpr const wchar_t* kDisplayName = L"DisplayName";
constexpr const wchar_t* kDescription = L"Description";
constexpr const wchar_t* kProgram = L"Program";
constexpr const wchar_t* kArguments = L"Arguments";
constexpr const wchar_t* kStartType = L"StartType";
constexpr const wchar_t* kDependencies = L"Dependencies";
constexpr std::size_t kMaxNameLength = 256;

std::wstring entryKey(std::wstring_view name) { return std::wstring(kServiceTableKey) + L"\\" + std::wstring(name); }

// A missing value and one that yields no string both read as empty text, so a damaged entry still
// loads.
std::wstring stringValue(const RegKey& key, const wchar_t* name) {
    const auto value = key.value(name);
    return value ? value->asString().value_or(L"") : L"";
}

std::vector<std::wstring> listValue(const RegKey& key, const wchar_t* name) {
    const auto value = key.value(name);
    return value ? value->asMultiString().value_or(std::vector<std::wstring>{}) : std::vector<std::wstring>{};
}

ServiceStartType startTypeValue(const RegKey& key) {
    const auto value = key.value(kStartType);
    const auto number = value ? value->asDword() : std::nullopt;
    // Zero is no start type, so a missing value falls to the default branch like an unknown number
    // such as 7. Both read as Manual, not as the Automatic a new ServiceEntry starts with, so a
    // damaged entry does not become one that starts at boot.
    switch (number.value_or(0)) {
        case static_cast<std::uint32_t>(ServiceStartType::Automatic):
            return ServiceStartType::Automatic;
        case static_cast<std::uint32_t>(ServiceStartType::Disabled):
            return ServiceStartType::Disabled;
        default:
            return ServiceStartType::Manual;
    }
}

ServiceEntry readEntry(const std::wstring& name, const RegKey& key) {
    ServiceEntry entry;
    entry.name = name;
    entry.displayName = stringValue(key, kDisplayName);
    entry.description = stringValue(key, kDescription);
    entry.program = stringValue(key, kProgram);
    entry.arguments = listValue(key, kArguments);
    entry.startType = startTypeValue(key);
    entry.dependencies = listValue(key, kDependencies);
    return entry;
}

// Stops at the first value that cannot be set; the caller then returns without committing.
bool writeEntry(RegKey& key, const ServiceEntry& entry) {
    return key.setValue(kDisplayName, RegValue::fromString(entry.displayName)) &&
           key.setValue(kDescription, RegValue::fromString(entry.description)) &&
           key.setValue(kProgram, RegValue::fromString(entry.program)) &&
           key.setValue(kArguments, RegValue::fromMultiString(entry.arguments)) &&
           key.setValue(kStartType, RegValue::fromDword(static_cast<std::uint32_t>(entry.startType))) &&
           key.setValue(kDependencies, RegValue::fromMultiString(entry.dependencies));
}

}  // namespace

bool isValidServiceName(std::wstring_view name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    // A blank (0x20) is allowed. The forward slash is refused too: the name also becomes a pid
    // file's name, which a slash would split into folders.
    return std::none_of(name.begin(), name.end(),
                        [](wchar_t c) { return c == L'\\' || c == L'/' || c < 0x20 || c == 0x7F; });
}

ServiceTableResult registerService(const ServiceEntry& entry) {
    if (!isValidServiceName(entry.name)) return ServiceTableResult::InvalidName;
    // One transaction: an entry is there whole or not at all.
    RegTransaction transaction(RegRoot::LocalMachine);
    if (!transaction.valid()) return ServiceTableResult::StoreFailed;
    // Looked up before the create, so an existing entry is reported and never reaches writeEntry.
    if (RegKey::open(transaction, entryKey(entry.name))) return ServiceTableResult::AlreadyRegistered;
    auto key = RegKey::create(transaction, entryKey(entry.name));
    // The order counts: the commit is reached only when the key and all its values were written.
    if (!key || !writeEntry(*key, entry) || !transaction.commit()) return ServiceTableResult::StoreFailed;
    return ServiceTableResult::Done;
}

ServiceTableResult unregisterService(std::wstring_view name) {
    if (!isValidServiceName(name)) return ServiceTableResult::InvalidName;
    auto table = RegKey::open(RegRoot::LocalMachine, kServiceTableKey);
    // Opened first to tell a name that was never there from a delete that failed.
    if (!table || !table->openSubKey(name)) return ServiceTableResult::NotRegistered;
    return table->deleteSubKeyTree(name) ? ServiceTableResult::Done : ServiceTableResult::StoreFailed;
}

std::optional<ServiceEntry> findService(std::wstring_view name) {
    if (!isValidServiceName(name)) return std::nullopt;
    auto key = RegKey::open(RegRoot::LocalMachine, entryKey(name));
    if (!key) return std::nullopt;
    // The entry keeps the name as it was registered, whatever case the caller used.
    const std::wstring path = key->path();
    // A valid name holds no backslash, so the text after the last one is the whole name:
    // "System\Services\First Service" gives "First Service".
    return readEntry(path.substr(path.rfind(L'\\') + 1), *key);
}

std::vector<ServiceEntry> listServices() {
    std::vector<ServiceEntry> entries;
    auto table = RegKey::open(RegRoot::LocalMachine, kServiceTableKey);
    if (!table) return entries;
    for (const auto& name : table->subKeys()) {
        // A key that cannot be opened, for instance because it was removed after the names were
        // read, is left out of the list.
        if (auto key = table->openSubKey(name)) entries.push_back(readEntry(name, *key));
    }
    return entries;
}

}  // namespace halvex::platform
