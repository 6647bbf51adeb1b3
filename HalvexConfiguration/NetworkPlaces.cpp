/*
 * Answers the configurator's browsers from the share table, the ConfigSet and the local disk. The
 * calls build on each other: computers gives the hosts, shares takes one of them, folders takes a
 * share or a folder below it and reads the native directory behind it, and pickedFolder finishes
 * the chosen path. Nothing is kept here between calls.
 */
#include "NetworkPlaces.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <system_error>

#include "NativePath.h"
#include "StringUtilities.h"
#include "tnPath.h"

namespace fs = std::filesystem;

namespace NetworkPlaces {

namespace {

std::wstring lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

// Names that differ only in case fall back to the exact comparison, so their order does not depend
// on the order they came in.
bool lessWithoutCase(const std::wstring& a, const std::wstring& b) {
    const std::wstring la = lower(a);
    const std::wstring lb = lower(b);
    return la != lb ? la < lb : a < b;
}

void sortWithoutCase(std::vector<std::wstring>& names) { std::sort(names.begin(), names.end(), lessWithoutCase); }

// The host of "\\host\share", empty for any other name.
std::wstring shareHost(const std::wstring& share) {
    if (share.size() < 3 || share.compare(0, 2, L"\\\\") != 0) return {};
    // In "\\srv\media" the next backslash is at 5, so 3 characters from position 2 give "srv".
    // With no further backslash the count becomes huge and substr stops at the end of the text.
    return share.substr(2, share.find(L'\\', 2) - 2);
}

bool sameComputer(const std::wstring& a, const std::wstring& b) {
    return lower(a) == lower(b) || (halvex::platform::isLocalHost(a) && halvex::platform::isLocalHost(b));
}

}  // namespace

std::vector<std::wstring> computers(const ConfigSet& config, const std::wstring& thisHost) {
    std::vector<std::wstring> found;
    const auto add = [&found](const std::wstring& host) {
        if (host.empty()) return;
        for (const std::wstring& known : found) {
            if (sameComputer(known, host)) return;
        }
        found.push_back(host);
    };
    // The first spelling found is kept, so this host goes in first and is listed as thisHost, not
    // under another of its names.
    add(thisHost);
    for (const auto& [share, folder] : halvex::platform::shareMappings()) add(shareHost(share));
    for (const std::wstring& host : config.m_controlServers) add(host);
    for (const std::wstring& host : config.m_engines) add(host);
    add(config.m_mainServer);
    sortWithoutCase(found);
    return found;
}

std::vector<std::wstring> shares(const std::wstring& computer) {
    std::vector<std::wstring> found;
    for (const auto& [share, folder] : halvex::platform::shareMappings()) {
        const std::wstring host = shareHost(share);
        if (host.empty() || !sameComputer(host, computer)) continue;
        // Listed under the name asked for, so that its paths name that host.
        found.push_back(L"\\\\" + computer + share.substr(2 + host.size()));
    }
    sortWithoutCase(found);
    return found;
}

std::vector<std::wstring> folders(const std::wstring& uncFolder) {
    std::vector<std::wstring> found;
    std::error_code error;
    const fs::path native = halvex::platform::nativePath(tn::Path::folder(uncFolder), error);
    if (error || native.empty()) return found;
    // A failed open or increment sets error and ends the loop without throwing; names gathered
    // until then are still returned.
    for (fs::directory_iterator it(native, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Kept apart from error, so that an entry whose kind cannot be read is skipped without
        // ending the listing.
        std::error_code kind;
        if (name.starts_with(".") || !it->is_directory(kind)) continue;
        found.push_back(tnUtils::Strings::ToWide(name));
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::wstring pickedFolder(const std::wstring& uncFolder) {
    if (uncFolder.empty() || uncFolder.back() == L'\\') return uncFolder;
    return uncFolder + L'\\';
}

}  // namespace NetworkPlaces
