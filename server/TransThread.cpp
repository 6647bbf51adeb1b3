/*
 * Carries one queued job through a transfer engine on a thread of its own. startTransferThread
 * builds the client and callbacks, and TransThread fetches the job and passes it to runTransfer,
 * which locks the source, has the engine do the work, settles success or failure and disconnects.
 * The run then tells the owning CTransferServer that the job ended and whether it goes back to the
 * queue. The TransferRun is shared between the thread and its owner, who stops it through the stop
 * event and the client's abort. resubmitTransfer stands apart: it waits, then asks for a new
 * transfer in place of one that failed on the network.
 */
#include "TransThread.h"

#include <optional>
#include <system_error>
#include <thread>

#include "AssetManagement.h"
#include "CBrowseCfg.h"
#include "CHalvexDB.h"
#include "CTNMovie.h"
#include "CTransferCBEndpoint.h"
#include "CatalogueLog.h"
#include "Delays.h"
#include "EngineConnection.h"
#include "FileFunctions.h"
#include "HostName.h"
#include "LeftoverTransfers.h"
#include "LockFile.h"
#include "Registry.h"
#include "ServerAttributes.h"
#include "Servers.h"
#include "TcpCommsHost.h"
#include "TolvernLog.h"
#include "tnComResults.h"
#include "tnErrorStrings.h"
#include "tnMessageHeader.h"
#include "tnTransferClient.h"

using namespace halvexServer;

