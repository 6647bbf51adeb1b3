#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "CBrowseCfg.h"
#include "CHalvexCfg.h"
#include "CHalvexDB.h"
#include "CMD5.h"
#include "CObserverEndpoint.h"
#include "CServer.h"
#include "CServerRequests.h"
#include "CTNMovie.h"
#include "CatalogueFirstRow.h"
#include "CatalogueLog.h"
#include "ObserverQueries.h"
#include "Relocate.h"
#include "StringUtilities.h"

// Registration, the workstation's rights, custom events, clip ids, the
// questions a movie's server answers and essence relocation.

using namespace halvexServer;
using namespace halvexObserver;

namespace {

constexpr std::int32_t kMovieIdKind = 2;

// Workstations are kept by their upper-case name.
std::wstring workstationKey(const std::wstring& name) { return tnUtils::Strings::ToUpper(name); }

// How many tWorkstations rows answer the condition for the name, through the
// catalogue's counted access; nothing when the catalogue cannot be asked.
std::optional<std::int32_t> countWorkstations(const char* access, const wchar_t* condition, const std::wstring& name) {
    CHalvexDB::Slot slot;
    std::int32_t count = 0;
    int result = CHalvexDB::_openDB(slot, access);
    if (result == SQLITE_OK)
        result = CHalvexDB::_getIntValue(slot, std::wstring(L"SELECT COUNT(*) FROM tWorkstations WHERE ") + condition,
                                         {name}, count);
    CHalvexDB::_closeDB(slot);
    if (result != SQLITE_OK) return std::nullopt;
    return count;
}

// The configuration password as the catalogue holds it; nothing without a
// row or with no value in it, so an unset password unlocks nothing.
std::optional<std::wstring> storedConfigPassword() {
    CHalvexDB::Slot slot;
    std::optional<std::wstring> password;
    if (CHalvexDB::_openDB(slot, "CHalvexDB::ValidateClientServerConfigPassword") == SQLITE_OK) {
        catalogue::readFirstRow(slot, L"SELECT EditServersPassword FROM tSuperClientCfg", {},
                                [&](const CatalogueStatement& row) {
                                    if (sqlite3_column_type(row.handle(), 0) != SQLITE_NULL) password = row.text(0);
                                });
    }
    CHalvexDB::_closeDB(slot);
    return password;
}

// The movie's server and its cached record, for the questions its plug-in
// answers: TN_E_SERVER_OFFLINE when the server is off line, E_NOTIMPL without a
// configuration or a cached movie, E_FAIL for a server that is not configured.
template <typename Ask>
tnResult askMovieServer(std::int32_t movieId, const wchar_t* offlineLine, Ask&& ask) {
    CHalvexDB::Slot slot;
    const std::int32_t serverId = CHalvexDB::GetServerIDFromTypeID(slot, movieId, kMovieIdKind);
    if (!isServerOnline(serverId)) {
        serverLog(kLogError, offlineLine);
        return TN_E_SERVER_OFFLINE;
    }
    const auto config = configuration();
    std::unique_ptr<CTNMovie> movie;
    if (!config || CHalvexDB::GetCachedMovie(movieId, movie) != 0) return TN_E_NOTIMPL;
    std::shared_ptr<CServer> server = config->GetSrcServer(serverId);
    if (!server) server = config->GetDestServer(serverId);
    if (!server) return TN_E_FAIL;
    return ask(*server, *movie);
}

}  // namespace

tnResult CObserverEndpoint::register2(const std::wstring& workstation, const std::wstring&) {
    // The dispatch has kept the instance id for the receiver's pairing already.
    const std::wstring name = workstationKey(workstation);
    const auto count = countWorkstations("CHalvexDB::RegisterWorkstation", L"name = ?", name);
    // Others may register the name between the count and the insert: the
    // insert itself looks again, in the one statement the sync service runs
    // (its writes run one at a time), so the name is never added twice.
    if (count && *count == 0) {
        CHalvexDB::_executeSQL(
            L"INSERT INTO tWorkstations (IsSuperUser, name) SELECT 0, ? WHERE NOT EXISTS "
            L"(SELECT 1 FROM tWorkstations WHERE name = ?)",
            {name, name});
    }
    // Registration never fails towards the client; the catalogue layer logged
    // whatever went wrong.
    return TN_S_OK;
}

