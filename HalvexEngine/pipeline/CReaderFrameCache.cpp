/*
 * Keeps written buffers in a ring guarded by one mutex: m_writeIndex is the next slot and m_filled
 * counts back from it to the oldest, so no read index is stored. A write runs its buffer through
 * the processors, waits for room where needed and fills a slot; a read empties the oldest slot.
 * Each side then updates the other's event, whose state is mirrored in a flag to spare system
 * calls. Storing needs initialise first, and clear leaves the cache without entries.
 */
#include "CReaderFrameCache.h"

#include <algorithm>
#include <cstring>

#include "TolvernLog.h"
#include "TransferBufferPool.h"
#include "VideoTransferBuffer.h"
#include "Waitable.h"
#include "tnAttributeKeys.h"
#include "tnLogModule.h"

using halvex::platform::Event;
using halvex::platform::ResetMode;

namespace {

// IMX frames are of one fixed size: a short one (the last of a file cut early)
// goes on at the entry size, its missing bytes zero. A frame of that size or
// longer keeps its length.
void padImxFrame(TransferBuffer& buffer, std::int32_t entryBytes) {
    auto* video = dynamic_cast<VideoTransferBuffer*>(&buffer);
    if (video == nullptr || !video->sampling().isEqual(tnAttributeKeys::kBrand, L"imx")) return;
    const std::uint32_t length = video->length();
    if (length >= video->capacity()) return;
    if (entryBytes > 0 && length < static_cast<std::uint32_t>(entryBytes)) {
        video->setLength(static_cast<std::uint32_t>(entryBytes));
    }
    std::memset(video->data() + length, 0, video->capacity() - length);
}

}  // namespace

CReaderFrameCache::CReaderFrameCache(std::wstring name, std::uint32_t kind, Event& stopEvent)
    : m_name(std::move(name)), m_kind(kind), m_stopEvent(stopEvent) {}

CReaderFrameCache::~CReaderFrameCache() { clear(); }

void CReaderFrameCache::initialise(std::int32_t entryBytes, std::uint32_t framesPerEntry, std::uint32_t frames) {
    // The zero test must come first, since a remainder by zero is undefined; a refused call leaves
    // the cache as it was.
    if (framesPerEntry == 0 || frames % framesPerEntry != 0) return;
    std::lock_guard hold(m_lock);
    m_entryBytes = entryBytes;
    TL_WriteLog(7, tnLogModule().c_str(), L"Cache \"%s\" initialised with entry size %d bytes", m_name, entryBytes);
    m_framesPerEntry = framesPerEntry;
    m_entries.assign(frames / framesPerEntry, Entry{});
    m_writeIndex = 0;
    m_filled = 0;
    m_spaceSignalled = !m_entries.empty();
    m_dataSignalled = false;
    m_dataWanted = 1;
    m_spaceWanted = 1;
    m_spaceEvent = std::make_shared<Event>(ResetMode::Manual, m_spaceSignalled);
    m_dataEvent = std::make_shared<Event>(ResetMode::Manual, false);
}

void CReaderFrameCache::setWakeBatch(std::uint32_t entries, std::chrono::milliseconds hold) {
    std::lock_guard guard(m_lock);
    m_wakeBatch = std::max<std::uint32_t>(entries, 1);
    m_wakeHold = hold;
}

void CReaderFrameCache::growTo(std::uint32_t frames) {
    std::lock_guard hold(m_lock);
    if (m_framesPerEntry == 0 || m_entries.empty()) return;
    // Rounds up to whole entries: 10 frames at 4 per entry give (10 + 3) / 4 = 3.
    const std::size_t wanted = (std::size_t{frames} + m_framesPerEntry - 1) / m_framesPerEntry;
    if (wanted <= m_entries.size()) return;
    std::vector<Entry> grown(wanted);
    // Adding the size first keeps the unsigned difference from going below zero: with 4 entries,
    // write index 1 and 3 filled, (4 + 1 - 3) % 4 = 2, so slots 2, 3 and 0 are moved in that
    // order.
    const std::size_t oldest = (m_entries.size() + m_writeIndex - m_filled) % m_entries.size();
    for (std::uint32_t n = 0; n < m_filled; ++n) grown[n] = std::move(m_entries[(oldest + n) % m_entries.size()]);
    m_entries = std::move(grown);
    m_writeIndex = m_filled;
    signalSpace();
}

