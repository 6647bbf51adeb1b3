#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "PeerManager.h"
#include "PlannedCrash.h"
#include "StringUtilities.h"
#include "SyncReceivers.h"
#include "SyncRedundancyStatus.h"
#include "SyncService.h"
#include "SyncSettings.h"
#include "UniqueFd.h"
#include "tnErrorStrings.h"
#include "tnSyncClient.h"
#include "tnSyncServer.h"

// A new backup's copy of the primary's database: the whole file in chunks
// over the peer connection to the primary, into a file beside the database,
// which then takes the database's place. The file is a snapshot the primary
// took as the copy started; the primary keeps every write after it for this
// backup and sends them, in order, over its own connection here (the link)
// once the file is in place, before it answers the copy's end.

using syncService::syncLog;
using tnUtils::Strings::ToWide;

namespace {

enum class Received { Whole, Failed, Pending };

std::wstring resultText(tnResult result) { return tnErrorStrings::getInstance().getText(result); }

void logTransferError(tnResult result) {
    syncLog(3, L"Error during transfer (0x%08x) - %s", static_cast<std::uint32_t>(result), resultText(result));
}

std::wstring systemErrorText(int error) { return ToWide(std::strerror(error)); }

bool writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Steps 112 was answered for: the file's chunks into the received file,
// until the last chunk (38). The transfer is ended here on every failure.
Received receiveFile(SyncService& service, tnSyncClient& primary, const std::filesystem::path& file) {
    const std::wstring name = ToWide(file.string());
    syncLog(5, L"Creating database at \"%s\"", name);
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) {
        syncLog(3, L"%s", ToWide("Cannot make the folder of " + file.string() + ": " + error.message()));
        primary.EndDatabaseTransfer();
        return Received::Failed;
    }
    // A log or index left beside an earlier received file would be read as
    // this one's.
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(file.string() + suffix, error);
    halvex::platform::UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out) {
        const int failure = errno;
        syncLog(3, L"CreateFile \"%s\" failed (0x%08x) - %s", name, static_cast<std::uint32_t>(failure),
                systemErrorText(failure));
        primary.EndDatabaseTransfer();
        return Received::Failed;
    }
    std::vector<std::uint8_t> chunk;
    for (;;) {
        chunk.assign(tnMarshalSync::kChunkBytes, 0);
        const tnResult result = primary.ContinueDatabaseTransfer(chunk);
        if (!chunk.empty()) {
            // A chunk that comes with a failure is no part of the file.
            if (tnFailed(result)) {
                primary.EndDatabaseTransfer();
                logTransferError(result);
                return Received::Failed;
            }
            if (!writeAll(out.get(), chunk)) {
                const int failure = errno;
                syncLog(3, L"WriteFile \"%s\" failed (0x%08x) - %s", name, static_cast<std::uint32_t>(failure),
                        systemErrorText(failure));
                primary.EndDatabaseTransfer();
                return Received::Failed;
            }
        }
        tnUtils::Crashing::crashIfRequired(L"halvexsync/database/sync");
        if (result == Database::kLastChunk) break;
        if (tnFailed(result)) {
            primary.EndDatabaseTransfer();
            logTransferError(result);
            return result == tnMarshalSync::kPending ? Received::Pending : Received::Failed;
        }
        if (service.stop.isSignalled()) {
            primary.EndDatabaseTransfer();
            return Received::Failed;
        }
    }
    // On disk before it can become the database.
    if (::fsync(out.get()) != 0) {
        const int failure = errno;
        syncLog(3, L"WriteFile \"%s\" failed (0x%08x) - %s", name, static_cast<std::uint32_t>(failure),
                systemErrorText(failure));
        primary.EndDatabaseTransfer();
        return Received::Failed;
    }
    return Received::Whole;
}

}  // namespace

