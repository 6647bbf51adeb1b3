#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CHalvexEntity.h"

class CServer;
class CTLDestFrame;
class CTNMovie;
class tnObserver;

// One dropped movie or clip on its way to the control server: a private copy
// of it (with the part to transfer), the volume it goes to, the destination
// list that shows the answer and the name the new movie is to get (empty:
// the source's).
class CDropItem {
public:
    CDropItem(CTLDestFrame* frame, std::int32_t volumeId, std::unique_ptr<CTNEntityContainer> entity,
              std::wstring destinationName)
        : m_destFrame(frame),
          m_volumeId(volumeId),
          m_entity(std::move(entity)),
          m_destinationName(std::move(destinationName)) {}
    virtual ~CDropItem() = default;

    CTLDestFrame* m_destFrame;
    std::int32_t m_volumeId;
    std::unique_ptr<CTNEntityContainer> m_entity;
    std::wstring m_destinationName;
};

// What the drop worker needs of the main dialog. Every call comes on the
// user-interface thread, through the processor's hand-over.
class IDropHost {
public:
    // The dialog's servers in list order.
    virtual std::vector<CServer*> GetDropServers() = 0;
    // The destination movie with that id, asked of the control server when
    // the dialog does not know it; null when it cannot be had.
    virtual CTNMovie* GetDestinationMovie(std::int32_t movieId) = 0;
    // The placeholder (already in its volume) gets its row in the list.
    virtual void OnRefreshMovieRow(CTNMovie* placeholder, CTLDestFrame* frame) = 0;
    // Wakes the user-interface thread, which then calls RunHandOvers.
    virtual void PostToUi(std::function<void()> call) = 0;

protected:
    ~IDropHost() = default;
};

// The client's one worker that turns dropped items into start-transfer
// requests, strictly in the order they were queued. The user interface only
// appends to the queue; the worker sends each request on the observer
// conversation and hands every look-up and change of the model to the
// user-interface thread, waiting until it was done there.
class CDropProcessor {
public:
    // The one processor, made on first use for that observer conversation
    // and dialog; later calls answer it whatever they pass.
    static CDropProcessor* GetInstance(tnObserver* observer, IDropHost* host);
    static CDropProcessor* Instance();
    // At exit, on the user-interface thread: the queue is sent first, hand-
    // overs run here meanwhile; a worker that makes no progress for the whole
    // time-out is left (and logged). True when it ended.
    static bool DestroyInstance(std::chrono::milliseconds timeout);

    CDropProcessor(tnObserver& observer, IDropHost& host);
    virtual ~CDropProcessor();
    CDropProcessor(const CDropProcessor&) = delete;
    CDropProcessor& operator=(const CDropProcessor&) = delete;

    // Never waits for more than the queue's lock.
    void Queue(std::unique_ptr<CDropItem> item);
    // Runs what the worker handed over (the user-interface thread's side).
    void RunHandOvers();
    // Sets the stop, sends what is queued, and waits (running the hand-overs)
    // while the worker makes progress; true when it ended and was joined.
    bool Stop(std::chrono::milliseconds timeout);

    // This workstation's name as the requests carry it: the host name, at
    // most 15 characters.
    static std::wstring workstationName();

private:
    void run();
    void process(CDropItem& item);
    void retry(std::int32_t movieId);
    void attach(std::unique_ptr<CTNMovie> placeholder, CDropItem& item);
    // Runs the call on the user-interface thread and waits for it; false
    // when the processor gave up on the user interface.
    bool handOver(std::function<void()> call);

    tnObserver& m_observer;
    IDropHost& m_host;
    std::wstring m_workstation;

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<CDropItem>> m_queue;
    bool m_stop = false;
    bool m_stopped = false;
    // Calls waiting for the user-interface thread, and how many ran.
    std::deque<std::function<void()>> m_handOvers;
    std::uint64_t m_handedOver = 0;
    std::uint64_t m_progress = 0;
    bool m_uiGone = false;
    // Posted wake-ups run only while the processor lives.
    std::shared_ptr<bool> m_alive;
    std::thread m_worker;
};
