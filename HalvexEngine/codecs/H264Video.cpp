/*
 * Gathers coded bytes in one buffer that is reused from frame to frame and passes them to a
 * callback. Confirm appends at the current count; notice, done and a Confirm that reaches the
 * capacity all go through emit, which resets the count and keeps the storage.
 */
#include "H264Video.h"

#include <algorithm>
#include <cstring>

#include "TolvernLog.h"
#include "tnLogModule.h"

H264Video::H264Video(Emitter emitter, std::uint32_t capacity, std::int32_t interlaceMode)
    : m_emitter(std::move(emitter)), m_capacity(capacity), m_interlaceMode(interlaceMode) {
    m_bytes.resize(capacity);
}

std::uint32_t H264Video::Confirm(const std::uint8_t* bytes, std::uint32_t n) {
    if (n == 0) return 0;
    if (!m_emitter) {
        TL_WriteLog(3, tnLogModule().c_str(),
                    L"H264Video::Confirm called with buffer stream containing impl_stream with NULL encoder");
        return n;
    }
    // Reaching the capacity exactly counts as full: with capacity 100 and 60 gathered, 40 more
    // bytes send the 60 first and then start at offset 0.
    if (std::uint64_t{m_count} + n >= m_capacity && m_count > 0) emit();
    // A picture larger than the capacity still gathers whole.
    if (std::uint64_t{m_count} + n > m_bytes.size()) m_bytes.resize(std::size_t{m_count} + n);
    std::memcpy(m_bytes.data() + m_count, bytes, n);
    m_count += n;
    return n;
}

tnResult H264Video::notice(std::uint32_t code) {
    if (code != kEndOfPicture) return TN_S_OK;
    if (m_interlaceMode == 1 && (m_fieldCount++ & 1) == 0) return TN_S_OK;
    return emit();
}

tnResult H264Video::done() { return emit(); }

tnResult H264Video::emit() {
    if (m_count == 0 || !m_emitter) return TN_S_OK;
    const std::uint32_t length = m_count;
    // Reset before the emitter runs, so bytes whose emission fails or throws are not sent again
    // with the next frame.
    m_count = 0;
    // An end of sequence alone is no frame.
    static constexpr std::uint8_t kEndOfSequence[] = {0, 0, 0, 1, 0x0A};
    if (length == sizeof kEndOfSequence && std::equal(kEndOfSequence, kEndOfSequence + length, m_bytes.begin())) {
        return TN_S_OK;
    }
    return m_emitter(m_bytes, length);
}