std::optional<std::uint64_t> SyncRedundancyStatus::waitForPrimaryLink() {
    SyncService* service = nullptr;
    for (int wait = 0;; ++wait) {
        {
            std::lock_guard hold(m_lock);
            service = m_service;
            if (m_latestLink != 0 || !service) return m_latestLink;
        }
        // Without it the primary's writes after the copy would not reach this
        // backup; a copy made without it is made again once it comes.
        if (wait == syncService::kCopyConnectWaits) return 0;
        syncLog(7, L"Waiting for remote Primary to connect to us to send its writes");
        if (service->stop.wait(syncService::kCopyConnectWait.get())) return std::nullopt;
    }
}

void SyncRedundancyStatus::receiveDatabase() {
    SyncService* service = nullptr;
    std::shared_ptr<PeerManager> peers;
    std::shared_ptr<tnSyncReceiver> listener;
    {
        std::lock_guard hold(m_lock);
        service = m_service;
        peers = m_peers;
        listener = m_peerListener;
    }
    if (!service || !peers) return;

    std::shared_ptr<tnSyncClient> primary = peers->primaryPeer();
    for (int wait = 0; !primary && wait < syncService::kCopyConnectWaits; ++wait) {
        syncLog(7, L"Waiting for remote Primary to connect to us as a client for up to 20 seconds");
        if (const auto incoming = listener ? listener->firstConnection() : nullptr) {
            if (const std::wstring address = incoming->reciprocalServer(); !address.empty()) {
                peers->connectToPeer(address);
            }
        }
        if (service->stop.wait(syncService::kCopyConnectWait.get())) return;
        primary = peers->primaryPeer();
    }
    if (!primary) {
        syncLog(5, L"Remote Primary didn't connect in time, can't receive a new database yet");
        return;
    }

    const std::wstring primaryName = remotePrimary();
    setDatabaseState(kReceiving);
    if (!waitForPrimaryLink()) return;

    const Database::CopyFiles files = service->database->copyFiles();
    auto pause = syncService::kPendingRetryStep.get();
    const auto backOff = [&] {
        const bool stopping = service->stop.wait(pause);
        pause = std::min(pause * 2, syncService::kPendingRetryLimit.get());
        return !stopping;
    };
    for (;;) {
        syncLog(5, L"Retrieving new database from remote Primary \"%s\"", primaryName);
        // Not held open while the file is replaced.
        service->database->close();
        const tnResult started = primary->StartDatabaseTransfer();
        if (tnFailed(started)) {
            logTransferError(started);
            // The primary answers so while it serves an earlier copy on this connection.
            if (started == tnMarshalSync::kPending && backOff()) continue;
            // A start that failed keeps its mark on the primary's side until it is ended.
            primary->EndDatabaseTransfer();
            copyEnded(false, 0);
            return;
        }
        copyTaken();
        std::uint64_t link = 0;
        {
            std::lock_guard hold(m_lock);
            link = m_latestLink;
        }
        const Received received = receiveFile(*service, *primary, files.received);
        if (received == Received::Pending && backOff()) continue;
        if (received != Received::Whole) {
            copyEnded(false, 0);
            return;
        }
        // A promotion while the file arrived: this service's database is the
        // cluster's now, and stays.
        if (role() != kSecondary) {
            syncLog(4, L"No longer a backup; the database received from \"%s\" is not used", primaryName);
            primary->EndDatabaseTransfer();
            copyEnded(false, 0);
            return;
        }
        if (!service->database->replaceWith(files)) {
            primary->EndDatabaseTransfer();
            copyEnded(false, 0);
            return;
        }
        // The writes the primary kept while the file arrived come on the link
        // before it answers the end, and are run here; the database counts
        // as current only once they all have.
        copyInPlace(link);
        std::int32_t myRole = role();
        std::uint64_t noTime = 0;
        primary->NegotiatePrimary(myRole, noTime);
        if (const tnResult ended = primary->EndDatabaseTransfer(); tnFailed(ended)) {
            logTransferError(ended);
            copyEnded(false, 0);
            return;
        }
        copyEnded(true, link);
        syncLog(5, L"New database retrieved from \"%s\"", primaryName);
        return;
    }
}
