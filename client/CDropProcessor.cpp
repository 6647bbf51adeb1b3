/*
 * Works off dropped items on one worker thread: for each it asks the observer to start a transfer,
 * then shows a placeholder movie in the target volume or marks the movie of a resubmitted
 * transfer. Changes to movies and trees are handed to the user-interface thread, and the worker
 * waits until they have run. One lock guards the queues, flags and counters, and one condition
 * variable announces changes to them, so each waiter tests its own condition. Stop belongs on the
 * user-interface thread, because it runs pending hand-overs itself.
 */
#include "CDropProcessor.h"

#include <unistd.h>

#include <climits>

#include "CServer.h"
#include "CTLDestFrame.h"
#include "CTNMovie.h"
#include "CVolume.h"
#include "ClientDelays.h"
#include "ClientLog.h"
#include "StringUtilities.h"
#include "tnErrorStringTable.h"
#include "tnException.h"
#include "tnObserver.h"

using halvexClient::clientLog;

namespace {

// No lock guards this pointer, so creating and destroying the instance must not overlap.
std::unique_ptr<CDropProcessor> g_instance;
// A processor whose worker outlived the exit's wait: kept, never freed.
CDropProcessor* g_leftRunning = nullptr;

// A count that doesn't fit 32 bits becomes -1 instead of being cut to an unrelated number:
// 2147483648 gives -1, while 2147483647 passes unchanged.
std::int32_t narrowFrames(std::int64_t frames) {
    if (frames > INT32_MAX || frames < INT32_MIN) return -1;
    return static_cast<std::int32_t>(frames);
}

}  // namespace

// The first call needs both arguments; later ones ignore them and return the existing object, or
// null if there is none. The observer and the host are kept by reference and must outlive the
// processor.
CDropProcessor* CDropProcessor::GetInstance(tnObserver* observer, IDropHost* host) {
    if (!g_instance && observer != nullptr && host != nullptr)
        g_instance = std::make_unique<CDropProcessor>(*observer, *host);
    return g_instance.get();
}

CDropProcessor* CDropProcessor::Instance() { return g_instance.get(); }

bool CDropProcessor::DestroyInstance(std::chrono::milliseconds timeout) {
    if (!g_instance) return true;
    if (!g_instance->Stop(timeout)) {
        // Its worker still runs and uses it: it stays, unreachable.
        g_leftRunning = g_instance.release();
        return false;
    }
    g_instance.reset();
    return true;
}

std::wstring CDropProcessor::workstationName() {
    char name[HOST_NAME_MAX + 1] = {};
    // The buffer starts zeroed and its last byte is never offered, so the name is terminated even
    // if the system cuts it. A failure gives an empty name.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    std::wstring text = tnUtils::Strings::ToWide(name);
    if (text.size() > 15) text.resize(15);
    return text;
}

CDropProcessor::CDropProcessor(tnObserver& observer, IDropHost& host)
    : m_observer(observer), m_host(host), m_workstation(workstationName()), m_alive(std::make_shared<bool>(true)) {
    // Started in the body, when every member is already built, since run uses the lock and the
    // queue at once.
    m_worker = std::thread([this] { run(); });
}

// After DestroyInstance the thread is already joined and nothing happens here. Otherwise it has to
// be detached when Stop fails, because destroying a joinable std::thread terminates the program.
CDropProcessor::~CDropProcessor() {
    if (m_worker.joinable() && !Stop(clientDelays::kDropWorkerExitWait.get())) {
        clientLog(halvexClient::kLogError, L"Drop Processor worker did not end");
        m_worker.detach();
    }
}

void CDropProcessor::Queue(std::unique_ptr<CDropItem> item) {
    if (!item) return;
    {
        std::lock_guard hold(m_lock);
        m_queue.push_back(std::move(item));
    }
    // All waiters are woken because the worker, a waiting handOver and Stop share this one
    // condition variable.
    m_changed.notify_all();
}

