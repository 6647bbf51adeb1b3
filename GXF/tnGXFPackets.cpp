/*
 * Reads and writes the packets of a GXF stream, in memory or straight to a tnEssence. On reading,
 * a parsed header selects the packet class in gxfMakePacket, and readPayload then either skips the
 * payload or loads it and hands it to parse through a throwing cursor, whose exceptions
 * parsePayload turns into result codes. On writing, the header's length must be set beforehand,
 * because serialise sizes a zero-filled block from it and lets writePayload fill in the part after
 * the header. Sections and items nest by one convention: the byte count passed in is the room
 * left, and on success it comes back as the bytes used. Packet headers, map and media fields are
 * big-endian, while the field locator table and the UMF data are little-endian.
 */
#include "tnGXFPackets.h"

#include <algorithm>
#include <cstring>

#include "TransferBuffer.h"
#include "tnEssence.h"
#include "tnException.h"
#include "tnFixedWrites.h"

namespace {

// Only the low 16 bits are stored and higher ones are dropped silently, so a caller whose value
// may exceed 0xFFFF has to check it first, as trackDescSection::serialise does.
void putBe16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
void putBe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void putLe16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
// Shifting instead of copying memory keeps the output independent of the host's byte order:
// 0x01020304 is stored as 04 03 02 01.
void putLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void putLe64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A text value ends at its first NUL.
std::string textOf(std::span<const std::uint8_t> bytes, std::size_t limit) {
    const std::size_t n = std::min(bytes.size(), limit);
    const auto* begin = reinterpret_cast<const char*>(bytes.data());
    // strnlen stops at n, so text that lacks a NUL is taken whole up to the limit instead of being
    // read past its end.
    return std::string(begin, strnlen(begin, n));
}

// One media type: its code, its display name (null where it has none), the letter that marks its
// tracks in the UMF data, and the class number stored in its media description.
struct CodeRow {
    std::uint8_t code;
    const char* name;
    char letter;
    std::uint32_t umfClass;
};

// A code without a row here has no letter and no class, so writing a UMF packet that describes
// such a track fails with kUnexpectedMediaType.
constexpr CodeRow kCodes[] = {
    {gxf::kCodeTc525, "TC525", 'T', 3},       {gxf::kCodeTc625, "TC625", 'T', 3},
    {gxf::kCodePcm24, "PCM_24", 'A', 2},      {gxf::kCodePcm16, "PCM_16", 'A', 2},
    {gxf::kCodeMpeg525, "MPEG525", 'M', 4},   {gxf::kCodeMpeg625, "MPEG625", 'M', 4},
    {gxf::kCodeDv25_525, "DV25_525", 'D', 5}, {gxf::kCodeDv25_625, "DV25_625", 'D', 5},
    {gxf::kCodeDv50_525, "DV50_525", 'D', 6}, {gxf::kCodeDv50_625, "DV50_625", 'D', 6},
    {gxf::kCodeDolbyE, nullptr, 'A', 2},      {gxf::kCodeMpegHd, "MPEG_HD", 'H', 7},
    {gxf::kCodeAnc, nullptr, 'N', 8},         {gxf::kCodeTcHd, "TC_HD", 'T', 3},
};

const CodeRow* codeRow(std::uint8_t code) {
    for (const CodeRow& row : kCodes)
        if (row.code == code) return &row;
    return nullptr;
}

}  // namespace

