/*
 * Finds where JPEG 2000 code streams end inside a buffer, and holds the byte source, byte sink and
 * message logger around the codec. codeStreamEnd walks from marker to marker without decoding, and
 * source_stream uses it to set the window that read and seek work in. j2c_output is the growing,
 * seekable counterpart for coded output.
 */
#include "J2KCodeStream.h"

#include <algorithm>
#include <cstring>

#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnByteCursor.h"
#include "tnException.h"

namespace j2k {

namespace {

constexpr std::uint16_t kStartOfCodeStream = 0xFF4F;
constexpr std::uint16_t kStartOfTilePart = 0xFF90;
constexpr std::uint16_t kEndOfCodeStream = 0xFFD9;
constexpr std::size_t kFirstBlock = 0x400000;
constexpr std::size_t kGrowth = 0x80000;

[[noreturn]] void invalid() { TN_THROW(tnException, L"Invalid J2K code stream", kInvalidCodeStream); }

}  // namespace

std::size_t codeStreamEnd(const std::uint8_t* bytes, std::size_t length, std::size_t start) {
    if (start > length) invalid();
    tn::ByteCursor cursor(bytes + start, length - start, kInvalidCodeStream, L"Invalid J2K code stream");
    if (!cursor.has(2) || cursor.be16() != kStartOfCodeStream) invalid();
    while (cursor.has(2)) {
        const std::size_t marker = cursor.position();
        const std::uint16_t code = cursor.be16();
        if (code == kEndOfCodeStream) return start + cursor.position();
        if (code == kStartOfTilePart) {
            // Lsot (2), Isot (2), then Psot: the tile-part's length from its marker.
            if (!cursor.has(6)) invalid();
            cursor.skip(4);
            const std::uint32_t tilePart = cursor.be32();
            // The length counts from the marker itself, so a marker at 100 with length 50 leads to
            // 150. The minimum of 6 keeps the walk moving forward, and the upper bound keeps the
            // seek inside the buffer.
            if (tilePart < 6 || tilePart > cursor.size() - marker) invalid();
            cursor.seek(marker + tilePart);
            continue;
        }
        if ((code >> 8) != 0xFF || !cursor.has(2)) invalid();
        const std::uint16_t segment = cursor.be16();
        // A segment's length includes its own two bytes, already read here: 12 leaves 10 to skip.
        if (segment < 2 || !cursor.has(segment - 2u)) invalid();
        cursor.skip(segment - 2u);
    }
    // Without an end marker, a stream whose segments all fit runs to the end of the buffer.
    return length;
}

int threadCount(int processors) {
    if (processors == 0) return 8;
    return processors < 0 ? 0 : processors;
}

source_stream::source_stream(const std::uint8_t* buffer, std::size_t length) : m_buffer(buffer), m_length(length) {
    m_end = codeStreamEnd(m_buffer, m_length, 0);
}

// The next stream must begin exactly where the last one ended; with nothing left there,
// codeStreamEnd throws.
void source_stream::nextCodeStream() {
    m_start = m_end;
    m_end = codeStreamEnd(m_buffer, m_length, m_start);
    m_position = 0;
}

std::size_t source_stream::read(std::uint8_t* to, std::size_t n) {
    const std::size_t count = std::min(n, size() - m_position);
    std::memcpy(to, m_buffer + m_start + m_position, count);
    m_position += count;
    return count;
}

bool source_stream::seek(std::size_t offset) {
    if (offset > size()) return false;
    m_position = offset;
    return true;
}

void j2c_output::sizeRequest(std::size_t bytes) {
    if (bytes <= m_bytes.size()) return;
    // Rounds up to whole growth steps, so 0x400001 bytes become 0x480000; the first allocation is
    // at least kFirstBlock.
    const std::size_t rounded = (bytes + kGrowth - 1) / kGrowth * kGrowth;
    m_bytes.resize(m_bytes.empty() ? std::max(rounded, kFirstBlock) : rounded);
}

bool j2c_output::write(const std::uint8_t* bytes, std::size_t n) {
    sizeRequest(m_position + n);
    std::memcpy(m_bytes.data() + m_position, bytes, n);
    m_position += n;
    // Overwriting after a seek back must not shorten the stream: at length 100, 4 bytes written at
    // 10 leave it 100.
    m_length = std::max(m_length, m_position);
    return true;
}

bool j2c_output::seek(std::size_t position) {
    if (position > m_length) return false;
    m_position = position;
    return true;
}

// Never lengthens the stream, and moves the position to its end so that the next write appends.
void j2c_output::truncate(std::size_t length) {
    m_length = std::min(m_length, length);
    m_position = m_length;
}

void j2c_output::clear() {
    m_position = 0;
    m_length = 0;
}

void kdu_to_mw_logger::message(const char* text) {
    std::lock_guard hold(m_lock);
    std::wstring wide = tnUtils::Strings::ToWide(text != nullptr ? text : "");
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r')) wide.pop_back();
    // Keeps only what follows a heading line ending in a colon. Trailing newlines are already
    // gone, so a heading alone finds no match and stays whole.
    const auto colon = wide.find(L":\n");
    m_text = colon == std::wstring::npos ? wide : wide.substr(colon + 2);
    TL_WriteLog(m_level, L"Kakadu J2K", L"%s", m_text);
    m_seen = true;
}

std::wstring kdu_to_mw_logger::lastText() const {
    std::lock_guard hold(m_lock);
    return m_text;
}

}  // namespace j2k