namespace {

const tnUtils::Delays::Delay kResubmitWait{L"TransferServer.ResubmitWait", std::chrono::milliseconds(60000)};

// The message protocol's codes, in their upper 16 bits.
constexpr std::uint32_t kProtocolFamily = 0x8140;

unsigned resultHex(tnResult code) { return static_cast<unsigned>(code); }

// The cast comes before the shift because a failure code is negative as a signed number:
// 0x81400005 gives 0x8140 here, while a signed shift would give 0xFFFF8140 and never match.
bool isProtocolFailure(tnResult result) { return static_cast<std::uint32_t>(result) >> 16 == kProtocolFamily; }

// What one run learnt on its way.
struct Outcome {
    tnResult result = TN_S_OK;
    // Set once Init has succeeded. It divides a job the engine never took, which can go to another
    // engine, from one that failed after the engine had accepted it.
    bool initialised = false;
};

// The source's first file, locked when its server asks for lock files;
// false when the lock cannot be taken (logged).
bool lockSource(const TransferParams& job, std::optional<tnUtils::Files::LockFile>& lock) {
    // Without the attribute the lock stays empty and the answer is still true. A lock that is
    // taken belongs to runTransfer's local variable, so it is held until that function returns.
    if (!ServerAttributes::GetBoolValue(job.source.serverAttributes.str(), L"USE_LOCK_FILES")) return true;
    try {
        lock.emplace(job.source.firstFile());
        return true;
    } catch (const tnException& e) {
        serverLog(kLogError, L"%s", e.message());
        return false;
    }
}

// Connection, version, initialisation, the started notice and the transform.
Outcome runOnEngine(const std::wstring& host, TransferParams& job, TransferRun& run, CBrowseCfg* clients) {
    Outcome outcome;
    tnResult& result = outcome.result;
    // Only the host part is passed on; the client was already given its port in
    // startTransferThread.
    result = connectEngine(tnUtils::TcpComms::justHost(host), *run.client, *run.callbacks, &run.stop);
    if (result == TN_S_OK) {
        std::int32_t version = 0;
        result = run.client->getTransferVersion(version);
        if (result == TN_S_OK && version != tnTransfer::kTransferVersion) {
            serverLog(kLogError, L"Transfer interface version mis-match, client version=%d, server version=%d",
                      tnTransfer::kTransferVersion, version);
            result = tnCom::kVersionMismatch;
        }
    }
    // A failed connection and a version mismatch both leave here with initialised still false, so
    // finishFailure turns either into TN_E_ENGINE_CONNECT: the host is quarantined and the job
    // requeued.
    if (result != TN_S_OK) return outcome;
    result = run.client->Init(job.dest.serverNameType.str(), static_cast<std::uint8_t>(TL_GetLogLevel()));
    if (result != TN_S_OK) return outcome;
    outcome.initialised = true;
    const tnResult notice = clients ? clients->StartedTransfer(job.movieID) : CBrowseCfg::kNoAssetManagement;
    if (tnFailed(notice)) {
        run.callbacks->transferError(job.movieID, job.srcClipID, false, notice);
        result = notice;
        return outcome;
    }
    // Transform works on copies, so that whatever it does to them, job keeps the values needed
    // later for the reports, the clean-up and a resubmission.
    SrvrParam source = job.source;
    SrvrParam dest = job.dest;
    result = run.client->Transform(static_cast<EMovieType>(job.eMovieType), job.srcMovieID, job.srcClipID, job.movieID,
                                   source, dest, job.bAllowMixed);
    return outcome;
}

// Completion goes in a fixed order: the destination movie is looked up, asset management is told,
// the reference file is copied, and only then is the movie declared complete. A failure in the
// last two steps before that is reported and returned, so movieComplete is not reached.
tnResult finishSuccess(const TransferParams& job, TransferRun& run, const CTransferServer::Environment& env) {
    std::unique_ptr<CTNMovie> movie;
    if (CHalvexDB::GetCachedMovie(job.movieID, movie) != 0 || !movie) {
        serverLog(kLogWarning, L"Failed to find destination movie after successful transform");
        return TN_S_OK;
    }
    const tnResult notice = env.clients ? env.clients->TransferCompleted(job.movieID) : CBrowseCfg::kNoAssetManagement;
    if (tnFailed(notice)) {
        run.callbacks->transferError(job.movieID, job.srcClipID, false, notice);
        return notice;
    }
    // Without a copy function in the environment this step counts as done.
    const tnResult copied =
        env.copyMovieRefFile ? env.copyMovieRefFile(job.dest.eSrvrType, job.dest.m_volumeID, job.movieID) : TN_S_OK;
    if (tnFailed(copied)) {
        // The essence arrived but the movie is not whole without its
        // reference file: it fails (kept, not deleted), so that no client
        // waits for a completion that never comes.
        run.callbacks->transferError(job.movieID, 0, false, copied);
        return copied;
    }
    // A sequence archive completes its movie itself.
    if (!tnUtils::Servers::isCombiningArchive(job.dest.eSrvrType)) run.callbacks->movieComplete(job.movieID);
    serverLog(kLogInfo, L"Movie transfer succeeded for movie id %d", job.movieID);
    return copied;
}

// Decides what a run that did not end in TN_S_OK comes to, and returns the result runTransfer acts
// on. That may differ from the engine's own: TN_E_ENGINE_CONNECT sends the job back to the queue,
// TN_E_RESUBMITTING says a copy of it has been handed over for a later attempt.
tnResult finishFailure(const std::wstring& host, const TransferParams& job, const Outcome& outcome, TransferRun& run,
                       CTransferServer& owner) {
    tnResult result = outcome.result;
    // A cancellation also arrives here, as its code is not TN_S_OK, but it is logged without an
    // error report.
    if (result == 1 || result == TN_S_CANCELLED) {
        serverLog(kLogInfo, L"Movie transfer cancelled for movie id %d", job.movieID);
    } else {
        serverLog(kLogInfo, L"Failed transfer of movie <%s> occured on transfer engine @ %s", job.source.file.str(),
                  host);
        serverLog(kLogError, L"Movie transfer failed for movie id %d; Error = 0x%x (\"%s\")", job.movieID,
                  resultHex(result), tnErrorStrings::getInstance().getText(result));
        // A job whose engine never took it goes back to the queue: its
        // destination movie must stay for the next engine.
        if (outcome.initialised) run.callbacks->transferError(job.movieID, job.srcClipID, true, result);
    }
    if (!outcome.initialised) return TN_E_ENGINE_CONNECT;
    if (result == TN_E_ENGINE_CONNECTION_LOST) run.callbacks->transferError(job.movieID, job.srcClipID, true, result);
    if (result == TN_E_NETWORK_WRITE || result == TN_E_NETWORK_READ) {
        const auto maximum = static_cast<std::int32_t>(tnUtils::Registry::GetNumJobRebmits(0));
        // With a maximum of 3, jobs carrying 0, 1 or 2 retries are resubmitted as 1, 2 and 3; the
        // job carrying 3 stops here and is logged as 4 attempts.
        if (job.numRetries < maximum) {
            TransferParams again = job;
            ++again.numRetries;
            owner.resubmitTransfer(std::move(again));
            result = TN_E_RESUBMITTING;
        } else {
            serverLog(kLogNotice,
                      L"Resubmission of transfer of movie \"%s\" not possible as number of retries exceeded. Max "
                      L"Allowed=%d, num attempts=%d",
                      job.source.movieName.str(), maximum, job.numRetries + 1);
        }
    }
    if (owner.environment().clients) owner.environment().clients->TransferFailed(job.movieID, result);
    return result;
}

// The run's reports once the connections are closed.
void afterDisconnect(const TransferParams& job, tnResult result, TransferRun& run) {
    if (result == TN_E_ENGINE_CONNECTION_LOST || isProtocolFailure(result))
        run.callbacks->transferError(job.movieID, job.srcClipID, true, result);
    // Result 1, a cancellation, passes this test as well, so the metadata message file goes then
    // too. A failed deletion is only logged; thrown further, it would reach TransThread's catch
    // and turn a finished transfer into exit value 1.
    if (result >= 0 && job.source.delMovie) {
        try {
            tnUtils::Files::DeleteFileIfExists(
                tn::Path::file(tnUtils::AssetManagement::CreateMetadataMsgFileName(&job, L"", L"_TN.xml")));
        } catch (const tnException& e) {
            serverLog(kLogWarning, L"%s", e.message());
        }
    }
}

std::uint32_t runTransfer(CTransferEngine& engine, TransferRun& run, TransferParams& job) {
    CTransferServer& owner = engine.owner();
    const auto& env = owner.environment();
    const std::wstring& host = engine.engineHost();
    serverLog(kLogInfo, L"Transfer of movie \"%s\" (file=\"%s\") initialised on transfer engine \"%s\"",
              job.source.movieName.str(), job.source.file.str(), host);

    std::optional<tnUtils::Files::LockFile> lock;
    // Nothing has been connected yet, so there is nothing to disconnect. The job ends without
    // being requeued.
    if (!lockSource(job, lock)) {
        run.callbacks->transferError(job.movieID, 0, false, TN_E_FILE_LOCKED);
        owner.transferEnded(job.movieID, false);
        return 1;
    }
    const Outcome outcome = runOnEngine(host, job, run, env.clients);
    // Asked before the outcome is looked at: a call broken off by the destructor's abort would
    // otherwise be treated as an engine failure, with its error reports, clean-up and requeueing.
    if (run.stop.isSignalled()) {
        // The control server stops: what the engine left is cleared at the
        // next start, with every unfinished transfer.
        serverLog(kLogNotice, L"Transfer of movie %d ended by the server's shutdown", job.movieID);
        disconnectEngine(*run.client, *run.callbacks);
        owner.transferEnded(job.movieID, false);
        return 1;
    }
    // An engine that went away cleared nothing of what it wrote.
    if (outcome.initialised && (outcome.result == TN_E_ENGINE_CONNECTION_LOST || isProtocolFailure(outcome.result)))
        removeTransferLeftovers(job);
    const tnResult result =
        outcome.result == TN_S_OK ? finishSuccess(job, run, env) : finishFailure(host, job, outcome, run, owner);
    disconnectEngine(*run.client, *run.callbacks);
    afterDisconnect(job, result, run);
    const bool requeue = result == TN_E_ENGINE_CONNECT;
    // The host is quarantined before the job is given back, so that it is already set aside when
    // the queue next looks for an engine. The client and callbacks go along with it.
    if (requeue) owner.quarantineHost(host, run.client, run.callbacks);
    owner.transferEnded(job.movieID, requeue);
    return tnFailed(result) ? 1 : 0;
}

class TransferThread : public CTransferEngine::Thread {
public:
    TransferThread(CTransferEngine& engine, std::shared_ptr<TransferRun> run)
        : m_run(std::move(run)), m_thread([&engine, run = m_run] {
              TransThread(engine, *run);
              run->ended = true;
          }) {}
    // The stop event has to be set before the abort, because runTransfer checks it as soon as the
    // broken-off call returns. The join then blocks until the thread has finished, which also
    // keeps the engine reference it holds from being used after this object is gone.
    ~TransferThread() override {
        m_run->stop.set();
        m_run->client->abort();
        m_thread.join();
    }
    bool ended() const override { return m_run->ended.load(); }

private:
    // Must stay declared before m_thread: members are initialised in this order, and the thread's
    // lambda copies m_run. The copy gives the thread its own share of the run.
    std::shared_ptr<TransferRun> m_run;
    std::thread m_thread;
};

}  // namespace