namespace gxf {

bool isAudioCode(std::uint8_t code) { return code == kCodePcm24 || code == kCodePcm16 || code == kCodeDolbyE; }
bool isMpegCode(std::uint8_t code) { return code == kCodeMpeg525 || code == kCodeMpeg625 || code == kCodeMpegHd; }
// A range test, so it depends on the DV constants staying together: a new code numbered between
// the first and the last would count as DV.
bool isDvCode(std::uint8_t code) { return code >= kCodeDv25_525 && code <= kCodeDv50_625; }
bool isVideoCode(std::uint8_t code) { return isMpegCode(code) || isDvCode(code); }
bool isTimecodeCode(std::uint8_t code) { return code == kCodeTc525 || code == kCodeTc625 || code == kCodeTcHd; }

const char* mediaCodeName(std::uint8_t code) {
    const CodeRow* row = codeRow(code);
    // Two cases end in the fallback name: a code without a row, and a row whose name is null, such
    // as Dolby E, which still has a letter and a class.
    return row && row->name ? row->name : "MEDIA_UNKNOWN";
}

// Builds the data of a time-code packet: 8 digit bytes per field, two fields per frame, then a
// bitmap of the fields that are filled. Frames beyond half the field slots are dropped, and slots
// that are not used stay zero with their bits clear.
std::array<std::uint8_t, kTimecodeDataBytes> timecodeData(const tnTimecode& first, std::uint32_t frames) {
    std::array<std::uint8_t, kTimecodeDataBytes> data{};
    frames = std::min(frames, kTimecodeFieldSlots / 2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const tnTimecode tc = first + i;
        // One decimal digit per byte, units before tens, frames first and hours last. 10:20:30:15
        // gives 5 1 0 3 0 2 0 1, the order digitsToBcd expects.
        const std::uint8_t digits[8] = {
            static_cast<std::uint8_t>(tc.frames() % 10),  static_cast<std::uint8_t>(tc.frames() / 10 % 10),
            static_cast<std::uint8_t>(tc.seconds() % 10), static_cast<std::uint8_t>(tc.seconds() / 10 % 10),
            static_cast<std::uint8_t>(tc.minutes() % 10), static_cast<std::uint8_t>(tc.minutes() / 10 % 10),
            static_cast<std::uint8_t>(tc.hours() % 10),   static_cast<std::uint8_t>(tc.hours() / 10 % 10)};
        std::uint8_t* slot = data.data() + 16 * i;
        std::memcpy(slot, digits, 8);
        std::memcpy(slot + 8, digits, 8);
        // Marks the second field of the frame. Byte 3 holds the tens of seconds, at most 5, so bit
        // 3 is free; digitsToBcd masks that byte with 0x07 and so drops the mark again.
        slot[8 + 3] |= 0x08;
    }
    std::uint8_t* bitmap = data.data() + 8 * kTimecodeFieldSlots;
    // Bits are set from the lowest upwards, one per filled field: 3 frames fill 6 fields and give
    // a first bitmap byte of 0x3F.
    for (std::uint32_t field = 0; field < 2 * frames; ++field) bitmap[field / 8] |= std::uint8_t(1u << (field % 8));
    return data;
}

// Packs eight digit bytes into BCD, the first digit in the lowest four bits. The masks remove flag
// bits stored beside the tens digits. For 5 1 0 3 0 2 0 1 the result is 0x10203015, which is
// 10:20:30:15.
std::uint32_t digitsToBcd(std::span<const std::uint8_t, 8> d) {
    constexpr std::uint8_t kMasks[8] = {0x0F, 0x07, 0x0F, 0x07, 0x0F, 0x07, 0x0F, 0x03};
    std::uint32_t bcd = 0;
    for (int i = 0; i < 8; ++i) bcd |= static_cast<std::uint32_t>(d[i] & kMasks[i]) << (4 * i);
    return bcd;
}

// Packs a time code as plain binary bytes: hours on top, then minutes, seconds and the frame
// number doubled into fields. 01:02:03:04 without drop-frame gives 0x01020308. The drop-frame flag
// moves from bit 0x40 of the BCD form to bit 0x20 of the hours byte, which the hours mask 0x1F
// leaves free.
std::uint32_t binaryTimecode(const tnTimecode& tc) {
    const std::uint32_t dropFrame = (tc.toSmpteBcd() & 0x40) != 0 ? 0x20 : 0;
    return (2 * tc.frames() & 0xFF) | (tc.seconds() & 0xFF) << 8 | (tc.minutes() & 0xFF) << 16 |
           ((tc.hours() & 0x1F) | dropFrame) << 24;
}

// Decodes a start time code that may come in three layouts, tested in this order: packed BCD when
// the top bit of byte 3 is set, binary when the last four bytes are zero and the values are in
// range, and otherwise one digit per byte. The order matters, since the digit form accepts
// whatever the first two turn down.
tnTimecode mapStartTimecode(std::span<const std::uint8_t, 8> item, EFrameRate rate, std::uint32_t fieldsPerFrame) {
    tnTimecode start;
    if (item[3] & 0x80) {
        // At 29.97 those writers' 0x20 flag shares its bit with the hours'
        // tens; hours from 20 lose it there (the time-code packets still hold
        // them).
        const std::uint8_t hours = rate == TN_FR_29_97 ? item[3] & 0x1F : item[3] & 0x3F;
        // The mask 0x3F keeps the frame digits and drops the two flag bits above them, so a
        // drop-frame flag in the item is not passed on.
        start.fromSmpteBcd(static_cast<std::uint32_t>(item[0] & 0x3F) | item[1] << 8 | item[2] << 16 |
                               static_cast<std::uint32_t>(hours) << 24,
                           rate);
        return start;
    }
    const bool reservedZero = item[4] == 0 && item[5] == 0 && item[6] == 0 && item[7] == 0;
    if (reservedZero) {
        // The binary form counts fields unless the material has one field per frame. Bytes 8 3 2 1
        // with two fields per frame read as 01:02:03:04, the reverse of binaryTimecode.
        const std::uint32_t perFrame = fieldsPerFrame == 1 ? 1 : 2;
        const std::uint32_t hours = item[3] & 0x1F;
        const std::uint32_t frames = item[0] / perFrame;
        // A value that reads well both as binary and as digits (only possible
        // below 00:00:59, as digits) is taken as binary, the common form. The
        // labels are checked, not the drop-frame rule: a non-drop label at
        // 29.97 is still the writer's start.
        if (hours < 24 && item[2] < 60 && item[1] < 60 && frames < tnFrameRateHelper::framesPerSecond(rate))
            return tnTimecode(hours, item[2], item[1], frames, rate);
    }
    start.fromSmpteBcd(digitsToBcd(item), rate);
    return start;
}

// Converts Unix seconds to a Windows FILETIME, which counts 100 ns steps from 1601. The offset is
// added while the value is still signed, so dates before 1970 back to 1601 convert too. 0 becomes
// 116444736000000000.
std::uint64_t fileTimeFromUnix(std::int64_t seconds) {
    return static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ULL;
}

}  // namespace gxf

// ---- header ----

tnGxfPacketHeader tnGxfPacketHeader::fromBytes(std::span<const std::uint8_t, kAfterLeader> b) {
    tnGxfPacketHeader header;
    header.type = b[0];
    header.length = static_cast<std::uint32_t>(b[1]) << 24 | static_cast<std::uint32_t>(b[2]) << 16 |
                    static_cast<std::uint32_t>(b[3]) << 8 | b[4];
    header.reserved = static_cast<std::uint32_t>(b[5]) << 24 | static_cast<std::uint32_t>(b[6]) << 16 |
                      static_cast<std::uint32_t>(b[7]) << 8 | b[8];
    header.trailer1 = b[9];
    header.trailer2 = b[10];
    return header;
}

