#include "NativePath.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <optional>

#include "RegistryStore.h"
#include "StringUtilities.h"

namespace halvex::platform {
namespace fs = std::filesystem;
using tnUtils::Strings::ToLower;

namespace {

std::wstring fullHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return tnUtils::Strings::ToWide(name);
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

std::optional<fs::path> shareFolder(const std::wstring& key) {
    for (const auto& [name, folder] : textEntries(kShareMappingKey)) {
        if (shareKeyOf(name) == key && !folder.empty()) return toNative(folder);
    }
    return std::nullopt;
}

std::optional<fs::path> driveFolder(wchar_t letter) {
    auto table = openTable(kDriveMappingKey);
    if (!table) return std::nullopt;
    auto value = table->value(std::wstring(1, letter) + L":");
    auto target = value ? value->asString() : std::nullopt;
    if (!target || target->empty()) return std::nullopt;
    if (target->front() == L'/') return toNative(*target);
    std::vector<std::wstring> names;
    auto key = shareKeyOf(*target, &names);
    if (!key) return std::nullopt;
    auto folder = shareFolder(*key);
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
        auto root = shareFolder(shareKey(parts.host(), names.front()));
        names.erase(names.begin());
        return root;
    }
    if (!parts.drv().empty()) return driveFolder(parts.drv().front());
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
    const std::wstring full = ToLower(fullHostName());
    return !full.empty() && (name == full || name == full.substr(0, full.find(L'.')));
}

}  // namespace halvex::platform
