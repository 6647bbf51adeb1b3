/*
 * Turns a byte stream arriving in arbitrary pieces into numbered frames by cutting it at start
 * codes. Each feed joins the held-back tail to the new piece, appends the bytes before a cutting
 * code to the frame, then has split hand out the frame or note its headers. Appending comes first
 * because split judges the frame as it stood before the code. After the last piece, flush gives
 * out a remaining frame that has its picture.
 */
#include "tnMpegVideoAssembler.h"

#include <algorithm>

#include "tnMpegStream.h"

namespace {

namespace stream = tnMpegStream;

// Any other start code stays inside the frame it occurs in.
bool beginsFrame(std::uint8_t code) {
    return code == stream::kSequenceHeaderCode || code == stream::kGopCode || code == stream::kPictureCode;
}

}  // namespace

tnMpegVideoAssembler::tnMpegVideoAssembler(std::size_t initialCapacity, std::size_t limit) : m_limit(limit) {
    m_frame.reserve(std::min(initialCapacity, limit));
}

tnResult tnMpegVideoAssembler::feed(std::span<const std::uint8_t> bytes, const Sink& sink) {
    m_work.assign(m_carry.begin(), m_carry.begin() + static_cast<std::ptrdiff_t>(m_carried));
    m_work.insert(m_work.end(), bytes.begin(), bytes.end());
    m_carried = 0;
    const std::span<const std::uint8_t> work(m_work);
    const std::size_t end = work.size();

    std::size_t segment = 0;
    std::size_t codesEnd = 0;
    for (std::size_t p = stream::findStartCodePrefix(work, 0); p + 3 < end;
         p = stream::findStartCodePrefix(work, p + 3)) {
        codesEnd = p + 4;
        const std::uint8_t code = work[p + 3];
        if (!beginsFrame(code)) continue;
        if (const tnResult r = append(work.subspan(segment, p - segment)); tnFailed(r)) return r;
        if (const tnResult r = split(code, sink); tnFailed(r)) return r;
        // The code's own four bytes open the next segment, so they are appended only after split
        // has dealt with the old frame.
        segment = p;
    }

    // Final bytes that may begin a start code wait for the next piece: 00 00 01,
    // 00 00 or 00, never reaching back into a code already read.
    std::size_t hold = 0;
    if (end >= 3 && work[end - 3] == 0 && work[end - 2] == 0 && work[end - 1] == 1) {
        hold = 3;
    } else if (end >= 2 && work[end - 2] == 0 && work[end - 1] == 0) {
        hold = 2;
    } else if (end >= 1 && work[end - 1] == 0) {
        hold = 1;
    }
    // A piece ending in 00 00 01 00 would hold its last zero, but that zero is the code byte:
    // codesEnd equals end, so hold falls from 1 to 0.
    hold = std::min(hold, end - std::max(codesEnd, segment));
    if (const tnResult r = append(work.subspan(segment, end - hold - segment)); tnFailed(r)) return r;
    std::copy(work.end() - static_cast<std::ptrdiff_t>(hold), work.end(), m_carry.begin());
    m_carried = hold;
    return TN_S_OK;
}

void tnMpegVideoAssembler::flush(const Sink& sink) {
    // Held bytes that would pass the limit are dropped, and the frame goes out without them.
    if (m_started && m_carried != 0 && m_frame.size() + m_carried <= m_limit) {
        m_frame.insert(m_frame.end(), m_carry.begin(), m_carry.begin() + static_cast<std::ptrdiff_t>(m_carried));
    }
    m_carried = 0;
    if (m_started && m_hasPicture) {
        sink(m_counter, m_frame);
        ++m_counter;
    }
    m_frame.clear();
    m_hasPicture = false;
}

// The stored sequence header survives, so a GOP met after the restart can still be given it.
void tnMpegVideoAssembler::restart(std::uint64_t number) {
    m_frame.clear();
    m_carried = 0;
    m_hasPicture = false;
    m_started = false;
    m_counter = number;
}

bool tnMpegVideoAssembler::setStoredSequenceHeader(std::span<const std::uint8_t> header) {
    if (header.size() > kStoredHeaderLimit) return false;
    m_storedHeader.assign(header.begin(), header.end());
    return true;
}

tnResult tnMpegVideoAssembler::append(std::span<const std::uint8_t> bytes) {
    // Bytes before the first header after a restart belong to no frame.
    if (!m_started || bytes.empty()) return TN_S_OK;
    // The frame never exceeds m_limit, so this subtraction cannot wrap.
    if (bytes.size() > m_limit - m_frame.size()) return kFrameTooLarge;
    m_frame.insert(m_frame.end(), bytes.begin(), bytes.end());
    return TN_S_OK;
}

tnResult tnMpegVideoAssembler::split(std::uint8_t code, const Sink& sink) {
    if (!m_started) {
        m_started = true;
    } else if (m_hasPicture) {
        // The frame is cleared right after the call, so a sink must copy what it wants to keep.
        sink(m_counter, m_frame);
        ++m_counter;
        m_frame.clear();
        m_hasPicture = false;
    } else if (code == stream::kGopCode && m_frame.size() >= 4 && m_frame[3] == stream::kSequenceHeaderCode) {
        // With no picture yet, the frame holds only what came from the sequence header up to this
        // GOP code.
        if (!setStoredSequenceHeader(m_frame)) return kFrameTooLarge;
    }
    // The frame is empty after a delivery or at the first code after a restart. The stored header
    // goes in now, ahead of the GOP bytes that feed appends later.
    if (code == stream::kGopCode && m_frame.empty()) {
        if (const tnResult r = append(m_storedHeader); tnFailed(r)) return r;
    }
    // Set after the delivery above, so the flag describes the frame now beginning and not the one
    // just handed out.
    if (code == stream::kPictureCode) m_hasPicture = true;
    return TN_S_OK;
}