tnGxfPacketHeader tnGxfPacketHeader::make(std::uint8_t type, std::uint32_t length) {
    tnGxfPacketHeader header;
    header.type = type;
    header.length = length;
    return header;
}

// The caller provides kHeaderBytes of room. The reserved field is written as zero whatever value
// was read into it, so a header that carried something there does not come back byte for byte.
void tnGxfPacketHeader::serialise(std::uint8_t* out) const {
    std::memset(out, 0, gxf::kHeaderBytes);
    out[4] = 0x01;
    out[5] = type;
    putBe32(out + 6, length);
    out[14] = trailer1;
    out[15] = trailer2;
}

int gxfPacketKind(std::uint8_t type) {
    switch (type) {
        case gxf::kTypeMap:
            return gxf::kKindMap;
        case gxf::kTypeEndOfStream:
            return gxf::kKindEndOfStream;
        case gxf::kTypeFlt:
            return gxf::kKindFlt;
        case gxf::kTypeUmf:
            return gxf::kKindUmf;
        case gxf::kTypeMedia:
            return gxf::kKindMedia;
        default:
            return gxf::kKindUnknown;
    }
}

// Splits a track word into the type in its high byte and the track in its low byte. Media packets
// store types reduced by 0x80, so high bytes 7 to 16 are raised to 0x87 to 0x90 first; map entries
// carry the full code already. For an unknown type, code and name keep their defaults while
// trackId is still set.
gxfTrackType gxfTrackTypeFromCode(std::uint16_t word) {
    gxfTrackType type;
    type.trackId = static_cast<std::uint8_t>(word);
    std::uint8_t high = static_cast<std::uint8_t>(word >> 8);
    if (high >= 7 && high <= 16) high = static_cast<std::uint8_t>(high + 0x80);
    const bool known =
        (high >= gxf::kCodeTc525 && high <= gxf::kCodeDv50_625) || high == gxf::kCodeMpegHd || high == gxf::kCodeTcHd;
    if (known) {
        type.code = high;
        type.name = gxf::mediaCodeName(high);
    }
    return type;
}

// ---- items ----

tnResult dataItem::serialise(std::uint8_t* out, std::uint32_t& bytes) const {
    if (bytes < 4) return gxf::kBufferMismatch;
    out[0] = m_tag;
    out[1] = m_length;
    bytes = 2;
    return TN_S_OK;
}

strDataItem::strDataItem(std::uint8_t tag, std::string text) : dataItem(tag, 0), m_text(std::move(text)) {
    // The length byte also counts the closing NUL, so 254 characters are the most it can express:
    // a text of 300 is cut to 254 and gets the length 255.
    if (m_text.size() > 254) m_text.resize(254);
    m_length = static_cast<std::uint8_t>(m_text.size() + 1);
}

tnResult strDataItem::serialise(std::uint8_t* out, std::uint32_t& bytes) const {
    if (!fits(bytes)) return gxf::kBufferMismatch;
    out[0] = m_tag;
    out[1] = m_length;
    std::memcpy(out + 2, m_text.data(), m_text.size());
    out[2 + m_text.size()] = 0;
    bytes = m_length + 2u;
    return TN_S_OK;
}

tnResult uint32DataItem::serialise(std::uint8_t* out, std::uint32_t& bytes) const {
    if (!fits(bytes)) return gxf::kBufferMismatch;
    out[0] = m_tag;
    out[1] = 4;
    putBe32(out + 2, m_value);
    bytes = 6;
    return TN_S_OK;
}

// Input beyond 255 bytes is cut to what the length byte can hold. The base is initialised before
// m_bytes, so m_length already has the capped value when the copy uses it.
binaryDataItem::binaryDataItem(std::uint8_t tag, std::span<const std::uint8_t> bytes)
    : dataItem(tag, static_cast<std::uint8_t>(std::min<std::size_t>(bytes.size(), 255))),
      m_bytes(bytes.begin(), bytes.begin() + m_length) {}

tnResult binaryDataItem::serialise(std::uint8_t* out, std::uint32_t& bytes) const {
    if (!fits(bytes)) return gxf::kBufferMismatch;
    out[0] = m_tag;
    out[1] = m_length;
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!m_bytes.empty()) std::memcpy(out + 2, m_bytes.data(), m_bytes.size());
    bytes = m_length + 2u;
    return TN_S_OK;
}

// ---- material data section ----

void materialDataSection::setName(const std::string& name) { m_name = name.substr(0, kMaxName); }

// Reads a two-byte length and then tagged items from a cursor limited to that length, so a bad
// item cannot run into the track section behind it. Tags with a known numeric form are read or
// skipped at their fixed width, whatever length they state; unknown tags are skipped by the stated
// length. One stray byte at the end is ignored, and fields without a tag keep their earlier value.
void materialDataSection::parse(tn::ByteCursor& cursor, std::uint32_t& consumed) {
    const std::uint16_t length = cursor.be16();
    tn::ByteCursor items = cursor.sub(length);
    while (items.remaining() >= 2) {
        const std::uint8_t tag = items.u8();
        const std::uint8_t itemLength = items.u8();
        switch (tag) {
            case 0x40:
                m_name = textOf(items.bytes(itemLength), 255);
                break;
            case 0x41:
                firstField = items.be32();
                break;
            case 0x42:
                lastField = items.be32();
                break;
            case 0x45:
                size = items.be32();
                break;
            case 0x43:
            case 0x44:
            case 0x46:
                items.skip(4);
                break;
            case 0x47:
                items.skip(8);
                break;
            default:
                items.skip(itemLength);
                break;
        }
    }
    consumed = length + 2u;
}

