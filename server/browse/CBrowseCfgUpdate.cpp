#include <algorithm>
#include <chrono>
#include <exception>
#include <vector>

#include "CBrowseCfg.h"
#include "CTransItems.h"
#include "CatalogueLog.h"
#include "Delays.h"
#include "Event.h"
#include "tnObserverCBClient.h"

using namespace halvexServer;

namespace {

using Phase = CTransItemState::Phase;

// The shortest wait between two cycles; a cycle of many items waits half of it
// per item.
const tnUtils::Delays::Delay kClientUpdatePeriod{L"HalvexServer.ClientUpdatePeriod", std::chrono::milliseconds(1000)};
constexpr std::int32_t kStandardPeriodMs = 1000;
constexpr auto kStopWait = std::chrono::milliseconds(5000);

constexpr char kLogCritical = 2;
constexpr std::uint32_t kExitStopped = 0;
constexpr std::uint32_t kExitNoTable = 200;

bool isFinal(std::int32_t phase) {
    return phase == Phase::kEndedWithoutNotice || phase == Phase::kCancelled || phase == Phase::kFailed ||
           phase == Phase::kComplete;
}

// Progress and length records say nothing of an item the client asked to
// stop or cancel.
bool holdsProgress(std::int32_t phaseField) {
    return phaseField == Phase::kCancelling || phaseField == Phase::kDeleting || phaseField == Phase::kStopping;
}

// Sends the record of the item to one client: the result that counts for the
// client (0 when nothing was sent or the result is not kept).
tnResult sendRecord(tnObserverCBClient& client, const CTransItemState& item,
                    const CTransItemState::PhaseRecord& record) {
    const std::int32_t movie = item.movieId();
    const std::int32_t clip = item.clipId();
    const bool isClip = item.isClip();
    switch (record.m_phase) {
        case Phase::kCancelled:
            return isClip ? TN_S_OK : client.movieCancelled(movie);
        case Phase::kFailed:
            return isClip ? client.clipFailed(movie, clip, record.m_errorCode)
                          : client.movieFailed(movie, record.m_errorCode, record.m_deleting ? 1 : 0);
        case Phase::kCreated:
            return isClip ? client.clipCreated(movie, clip) : client.movieCreated(movie);
        case Phase::kProgress:
            if (holdsProgress(item.phaseField())) return TN_S_OK;
            // The record's own values: a later record of the same cycle (a
            // revised length, a completion) holds none of the progress.
            return isClip ? client.clipUpdate(movie, clip, record.m_moviePercent, record.m_clipPercent,
                                              record.m_firstCount, record.m_secondCount,
                                              static_cast<std::uint32_t>(record.m_rate), record.m_enginePhase)
                          : client.movieUpdate(movie, record.m_enginePhase);
        case Phase::kRevisedLength:
            if (holdsProgress(item.phaseField())) return TN_S_OK;
            return client.clipUpdateTwr(movie, clip, record.m_revisedLength, record.m_enginePhase);
        case Phase::kCancelling:
            return isClip ? TN_S_OK : client.movieCancelling(movie);
        case Phase::kDeleting:
            return isClip ? TN_S_OK : client.movieDeleting(movie);
        case Phase::kStopping:
            return isClip ? client.clipStopping(movie, clip) : TN_S_OK;
        case Phase::kComplete:
            if (!isClip) return client.movieComplete(movie);
            client.clipRelocatable(movie, clip);
            return client.clipComplete(movie, clip, record.m_moviePercent, record.m_firstCount,
                                       record.m_complete ? 1 : 0);
        default:
            return TN_S_OK;
    }
}

// Which of an item's records go: all of them, those before its first final
// record, or that record and the ones after it.
enum class Records { all, beforeFinal, fromFinal };

// Sends the item's records to one client; the client's last result. A
// clip's relocatable word follows the records before its end, its creation
// among them.
tnResult sendItem(tnObserverCBClient& client, const CTransItemState& item, Records which = Records::all) {
    bool relocatable = false;
    if (which != Records::fromFinal) {
        for (const auto& extra : item.extras()) {
            if (const auto* data = dynamic_cast<const CTransItemState::NonTransferPhaseData*>(extra.get())) {
                client.movieSetNonTransferPhase(item.movieId(), static_cast<std::uint8_t>(data->m_flag),
                                                static_cast<std::uint32_t>(data->m_phase));
            }
            relocatable = relocatable || dynamic_cast<const CTransItemState::RelocatableData*>(extra.get());
        }
    }
    const auto tellRelocatable = [&]() -> tnResult {
        if (!relocatable) return TN_S_OK;
        relocatable = false;
        return client.clipRelocatable(item.movieId(), item.clipId());
    };
    tnResult last = TN_S_OK;
    bool final = false;
    for (const auto& record : item.history()) {
        if (!final && isFinal(record->m_phase)) {
            final = true;
            last = tellRelocatable();
            if (tnFailed(last)) return last;
        }
        if (which == Records::beforeFinal && final) break;
        if (which == Records::fromFinal && !final) continue;
        last = sendRecord(client, item, *record);
        if (tnFailed(last)) return last;
    }
    if (relocatable) last = tellRelocatable();
    return last;
}

// Sends a cycle's items to one client in the table's order (a movie's own
// item, then its clips), except that what ended the movie (its completion,
// failure or cancellation) follows its clips' records of the same cycle: a
// transfer that ran within one cycle must not reach a client as a complete
// movie whose clips then start. The client's last result.
tnResult sendItems(tnObserverCBClient& client, const CTransItems::ItemList& items) {
    tnResult last = TN_S_OK;
    for (auto at = items.begin(); at != items.end() && !tnFailed(last);) {
        const CTransItemState& item = *at++;
        if (item.isClip()) {
            last = sendItem(client, item);
            continue;
        }
        last = sendItem(client, item, Records::beforeFinal);
        for (; at != items.end() && at->isClip() && at->movieId() == item.movieId() && !tnFailed(last); ++at)
            last = sendItem(client, *at);
        if (!tnFailed(last)) last = sendItem(client, item, Records::fromFinal);
    }
    return last;
}

std::chrono::milliseconds scaled(std::int32_t standardMs) {
    return kClientUpdatePeriod.get() * standardMs / kStandardPeriodMs;
}

}  // namespace

