/*
 * Loads the asset-management plug-ins, passes them the stages of each transfer and makes clip ids.
 * PendingTransfer stores a transfer's record under its movie id; the later notices carry only that
 * id and fetch a copy through TakeTransferRecord, and the completed or failed notice by id also
 * removes it. The record lock covers the map alone and is released before a plug-in is called.
 * Without plug-ins the notices return early, so no record is stored either.
 */
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "CBrowseCfg.h"
#include "CHalvexDB.h"
#include "CServer.h"
#include "CTNMovie.h"
#include "CatalogueLog.h"
#include "tnErrorStrings.h"
#include "tnFormat.h"

using namespace halvexServer;

namespace {

// Turns a tnException from the loader into null, so that loadMAMPlugins can log one missing
// plug-in and carry on with the next.
std::shared_ptr<IMamPluginBase> loadPlugin(tnMAMLoader& loader, const std::wstring& libraryName) {
    try {
        return std::shared_ptr<IMamPluginBase>(loader.getMAMPlugin(libraryName));
    } catch (const tnException&) {
        return nullptr;
    }
}

}  // namespace

// Goes from the movie to its volume id and from there to the server. Each failed lookup returns
// the record as far as it is filled: the transfer's parameters are there in every case, and a
// server that does not list the volume still gives its name.
MAMTransferRecord buildMAMTransferRecord(const TransferParams& transfer) {
    MAMTransferRecord record(transfer);
    std::unique_ptr<CTNMovie> movie;
    if (CHalvexDB::GetCachedMovie(transfer.movieID, movie) != 0 || !movie) return record;
    CHalvexDB::Slot slot;
    std::shared_ptr<CServer> server;
    if (CHalvexDB::GetServerFromVol(slot, movie->m_volumeID, server) != 0 || !server) return record;
    record.serverName = server->displayName;
    if (const CVolume* volume = server->FindVolume(movie->m_volumeID)) record.volumeName = volume->name;
    return record;
}

bool CBrowseCfg::hasMAMPlugins() { return !m_mamPlugins.empty(); }

void CBrowseCfg::addMAMPlugin(std::shared_ptr<IMamPluginBase> plugin) { m_mamPlugins.push_back(std::move(plugin)); }

bool CBrowseCfg::noPlugins(const wchar_t* what) const {
    if (!m_mamPlugins.empty()) return false;
    serverLog(kLogDebug, L"%s", what);
    return true;
}

void CBrowseCfg::LoadMAMPlugins() {
    std::vector<std::wstring> configured;
    bool warnOnFailure = false;
    CHalvexDB::Slot slot;
    // A failed read may leave part of a list behind; clearing it means that only "tnMetadata" is
    // loaded then.
    if (tnFailed(CHalvexDB::GetServerMAMPlugins(slot, configured, warnOnFailure))) configured.clear();
    loadMAMPlugins(configured, warnOnFailure);
}

// Appends to the set in call order, "tnMetadata" first and the configured names after it as given.
// The caller's warnOnFailure applies to the configured ones only; "tnMetadata" has it on
// regardless.
void CBrowseCfg::loadMAMPlugins(const std::vector<std::wstring>& configured, bool warnOnFailure) {
    tnMAMLoader loader;
    if (auto plugin = loadPlugin(loader, L"tnMetadata")) {
        plugin->setWarnOnFailure(true);
        m_mamPlugins.push_back(std::move(plugin));
    } else {
        serverLog(kLogWarning, L"Failed to load \"tnMetadata\" ");
    }
    for (const auto& name : configured) {
        const std::wstring library = L"mam" + name;
        if (auto plugin = loadPlugin(loader, library)) {
            plugin->setWarnOnFailure(warnOnFailure);
            m_mamPlugins.push_back(std::move(plugin));
        } else {
            serverLog(kLogWarning, L"Failed to load \"%s\" - mamPlugin will not be utilised, although it is configured",
                      library);
        }
    }
    // The free function, which differs from the method ConfigureMAMPlugins only in its first
    // letter. It runs once the set is complete.
    configureMAMPlugins(m_mamPlugins, this);
}

tnResult CBrowseCfg::ConfigureMAMPlugins() {
    if (noPlugins(L"MAM Transfer Message - No asset management system connected")) return kNoAssetManagement;
    configureMAMPlugins(m_mamPlugins, this);
    return TN_S_OK;
}