void CDropProcessor::run() {
    for (;;) {
        std::unique_ptr<CDropItem> item;
        {
            std::unique_lock hold(m_lock);
            // A queue with items is always drained before a stop is honoured.
            m_changed.wait(hold, [this] { return !m_queue.empty() || m_stop; });
            if (m_queue.empty()) {
                m_stopped = true;
                m_changed.notify_all();
                return;
            }
            // Taken out under the lock but processed without it, so Queue isn't held up by a slow
            // server call.
            item = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // An exception leaving the thread would terminate the program, so a failed item is logged
        // and the next one gets its turn.
        try {
            process(*item);
        } catch (const tnException& error) {
            clientLog(halvexClient::kLogError, L"Drop Processor failed: \"%s\" 0x%08x", error.message(), error.code());
        } catch (const std::exception& error) {
            clientLog(halvexClient::kLogError, L"Drop Processor failed: %S", error.what());
        }
        item.reset();
        {
            std::lock_guard hold(m_lock);
            ++m_progress;
        }
        m_changed.notify_all();
    }
}

// Items without an entity, or with one that is neither movie nor clip, are dropped silently.
void CDropProcessor::process(CDropItem& item) {
    CHalvexEntity* entity = item.m_entity ? item.m_entity->GetEntity() : nullptr;
    if (entity == nullptr) return;
    const std::int32_t markIn = narrowFrames(item.m_entity->GetMarkIn());
    const std::int32_t duration = narrowFrames(item.m_entity->GetDuration());
    std::int32_t newMovieId = -1;
    auto placeholder = std::make_unique<CMoviePlaceholder>();
    placeholder->SetTransferStatus(2);
    placeholder->m_workstation = m_workstation;
    tnResult result = 0;
    if (entity->isMovie()) {
        const auto& movie = static_cast<const CTNMovie&>(*entity);
        result = m_observer.startTransferEx(m_workstation, item.m_volumeId, movie.GetId(), L"", markIn, duration,
                                            item.m_destinationName, L"", 0, newMovieId);
        placeholder->m_name = movie.m_name;
        placeholder->m_movieType = movie.m_movieType;
        // Only a transfer that really started gives the placeholder its id. A retry's id belongs
        // to a movie that already exists and goes to retry instead.
        if (tnSucceeded(result) && result != TN_S_RETRYING) placeholder->SetId(newMovieId);
    } else if (entity->isClip()) {
        const auto& clip = static_cast<const CTNMovieClip&>(*entity);
        result = m_observer.startTransferAs02Clip(m_workstation, item.m_volumeId, clip.m_movieID, clip.GetId(), L"",
                                                  markIn, duration, clip.GetName(), L"", 0, newMovieId);
        placeholder->m_name = clip.GetName();
        placeholder->m_movieType = 0;
        placeholder->SetId(newMovieId);
    } else {
        return;
    }
    if (result == TN_S_RETRYING) {
        // The server resubmitted its earlier transfer of this movie.
        retry(newMovieId);
        return;
    }
    // A refused transfer is still attached, with its error code, so the user sees the failure in
    // the volume.
    if (tnFailed(result)) {
        placeholder->SetTransferStatus(1);
        placeholder->m_errorCode = result;
    }
    attach(std::move(placeholder), item);
}

void CDropProcessor::retry(std::int32_t movieId) {
    // The movie is looked up inside the hand-over, on the user-interface thread, and may be gone
    // by then. Only clips with status 1 are set to 2; the others keep theirs.
    handOver([this, movieId] {
        CTNMovie* movie = m_host.GetDestinationMovie(movieId);
        if (movie == nullptr) {
            clientLog(halvexClient::kLogError, L"Drop Processor failed to find movie %d to retry", movieId);
            return;
        }
        movie->SetStatus(2);
        for (CTNMovieClip* clip : movie->m_clips) {
            if (clip->m_status != 1) continue;
            clip->m_status = 2;
            clip->RedrawInTrees();
        }
        movie->RedrawInTrees();
    });
}

void CDropProcessor::attach(std::unique_ptr<CTNMovie> placeholder, CDropItem& item) {
    // Capturing locals by reference relies on handOver not returning while the call is pending.
    // Stop sets m_uiGone only when no hand-over is queued, and later ones are refused.
    handOver([this, &placeholder, &item] {
        CVolume* volume = nullptr;
        for (CServer* server : m_host.GetDropServers()) {
            if (server != nullptr && (volume = server->FindVolume(item.m_volumeId)) != nullptr) break;
        }
        // No such volume: nothing is shown.
        if (volume == nullptr) return;
        CTNMovie* shown = placeholder.get();
        shown->m_parent = volume;
        shown->m_volumeID = volume->GetId();
        // The volume owns the movie from here on and placeholder is empty, so the lines below use
        // the raw pointer taken before.
        volume->AddMovie(std::move(placeholder));
        m_host.OnRefreshMovieRow(shown, item.m_destFrame);
        if (item.m_destFrame != nullptr && volume->IsInTree(item.m_destFrame->GetTree()))
            volume->ExpandInTree(item.m_destFrame->GetTree());
    });
}

bool CDropProcessor::handOver(std::function<void()> call) {
    std::uint64_t ticket = 0;
    {
        std::lock_guard hold(m_lock);
        if (m_uiGone) return false;
        m_handOvers.push_back(std::move(call));
        // The count the finished calls must reach: with 4 done and this one alone in the queue,
        // the ticket is 5. A call being run is in neither number, so this relies on the single
        // worker waiting out each hand-over before the next.
        ticket = m_handedOver + m_handOvers.size();
    }
    // A stop waiting on the user-interface thread runs it there at once.
    m_changed.notify_all();
    std::weak_ptr<bool> alive = m_alive;
    // If Stop has already run the call, the posted one finds the queue empty and returns.
    m_host.PostToUi([this, alive] {
        if (alive.lock()) RunHandOvers();
    });
    std::unique_lock hold(m_lock);
    m_changed.wait(hold, [&] { return m_handedOver >= ticket || m_uiGone; });
    return m_handedOver >= ticket;
}

void CDropProcessor::RunHandOvers() {
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard hold(m_lock);
            if (m_handOvers.empty()) return;
            call = std::move(m_handOvers.front());
            m_handOvers.pop_front();
        }
        try {
            call();
        } catch (const tnException& error) {
            clientLog(halvexClient::kLogError, L"Exception caught in \"%S\" - \"%s\" 0x%08x from %s (%d)",
                      "OnDropHandOver", error.message(), error.code(), error.file(), error.line());
        }
        {
            // Counted even when the call threw, or the worker would wait in handOver for good.
            std::lock_guard hold(m_lock);
            ++m_handedOver;
            ++m_progress;
        }
        m_changed.notify_all();
    }
}

