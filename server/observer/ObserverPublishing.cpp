#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CHalvexDB.h"
#include "CObserverEndpoint.h"
#include "CServer.h"
#include "CatalogueLog.h"
#include "FileFunctions.h"
#include "LegalFileName.h"
#include "NativePath.h"
#include "ObserverFiles.h"
#include "tnException.h"
#include "tnPath.h"

// Publishing: the files a client made of a sequence, written to an editing
// system's publish server.

using namespace halvexServer;
using namespace halvexObserver;

namespace {

struct PublishExtension {
    int serverType;
    const wchar_t* extension;
};
const PublishExtension kPublishExtensions[] = {{2, L".aaf"}, {20, L".aaf"}, {14, L".xml"}};

[[noreturn]] void refusePublish(const std::wstring& text, tn::ThrowSite site = tn::ThrowSite::here()) {
    TN_THROW_FROM(site, tnException, text, TN_E_FAIL);
}

std::shared_ptr<CServer> publishServer(const std::wstring& displayName) {
    CHalvexDB::Slot slot;
    std::int32_t serverId = 0;
    if (CHalvexDB::GetServerId(slot, displayName, serverId) != 0)
        refusePublish(L"\"" + displayName + L"\" is not a server name");
    if (serverId == 0) refusePublish(L"Unexpected publish server name " + displayName);
    std::shared_ptr<CServer> server;
    if (CHalvexDB::GetServer(slot, serverId, server) != TN_S_OK || !server) {
        refusePublish(L"Failed to get details of server " + std::to_wstring(serverId) + L" (\"" + displayName +
                      L"\") from the database");
    }
    if (server->volumes.empty()) refusePublish(L"No volumes on publish server " + displayName);
    return server;
}

std::wstring mainExtension(const CServer& server) {
    for (const auto& row : kPublishExtensions)
        if (static_cast<int>(server.serverType) == row.serverType) return row.extension;
    refusePublish(L"Unexpected publish server type " + std::to_wstring(static_cast<int>(server.serverType)));
}

// Where PUBLISH_MOVIE_EX writes: the publish folder of an editing system's
// server, else the server's metadata folder.
std::wstring itemFolder(const CServer& server) {
    for (const auto& row : kPublishExtensions)
        if (static_cast<int>(server.serverType) == row.serverType) return publishFolder(server);
    // An unset folder would put the files at the top of the file system.
    if (server.metadataTempPath.empty())
        refusePublish(L"No metadata temporary path on publish server " + server.displayName);
    return withFolderEnd(server.metadataTempPath);
}

std::wstring namePrefix(const std::wstring& prefix) { return prefix.empty() ? prefix : legalFileName(prefix) + L"."; }

// The files a failed publish wrote (or began to write) go again; files that
// were there before it and were not touched stay.
void tidyUp(const std::vector<std::wstring>& written) {
    for (const auto& target : written) {
        if (!tnUtils::Files::DeleteFileIfExists(tn::Path::file(target)))
            serverLog(kLogWarning, L"Tiding up, failed to delete \"%s\"", target);
    }
}

// A file's size and time of change, or nothing where there is none.
std::optional<std::pair<std::uintmax_t, std::filesystem::file_time_type>> stateOf(const tn::Path& path) {
    std::error_code error;
    const std::filesystem::path native = halvex::platform::nativePath(path, error);
    if (error) return std::nullopt;
    const auto size = std::filesystem::file_size(native, error);
    if (error) return std::nullopt;
    const auto time = std::filesystem::last_write_time(native, error);
    if (error) return std::nullopt;
    return std::make_pair(size, time);
}

// A target that this request began to write goes with a failed publish; a
// file of an earlier publish that it could not even open stays as it is.
void write(const std::vector<std::uint8_t>& bytes, const std::wstring& target, std::vector<std::wstring>& written) {
    const tn::Path path = tn::Path::file(target);
    const auto before = stateOf(path);
    try {
        tnUtils::Files::SaveSmallFile(bytes, path);
    } catch (const tnException&) {
        if (!before || stateOf(path) != before) written.push_back(target);
        throw;
    }
    written.push_back(target);
}

tnResult failedPublish(const tnException& e, const std::vector<std::wstring>& written) {
    serverLog(kLogError, L"%s - error 0x%x", e.message(), static_cast<std::uint32_t>(e.code()));
    tidyUp(written);
    return e.code();
}

}  // namespace

tnResult CObserverEndpoint::publishMovie(const std::wstring& serverName, const std::wstring& movieName,
                                         const std::wstring& prefix, const Bytes& main, const Bytes& metadata,
                                         const Bytes& description) {
    std::vector<std::wstring> written;
    try {
        const std::wstring name = legalFileName(movieName);
        serverLog(kLogNotice, L"Publishing movie \"%s\" to publish server \"%s\"", name, serverName);
        const auto server = publishServer(serverName);
        const std::wstring folder = publishFolder(*server);
        const std::wstring extension = mainExtension(*server);
        const std::wstring stem = folder + namePrefix(prefix) + name;
        if (!metadata.empty()) write(metadata, stem + L"_TN.xml", written);
        if (!description.empty()) write(description, stem + L".med", written);
        write(main, stem + extension, written);
        return TN_S_OK;
    } catch (const tnException& e) {
        return failedPublish(e, written);
    }
}

tnResult CObserverEndpoint::publishMovieEx(const std::wstring& serverName, const std::wstring& movieName,
                                           const std::wstring& prefix, const NamedBlobs& files) {
    std::vector<std::wstring> written;
    try {
        const std::wstring name = legalFileName(movieName);
        serverLog(kLogNotice, L"Publishing movie \"%s\" to publish server \"%s\"", name, serverName);
        const auto server = publishServer(serverName);
        const std::wstring stem = itemFolder(*server) + namePrefix(prefix) + name;
        for (const auto& [suffix, bytes] : files) write(bytes, stem + legalFileName(suffix), written);
        return TN_S_OK;
    } catch (const tnException& e) {
        return failedPublish(e, written);
    }
}
