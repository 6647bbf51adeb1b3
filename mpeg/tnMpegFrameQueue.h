#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "tnResult.h"

// The frames one stream of a program or transport stream has given so far,
// each at its position: video frames at their frame numbers (one unit each),
// Layer II audio frames at their first sample (1152 units each). Requests
// take the frames that cover a span of units; what lies well behind the
// latest request is dropped, so the queue stays short while a file is read
// from start to end.
class tnMpegFrameQueue {
public:
    // The frames are not there yet: read on.
    static constexpr tnResult kNotYet = 1;
    // The queue holds fewer units than wanted, or not the ones wanted.
    static constexpr tnResult kTooFew = TN_E_READ_CACHE_WRONG_FRAME;
    // The frames do not fit the caller's buffer.
    static constexpr tnResult kBufferTooSmall = TN_E_MPEG_PS_MALFORMED;
    static constexpr std::uint32_t kVideoUnits = 1;
    static constexpr std::uint32_t kAudioUnits = 1152;
    // Entries this many units or less before a request are kept for it.
    static constexpr std::uint64_t kKeptBehind = 10;

    explicit tnMpegFrameQueue(std::uint32_t unitsPerEntry) : m_unitsPerEntry(unitsPerEntry) {}

    // Appends a copy of the frame at the position.
    void store(std::uint64_t position, std::span<const std::uint8_t> frame);
    // Copies the frames covering count units from the position into the
    // buffer (at most capacity bytes): 0 with bytesOut set, kNotYet,
    // kTooFew or kBufferTooSmall. With allowPartial, what is there is given.
    // The first take of an audio queue moves the position onto the grid of
    // its frames and takes one frame more when that one starts before the end
    // of the span, so no sample of the span is lost to the alignment.
    tnResult take(std::uint64_t position, std::uint64_t count, std::uint8_t* buffer, std::uint32_t capacity,
                  std::uint32_t& bytesOut, bool allowPartial);
    // Drops the entries well behind the position (kKeptBehind units or more).
    void dropBehind(std::uint64_t position);
    void clear();

    bool empty() const { return m_entries.empty(); }
    std::size_t size() const { return m_entries.size(); }
    std::uint32_t unitsPerEntry() const { return m_unitsPerEntry; }

private:
    struct Entry {
        std::uint64_t position;
        std::vector<std::uint8_t> bytes;
    };

    std::deque<Entry> m_entries;
    std::uint64_t m_lastPosition = 0;
    std::uint32_t m_unitsPerEntry;
    bool m_firstTake = true;
};
