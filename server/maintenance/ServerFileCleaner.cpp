/*
 * Deletes stale temporary files from server folders on a timer. A pass goes from run through
 * cleanServers to the subclass's cleanServer, which picks the folders and hands them to the shared
 * cleanFolder; that calls back into the subclass for the name test and the age limit. The metadata
 * cleaner takes its folder from the server itself, while the archive cleaner derives one from the
 * volumes of linked essence servers. The stop event is watched both by the wait in run and by the
 * file loop, so a stop also cuts a long folder short.
 */
#include "ServerFileCleaner.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#include "CServer.h"
#include "CatalogueLog.h"
#include "Delays.h"
#include "NativePath.h"
#include "StringUtilities.h"
#include "Waitable.h"
#include "tnPath.h"

using namespace halvexServer;

namespace ServerFileCleaning {

namespace {

// The wait between two cleanings (the announced interval, scaled in tests).
const tnUtils::Delays::Delay kCleanerInterval{L"HalvexServer.FileCleanerInterval",
                                              std::chrono::milliseconds(ServerFileCleaner::kIntervalMs)};

// The plug-in of the archive servers whose partial restores are cleaned; the
// name is compared exactly, as the catalogue stores it.
constexpr wchar_t kArchivePlugin[] = L"GENERICESSENCEARCHIVE";

// Splits at either slash and drops empty parts, so leading, doubled and trailing separators do not
// count: "\share\\a/b" gives share, a, b, and an empty text gives an empty list.
std::vector<std::wstring> pathParts(const std::wstring& text) {
    std::vector<std::wstring> parts;
    std::wstring part;
    for (const wchar_t c : text) {
        if (c == L'\\' || c == L'/') {
            if (!part.empty()) parts.push_back(std::move(part));
            // A moved-from string holds an unspecified value, so the clear is what makes the next
            // part start empty.
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(std::move(part));
    return parts;
}

// The file's last write; false when the file cannot be looked at.
bool lastWrite(const std::filesystem::path& file, std::chrono::system_clock::time_point& out) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return false;
    out = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    return true;
}

}  // namespace

std::wstring formatInterval(std::int64_t milliseconds) {
    // Whole division drops the rest: 119999 ms prints as 119 seconds, 120000 ms as 2 minutes, the
    // cleaners' 3600000 ms as 60 minutes and 7200000 ms as 2 hours.
    if (milliseconds / 1000 <= 119) return std::to_wstring(milliseconds / 1000) + L" seconds";
    if (milliseconds / 60000 <= 119) return std::to_wstring(milliseconds / 60000) + L" minutes";
    return std::to_wstring(milliseconds / 3600000) + L" hours";
}

CHalvexDB::ServerList listEssenceServersOf(std::int32_t serverId) {
    CHalvexDB::ServerList servers;
    CHalvexDB::Slot slot;
    std::vector<std::int32_t> ids;
    if (!CHalvexDB::_getConfiguredEDLEssenceSrvrID(slot, serverId, ids)) return servers;
    for (const std::int32_t id : ids) {
        std::shared_ptr<CServer> server;
        if (CHalvexDB::GetServer(slot, id, server) == 0 && server && server->GetId() == id) {
            servers.push_back(std::move(server));
        }
    }
    return servers;
}

ServerFileCleaner::ServerFileCleaner(const CHalvexDB::ServerList& servers, halvex::platform::Waitable& stopEvent,
                                     std::wstring name)
    : m_servers(servers), m_stopEvent(stopEvent), m_name(std::move(name)) {}

void ServerFileCleaner::run() {
    serverLog(kLogInfo, L"%s : Will run every %s ...", m_name, formatInterval(m_intervalMs));
    for (;;) {
        // The wait comes first, so nothing is cleaned at start-up. Only a timeout leads to a pass;
        // a signalled stop and a failed wait both end the thread, which keeps a failing wait from
        // looping without pause.
        const auto waited = halvex::platform::waitForAny({&m_stopEvent}, kCleanerInterval.get());
        if (waited.status != halvex::platform::WaitStatus::TimedOut) return;
        serverLog(kLogInfo, L"%s : starting ...", m_name);
        const std::int64_t total = cleanServers();
        serverLog(kLogInfo, L"%s : finished (deleted %I64d files)", m_name, total);
    }
}

std::int64_t ServerFileCleaner::cleanServers() {
    std::int64_t total = 0;
    for (const auto& server : m_servers) total += cleanServer(server);
    return total;
}

std::int64_t ServerFileCleaner::cleanFolder(const std::wstring& folder) {
    std::error_code error;
    const std::filesystem::path native = halvex::platform::nativePath(tn::Path(folder, tn::Path::eFolder), error);
    if (error || native.empty()) return 0;
    std::filesystem::directory_iterator entries(native, error);
    if (error) return 0;
    std::int64_t deleted = 0;
    for (const std::filesystem::directory_entry& entry : entries) {
        if (m_stopEvent.isSignalled()) break;
        std::error_code kind;
        if (entry.is_directory(kind)) continue;
        // The candidate test gets the path in the folder's own backslash form, while the look at
        // the file and its removal use the native path. The separator is added only when the
        // folder lacks one.
        const std::wstring path = (folder.empty() || folder.back() == L'\\' ? folder : folder + L'\\') +
                                  tnUtils::Strings::ToWide(entry.path().filename().string());
        if (!isCandidate(path)) continue;
        // A file written exactly at the limit stays: with 24 hours and a clock at noon, one
        // written yesterday at 11:59 goes and one written at 12:00 is kept.
        const auto limit = std::chrono::system_clock::now() - std::chrono::hours(maxAgeHours());
        std::chrono::system_clock::time_point written;
        if (!lastWrite(entry.path(), written) || written >= limit) continue;
        std::error_code removing;
        // remove gives false both for an error and for a file already gone, so only deletions made
        // here are counted and one stubborn file does not end the pass.
        if (std::filesystem::remove(entry.path(), removing)) ++deleted;
    }
    return deleted;
}

ServerMetaDataFileCleaner::ServerMetaDataFileCleaner(const CHalvexDB::ServerList& servers,
                                                     halvex::platform::Waitable& stopEvent)
    : ServerFileCleaner(servers, stopEvent, L"Metadata Cleanup Procedure") {}

std::int64_t ServerMetaDataFileCleaner::cleanServer(const std::shared_ptr<CServer>& server) {
    if (!server || server->metadataTempPath.empty()) return 0;
    return cleanFolder(server->metadataTempPath);
}

bool ServerMetaDataFileCleaner::isCandidate(const std::wstring& path) const {
    // The name is lowered first, so the case of the suffix does not matter, and the marker may
    // stand anywhere in the name, not just at its end.
    const std::wstring name = tnUtils::Strings::ToLower(tn::PathSplitter(path, true).fileName());
    return name.find(L"_tnmd.xml") != std::wstring::npos || name.find(L"_tn.xml") != std::wstring::npos;
}

ServerKXRFileCleaner::ServerKXRFileCleaner(const CHalvexDB::ServerList& servers, halvex::platform::Waitable& stopEvent)
    : ServerFileCleaner(servers, stopEvent, L"KXR Cleanup Procedure") {}

std::wstring ServerKXRFileCleaner::kxrFolder(const std::wstring& host, const std::wstring& rootPath) {
    const std::vector<std::wstring> hostParts = pathParts(host);
    // A usable host is exactly one part: an empty one gives none and "nas\x" gives two, and both
    // are refused.
    if (hostParts.size() != 1 || hostParts.front() == L"..") return {};
    const std::vector<std::wstring> parts = pathParts(rootPath);
    if (std::find(parts.begin(), parts.end(), L"..") != parts.end()) return {};
    std::wstring folder = L"\\\\" + hostParts.front() + L"\\";
    // Only the first part of the root is kept, as the temporary folder lies at the top of the
    // share: host "nas1" and root "\media\2024" give "\\nas1\media\.KXRTemp\".
    if (!parts.empty()) folder += parts.front() + L"\\";
    return folder + L".KXRTemp\\";
}

std::int64_t ServerKXRFileCleaner::cleanServer(const std::shared_ptr<CServer>& server) {
    if (!server) return 0;
    std::int64_t total = 0;
    for (const auto& essenceServer : listEssenceServersOf(server->GetId())) {
        if (essenceServer->serverNameType != kArchivePlugin) continue;
        for (const auto& volume : essenceServer->volumes) {
            const std::wstring folder = kxrFolder(server->GetLogin().strHost, volume->rootPath);
            // Volumes on one share give the same folder more than once; a later visit finds only
            // what is left, so no deletion is counted twice.
            if (!folder.empty()) total += cleanFolder(folder);
        }
    }
    return total;
}

}  // namespace ServerFileCleaning
