/*
 * Learns under which network names this machine's folders can be reached and rewrites file paths
 * accordingly. SystemDrainShares gathers pairs from the share and drive mappings and the mount
 * table; the two Enumerate methods of DrainShareMap store them in one map keyed by local folder.
 * TranslatePath looks up the longest matching folder there, so it depends on the enumerations
 * having run. A map value starting with two backslashes is a full remote name; any other is a
 * share name that needs this computer's name in front.
 */
#include "DrainShares.h"

#include <fstream>
#include <sstream>

#include "ClientLog.h"
#include "ExternalProcess.h"
#include "NativePath.h"
#include "StringUtilities.h"

using halvexClient::clientLog;
using halvexClient::kLogDebug;
using halvexClient::kLogError;
using halvexClient::kLogWarning;

namespace {

constexpr wchar_t kLineEnd[] = L"\r\n";

bool isDriveRoot(const std::wstring& text) { return text.size() == 3 && text[1] == L':' && text[2] == L'\\'; }

// A local text as the map keeps it.
std::wstring localKey(const std::wstring& text) {
    // "E:\Media\" is kept as "E:\Media", so both spellings meet in one key. "E:\" and a lone "\"
    // keep their backslash, since without it they would no longer name a root.
    std::wstring key = withBackslashes(text);
    while (key.size() > 1 && key.back() == L'\\' && !isDriveRoot(key)) key.pop_back();
    return key;
}

bool startsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    if (prefix.size() > text.size()) return false;
    return tnUtils::Strings::ToLower(text.substr(0, prefix.size())) == tnUtils::Strings::ToLower(prefix);
}

// The prefix ends where a path component ends.
bool componentPrefix(const std::wstring& text, const std::wstring& prefix) {
    // "E:\Media" covers "E:\Media\Clips" but not "E:\MediaOld". A prefix such as "E:\" already
    // ends at a component. The prefix must not be empty when the text is not, because back() needs
    // a character.
    if (!startsWithNoCase(text, prefix)) return false;
    return text.size() == prefix.size() || prefix.back() == L'\\' || text[prefix.size()] == L'\\';
}

std::wstring joined(const std::wstring& folder, const std::wstring& name) {
    if (folder.empty() || folder.back() == L'\\') return folder + name;
    return folder + L'\\' + name;
}

// The folder text of a path with a drive (or rooted on this host) and its
// file part: "E:\Media\Clips" and "a.mxf"; false for a relative path.
bool splitFolder(const std::wstring& path, std::wstring& folder, std::wstring& file) {
    const std::wstring text = withBackslashes(path);
    std::wstring drive;
    std::wstring rest;
    if (text.size() >= 2 && text[1] == L':') {
        drive = text.substr(0, 2);
        rest = text.substr(2);
    } else if (!text.empty() && text[0] == L'\\') {
        rest = text;
    } else {
        return false;
    }
    const auto last = rest.rfind(L'\\');
    file = last == std::wstring::npos ? rest : rest.substr(last + 1);
    std::wstring inner = last == std::wstring::npos ? std::wstring() : rest.substr(0, last);
    const auto first = inner.find_first_not_of(L'\\');
    inner = first == std::wstring::npos ? std::wstring() : inner.substr(first);
    while (!inner.empty() && inner.back() == L'\\') inner.pop_back();
    // The drive root keeps its backslash, so "E:\a.mxf" gives the folder "E:\", the same form
    // localKey leaves in the map.
    folder = drive + L'\\' + inner;
    return true;
}

}  // namespace

SystemDrainShares::SystemDrainShares(std::string mountTablePath) : m_mountTablePath(std::move(mountTablePath)) {}

std::wstring SystemDrainShares::ComputerName() { return tnUtils::Process::GetComputerNameW(); }

bool SystemDrainShares::SharedFolders(Entries& shares) {
    namespace platform = halvex::platform;
    for (const auto& [name, folder] : platform::shareMappings()) {
        const std::wstring key = withBackslashes(name);
        if (key.size() < 3 || key.compare(0, 2, L"\\\\") != 0) continue;
        const auto hostEnd = key.find(L'\\', 2);
        if (hostEnd == std::wstring::npos) continue;
        if (!platform::isLocalHost(key.substr(2, hostEnd - 2))) continue;
        // Only the component after the host counts: "\\pc\Media\Clips" gives "Media". Without a
        // further backslash find returns npos, and substr takes the rest.
        const std::wstring shareName = key.substr(hostEnd + 1, key.find(L'\\', hostEnd + 1) - hostEnd - 1);
        if (shareName.empty() || folder.empty()) continue;
        shares.emplace_back(folder, shareName);
        // The same folder as an editing workstation names it: through a
        // drive mapped to a folder above it.
        const std::wstring local = localKey(folder);
        for (const auto& [drive, target] : platform::driveMappings()) {
            if (target.empty() || target.compare(0, 2, L"\\\\") == 0) continue;
            const std::wstring root = localKey(target);
            if (!componentPrefix(local, root)) continue;
            // With drive M on "/srv/media", the shared folder "/srv/media/clips" leaves "clips"
            // and is added a second time as "M:\clips".
            std::wstring rest = local.substr(root.size());
            if (!rest.empty() && rest.front() == L'\\') rest.erase(0, 1);
            shares.emplace_back(drive.substr(0, 1) + L":\\" + rest, shareName);
        }
    }
    return true;
}