std::uint32_t TransThread(CTransferEngine& engine, TransferRun& run) {
    TransferParams job;
    // The thread works on its own copy of the job. With no running job there is nothing to end or
    // clear.
    if (!engine.runningJob(job)) return 1;
    std::uint32_t exitValue = 1;
    try {
        exitValue = runTransfer(engine, run, job);
    } catch (...) {
        // The job leaves the queue, so that its slot takes the next one.
        serverLog(2, L"Unhandled exception in TransThread");
        engine.owner().transferEnded(job.movieID, false);
    }
    // Reached after a normal run and after an exception alike, once the owner has been told that
    // the job ended.
    engine.clearJob();
    return exitValue;
}

// Returns null when the system cannot create the thread; no transfer is then running, and the
// run's client and callbacks are released.
std::unique_ptr<CTransferEngine::Thread> startTransferThread(CTransferEngine& engine) {
    const std::wstring& host = engine.engineHost();
    const auto port = static_cast<std::uint16_t>(tnUtils::TcpComms::justPort(host, tnCom::kTransferPort));
    auto run = std::make_shared<TransferRun>();
    run->client = std::make_shared<tnTransferClient>(port);
    // The callbacks take the port after the client's: if the host's port is 7000, the client uses
    // 7000 and the callbacks 7001.
    run->callbacks =
        std::make_shared<CTransferCBEndpoint>(static_cast<std::uint16_t>(port + 1), host, engine.owner().environment());
    try {
        return std::make_unique<TransferThread>(engine, std::move(run));
    } catch (const std::system_error& e) {
        serverLog(2, L"Failed to create the transfer thread [error: %d]", e.code().value());
        return nullptr;
    }
}

