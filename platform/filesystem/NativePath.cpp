#include "NativePath.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "RegistryStore.h"
#include "StringUtilities.h"

namespace halvex::platform {
namespace fs = std::filesystem;
using tnUtils::Strings::ToLower;

namespace {

// The name is read once: asking the system on every mapping cost a call per path.
const std::wstring& fullHostName() {
    static const std::wstring name = [] {
        char text[HOST_NAME_MAX + 1] = {};
        if (::gethostname(text, sizeof text - 1) != 0) return std::wstring();
        return tnUtils::Strings::ToWide(text);
    }();
    return name;
}

// The folder names and the last name of a path, in order.
std::vector<std::wstring> piecesOf(const tn::PathSplitter& parts) {
    std::vector<std::wstring> pieces = parts.folders();
    if (!parts.fileName().empty()) pieces.push_back(parts.fileName());
    return pieces;
}

// \\host\share in the form entries are compared by: this host under one name,
// no port, lower case.
std::wstring shareKey(const std::wstring& hostPart, const std::wstring& share) {
    std::wstring host = tnUtils::Strings::TrimSlashes(hostPart);
    host = host.substr(0, host.find(L':'));
    if (isLocalHost(host)) host = localHostName();
    return L"\\\\" + ToLower(host) + L"\\" + ToLower(share);
}

// The key of a text \\host\share[\...], and the names below the share.
std::optional<std::wstring> shareKeyOf(std::wstring_view text, std::vector<std::wstring>* below = nullptr) {
    const tn::Path unc(std::wstring(text), tn::Path::eFolder);
    const tn::PathSplitter& parts = unc.components();
    std::vector<std::wstring> pieces = piecesOf(parts);
    if (parts.host().empty() || pieces.empty()) return std::nullopt;
    if (below) below->assign(pieces.begin() + 1, pieces.end());
    return shareKey(parts.host(), pieces.front());
}

// Names keep their bytes: a name listed from a folder (Latin-1, say) maps back
// to the same bytes.
fs::path toNative(std::wstring_view text) { return fs::path(tnUtils::Strings::ToNarrow(text)); }

// Appends the names to the root; "." is dropped and ".." climbs no higher
// than the root.
fs::path below(fs::path root, const std::vector<std::wstring>& names) {
    std::vector<std::wstring> kept;
    for (const auto& name : names) {
        if (name == L".") continue;
        if (name == L"..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(name);
    }
    for (const auto& name : kept) root /= toNative(name);
    return root;
}

std::optional<RegKey> openTable(const wchar_t* key) { return RegKey::open(RegRoot::LocalMachine, key); }

std::vector<std::pair<std::wstring, std::wstring>> textEntries(const wchar_t* key) {
    std::vector<std::pair<std::wstring, std::wstring>> out;
    if (auto table = openTable(key)) {
        for (const auto& [name, value] : table->values()) {
            if (auto text = value.asString()) out.emplace_back(name, *text);
        }
    }
    return out;
}

// The two tables as the mapping reads them: drives by upper-case name, shares
// by their key in the stored order.
struct MappingTables {
    RegHiveState readAt;
    std::map<std::wstring, std::wstring> drives;
    std::vector<std::pair<std::wstring, std::wstring>> shares;
};

std::shared_ptr<const MappingTables> loadTables(const RegHiveState& state) {
    auto tables = std::make_shared<MappingTables>();
    tables->readAt = state;
    for (const auto& [name, target] : textEntries(kDriveMappingKey)) {
        tables->drives.emplace(tnUtils::Strings::ToUpper(name), target);
    }
    for (const auto& [name, folder] : textEntries(kShareMappingKey)) {
        if (auto key = shareKeyOf(name)) tables->shares.emplace_back(*key, folder);
    }
    return tables;
}

// Reading the tables from the store on every mapping cost several database
// queries and a parse of every share entry per path. They are read again only
// once the machine hive has changed, by anyone, or is another hive (each test
// has its own), so a mapping set anywhere is in effect at once.
class TableCache {
public:
    std::shared_ptr<const MappingTables> get() {
        // The state is taken before the tables are read: a change made between
        // the two is seen as a change on the next call.
        const auto state = registryHiveState(RegRoot::LocalMachine);
        if (!state) return std::make_shared<const MappingTables>();
        std::lock_guard hold(m_lock);
        if (!m_tables || !(m_tables->readAt == *state)) m_tables = loadTables(*state);
        return m_tables;
    }

private:
    std::mutex m_lock;
    std::shared_ptr<const MappingTables> m_tables;
};

TableCache& tableCache() {
    static TableCache cache;
    return cache;
}

std::optional<fs::path> shareFolder(const MappingTables& tables, const std::wstring& key) {
    for (const auto& [share, folder] : tables.shares) {
        if (share == key && !folder.empty()) return toNative(folder);
    }
    return std::nullopt;
}

std::optional<fs::path> driveFolder(const MappingTables& tables, wchar_t letter) {
    const auto entry = tables.drives.find(tnUtils::Strings::ToUpper(std::wstring(1, letter) + L":"));
    if (entry == tables.drives.end() || entry->second.empty()) return std::nullopt;
    const std::wstring& target = entry->second;
    if (target.front() == L'/') return toNative(target);
    std::vector<std::wstring> names;
    auto key = shareKeyOf(target, &names);
    if (!key) return std::nullopt;
    auto folder = shareFolder(tables, *key);
    if (!folder) return std::nullopt;
    return below(*folder, names);
}

std::wstring driveName(std::wstring_view drive) {
    return drive.empty() ? std::wstring() : tnUtils::Strings::ToUpper(std::wstring(1, drive.front())) + L":";
}

// The native root of a path and the names below it.
std::optional<fs::path> split(const tn::Path& path, std::vector<std::wstring>& names) {
    const tn::PathSplitter& parts = path.components();
    names = piecesOf(parts);
    if (!parts.host().empty()) {
        if (names.empty()) return std::nullopt;
        auto root = shareFolder(*tableCache().get(), shareKey(parts.host(), names.front()));
        names.erase(names.begin());
        return root;
    }
    if (!parts.drv().empty()) return driveFolder(*tableCache().get(), parts.drv().front());
    if (parts.root() == L"\\") return fs::path("/");
    return fs::path();
}

}  // namespace

fs::path nativePath(const tn::Path& path, std::error_code& error) {
    error.clear();
    std::vector<std::wstring> names;
    const auto root = split(path, names);
    if (!root) {
        error = std::make_error_code(std::errc::no_such_device);
        return {};
    }
    // The system calls end the text at a NUL, so "..<NUL>" would climb above
    // the root after the ".." handling below had let it through as a name.
    if (std::any_of(names.begin(), names.end(), [](const auto& name) { return name.find(L'\0') != name.npos; })) {
        error = std::make_error_code(std::errc::invalid_argument);
        return {};
    }
    if (!root->empty()) return below(*root, names);
    fs::path relative;
    for (const auto& name : names) relative /= toNative(name);
    return relative;
}

fs::path nativeRoot(const tn::Path& path, std::error_code& error) {
    error.clear();
    std::vector<std::wstring> names;
    const auto root = split(path, names);
    if (root) return *root;
    error = std::make_error_code(std::errc::no_such_device);
    return {};
}

bool setDriveMapping(std::wstring_view drive, std::wstring_view target) {
    auto table = RegKey::create(RegRoot::LocalMachine, kDriveMappingKey);
    return table && !drive.empty() && table->setValue(driveName(drive), RegValue::fromString(target));
}

bool removeDriveMapping(std::wstring_view drive) {
    auto table = openTable(kDriveMappingKey);
    return table && table->deleteValue(driveName(drive));
}

bool setShareMapping(std::wstring_view share, const fs::path& folder) {
    const auto key = shareKeyOf(share);
    auto table = RegKey::create(RegRoot::LocalMachine, kShareMappingKey);
    if (!key || !table) return false;
    for (const auto& [name, target] : textEntries(kShareMappingKey)) {
        if (shareKeyOf(name) == key) table->deleteValue(name);
    }
    return table->setValue(share, RegValue::fromString(tnUtils::Strings::ToWide(folder.string())));
}

bool removeShareMapping(std::wstring_view share) {
    const auto key = shareKeyOf(share);
    auto table = openTable(kShareMappingKey);
    bool removed = false;
    if (!key || !table) return false;
    for (const auto& [name, target] : textEntries(kShareMappingKey)) {
        if (shareKeyOf(name) == key) removed = table->deleteValue(name) || removed;
    }
    return removed;
}

std::vector<std::pair<std::wstring, std::wstring>> driveMappings() { return textEntries(kDriveMappingKey); }

std::vector<std::pair<std::wstring, std::wstring>> shareMappings() { return textEntries(kShareMappingKey); }

std::wstring localHostName() {
    const std::wstring full = fullHostName();
    return full.substr(0, full.find(L'.'));
}

bool isLocalHost(std::wstring_view host) {
    if (host.empty()) return false;
    const std::wstring name = ToLower(std::wstring(host));
    if (name == L"localhost" || name == L"127.0.0.1") return true;
    static const std::wstring full = ToLower(fullHostName());
    return !full.empty() && (name == full || name == full.substr(0, full.find(L'.')));
}

}  // namespace halvex::platform