// Writes the items in ascending tag order. The room check covers everything only while
// sectionLength agrees with the layout below: 3 bytes plus the name, six numeric items of 6 bytes
// and a final one of 10, so name length + 49. A three-letter name gives 52.
tnResult materialDataSection::serialise(std::uint8_t* out, std::uint32_t& bytes) const {
    const std::uint32_t m = sectionLength();
    if (bytes < m + 2u) return gxf::kBufferMismatch;
    putBe16(out, m);
    std::uint8_t* p = out + 2;
    *p++ = 0x40;
    *p++ = static_cast<std::uint8_t>(m_name.size() + 1);
    std::memcpy(p, m_name.data(), m_name.size());
    p += m_name.size();
    *p++ = 0;
    // Values for tags 0x41 to 0x46 in order. 0x43 and 0x44 repeat the first and last field, and
    // 0x46 is written as zero; parse skips these three.
    const std::uint32_t values[] = {firstField, lastField, firstField, lastField, size, 0};
    for (std::uint8_t i = 0; i < 6; ++i) {
        *p++ = static_cast<std::uint8_t>(0x41 + i);
        *p++ = 4;
        putBe32(p, values[i]);
        p += 4;
    }
    *p++ = 0x47;
    *p++ = 8;
    std::memset(p, 0, 8);
    bytes = m + 2u;
    return TN_S_OK;
}

// ---- track description ----

trackData::trackData(std::uint8_t code, std::uint8_t trackNumber, std::string name)
    : code(code), trackNumber(trackNumber), typeName(gxf::mediaCodeName(code)), name(std::move(name)) {}

// The track takes ownership of the item. Items are written in the order they were added, after the
// name.
void trackData::addItem(std::unique_ptr<dataItem> item) { items.push_back(std::move(item)); }

// Returns the first item with this tag, or null when there is none. The track keeps ownership, so
// the pointer must not outlive it.
const dataItem* trackData::item(std::uint8_t tag) const {
    for (const auto& item : items)
        if (item->tag() == tag) return item.get();
    return nullptr;
}

// Works out how much of the name fits beside the other items. The name item costs 3 bytes besides
// its text: tag, length and NUL. With 20 bytes of other items the room is 232, and a longer name
// is shortened on writing while the name field itself stays whole. If the other items leave
// nothing, the name is written empty.
std::size_t trackData::fittedNameLength() const {
    std::size_t others = 0;
    for (const auto& item : items) others += item->length() + 2u;
    // L = name + 3 + others must stay within 255.
    const std::size_t room = others + 3 < 255 ? 255 - 3 - others : 0;
    return std::min(name.size(), room);
}

std::uint16_t trackData::dataLength() const {
    std::size_t length = fittedNameLength() + 3;
    for (const auto& item : items) length += item->length() + 2u;
    return static_cast<std::uint16_t>(length);
}

void trackData::parse(tn::ByteCursor& cursor, std::uint32_t& consumed) {
    const gxfTrackType type = gxfTrackTypeFromCode(cursor.be16());
    code = type.code;
    typeName = type.name;
    // Undoes the 0xC0 that serialise adds, using byte wraparound: track 1 is stored as 0xC1, and
    // 0xC1 + 0x40 wraps back to 1.
    trackNumber = static_cast<std::uint8_t>(type.trackId + 0x40);
    const std::uint16_t length = cursor.be16();
    tn::ByteCursor entry = cursor.sub(length);
    while (entry.remaining() >= 2) {
        const std::uint8_t tag = entry.u8();
        const std::uint8_t itemLength = entry.u8();
        switch (tag) {
            case 0x4C:
            case 0x4F: {
                std::string text = textOf(entry.bytes(itemLength), itemLength);
                if (tag == 0x4C) name = text;
                addItem(std::make_unique<strDataItem>(tag, std::move(text)));
                break;
            }
            case 0x4D:
                addItem(std::make_unique<binaryDataItem>(tag, entry.bytes(itemLength)));
                break;
            case 0x4E:
            case 0x50:
                addItem(std::make_unique<uint32DataItem>(tag, entry.be32()));
                break;
            default:
                entry.skip(itemLength);
                break;
        }
    }
    consumed = length + 4u;
}

// Uses dataLength for the stated length and fittedNameLength for the name, so the two agree on how
// far the name is cut. Changing one calculation without the other would leave a wrong length in
// the entry.
tnResult trackData::serialise(std::uint8_t* out, std::uint32_t& bytes) const {
    const std::uint32_t length = dataLength();
    if (bytes < length + 4u) return gxf::kBufferMismatch;
    out[0] = code;
    out[1] = static_cast<std::uint8_t>(0xC0 + trackNumber);
    putBe16(out + 2, length);
    std::uint32_t used = 4;
    const strDataItem nameItem(0x4C, name.substr(0, fittedNameLength()));
    // free carries the room into the call and the bytes written out of it, so it has to be set
    // again from used before the next item.
    std::uint32_t free = bytes - used;
    if (tnResult r = nameItem.serialise(out + used, free); tnFailed(r)) return r;
    used += free;
    for (const auto& item : items) {
        free = bytes - used;
        if (tnResult r = item->serialise(out + used, free); tnFailed(r)) return r;
        used += free;
    }
    bytes = used;
    return TN_S_OK;
}

void trackDescSection::parse(tn::ByteCursor& cursor, std::uint32_t& consumed) {
    const std::uint16_t length = cursor.be16();
    tn::ByteCursor entries = cursor.sub(length);
    // An entry needs at least 4 bytes, two for the type and track and two for its length. A
    // shorter remainder is ignored.
    while (entries.remaining() >= 4) {
        auto track = std::make_unique<trackData>();
        std::uint32_t used = 0;
        track->parse(entries, used);
        tracks.push_back(std::move(track));
    }
    consumed = length + 2u;
}