// The processors, the wake batch and the last written frame survive, so a later initialise goes on
// with them.
void CReaderFrameCache::clear() {
    {
        std::lock_guard hold(m_lock);
        m_entryBytes = 0;
        m_framesPerEntry = 0;
        m_entries.clear();
        m_writeIndex = 0;
        m_filled = 0;
        m_spaceEvent.reset();
        m_dataEvent.reset();
        m_spaceSignalled = false;
        m_dataSignalled = false;
    }
    TransferBufferPool::instance()->releaseFreeBlocks();
}

void CReaderFrameCache::addProcessor(std::shared_ptr<tnCacheProcessor> processor) {
    std::lock_guard hold(m_lock);
    m_processors.push_back(std::move(processor));
}

std::uint32_t CReaderFrameCache::framesPerEntry() const {
    std::lock_guard hold(m_lock);
    return m_framesPerEntry;
}

Event* CReaderFrameCache::spaceEvent() {
    std::lock_guard hold(m_lock);
    return m_spaceEvent.get();
}

std::shared_ptr<Event> CReaderFrameCache::heldSpaceEvent() {
    std::lock_guard hold(m_lock);
    return m_spaceEvent;
}

std::shared_ptr<Event> CReaderFrameCache::heldDataEvent() {
    std::lock_guard hold(m_lock);
    return m_dataEvent;
}

Event* CReaderFrameCache::dataEvent() {
    std::lock_guard hold(m_lock);
    return m_dataEvent.get();
}

std::int32_t CReaderFrameCache::entryBytes() const {
    std::lock_guard hold(m_lock);
    return m_entryBytes;
}

std::size_t CReaderFrameCache::entries() const {
    std::lock_guard hold(m_lock);
    return m_entries.size();
}

bool CReaderFrameCache::holdsEntries() const {
    std::lock_guard hold(m_lock);
    return m_filled != 0;
}

std::uint32_t CReaderFrameCache::dataWanted() const {
    std::lock_guard hold(m_lock);
    return m_dataWanted;
}

std::uint32_t CReaderFrameCache::spaceWanted() const {
    std::lock_guard hold(m_lock);
    return m_spaceWanted;
}

bool CReaderFrameCache::lastWrittenFrame(std::int32_t& frame) const {
    std::lock_guard hold(m_lock);
    if (!m_lastWritten) return false;
    frame = *m_lastWritten;
    return true;
}

// Works on the caller's lock, or on one of its own for a null hold, and returns with the caller's
// lock held again. True means only that the wait ended for room, so callers look at the fill level
// again.
bool CReaderFrameCache::waitForSpace(std::unique_lock<std::mutex>* hold) {
    std::unique_lock<std::mutex> own;
    std::unique_lock<std::mutex>& locked = hold ? *hold : own;
    if (!hold) own = std::unique_lock(m_lock);
    // A reference of its own, since clear may drop the member while the lock is released.
    const std::shared_ptr<Event> space = m_spaceEvent;
    if (!space) {
        // A cache without entries has no room to wait for: only a stop ends it.
        locked.unlock();
        m_stopEvent.wait();
        if (hold) hold->lock();
        return false;
    }
    // Gives 0 for the stop event or a failed wait, 1 for the space event, 2 when the limit passed.
    const auto wait = [&](std::optional<std::chrono::milliseconds> limit) {
        locked.unlock();
        const auto woke = halvex::platform::waitForAny({&m_stopEvent, space.get()}, limit);
        locked.lock();
        if (woke.signalled()) return woke.index == 0 ? 0 : 1;
        return woke.status == halvex::platform::WaitStatus::TimedOut ? 2 : 0;
    };
    int woke = 1;
    // At most half the ring: a batch of 8 stays 8 with 20 entries, becomes 5 with 10 and 1 with a
    // single entry.
    const std::uint32_t batch = std::min<std::uint32_t>(m_wakeBatch, std::max<std::size_t>(m_entries.size() / 2, 1));
    if (batch > 1) {
        m_spaceWanted = batch;
        woke = wait(m_wakeHold);
        // Back to 1 under the lock, so the next entry freed sets the event for the unlimited wait
        // below.
        m_spaceWanted = 1;
        // The hold passed: whatever room there is will do.
        if (woke == 2) woke = m_filled < m_entries.size() ? 1 : wait(std::nullopt);
    } else {
        woke = wait(std::nullopt);
    }
    if (!hold) own.unlock();
    return woke == 1;
}