bool CDropProcessor::Stop(std::chrono::milliseconds timeout) {
    {
        std::lock_guard hold(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    if (!m_worker.joinable()) return true;
    std::unique_lock hold(m_lock);
    for (;;) {
        if (m_stopped) break;
        // The worker may be waiting for this very thread to run its hand-over, so waiting for the
        // worker without running it would block both. The lock is released because RunHandOvers
        // takes it.
        if (!m_handOvers.empty()) {
            hold.unlock();
            RunHandOvers();
            hold.lock();
            continue;
        }
        // Each finished item or hand-over restarts the full time-out: with 5 seconds allowed, ten
        // items of 3 seconds each still complete.
        const std::uint64_t progress = m_progress;
        // Only a worker that made no progress for the whole time-out is left.
        if (!m_changed.wait_for(hold, timeout,
                                [&] { return m_stopped || !m_handOvers.empty() || m_progress != progress; })) {
            // Makes handOver refuse from now on, so the worker left behind doesn't wait for a
            // thread that no longer serves it.
            m_uiGone = true;
            hold.unlock();
            m_changed.notify_all();
            clientLog(halvexClient::kLogError, L"Drop Processor still busy after %d ms; the client ends without it",
                      static_cast<int>(timeout.count()));
            return false;
        }
    }
    hold.unlock();
    m_worker.join();
    return true;
}