bool SystemDrainShares::MappedDrives(Entries& drives) {
    namespace platform = halvex::platform;
    for (const auto& [drive, target] : platform::driveMappings()) {
        if (drive.empty() || target.size() < 3 || target.compare(0, 2, L"\\\\") != 0) continue;
        const auto hostEnd = target.find(L'\\', 2);
        // A drive that points back to this computer is left out.
        if (hostEnd == std::wstring::npos || platform::isLocalHost(target.substr(2, hostEnd - 2))) continue;
        drives.emplace_back(drive.substr(0, 1) + L":", target);
    }
    std::ifstream in(m_mountTablePath, std::ios::binary);
    // The drive mappings are in the list by now, and the caller stores them even when this reports
    // failure.
    if (!in) return false;
    std::ostringstream table;
    table << in.rdbuf();
    for (auto& mount : parseNetworkMounts(table.str())) drives.push_back(std::move(mount));
    return true;
}

tnResult DrainShareMap::EnumerateSharedFolders(IDrainShares& shares) {
    m_computerName = shares.ComputerName();
    // Share names are of no use without the computer's name, which TranslatePath puts before them.
    if (m_computerName.empty()) return TN_S_OK;
    IDrainShares::Entries entries;
    const bool listed = shares.SharedFolders(entries);
    for (const auto& [folder, name] : entries) {
        // Hidden shares are the system's own, never a way in for others.
        if (name.empty() || folder.empty() || name.back() == L'$') continue;
        clientLog(kLogDebug, L"Share %s, Local Name %s", name, folder);
        // Both enumerations write to the same map, so for an equal key the later entry replaces
        // the earlier one.
        m_map[localKey(folder)] = name;
    }
    if (listed) return TN_S_OK;
    clientLog(kLogError, L"Failed to enumerate local shares for client (%d)", 0);
    return TN_E_SHARES_ENUMERATE;
}

tnResult DrainShareMap::EnumerateMappedDrives(IDrainShares& shares) {
    IDrainShares::Entries entries;
    const bool listed = shares.MappedDrives(entries);
    for (const auto& [local, remote] : entries) {
        if (local.empty() || remote.empty()) {
            clientLog(kLogWarning, L"Share %s, Local Name %s not added", remote, local);
            continue;
        }
        clientLog(kLogDebug, L"Share %s, Local Name %s", remote, local);
        m_map[localKey(local)] = remote;
    }
    if (listed) return TN_S_OK;
    clientLog(kLogWarning, L"Failed to enumerate shared volumes");
    return TN_E_SHARES_ENUMERATE;
}

bool DrainShareMap::TranslatePath(const std::wstring& path, bool editShare, std::wstring& line) const {
    // A path that is already a network path passes unchanged, for EditShare too.
    if (path.size() >= 2 && ((path[0] == L'\\' && path[1] == L'\\') || (path[0] == L'/' && path[1] == L'/'))) {
        line = path + kLineEnd;
        return true;
    }
    std::wstring folder;
    std::wstring file;
    if (!splitFolder(path, folder, file)) {
        const std::wstring text = L"\\\\" + path;
        line = editShare ? EditShareRewrite(text, m_userName) : text + kLineEnd;
        return true;
    }
    const std::pair<const std::wstring, std::wstring>* best = nullptr;
    for (const auto& entry : m_map) {
        if (!componentPrefix(folder, entry.first)) continue;
        // The longest key wins: with "E:\" and "E:\Media" in the map, "E:\Media\Clips" goes
        // through the second, the closer share.
        if (best == nullptr || entry.first.size() > best->first.size()) best = &entry;
    }
    if (best == nullptr) return false;
    std::wstring rest = folder.substr(best->first.size());
    while (!rest.empty() && rest.front() == L'\\') rest.erase(0, 1);
    const std::wstring remoteFolder = rest.empty() ? best->second : joined(best->second, rest);
    if (editShare) {
        line = EditShareRewrite(joined(remoteFolder, file), m_userName);
    } else if (remoteFolder.compare(0, 2, L"\\\\") == 0) {
        line = joined(remoteFolder, file) + kLineEnd;
    } else {
        // On computer PC1 with "E:\Media" shared as "Media", "E:\Media\Clips\a.mxf" becomes
        // "\\PC1\Media\Clips\a.mxf" and a line end.
        line = L"\\\\" + m_computerName + L"\\" + joined(remoteFolder, file) + kLineEnd;
    }
    return true;
}

std::wstring DrainShareMap::EditShareRewrite(const std::wstring& text, const std::wstring& userName) {
    if (text.size() < 3 || tnUtils::Strings::ToLower(text.substr(text.size() - 3)) != L"mxf") {
        clientLog(kLogWarning, L"EditShare edit referencing non-MXF media?");
        return text + kLineEnd;
    }
    const auto last = text.find_last_of(L"\\/");
    // At position 0 the search below would start from last - 1, which wraps round to the largest
    // value.
    if (last == std::wstring::npos || last == 0) return text + kLineEnd;
    const auto previous = text.find_last_of(L"\\/", last - 1);
    // A distance of 2 means the file's folder has a one-character name. For user "anna",
    // "\\es\Media\1\a.mxf" becomes "\\es\Media\anna_1\a.mxf"; longer folder names are left alone.
    if (previous == std::wstring::npos || last - previous != 2) return text + kLineEnd;
    return text.substr(0, previous + 1) + userName + L"_1\\" + text.substr(last + 1) + kLineEnd;
}