std::uint32_t trackDescSection::sectionLength() const {
    std::uint32_t length = 0;
    for (const auto& track : tracks) length += track->dataLength() + 4u;
    return length;
}

tnResult trackDescSection::serialise(std::uint8_t* out, std::uint32_t& bytes) const {
    const std::uint32_t t = sectionLength();
    // The length field has 16 bits, so a larger section is refused instead of being written with a
    // truncated length.
    if (t > 0xFFFF || bytes < t + 2) return gxf::kBufferMismatch;
    putBe16(out, t);
    std::uint32_t used = 2;
    for (const auto& track : tracks) {
        std::uint32_t free = bytes - used;
        if (tnResult r = track->serialise(out + used, free); tnFailed(r)) return r;
        used += free;
    }
    bytes = used;
    return TN_S_OK;
}

// ---- packets ----

tnResult tnGxfPacket::readPayload(tnEssence& essence) {
    if (m_header.length < gxf::kHeaderBytes) return gxf::kReadFailed;
    const std::uint32_t payload = m_header.length - gxf::kHeaderBytes;
    if (payload == 0) return TN_S_OK;
    if (!parsesPayload()) return essence.skip(payload);
    // The length comes from the file: what is not there is never allocated.
    const std::uint64_t size = essence.lastKnownSize();
    const std::uint64_t position = essence.position();
    // Comparing position first keeps size - position from wrapping below zero.
    if (position > size || payload > size - position) return gxf::kReadFailed;
    std::vector<std::uint8_t> bytes(payload);
    if (tnResult r = essence.read(bytes.data(), payload); tnFailed(r)) return r;
    return parsePayload(bytes);
}

// Turns a cursor's exception into its result code, so callers see no throw for short data. Fields
// parsed before the failure keep their new values. Other exceptions, such as a failed allocation,
// pass through.
tnResult tnGxfPacket::parsePayload(std::span<const std::uint8_t> payload) {
    try {
        tn::ByteCursor cursor(payload, gxf::kReadFailed);
        parse(cursor);
        return TN_S_OK;
    } catch (const tnException& e) {
        return e.code();
    }
}

// Builds the packet in a separate block and moves it out at the end, so on failure the caller gets
// an empty vector, not half a packet. The block starts as zeros, which writePayload
// implementations rely on for the gaps they leave.
tnResult tnGxfPacket::serialise(std::vector<std::uint8_t>& bytes) const {
    bytes.clear();
    if (m_header.length < gxf::kHeaderBytes) return gxf::kBufferMismatch;
    std::vector<std::uint8_t> block(m_header.length, 0);
    m_header.serialise(block.data());
    if (tnResult r = writePayload(block.data() + gxf::kHeaderBytes, m_header.length - gxf::kHeaderBytes); tnFailed(r))
        return r;
    bytes = std::move(block);
    return TN_S_OK;
}

// map

std::uint32_t mapPacket::payloadSize() const {
    // The extra 6 bytes are the version and the two section lengths. The sum is rounded up to a
    // multiple of 16: 100 becomes 112.
    const std::uint32_t raw = material.sectionLength() + tracks.sectionLength() + 6u;
    return (raw + 15) / 16 * 16;
}

tnResult mapPacket::serialise(std::vector<std::uint8_t>& bytes) const {
    // A length of zero means the header was never given a size. Testing it here reports that case
    // separately from a buffer that is merely too small.
    if (m_header.length == 0) {
        bytes.clear();
        return gxf::kUninitialisedPacket;
    }
    return tnGxfPacket::serialise(bytes);
}

// The order is fixed: version, material section, track section. The padding after the tracks is
// left unread. used has no further purpose, since the cursor itself moves on.
void mapPacket::parse(tn::ByteCursor& payload) {
    version = payload.be16();
    std::uint32_t used = 0;
    material.parse(payload, used);
    tracks.parse(payload, used);
}

tnResult mapPacket::writePayload(std::uint8_t* out, std::uint32_t length) const {
    if (length < 2) return gxf::kBufferMismatch;
    putBe16(out, version);
    std::uint32_t used = 2;
    std::uint32_t free = length - used;
    if (tnResult r = material.serialise(out + used, free); tnFailed(r)) return r;
    used += free;
    free = length - used;
    if (tnResult r = tracks.serialise(out + used, free); tnFailed(r)) return r;
    used += free;
    // The padding of a map is 0xFF, so it has to replace the zeros the block was created with.
    std::memset(out + used, 0xFF, length - used);
    return TN_S_OK;
}

// field locator table

void fltPacket::parse(tn::ByteCursor& payload) {
    fieldsPerEntry = payload.le32();
    entryCount = payload.le32();
    // The entries themselves are not kept. The product is computed in 64 bits, so a huge count
    // from the file cannot wrap to a small skip.
    payload.skip(std::uint64_t(entryCount) * 4);
}

