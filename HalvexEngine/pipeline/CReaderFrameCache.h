#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Event.h"
#include "TransferBuffer.h"
#include "tnCacheProcessor.h"
#include "tnResult.h"

// The write side of a frame cache, as producers see it.
class IOutputFrameCache {
public:
    virtual ~IOutputFrameCache() = default;
    virtual std::uint32_t framesPerEntry() const = 0;
    // Signalled while the cache has room (while the cache's own producer waits
    // for a batch, once the batch is free); null before initialise.
    virtual halvex::platform::Event* spaceEvent() = 0;
    // The same event kept alive for a waiter: clear drops the cache's own.
    virtual std::shared_ptr<halvex::platform::Event> heldSpaceEvent() = 0;
    virtual std::wstring name() const = 0;
    // Waits for room (or the owner's stop event: TN_E_CACHE_CLOSED), then stores the
    // frame's buffer with its status; a negative status stores no buffer.
    virtual tnResult write(std::int32_t frame, tnResult status, std::shared_ptr<TransferBuffer> buffer) = 0;
};

// A bounded ring of frame entries between one producer and one consumer of a
// transfer: written in order, taken in the same order. The producer's waits
// for room also watch the owner's stop event, so a stop releases it; the
// consumer waits (waitForEntries, or on dataEvent with its own limits) before
// read, which never waits. Processors added to the cache (the audio chain)
// run, under its lock, on every buffer written, and what they give out is
// stored.
//
// Each wake of the other side is a system call or two: with a wake batch set,
// a side that has to wait asks to be woken only once that many entries are
// filled (the consumer) or free (the producer), and never later than the
// batch's hold time, so a slow source still flows. A status other than 0 (the
// end of the stream, an error) wakes the consumer at once.
//   CReaderFrameCache cache(L"Output Video Cache", CReaderFrameCache::kVideo, stop);
//   cache.initialise(200000, 1, 20);
//   producer: cache.write(0, status, buffer);   consumer: wait dataEvent, cache.read(0, status, result)
class CReaderFrameCache : public IOutputFrameCache {
public:
    static constexpr std::uint32_t kData = 0;
    static constexpr std::uint32_t kAudio = 1;
    static constexpr std::uint32_t kVideo = 2;

    static constexpr tnResult kCacheEmpty = TN_E_READ_CACHE_EMPTY;
    static constexpr tnResult kEntryInUse = TN_E_READ_CACHE_ENTRY_REUSED;
    static constexpr tnResult kEntryEmpty = TN_E_READ_CACHE_ENTRY_UNUSED;
    static constexpr tnResult kFrameMismatch = TN_E_READ_CACHE_WRONG_FRAME;
    static constexpr tnResult kCacheFull = TN_E_READ_CACHE_FULL;
    static constexpr tnResult kCacheClosed = TN_E_CACHE_CLOSED;

    // The stop event is the owner's and outlives the cache.
    CReaderFrameCache(std::wstring name, std::uint32_t kind, halvex::platform::Event& stopEvent);
    ~CReaderFrameCache() override;

    // frames / framesPerEntry entries of entryBytes; nothing when frames is not
    // a whole number of entries.
    void initialise(std::int32_t entryBytes, std::uint32_t framesPerEntry, std::uint32_t frames);
    // Drops every entry and both events, then has the process's buffer pool
    // hand its free blocks back to the system: a finished stage's memory does
    // not stay reserved.
    void clear();
    // Appended to the chain every later write runs.
    void addProcessor(std::shared_ptr<tnCacheProcessor> processor);
    // Wakes in batches of up to half the entries (at most entries), held at
    // most hold; 1 (the default) wakes at every entry. Safe while the threads
    // run: a wait already begun keeps its batch until its hold passes.
    void setWakeBatch(std::uint32_t entries, std::chrono::milliseconds hold);
    // Room for at least frames (whole entries), the entries filled kept in
    // their order; never fewer entries than now, nothing before initialise.
    // Safe while the threads run: a producer waiting for room is woken.
    void growTo(std::uint32_t frames);