tnResult CObserverEndpoint::registerClientType(std::int32_t clientType) {
    m_clientType = clientType;
    return TN_S_OK;
}

tnResult CObserverEndpoint::checkForSuperuser(const std::wstring& workstation) {
    const auto count =
        countWorkstations("CHalvexDB::CheckSuperUser", L"name = ? AND IsSuperUser = 1", workstationKey(workstation));
    return count && *count > 0 ? TN_S_SUPER_USER : TN_E_NOTIMPL;
}

tnResult CObserverEndpoint::getFeatureLimitations(const std::wstring& workstation, std::int32_t& flags) {
    flags = 0;
    if (checkForSuperuser(workstation) == TN_S_SUPER_USER) return TN_S_SUPER_USER;
    CHalvexDB::Slot slot;
    std::uint32_t limits = 0;
    CHalvexDB::CheckFeatureLimitations(slot, limits);
    flags = static_cast<std::int32_t>(limits);
    return TN_S_OK;
}

tnResult CObserverEndpoint::validateCsConfigPassword(const std::wstring& digest) {
    // Neither the password nor a digest of it is ever logged.
    const auto password = storedConfigPassword();
    if (!password) return TN_E_ACCESS_DENIED;
    const std::wstring expected = configPasswordDigest(*password);
    return !expected.empty() && digest == expected ? TN_S_OK : TN_E_ACCESS_DENIED;
}

tnResult CObserverEndpoint::registerForCustomEvents(const std::wstring& registration) {
    return m_clients->RegisterClientForCustomEvents(clientInstanceUuid(), registration);
}

tnResult CObserverEndpoint::getNewClipId(const TextList& texts, std::wstring& clipId) {
    clipId.clear();
    if (!configuration()) {
        serverLog(kLogDebug, L"Failed to get a new ClipID from the Database");
        return TN_E_DB_NEW_CLIP_ID;
    }
    if (texts.empty()) return m_clients->GetInternalClipID(clipId);
    // The asset-management plug-ins take the list and the reply text by
    // address, in their query's two values.
    return m_clients->GetExternalClipID(reinterpret_cast<std::intptr_t>(&texts),
                                        reinterpret_cast<std::intptr_t>(&clipId));
}

tnResult CObserverEndpoint::getUrnList(std::int32_t movieId, std::deque<TNURNEntry>& urns) {
    serverLog(kLogDebug, L"Received GetURNList() call.");
    urns.clear();
    return askMovieServer(movieId, L"GetURNList failed because the server is OFFLINE.",
                          [&](const CServer& server, const CTNMovie& movie) {
                              return CServerRequests::GetURNList(server, movie.m_internalName, urns, movie.m_volumeID);
                          });
}

tnResult CObserverEndpoint::validateUrn(std::int32_t, std::int32_t, const std::wstring&) {
    serverLog(kLogDebug, L"Received ValidateMovieURN() call.");
    return TN_E_NOTIMPL;
}

tnResult CObserverEndpoint::validateMxfMovie(std::int32_t movieId, std::int32_t option, const std::wstring& text) {
    serverLog(kLogDebug, L"Received ValidateMXFMovie() call.");
    return askMovieServer(movieId, L"ValidateMXFMovie failed because the server is OFFLINE.",
                          [&](const CServer& server, const CTNMovie& movie) {
                              return CServerRequests::ValidateMovie(server, movie.m_internalName, text,
                                                                    static_cast<std::uint32_t>(option),
                                                                    movie.m_volumeID);
                          });
}

tnResult CObserverEndpoint::relocateEssenceFiles(const std::wstring& workstation, std::int32_t volumeId,
                                                 std::int32_t movieId, std::int32_t clipId) {
    return RelocateEssenceFiles(*m_clients, workstation, volumeId, movieId, clipId);
}

tnResult CObserverEndpoint::relocateMovieEssenceFiles(const std::wstring& workstation, std::int32_t volumeId,
                                                      std::int32_t movieId) {
    return RelocateEssenceFiles(*m_clients, workstation, volumeId, movieId);
}