// Returns false only when the wait was ended by the stop event or failed, so no attempt was made.
// True means that the start was tried, even if it was refused or no start function is set.
bool resubmitTransfer(const TransferParams& job, const CTransferServer::Environment& environment,
                      halvex::platform::Event& stop) {
    const std::wstring movieName = job.source.movieName.str();
    try {
        if (stop.wait(kResubmitWait.get())) return false;
    } catch (const std::system_error&) {
        serverLog(kLogNotice, L"Resubmission of transfer of movie \"%s\" failed waiting for timeoout.", movieName);
        return false;
    }
    std::int32_t newMovieId = 0;
    tnResult result = TN_E_NOTIMPL;
    if (environment.startTransferEx) {
        std::wstring requester;
        try {
            // A failed lookup leaves the requester empty, and the attempt goes ahead all the same.
            requester = tnUtils::Host::GetLocalHostName();
        } catch (const tnException&) {}
        // finishFailure has already raised numRetries. Passing it on keeps the count running
        // across the new transfer, so that the maximum is reached in the end.
        result = environment.startTransferEx(requester, job.dest.m_volumeID, job.srcMovieID, job.srcClipID, L"", -1, -1,
                                             L"", L"", 0, newMovieId, job.numRetries);
    }
    if (tnFailed(result)) {
        serverLog(kLogWarning, L"Failed to re-submit transfer job after error - source movie \"%s\"", movieName);
        return true;
    }
    serverLog(kLogInfo, L"Successfully re-submitted transfer job after error - source movie \"%s\"", movieName);
    return true;
}