tnResult fltPacket::writePayload(std::uint8_t* out, std::uint32_t length) const {
    if (length < gxf::kFltPayloadBytes) return gxf::kBufferMismatch;
    const std::uint64_t frames = offsets.size();
    // Thins the table out to about a thousand entries: one entry covers e fields, the smallest
    // even number that suits the frame count. 1000 frames give e = 2; 2000 frames give e = 4, a
    // count of 1000 and a step of 2 frames. No frames also give e = 2, which keeps the division
    // below valid.
    const std::uint32_t e = frames == 0 ? 2 : static_cast<std::uint32_t>(2 * ((frames - 1) / 1000 + 1));
    putLe32(out, e);
    putLe32(out + 4, static_cast<std::uint32_t>(2 * frames / e));
    // The first entry is zero by definition, so offsets[0] is not used and the loop starts at k =
    // 1.
    putLe32(out + 8, 0);
    const std::uint32_t step = e / 2;
    std::uint32_t at = 12;
    // Offsets are stored in units of 1024 bytes, rounded down. The check on at stops the table at
    // the end of the payload, and slots that are not reached stay zero.
    for (std::uint64_t k = 1; k * step < frames && at + 4 <= length; ++k, at += 4)
        putLe32(out + at, static_cast<std::uint32_t>(offsets[k * step] / 1024));
    return TN_S_OK;
}

// UMF

char gxfTypeLetter(std::uint8_t code) {
    const CodeRow* row = codeRow(code);
    return row ? row->letter : 0;
}

// Replaces the whole type-specific area with up to eight little-endian words. Further words are
// ignored, and missing ones are zero.
void tnGxfMediaDescription::setTypeWords(std::span<const std::uint32_t> words) {
    typeSpecific.fill(0);
    for (std::size_t i = 0; i < words.size() && i < 8; ++i) putLe32(typeSpecific.data() + 4 * i, words[i]);
}

void tnGxfMediaDescription::setTypeDoubles(double first, double second) {
    typeSpecific.fill(0);
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    // Copies the bit pattern of each double into an integer, so that putLe64 can store it
    // little-endian on whatever host.
    std::memcpy(&a, &first, 8);
    std::memcpy(&b, &second, 8);
    putLe64(typeSpecific.data(), a);
    putLe64(typeSpecific.data() + 8, b);
}

tnResult tnGxfMediaDescription::serialise(std::uint8_t* out, std::uint32_t freeBytes, std::uint32_t fields) const {
    if (freeBytes < gxf::kDescriptionBytes) return gxf::kBufferMismatch;
    const CodeRow* row = codeRow(code);
    if (!row) return gxf::kUnexpectedMediaType;
    std::memset(out, 0, gxf::kDescriptionBytes);
    putLe16(out, gxf::kDescriptionBytes);
    out[2] = static_cast<std::uint8_t>(std::to_string(trackNumber)[0]);
    out[3] = static_cast<std::uint8_t>(row->letter);
    // The field count goes in as the length at offset 8 and again at offset 20. Offset 16, which
    // tnGxfUmfView reads as the clip's start, stays zero.
    putLe32(out + 8, fields);
    putLe32(out + 20, fields);
    // The name area runs from offset 24 to 111. Copying at most 87 bytes leaves the last one zero,
    // so the name stays terminated.
    std::memcpy(out + 24, name.data(), std::min<std::size_t>(name.size(), 87));
    putLe32(out + 112, row->umfClass);
    putLe32(out + 116, rate);
    putLe32(out + 120, sampleSize);
    std::memcpy(out + 128, typeSpecific.data(), typeSpecific.size());
    return TN_S_OK;
}

// Size of the UMF payload: 113 fixed bytes plus 164 per description, 4 for its track entry and 160
// for itself. With pad, it grows until its sum with mapLength is a multiple of 8. Four
// descriptions give 769; with a map of 208 the sum is 977, so 7 are added and the result is 776.
std::uint32_t umfPacket::umfDataSize(bool pad) const {
    const std::uint32_t size = 113 + 164 * static_cast<std::uint32_t>(descriptions.size());
    if (!pad) return size;
    const std::uint32_t total = size + mapLength;
    return size + (8 - total % 8) % 8;
}

void umfPacket::parse(tn::ByteCursor& payload) {
    payload.u8();
    payload.be32();  // the data length, which the rest of the packet gives
    const auto data = payload.bytes(payload.remaining());
    umfData.assign(data.begin(), data.end());
}

// Writes a 5-byte preamble, then the UMF data at u: 19 words, stamps and track counts up to byte
// 104, one 4-byte entry per track, then the descriptions. Offsets inside the data count from u,
// not from out. For tnGxfUmfView to read the result back, descriptions must be ordered audio, time
// code, video, with others after them.
tnResult umfPacket::writePayload(std::uint8_t* out, std::uint32_t length) const {
    const std::uint32_t n = static_cast<std::uint32_t>(descriptions.size());
    const std::uint32_t d = 108 + 164 * n;
    if (length < d + 5) return gxf::kBufferMismatch;
    out[0] = 0x03;
    putBe32(out + 1, d);
    std::uint8_t* u = out + 5;
    // With fileTime set, the output does not depend on the clock. Otherwise one reading serves
    // both stamps, so they are equal.
    const std::uint64_t stamp = fileTime ? *fileTime : gxf::fileTimeFromUnix(tn::writeClock());
    const std::uint32_t header[] = {d,
                                    3,
                                    n,
                                    104,
                                    4 * n,
                                    n,
                                    104 + 4 * n,
                                    160 * n,
                                    104 + 164 * n,
                                    0,
                                    0,
                                    0,
                                    materialFlags,
                                    fieldCount,
                                    fieldCount,
                                    0,
                                    fieldCount,
                                    gxf::binaryTimecode(startTimecode),
                                    gxf::binaryTimecode(startTimecode + fieldCount / 2)};
    for (std::size_t i = 0; i < std::size(header); ++i) putLe32(u + 4 * i, header[i]);
    putLe64(u + 76, stamp);
    putLe64(u + 84, stamp);
    // Without an explicit count, everything except one time-code and one video track is taken as
    // audio: 6 descriptions give 4. When there are tracks of another kind, such as ancillary data,
    // audioTracks has to be set.
    putLe16(u + 96, audioTracks ? *audioTracks : n >= 2 ? n - 2 : 0);
    putLe16(u + 98, 1);
    putLe16(u + 102, 1);
    std::uint8_t* entry = u + 104;
    for (const auto& description : descriptions) {
        const char letter = gxfTypeLetter(description.code);
        if (!letter) return gxf::kUnexpectedMediaType;
        entry[0] = static_cast<std::uint8_t>(std::to_string(description.trackNumber)[0]);
        entry[1] = static_cast<std::uint8_t>(letter);
        putLe16(entry + 2, 1);
        entry += 4;
    }
    // The descriptions start right behind the entries. The header word at byte 24 states the same
    // place as 104 + 4 * n, counted from u, so both must change together.
    std::uint32_t used = 5 + 104 + 4 * n;
    for (const auto& description : descriptions) {
        if (tnResult r = description.serialise(out + used, length - used, fieldCount); tnFailed(r)) return r;
        used += gxf::kDescriptionBytes;
    }
    return TN_S_OK;
}

