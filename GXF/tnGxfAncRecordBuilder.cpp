/*
 * Packs the ancillary packets of video frames into fixed-size RIFF records. Each frame takes two
 * neighbouring slots, one per field, and both are padded to full size, so slot offsets depend on
 * how many frames came before, not on how much data they held. addFrame writes to the newest
 * record, opening another when needed, while takeRecord hands over the oldest and closes it with a
 * pad chunk. The records queue in m_records, and field1 and field2 of the newest mark where the
 * next frame goes.
 */
#include "tnGxfAncRecordBuilder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "TransferBuffer.h"
#include "tnAttributeKeys.h"
#include "tnByteCursor.h"
#include "tnException.h"

namespace {

void putLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// The array type accepts only four-letter literals; the terminating zero is not copied.
void putId(std::uint8_t* p, const char (&id)[5]) { std::memcpy(p, id, 4); }

std::int32_t intOr(const tnVS& vs, const std::wstring& key, std::int32_t fallback) {
    return vs.hasAttribute(key) ? vs.intValue(key) : fallback;
}

// The frame's packet header: line, kind, word count, data length.
constexpr std::uint32_t kPacketHeaderBytes = 14;
constexpr std::uint32_t kPosChunkBytes = 20;
// A 12-byte finf chunk, an 8-byte LIST header and the 4-byte list type.
constexpr std::uint32_t kFinfBytes = 24;
constexpr std::uint32_t kChunkHeaderBytes = 8;
constexpr int kMaxLines = 7;

}  // namespace

// One field slot of the frame being added.
struct tnGxfAncRecordBuilder::Field {
    std::uint8_t* record;
    std::uint32_t number;
    // Offsets from the start of the record, not of the slot.
    std::uint32_t position;
    std::uint32_t end;
    std::uint32_t slotSize;
    bool started = false;

    std::uint32_t room() const { return end - position; }
    void start() {
        if (started) return;
        std::uint8_t* p = record + position;
        putId(p, "finf");
        putLe32(p + 4, 4);
        putLe32(p + 8, number);
        putId(p + 12, "LIST");
        putLe32(p + 16, slotSize - 20);
        putId(p + 20, "anc ");
        position += kFinfBytes;
        started = true;
    }
    // Needs at least 8 bytes of room after the header, or the size wraps around. Only the chunk
    // header is written; the body is still zero from openRecord.
    void pad() {
        start();
        putId(record + position, "pad ");
        putLe32(record + position + 4, room() - kChunkHeaderBytes);
        position = end;
    }
};

tnGxfAncRecordBuilder::tnGxfAncRecordBuilder(const tnVS& video, EFrameRate rate)
    : m_video(video),
      m_rate(rate),
      m_sd(intOr(video, tnAttributeKeys::kDisplayWidth, 0) == 720),
      m_displayHeight(intOr(video, tnAttributeKeys::kDisplayHeight, 0)) {}

// Width 720 decides first, then height 720. For other pictures a missing scan attribute counts as
// not interlaced.
std::uint32_t tnGxfAncRecordBuilder::pictureCode() const {
    if (m_sd) return m_rate == TN_FR_25 ? 1 : 0;
    if (m_displayHeight == 720) return m_rate == TN_FR_59_94 ? 2 : m_rate == TN_FR_60 ? 3 : 14;
    const bool interlaced =
        m_video.hasAttribute(tnAttributeKeys::kScan) && m_video.stringValue(tnAttributeKeys::kScan) == L"interlace";
    if (interlaced) return m_rate == TN_FR_25 ? 9 : m_rate == TN_FR_29_97 ? 10 : 11;
    switch (m_rate) {
        case TN_FR_23_976:
            return 4;
        case TN_FR_24:
            return 5;
        case TN_FR_25:
            return 6;
        case TN_FR_29_97:
            return 7;
        default:
            return 8;
    }
}

tnGxfAncRecordBuilder::Record& tnGxfAncRecordBuilder::openRecord(std::int32_t auxType) {
    Record& record = m_records.emplace_back();
    record.bytes.assign(kRecordBytes, 0);
    record.auxType = auxType;
    record.field2 = record.field1 + slotSize();
    std::uint8_t* p = record.bytes.data();
    putId(p, "RIFF");
    putLe32(p + 4, kRecordBytes - 8);
    putId(p + 8, "rcrd");
    putId(p + 12, "desc");
    putLe32(p + 16, 20);
    putLe32(p + 20, 2);
    putLe32(p + 24, m_sd ? 14 : 10);
    putLe32(p + 28, slotSize());
    putLe32(p + 32, kRecordBytes);
    putLe32(p + 36, pictureCode());
    putId(p + 40, "LIST");
    putLe32(p + 44, kRecordBytes - 40);
    putId(p + 48, "fld ");
    return record;
}

tnResult tnGxfAncRecordBuilder::addFrame(const TransferBuffer& frame, std::uint32_t frameNumber, std::int32_t auxType) {
    return addFrame(std::span(frame.data(), frame.length()), frameNumber, auxType);
}