tnResult CReaderFrameCache::write(std::int32_t frame, tnResult status, std::shared_ptr<TransferBuffer> buffer) {
    std::unique_lock hold(m_lock);
    // A cache with room takes the entry at once: asking the space event
    // would cost a system call per frame.
    if (m_filled >= m_entries.size() && !waitForSpace(&hold)) return kCacheClosed;
    // A wake is no promise of room: a clear may come before the lock is retaken, and with no
    // entries 0 >= 0 counts as full, which also keeps the modulo in writeToCache from dividing by
    // zero.
    if (m_filled >= m_entries.size()) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Error: Writing into Frame Cache which is FULL.");
        return kCacheFull;
    }
    if (buffer) buffer->setFrameNumber(static_cast<std::uint32_t>(frame));
    // A failed status skips the processors, so it reaches the consumer as it is and without a
    // buffer.
    if (m_processors.empty() || tnFailed(status)) return writeToCache(hold, frame, status, std::move(buffer));
    return writeThroughProcessors(hold, frame, status, buffer);
}

// Runs the chain once per buffer handed out. When buffer 7 goes in and a processor first gives out
// a held 6, that one is stored as 6 and 7 is passed in again, so such a processor must expect the
// same input twice; the pass that gives out 7 ends the write. A null buffer drains the chain until
// nothing comes out, then the status is stored in an entry without a buffer.
tnResult CReaderFrameCache::writeThroughProcessors(std::unique_lock<std::mutex>& hold, std::int32_t frame,
                                                   tnResult status, const std::shared_ptr<TransferBuffer>& buffer) {
    for (;;) {
        tnResult result = TN_S_OK;
        std::shared_ptr<TransferBuffer> current = buffer;
        // While draining, a null from one processor still goes on to the next, which may hold
        // buffers of its own.
        for (const auto& processor : m_processors) {
            std::shared_ptr<TransferBuffer> out;
            // The status goes by reference, so a processor's change to it reaches later
            // processors, later passes and the stored entry.
            result = processor->process(current, out, status);
            current = std::move(out);
            // A step that kept the buffer back leaves the rest nothing to do.
            if (result != TN_S_OK || (buffer && !current)) break;
        }
        // A failure ends the write (buffers of earlier passes stay stored) and
        // goes back to the producer.
        if (result != TN_S_OK) return result;
        if (!current) return buffer ? TN_S_OK : writeToCache(hold, frame, status, nullptr);
        result = writeToCache(hold, static_cast<std::int32_t>(current->frameNumber()), status, current);
        if (result != TN_S_OK) return result;
        // Again while the steps are being drained (the end of the stream) or
        // still owe the input's own buffer after handing out an earlier one.
        if (buffer && current->frameNumber() == buffer->frameNumber()) return TN_S_OK;
    }
}

tnResult CReaderFrameCache::writeToCache(std::unique_lock<std::mutex>& hold, std::int32_t frame, tnResult status,
                                         std::shared_ptr<TransferBuffer> buffer) {
    // Checks for room again because one write can store several buffers, and an earlier pass may
    // have filled the ring.
    if (m_filled >= m_entries.size()) {
        if (!waitForSpace(&hold)) return TN_E_FAIL;
        if (m_filled >= m_entries.size()) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Error: Writing into Frame Cache which is FULL. (_writeToCache)");
            return kCacheFull;
        }
    }
    Entry& entry = m_entries[m_writeIndex];
    if (entry.inUse) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Error: %s Entry already in use", m_name);
        status = kEntryInUse;
    }
    entry.frame = frame;
    entry.status = status;
    entry.inUse = true;
    entry.entryBytes = m_entryBytes;
    entry.buffer = tnFailed(status) ? nullptr : std::move(buffer);
    ++m_filled;
    m_writeIndex = static_cast<std::uint32_t>((m_writeIndex + 1) % m_entries.size());
    if (m_filled == m_entries.size() && m_spaceSignalled) {
        m_spaceEvent->reset();
        m_spaceSignalled = false;
    }
    signalData(status != 0);
    m_lastWritten = frame;
    ++m_moves;
    return TN_S_OK;
}