// Extracts the clips of audio and video tracks from UMF data, with lengths and starts in frames.
// Data too short for its own counts raises a tnException here, since no result code is returned.
// Descriptions are walked strictly in sequence, so the clip count of each audio track must be
// right for the later tracks to line up.
tnGxfUmfView tnGxfUmfView::parse(std::span<const std::uint8_t> data) {
    const tn::ByteCursor umf(data, gxf::kReadFailed, L"UMF data shorter than its counts and offsets");
    tnGxfUmfView view;
    const std::uint32_t audio = umf.at(96).le16();
    view.timecodeTracks = umf.at(98).le16();
    std::uint32_t video = umf.at(102).le16();
    const auto clipCount = [&](std::uint32_t entry) { return umf.at(104 + 4ull * entry + 2).le16(); };
    // The entry after the audio and time-code ones belongs to the first video track. Its clip
    // count is used for each video track, and a nonzero count makes up for a video count of zero.
    const std::uint32_t videoClips = clipCount(audio + view.timecodeTracks);
    if (videoClips != 0 && video == 0) video = 1;

    // The data says where its descriptions start; the count of the tracks
    // walked is only a fallback, since files list more entries than the
    // audio, time-code and video tracks (ours an ancillary one).
    const std::uint64_t stated = umf.at(24).le32();
    const std::uint64_t counted = 104 + 4ull * (audio + view.timecodeTracks + video);
    // The stated offset is used only if it lies inside the data and not before the end of the
    // counted entries. With 4 audio, one time-code, one video and one ancillary track, counted is
    // 128 but stated is 132, which skips the ancillary entry.
    tn::ByteCursor descriptions = umf.at(stated >= counted && stated < data.size() ? stated : counted);
    // Each description is at least as long as the values read from it, so the
    // clips taken can never outnumber what the data holds.
    const auto nextClip = [&]() {
        // The lowest bit of the length is dropped, so 161 is read as 160. The minimum of 24 covers
        // both values read below and guarantees that the walk moves forward.
        const std::uint16_t length = descriptions.at(descriptions.position()).le16() & 0xFFFE;
        if (length < 24) TN_THROW(tnException, L"UMF media description too short", gxf::kReadFailed);
        tn::ByteCursor description = descriptions.sub(length);
        tnGxfUmfClip clip;
        clip.length = description.at(8).le32() / 2;
        clip.start = description.at(16).le32() / 2;
        return clip;
    };
    for (std::uint32_t track = 0; track < audio; ++track) {
        const std::uint32_t clips = clipCount(track);
        std::vector<tnGxfUmfClip> list;
        for (std::uint32_t i = 0; i < clips; ++i) list.push_back(nextClip());
        view.audioTracks.push_back(std::move(list));
    }
    // One description per time-code track is read and thrown away, just to bring the cursor to the
    // video descriptions.
    for (std::uint32_t track = 0; track < view.timecodeTracks; ++track) nextClip();
    for (std::uint32_t track = 0; track < video; ++track) {
        std::vector<tnGxfUmfClip> list;
        for (std::uint32_t i = 0; i < videoClips; ++i) list.push_back(nextClip());
        view.videoTracks.push_back(std::move(list));
    }
    return view;
}

// media

std::uint32_t mediaPacket::dataSize() const {
    switch (code) {
        case gxf::kCodeTc525:
        case gxf::kCodeTc625:
        case gxf::kCodeTcHd:
            return gxf::kTimecodeDataBytes;
        case gxf::kCodePcm24:
        case gxf::kCodeDolbyE:
            return gxf::kAudioPacketSamples * 3;
        case gxf::kCodePcm16:
            return gxf::kAudioPacketSamples * 2;
        case gxf::kCodeAnc:
            return 65536;
        default:
            return fieldInformation & 0x00FFFFFF;
    }
}

std::uint32_t mediaPacket::payloadSize() const { return gxf::kMediaHeaderBytes + dataSize(); }

// Skips the media header and data together, counting from right behind the packet header. After
// readMediaHeader the essence is already further on, so calling this as well would skip too far.
tnResult mediaPacket::readPayload(tnEssence& essence) {
    if (m_header.length < gxf::kHeaderBytes) return gxf::kReadFailed;
    return essence.skip(m_header.length - gxf::kHeaderBytes);
}

void mediaPacket::parseMediaHeader(tn::ByteCursor& cursor) {
    const gxfTrackType type = gxfTrackTypeFromCode(cursor.be16());
    code = type.code;
    typeName = type.name;
    trackNumber = type.trackId;
    fieldNumber = cursor.be32();
    fieldInformation = cursor.be32();
    timelineField = cursor.be32();
    // Two fields make a frame, and the division rounds down: fields 6 and 7 both belong to frame
    // 3.
    frameNumber = timelineField / 2;
    cursor.skip(2);
}