    std::uint32_t framesPerEntry() const override;
    halvex::platform::Event* spaceEvent() override;
    std::shared_ptr<halvex::platform::Event> heldSpaceEvent() override;
    std::wstring name() const override { return m_name; }
    tnResult write(std::int32_t frame, tnResult status, std::shared_ptr<TransferBuffer> buffer) override;

    // The oldest entry, or an empty pointer with result TN_E_READ_CACHE_EMPTY when none
    // is filled. status: the entry's status; result: the take's. An IMX frame
    // shorter than the entry size comes out at that size, zero-padded.
    std::shared_ptr<TransferBuffer> read(std::int32_t frame, tnResult& status, tnResult& result);
    // Signalled while an entry is filled (while waitForEntries waits for a
    // batch, once the batch is filled); null before initialise.
    halvex::platform::Event* dataEvent();
    // The same event kept alive for a waiter on another thread than the one
    // that may clear the cache.
    std::shared_ptr<halvex::platform::Event> heldDataEvent();
    // True while an entry is filled, asked without a system call.
    bool holdsEntries() const;
    // The consumer's wait: true once an entry is filled (at once when one
    // is), false when limit passed with none, or when the cache holds no
    // entries (cleared) and the owner's stop event came within it.
    bool waitForEntries(std::chrono::milliseconds limit);
    // What a waiting side asked for: the filled entries the consumer waits
    // for, the free ones the producer waits for; 1 while neither waits.
    std::uint32_t dataWanted() const;
    std::uint32_t spaceWanted() const;
    bool lastWrittenFrame(std::int32_t& frame) const;
    std::uint32_t kind() const { return m_kind; }
    std::int32_t entryBytes() const;
    std::size_t entries() const;
    // Entries written into the cache and taken out of it so far: while it
    // changes, the threads on either side of the cache are at work.
    std::uint64_t moves() const { return m_moves.load(); }

private:
    struct Entry {
        std::shared_ptr<TransferBuffer> buffer;
        std::int32_t frame = 0;
        tnResult status = 0;
        bool inUse = false;
        std::int32_t entryBytes = 0;
    };

    // With the lock held (it may leave it while it waits for room).
    tnResult writeToCache(std::unique_lock<std::mutex>& hold, std::int32_t frame, tnResult status,
                          std::shared_ptr<TransferBuffer> buffer);
    // Waits for room or the stop event, without the lock; false for the stop.
    bool waitForSpace(std::unique_lock<std::mutex>* hold);
    // The events follow the fill level and the waiting side's batch (lock
    // held); each change is a system call, so only real changes are made.
    void signalData(bool force);
    void signalSpace();
    // The write of a buffer or a status through the processors (lock held).
    tnResult writeThroughProcessors(std::unique_lock<std::mutex>& hold, std::int32_t frame, tnResult status,
                                    const std::shared_ptr<TransferBuffer>& buffer);

    const std::wstring m_name;
    const std::uint32_t m_kind;
    halvex::platform::Event& m_stopEvent;
    mutable std::mutex m_lock;
    std::int32_t m_entryBytes = 0;
    std::uint32_t m_framesPerEntry = 0;
    std::uint32_t m_writeIndex = 0;
    std::uint32_t m_filled = 0;
    std::optional<std::int32_t> m_lastWritten;
    std::vector<Entry> m_entries;
    std::vector<std::shared_ptr<tnCacheProcessor>> m_processors;
    // Made by initialise, dropped by clear; shared so that a waiter keeps them.
    std::shared_ptr<halvex::platform::Event> m_spaceEvent;
    std::shared_ptr<halvex::platform::Event> m_dataEvent;
    bool m_dataSignalled = false;
    bool m_spaceSignalled = false;
    std::uint32_t m_wakeBatch = 1;
    std::chrono::milliseconds m_wakeHold{0};
    // What the waiting side asked for: filled entries, free entries.
    std::uint32_t m_dataWanted = 1;
    std::uint32_t m_spaceWanted = 1;
    std::atomic<std::uint64_t> m_moves{0};
};