std::int32_t CBrowseCfg::updateClientsOnce(CTransItems& table, std::int32_t waitMs) {
    if (!table.HasChanges()) return waitMs;
    CTransItems::ItemList items;
    table.TakeChanges(items);
    const auto count = static_cast<std::int64_t>(items.size());
    const std::int32_t next = static_cast<std::int32_t>(std::min<std::int64_t>(count * 1000 / 2, INT32_MAX));

    // Sent outside the client lock, as every notice.
    const Clients clients = copyClients("CBrowseCfg::TransferUpdate");
    for (const auto& [uuid, channel] : clients) {
        if (tnFailed(sendItems(*channel, items))) LocalRemoveObserverCallback(uuid);
    }
    // Each item once, whoever received it: a final item leaves the table even
    // with no client to tell, and the plug-ins hear of a movie's transfer
    // once, not once per client. The transferred set is this thread's alone.
    std::vector<std::int32_t> transferred;
    for (const auto& item : items) {
        bool final = false;
        for (const auto& record : item.history()) {
            final = final || isFinal(record->m_phase);
            if (!item.isClip() && record->m_phase == Phase::kProgress && record->m_enginePhase == 6 &&
                !holdsProgress(item.phaseField()) && m_transferredMovies.insert(item.movieId()).second) {
                transferred.push_back(item.movieId());
            }
        }
        if (final) {
            table.Remove(item);
            if (!item.isClip()) m_transferredMovies.erase(item.movieId());
        }
    }
    for (const std::int32_t movieId : transferred) MovieTransferred(movieId);
    return next <= 1000 ? 1000 : next;
}

std::uint32_t CBrowseCfg::TransferUpdate(CBrowseCfg* registry, std::shared_ptr<halvex::platform::Event> stop) {
    const std::shared_ptr<CTransItems> table = CTransItems::Instance();
    if (!table) return kExitNoTable;
    std::int32_t waitMs = kStandardPeriodMs;
    try {
        while (!stop->wait(scaled(waitMs))) waitMs = registry->updateClientsOnce(*table, waitMs);
    } catch (...) {
        serverLog(kLogCritical, L"Updating clients failed -- unexpected exception");
        throw;
    }
    return kExitStopped;
}

tnResult CBrowseCfg::StartClientUpdate() {
    std::lock_guard hold(m_updateThreadLock);
    if (m_updateThread.joinable()) return TN_S_OK;
    if (!m_updateStop) m_updateStop = std::make_shared<halvex::platform::Event>(halvex::platform::ResetMode::Auto);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    m_updateEnded = ended;
    // The thread holds its stop event: one left running after a stop never
    // waits on a freed one.
    m_updateThread = std::thread([this, ended, stop = m_updateStop] {
        try {
            m_updateExitCode = TransferUpdate(this, stop);
        } catch (...) {
            // Logged by the thread; it ends here rather than with the process.
        }
        ended->store(true);
    });
    return TN_S_OK;
}

void CBrowseCfg::StopClientUpdate() {
    std::lock_guard hold(m_updateThreadLock);
    if (!m_updateStop) return;
    m_updateStop->set();
    if (m_updateThread.joinable()) {
        const auto deadline = std::chrono::steady_clock::now() + kStopWait;
        while (!m_updateEnded->load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (m_updateEnded->load()) {
            m_updateThread.join();
        } else {
            // Threads stop only by themselves: one still sending is left to end
            // on its own.
            serverLog(kLogWarning, L"The client-update thread did not stop in time");
            m_updateThread.detach();
        }
    }
    m_updateStop.reset();
}