// Reads just the media header and leaves the essence at the first data byte, so the caller has to
// read or skip the rest of the packet.
tnResult mediaPacket::readMediaHeader(tnEssence& essence) {
    if (m_header.length < gxf::kHeaderBytes + gxf::kMediaHeaderBytes) return gxf::kReadFailed;
    std::uint8_t bytes[gxf::kMediaHeaderBytes];
    if (tnResult r = essence.read(bytes, sizeof bytes); tnFailed(r)) return r;
    tn::ByteCursor cursor(bytes, sizeof bytes, gxf::kReadFailed);
    parseMediaHeader(cursor);
    return TN_S_OK;
}

void mediaPacket::writeMediaHeader(std::uint8_t* out) const {
    // Stores the type in its reduced form, which gxfTrackTypeFromCode raises by 0x80 again on
    // reading. Time-code types keep their low four bits, while other types have 0x80 subtracted,
    // so 0x90 becomes 0x10.
    out[0] =
        gxf::isTimecodeCode(code) ? static_cast<std::uint8_t>(code & 0x0F) : static_cast<std::uint8_t>(code - 0x80);
    out[1] = trackNumber;
    putBe32(out + 2, fieldNumber);
    putBe32(out + 6, fieldInformation);
    putBe32(out + 10, timelineField);
    out[14] = 0x00;
    out[15] = 0x01;
}

// Fills in the media header alone. The data area stays zero until serialiseWith copies the data
// in.
tnResult mediaPacket::writePayload(std::uint8_t* out, std::uint32_t length) const {
    if (length < gxf::kMediaHeaderBytes) return gxf::kBufferMismatch;
    writeMediaHeader(out);
    return TN_S_OK;
}

tnResult mediaPacket::serialiseWith(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& bytes) const {
    if (tnResult r = tnGxfPacket::serialise(bytes); tnFailed(r)) return r;
    // The subtraction cannot wrap: serialise has succeeded, so the packet holds at least both
    // headers. Data shorter than the packet leaves zeros behind it.
    if (data.size() > bytes.size() - gxf::kHeaderBytes - gxf::kMediaHeaderBytes) {
        bytes.clear();
        return gxf::kBufferMismatch;
    }
    if (!data.empty()) std::memcpy(bytes.data() + gxf::kHeaderBytes + gxf::kMediaHeaderBytes, data.data(), data.size());
    return TN_S_OK;
}

// The cast to 32 bits happens inside the callback, which runs after writeAround has checked the
// size against the packet's 32-bit length.
tnResult mediaPacket::writeWith(std::span<const std::uint8_t> data, tnEssence& essence) const {
    return writeAround(static_cast<std::uint64_t>(data.size()), essence, [&] {
        return data.empty() ? TN_S_OK : essence.write(data.data(), static_cast<std::uint32_t>(data.size()));
    });
}

tnResult mediaPacket::writeWith(const TransferBuffer& frame, tnEssence& essence) const {
    return writeAround(frame.length(), essence, [&] { return essence.writeFrameBytes(frame); });
}

// Streams a packet as head, data and zero padding without building it in memory. writeData must
// write exactly dataLength bytes, or the packet will not match the length in its header. Sizes are
// checked before the first write, but a write that fails later leaves the part already written in
// the essence.
tnResult mediaPacket::writeAround(std::uint64_t dataLength, tnEssence& essence,
                                  const std::function<tnResult()>& writeData) const {
    constexpr std::uint32_t kHeadBytes = gxf::kHeaderBytes + gxf::kMediaHeaderBytes;
    if (m_header.length < kHeadBytes || dataLength > m_header.length - kHeadBytes) return gxf::kBufferMismatch;
    std::uint8_t head[kHeadBytes];
    m_header.serialise(head);
    writeMediaHeader(head + gxf::kHeaderBytes);
    if (tnResult r = essence.write(head, kHeadBytes); tnFailed(r)) return r;
    if (tnResult r = writeData(); tnFailed(r)) return r;
    static constexpr std::uint8_t kZeros[4096] = {};
    // Pads in blocks from one shared zero array: 10000 bytes go out as 4096, 4096 and 1808. The
    // cast is lossless, since dataLength was checked against the packet length above.
    for (std::uint32_t padding = m_header.length - kHeadBytes - static_cast<std::uint32_t>(dataLength); padding != 0;) {
        const std::uint32_t count = std::min<std::uint32_t>(padding, sizeof kZeros);
        if (tnResult r = essence.write(kZeros, count); tnFailed(r)) return r;
        padding -= count;
    }
    return TN_S_OK;
}

// Creates an empty packet object that holds the header; its payload still has to be read. An
// unknown type yields null and sets result to kUnknownPacket, and result is overwritten on success
// too.
std::unique_ptr<tnGxfPacket> gxfMakePacket(const tnGxfPacketHeader& header, tnResult& result) {
    result = TN_S_OK;
    switch (gxfPacketKind(header.type)) {
        case gxf::kKindMap:
            return std::make_unique<mapPacket>(header);
        case gxf::kKindEndOfStream:
            return std::make_unique<endOfStreamPacket>(header);
        case gxf::kKindFlt:
            return std::make_unique<fltPacket>(header);
        case gxf::kKindUmf:
            return std::make_unique<umfPacket>(header);
        case gxf::kKindMedia:
            return std::make_unique<mediaPacket>(header);
        default:
            result = gxf::kUnknownPacket;
            return nullptr;
    }
}
