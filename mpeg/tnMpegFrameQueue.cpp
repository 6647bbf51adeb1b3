/*
 * Holds copied frames in arrival order and answers requests for a span of units. The code relies
 * on frames being stored at rising positions, as it drops from the front and searches forward. A
 * request is aligned to the frame grid if it is the first, clears what lies behind it, then copies
 * an unbroken run of frames. After a successful take, later requests start at the first frame at
 * or after their position, so no frame is given twice to consecutive requests.
 */
#include "tnMpegFrameQueue.h"

#include <algorithm>
#include <cstring>

void tnMpegFrameQueue::store(std::uint64_t position, std::span<const std::uint8_t> frame) {
    m_entries.push_back(Entry{position, std::vector<std::uint8_t>(frame.begin(), frame.end())});
    m_lastPosition = position;
}

void tnMpegFrameQueue::dropBehind(std::uint64_t position) {
    while (!m_entries.empty() && m_entries.front().position + kKeptBehind < position) m_entries.pop_front();
}

void tnMpegFrameQueue::clear() {
    m_entries.clear();
    m_lastPosition = 0;
    m_firstTake = true;
}

tnResult tnMpegFrameQueue::take(std::uint64_t position, std::uint64_t count, std::uint8_t* buffer,
                                std::uint32_t capacity, std::uint32_t& bytesOut, bool allowPartial) {
    if (m_entries.empty()) return kNotYet;
    const std::uint64_t units = m_unitsPerEntry;
    std::uint64_t start = position;
    if (m_firstTake && units > 1) {
        // Takes the grid from the oldest entry: for audio with phase 0, position 2000 becomes
        // 1152; with phase 1000 it becomes 2152, which is too late, and so 1000.
        const std::uint64_t phase = m_entries.front().position % units;
        start = position / units * units + phase;
        if (start > position && start >= units) start -= units;
    }
    // Entries well behind the request are never asked for again; dropping
    // them before answering "not yet" keeps a skip ahead from piling up every
    // frame it passes.
    dropBehind(start);
    if (m_entries.empty()) return kNotYet;
    if (!allowPartial && m_lastPosition + units < start + count) return kNotYet;
    const auto first = std::find_if(m_entries.begin(), m_entries.end(),
                                    [start](const Entry& entry) { return entry.position >= start; });
    if (first == m_entries.end()) return kNotYet;

    std::uint64_t wanted = count;
    std::uint64_t expected = start;
    // A later audio request at 1920 finds the frame at 2304: the 384 units between went out with
    // the previous request, so only the rest is wanted.
    if (first->position > start && first->position - start < units) {
        wanted -= std::min(wanted, first->position - start);
        expected = first->position;
    }
    std::uint64_t covered = 0;
    std::uint32_t copied = 0;
    auto copy = [&](const Entry& entry) {
        if (entry.bytes.size() > capacity - copied) return false;
        if (!entry.bytes.empty()) std::memcpy(buffer + copied, entry.bytes.data(), entry.bytes.size());
        copied += static_cast<std::uint32_t>(entry.bytes.size());
        covered += units;
        expected += units;
        return true;
    };
    auto at = first;
    for (; covered < wanted && at != m_entries.end() && at->position == expected; ++at) {
        if (!copy(*at)) return kBufferTooSmall;
    }
    // First take from 2000 for 1920 units: frames 1152 and 2304 cover the count, yet 3456 still
    // starts before 3920 and is added.
    if (m_firstTake && at != m_entries.end() && at->position == expected && at->position < position + count) {
        if (!copy(*at)) return kBufferTooSmall;
    }
    if (covered < wanted && (!allowPartial || covered == 0)) return allowPartial ? kNotYet : kTooFew;
    bytesOut = copied;
    m_firstTake = false;
    return TN_S_OK;
}