std::shared_ptr<TransferBuffer> CReaderFrameCache::read(std::int32_t frame, tnResult& status, tnResult& result) {
    std::lock_guard hold(m_lock);
    result = kCacheEmpty;
    status = 0;
    if (m_filled == 0 || m_entries.empty()) return nullptr;
    const std::size_t oldest = (m_entries.size() + m_writeIndex - m_filled) % m_entries.size();
    Entry& entry = m_entries[oldest];
    result = TN_S_OK;
    // An end or error entry (status other than 0) is handed out whatever frame is asked for; only
    // status 0 needs the numbers to match.
    if (!entry.inUse) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Error: %s Entry empty", m_name);
        result = kEntryEmpty;
    } else if (entry.status == 0 && entry.frame != frame) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Error: %s Entry frame request mismatch (C=%d, R=%d)", m_name,
                    entry.frame, frame);
        result = kFrameMismatch;
    }
    std::shared_ptr<TransferBuffer> buffer;
    if (!tnFailed(result)) {
        status = entry.status;
        buffer = std::move(entry.buffer);
        if (buffer) padImxFrame(*buffer, entry.entryBytes);
    }
    // The slot is given up even after an error above, so a mismatch costs that entry and its
    // buffer, and the next read sees the following one.
    entry.inUse = false;
    entry.buffer.reset();
    ++m_moves;
    if (buffer) buffer->setFrameNumber(static_cast<std::uint32_t>(frame));
    if (--m_filled == 0 && m_dataSignalled) {
        m_dataEvent->reset();
        m_dataSignalled = false;
    }
    signalSpace();
    return buffer;
}

// With 5 wanted of 10 entries, the first four writes into an empty ring stay silent and the fifth
// sets the event. A full ring counts whatever was wanted, as no more could come; force skips the
// batch but not the test for an empty ring.
void CReaderFrameCache::signalData(bool force) {
    if (m_dataSignalled || m_filled == 0) return;
    if (!force && m_filled < m_dataWanted && m_filled < m_entries.size()) return;
    m_dataEvent->set();
    m_dataSignalled = true;
}

void CReaderFrameCache::signalSpace() {
    if (m_spaceSignalled || m_entries.size() - m_filled < m_spaceWanted) return;
    m_spaceEvent->set();
    m_spaceSignalled = true;
}

bool CReaderFrameCache::waitForEntries(std::chrono::milliseconds limit) {
    std::unique_lock hold(m_lock);
    if (m_filled != 0) return true;
    const std::shared_ptr<Event> data = m_dataEvent;
    if (!data) {
        // Cleared: nothing will come; the owner's stop ends the wait early.
        hold.unlock();
        m_stopEvent.wait(limit);
        return false;
    }
    const std::uint32_t batch = std::min<std::uint32_t>(m_wakeBatch, std::max<std::size_t>(m_entries.size() / 2, 1));
    // The hold as it is now: a batch set while this waits is not read unlocked.
    const std::chrono::milliseconds wakeHold = m_wakeHold;
    // A hold as long as the limit or longer turns batching off, which keeps the two waits together
    // within limit: 20 ms of hold out of 100 leave 80 for the second wait.
    if (batch > 1 && wakeHold < limit) {
        m_dataWanted = batch;
        hold.unlock();
        const bool woke = data->wait(wakeHold);
        hold.lock();
        m_dataWanted = 1;
        // The hold passed: a part of a batch is taken as it is.
        if (woke || m_filled != 0) return true;
        // Anything filled from now on wakes the consumer.
        limit -= wakeHold;
    }
    hold.unlock();
    return data->wait(limit);
}