// Lookup, copy and removal happen under one lock. When two threads take the same movie's record
// with remove set, one gets it and the other gets the exception.
MAMTransferRecord CBrowseCfg::TakeTransferRecord(std::int32_t movieId, bool remove) {
    std::lock_guard hold(m_recordLock);
    const auto found = m_transferRecords.find(movieId);
    if (found == m_transferRecords.end()) {
        TN_THROW(NoTransferParamsException, tn::wformat(L"No transfer record for movie %d", movieId), TN_E_FAIL);
    }
    // Copied before the erase, which invalidates the iterator.
    MAMTransferRecord record = found->second;
    if (remove) m_transferRecords.erase(found);
    return record;
}

tnResult CBrowseCfg::PendingTransfer(const MAMTransferRecord& record) {
    if (noPlugins(L"MAM Transfer Message - No asset management system connected")) return kNoAssetManagement;
    {
        std::lock_guard hold(m_recordLock);
        // Stored before the plug-ins are told, so a notice by id that follows at once finds it.
        // emplace keeps a record already held for the movie.
        m_transferRecords.emplace(record.params.movieID, record);
    }
    return sendMAMPendingTransfer(m_mamPlugins, record);
}

tnResult CBrowseCfg::noticeById(std::int32_t movieId, bool remove,
                                tnResult (*send)(const MAMPluginSet&, const MAMTransferRecord&)) {
    if (noPlugins(L"MAM Transfer Message - No asset management system connected")) return kNoAssetManagement;
    try {
        // The argument is evaluated first, so the record lock is free again when send runs. With
        // remove set the record is gone even if send then reports a failure. For movie 7,
        // StartedTransfer and MovieTransferred can each read the record, TransferCompleted takes
        // it, and a second TransferCompleted gets kNoTransferRecord.
        return send(m_mamPlugins, TakeTransferRecord(movieId, remove));
    } catch (const NoTransferParamsException& e) {
        // The notices run on transfer threads, which must not end over a
        // notice; the transfer goes on without it.
        serverLog(kLogError, L"MAM Transfer Message - %s", e.message());
        return kNoTransferRecord;
    }
}

tnResult CBrowseCfg::StartedTransfer(std::int32_t movieId) {
    return noticeById(movieId, false, sendMAMStartedTransfer);
}

tnResult CBrowseCfg::MovieTransferred(std::int32_t movieId) {
    return noticeById(movieId, false, sendMAMMovieTransferred);
}

tnResult CBrowseCfg::TransferCompleted(std::int32_t movieId) {
    return noticeById(movieId, true, sendMAMTransferCompleted);
}

// Sends the record as given and leaves m_transferRecords alone, so it also serves a failure for
// which no record was stored.
tnResult CBrowseCfg::TransferFailed(const MAMTransferRecord& record) {
    if (noPlugins(L"MAM Transfer Message - No asset management system connected")) return kNoAssetManagement;
    return sendMAMTransferFailed(m_mamPlugins, record);
}

tnResult CBrowseCfg::TransferFailed(std::int32_t movieId, tnResult code) {
    if (noPlugins(L"MAM Transfer Message - No asset management system connected")) return kNoAssetManagement;
    MAMTransferRecord record;
    try {
        // Done here and not through noticeById, because the error text for the code has to be put
        // into the copy before it is sent.
        record = TakeTransferRecord(movieId, true);
    } catch (const NoTransferParamsException& e) {
        serverLog(kLogError, L"MAM Transfer Message - %s", e.message());
        return kNoTransferRecord;
    }
    record.errorText = tnErrorStrings::getInstance().getText(code);
    return TransferFailed(record);
}

tnResult CBrowseCfg::GetExternalClipID(std::int64_t request, std::int64_t reply) {
    if (noPlugins(L"MAM Plugin Message - No asset management system connected")) return kNoAssetManagement;
    return getMAMExternalID(m_mamPlugins, request, reply);
}

tnResult CBrowseCfg::GetInternalClipID(std::wstring& out) {
    // Held through the sleep below, which is what spaces the callers. It is the registry's own
    // lock, so registrations and the copying for notices wait as well, about 20 ms per id.
    tnCritSectionGuard hold(m_clientLock, "CBrowseCfg::GetInternalClipID", kLogDebug);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
    const auto hundredths = std::chrono::duration_cast<std::chrono::milliseconds>(now - seconds).count() / 10;
    // The two-digit padding keeps every id's last two places for the hundredths. At 1000 s and 57
    // ms, 57 / 10 gives 5 and the id is "100005".
    out = tn::wformat(L"%I64d%02d", static_cast<long long>(seconds.count()), static_cast<int>(hundredths));
    // Ids are told apart by their hundredths: the next caller comes at least
    // two of them later.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return TN_S_OK;
}