tnResult tnGxfAncRecordBuilder::addFrame(std::span<const std::uint8_t> frame, std::uint32_t frameNumber,
                                         std::int32_t auxType) {
    const std::uint32_t slot = slotSize();
    // The record's last pad chunk needs its 8 bytes behind the last slot.
    const auto full = [&](const Record& r) { return r.field2 + slot + kChunkHeaderBytes > kRecordBytes; };
    // auxType is stored only when a record opens, so later frames in it do not change the record's
    // type.
    if (m_records.empty() || frameNumber % framesPerRecord() == 0 || full(m_records.back())) openRecord(auxType);
    Record& record = m_records.back();
    Field fields[2] = {{record.bytes.data(), 1, record.field1, record.field1 + slot, slot},
                       {record.bytes.data(), 2, record.field2, record.field2 + slot, slot}};

    try {
        tn::ByteCursor cursor(frame, TN_E_READ);
        // A frame too short for a packet count still takes up two padded slots.
        const std::uint16_t count = frame.size() >= 2 ? cursor.be16() : 0;
        std::int32_t previousLine = -1;
        int lines = 0;
        for (std::uint16_t i = 0; i < count; ++i) {
            std::uint32_t line = cursor.be16();
            const std::uint8_t kind = cursor.u8();
            cursor.skip(1);
            const std::uint16_t words = cursor.be16();
            const std::uint32_t length = cursor.be32();
            cursor.skip(4);
            const auto data = cursor.bytes(length);
            if (kind < 1 || kind > 4) continue;
            const std::uint32_t half = static_cast<std::uint32_t>(std::max(m_displayHeight, 0)) / 2;
            const std::int32_t rawLine = static_cast<std::int32_t>(line);
            if ((kind == 1 || kind == 3) && line > half) line -= half;
            if (kind == 3) line |= 0x80;
            Field& field = fields[kind == 3 ? 1 : 0];
            // Taking the smaller count keeps data[w] within the bytes read.
            const std::uint32_t g = std::min<std::uint32_t>(words, length);
            const std::uint32_t payload = auxType == 2 ? kChunkHeaderBytes + 2 * g + 2 : 0;
            // Compared as read, since two different lines can be equal after folding.
            const bool newLine = rawLine != previousLine;
            previousLine = rawLine;
            if (newLine) ++lines;
            const bool last = newLine && lines == kMaxLines;
            // Keeps 8 bytes back for the pad chunk. With auxType 2, ten data bytes in an unstarted
            // slot need 24 + 20 + 30 + 8 = 82. A packet that does not fit is dropped, but a
            // smaller one may still follow.
            const std::uint32_t needed =
                (field.started ? 0 : kFinfBytes) + kPosChunkBytes + (last ? 0 : payload) + kChunkHeaderBytes;
            if (needed > field.room()) continue;
            field.start();
            std::uint8_t* p = record.bytes.data() + field.position;
            putId(p, "pos ");
            putLe32(p + 4, 12);
            putLe32(p + 8, line);
            putLe32(p + 12, 0);
            putLe32(p + 16, 1);
            field.position += kPosChunkBytes;
            // The seventh line gets a position chunk without payload and ends the frame.
            if (last) break;
            if (auxType != 2) continue;
            p = record.bytes.data() + field.position;
            putId(p, "pyld");
            putLe32(p + 4, 2 * g + 2);
            std::uint32_t sum = 0;
            for (std::uint32_t w = 0; w < g; ++w) {
                p[8 + 2 * w] = data[w];
                // Each data byte is followed by a parity byte: 0x01 has one bit set and gets 0x01,
                // 0x03 has two and gets 0x02.
                p[9 + 2 * w] = (std::popcount(data[w]) & 1) ? 0x01 : 0x02;
                sum += data[w];
            }
            p[8 + 2 * g] = static_cast<std::uint8_t>(sum);
            p[9 + 2 * g] = 0x02;
            field.position += payload;
        }
    } catch (const tnException&) {
        // Frame data cut short: what was complete stays.
    }
    // Also runs after a short read. Each packet is read in full before anything of it is written,
    // so the slots hold whole chunks.
    for (Field& field : fields) field.pad();
    record.field1 = record.field2 + slot;
    record.field2 = record.field1 + slot;
    ++record.frames;
    return TN_S_OK;
}

// Takes the oldest record even if it is partly filled; if it was the only one, the next addFrame
// opens a new one. When there is none, the outputs stay untouched.
tnResult tnGxfAncRecordBuilder::takeRecord(std::vector<std::uint8_t>& out, std::uint32_t& fieldCount) {
    if (m_records.empty()) return kNoRecord;
    Record& record = m_records.front();
    // field1 is the first free slot here, so the pad runs from there to the record's end.
    std::uint8_t* p = record.bytes.data() + record.field1;
    putId(p, "pad ");
    putLe32(p + 4, kRecordBytes - 8 - record.field1);
    out = std::move(record.bytes);
    fieldCount = 2 * record.frames;
    m_records.pop_front();
    return TN_S_OK;
}
