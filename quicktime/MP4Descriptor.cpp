/*
 * Parses and writes the nested descriptors of an 'esds' atom. Reading is recursive: readDescriptor
 * decodes a size, hands readBody a cursor over just that many bytes, and container bodies read
 * each child's tag and call readDescriptor again through readSub. Writing mirrors this, with
 * write() emitting tag and size around writeBody, which calls write() on the children. The caller
 * consumes the tag before readDescriptor, whereas write() emits it itself.
 */
#include "MP4Descriptor.h"

#include <array>

#include "TolvernLog.h"
#include "tnException.h"
#include "tnFormat.h"
#include "tnLogModule.h"

namespace {

// These values must agree with the tags the descriptor constructors set in the header, because
// reading selects a class by the constant and writing emits the object's own tag.
constexpr std::uint8_t kDecoderConfigTag = 4;
constexpr std::uint8_t kDecoderSpecificTag = 5;
constexpr std::uint8_t kSlConfigTag = 6;
constexpr std::uint8_t kIpiPtrTag = 9;
constexpr std::uint8_t kQosTag = 12;
constexpr std::uint8_t kRegistrationTag = 13;
constexpr std::uint8_t kProfileLevelTag = 19;
constexpr std::uint8_t kLanguageTag = 67;
// The size field as written: four bytes, continuation bits set in the first three.
constexpr std::array<std::uint8_t, 4> kOpenSize = {0x80, 0x80, 0x80, 0x00};

// Reads a sub-descriptor of the kind into the slot (replacing what it held)
// and counts what it took.
template <class Kind>
std::shared_ptr<Kind> readSub(tn::ByteCursor& body, std::uint8_t tag) {
    // The tag read is passed on because some kinds cover several tags: MP4ipIds defaults to 7 but
    // also holds 8, and write() must emit the one that was read.
    auto descriptor = std::make_shared<Kind>(tag);
    std::uint32_t consumed = 0;
    MP4Descriptor::readDescriptor(*descriptor, body, consumed);
    return descriptor;
}

template <class Kind>
std::shared_ptr<Kind> readSub(tn::ByteCursor& body) {
    // For kinds with a single tag, which their default constructor sets.
    auto descriptor = std::make_shared<Kind>();
    std::uint32_t consumed = 0;
    MP4Descriptor::readDescriptor(*descriptor, body, consumed);
    return descriptor;
}

template <class List>
void writeAll(const List& list, MP4DescriptorBuffer& buffer) {
    for (const auto& descriptor : list) descriptor->write(buffer);
}

template <class Slot>
void writeIf(const Slot& slot, MP4DescriptorBuffer& buffer) {
    // An empty slot adds no bytes at all, not even a tag.
    if (slot) slot->write(buffer);
}

}  // namespace

// ---------------------------------------------------------------- buffer

void MP4DescriptorBuffer::put16(std::uint16_t value) {
    // High byte first, the byte order that be16 and be32 expect when reading.
    put8(static_cast<std::uint8_t>(value >> 8));
    put8(static_cast<std::uint8_t>(value));
}

void MP4DescriptorBuffer::put32(std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) put8(static_cast<std::uint8_t>(value >> shift));
}

void MP4DescriptorBuffer::putBytes(const std::vector<std::uint8_t>& bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
}

// ---------------------------------------------------------------- base

tnResult MP4Descriptor::readDescriptor(MP4Descriptor& descriptor, tn::ByteCursor& in, std::uint32_t& consumed) {
    std::uint32_t value = 0;
    std::uint32_t sizeBytes = 0;
    // At most four bytes; the fourth ends the size whatever its top bit says.
    while (sizeBytes < 4) {
        const std::uint8_t byte = in.u8();
        ++sizeBytes;
        // Each byte adds seven bits, most significant group first: 81 00 gives 1 * 128 + 0 = 128.
        // Four bytes reach at most 2^28 - 1, so the value also fits the signed remaining field.
        value = value * 128 + (byte & 0x7F);
        if ((byte & 0x80) == 0) break;
    }
    descriptor.size = value;
    if (value > in.remaining()) {
        TN_THROW(tnException, L"MP4 descriptor of " + std::to_wstring(value) + L" bytes runs past its atom",
                 kMalformed);
    }
    // The body gets its own cursor, so it cannot read into the next sibling, and the parent
    // continues after the declared size even when the body leaves bytes unread.
    tn::ByteCursor body = in.sub(value);
    descriptor.remaining = static_cast<std::int32_t>(value);
    const tnResult result = descriptor.readBody(body);
    descriptor.remaining = static_cast<std::int32_t>(body.remaining());
    // Counts the size bytes and the body but not the tag: a one-byte size of 127 gives 128. It is
    // not set if the body read throws.
    consumed = sizeBytes + value;
    return result;
}

void MP4Descriptor::write(MP4DescriptorBuffer& buffer) const {
    // Kept as an index, not a pointer, because the buffer may reallocate while the body is
    // appended.
    const std::size_t start = buffer.position();
    buffer.put8(tag);
    const std::uint8_t fixed = fixedSizeByte();
    // A kind with a fixed size must append exactly that many bytes in writeBody, since nothing is
    // patched afterwards.
    if (fixed != 0) {
        buffer.put8(fixed);
    } else {
        for (const std::uint8_t byte : kOpenSize) buffer.put8(byte);
    }
    writeBody(buffer);
    if (fixed != 0) return;
    // The 5 is the tag byte plus the four size bytes. Nested descriptors have already patched
    // their own sizes by now, so the length covers them whole.
    std::uint32_t length = static_cast<std::uint32_t>(buffer.position() - start - 5);
    if (length == 0) return;
    // From the last size byte backwards, seven bits each.
    for (int i = 3; i >= 0; --i) {
        // OR keeps the continuation bits already in place. For 300, the last byte gets 300 & 0x7F
        // = 0x2C and the one before it gets 2, giving 80 80 82 2C.
        buffer.at(start + 1 + i) |= static_cast<std::uint8_t>(length & 0x7F);
        if (length < 128) break;
        length >>= 7;
    }
}

// ---------------------------------------------------------------- raw bytes

tnResult MP4UndefinedDescriptor::readBody(tn::ByteCursor& body) {
    const auto bytes = body.bytes(body.remaining());
    payload.assign(bytes.begin(), bytes.end());
    return TN_S_OK;
}

void MP4UndefinedDescriptor::writeBody(MP4DescriptorBuffer&) const {
    TL_WriteLog(4, tnLogModule().c_str(), L"Writing undefined esds descriptor %d", tag);
}

tnResult MP4decSpecificInfo::readBody(tn::ByteCursor& body) {
    const auto bytes = body.bytes(body.remaining());
    payload.assign(bytes.begin(), bytes.end());
    return TN_S_OK;
}

void MP4decSpecificInfo::writeBody(MP4DescriptorBuffer& buffer) const { buffer.putBytes(payload); }

tnResult MP4slConfigDescriptor::readBody(tn::ByteCursor& body) {
    // Only the first byte is kept; whatever follows in the body is just counted in remaining.
    predefined = body.u8();
    return TN_S_OK;
}

void MP4slConfigDescriptor::writeBody(MP4DescriptorBuffer& buffer) const { buffer.put8(2); }

tnResult MP4qosDescr::readBody(tn::ByteCursor& body) {
    predefined = body.u8();
    while (!body.atEnd()) {
        // Any tag is accepted here and its payload kept raw. Each round takes at least a tag byte,
        // so the loop ends.
        auto qualifier = std::make_shared<MP4UndefinedDescriptor>(body.u8());
        std::uint32_t consumed = 0;
        if (tnFailed(readDescriptor(*qualifier, body, consumed))) return TN_E_FAIL;
        qualifiers.push_back(std::move(qualifier));
    }
    return TN_S_OK;
}

void MP4qosDescr::writeBody(MP4DescriptorBuffer& buffer) const {
    buffer.put8(predefined);
    writeAll(qualifiers, buffer);
}

// ---------------------------------------------------------------- decoder configuration

tnResult MP4decConfigDescr::readBody(tn::ByteCursor& body) {
    objectTypeIndication = body.u8();
    // From the top, the word holds six bits of stream type, the upStream bit, a reserved bit and
    // 24 bits of buffer size. A first byte of 0x17 gives stream type 5 with upStream set.
    const std::uint32_t word = body.be32();
    streamType = static_cast<std::uint8_t>(word >> 26);
    upStream = (word >> 25 & 1) != 0;
    bufferSizeDB = word & 0xFFFFFF;
    maxBitrate = body.be32();
    avgBitrate = body.be32();
    while (!body.atEnd()) {
        const std::uint8_t tag = body.u8();
        if (tag == kDecoderSpecificTag) {
            // A repeated decoder-specific descriptor replaces the earlier one, while profile-level
            // descriptors accumulate in order.
            decSpecificInfo = readSub<MP4decSpecificInfo>(body);
        } else if (tag == kProfileLevelTag) {
            profileLevelIndications.push_back(readSub<MP4profileLevelIndicationIndexDescr>(body, tag));
        }
        // Any other tag is stepped over as a single byte.
    }
    return TN_S_OK;
}

void MP4decConfigDescr::writeBody(MP4DescriptorBuffer& buffer) const {
    buffer.put8(objectTypeIndication);
    // Multiplying by 4 leaves the two low bits free, and the 1 sets the reserved one: stream type
    // 5 becomes 0x15.
    buffer.put8(static_cast<std::uint8_t>(streamType * 4 + 1));
    // Only the low 24 bits are written, the same width the reader keeps.
    buffer.put8(static_cast<std::uint8_t>(bufferSizeDB >> 16));
    buffer.put8(static_cast<std::uint8_t>(bufferSizeDB >> 8));
    buffer.put8(static_cast<std::uint8_t>(bufferSizeDB));
    buffer.put32(maxBitrate);
    buffer.put32(avgBitrate);
    writeIf(decSpecificInfo, buffer);
    writeAll(profileLevelIndications, buffer);
}

// ---------------------------------------------------------------- ES descriptor

tnResult MP4esdsDescriptor::readBody(tn::ByteCursor& body) {
    ES_ID = body.be16();
    // The top three bits say which optional fields follow and the low five are the priority, so
    // 0x41 means a URL and priority 1. The fields must be read in the order below, as nothing else
    // marks where they start.
    const std::uint8_t flags = body.u8();
    streamDependenceFlag = (flags & 0x80) != 0;
    URL_Flag = (flags & 0x40) != 0;
    OCRstreamFlag = (flags & 0x20) != 0;
    streamPriority = flags & 0x1F;
    if (streamDependenceFlag) dependsOn_ES_ID = body.be16();
    if (URL_Flag) {
        std::uint64_t length = 0;
        std::uint8_t byte = 0;
        // Length bytes are summed until one is below 255: 255, 255, 10 gives 520, and a URL of
        // exactly 255 bytes needs a closing 0.
        do {
            byte = body.u8();
            length += byte;
        } while (byte == 255);
        const auto text = body.bytes(length);
        URL.assign(text.begin(), text.end());
    }
    if (OCRstreamFlag) OCR_ES_Id = body.be16();
    while (!body.atEnd()) {
        const std::uint8_t tag = body.u8();
        // Children may come in any order. Kinds held in a single slot keep the last one read; the
        // others are appended to their lists.
        switch (tag) {
            case kDecoderConfigTag:
                decConfig = readSub<MP4decConfigDescr>(body);
                break;
            case kSlConfigTag:
                slConfig = readSub<MP4slConfigDescriptor>(body);
                break;
            case kIpiPtrTag:
                ipiPtr = readSub<MP4ipiPtr>(body, tag);
                break;
            case kQosTag:
                qosDescr = readSub<MP4qosDescr>(body);
                break;
            case kRegistrationTag:
                regDescr = readSub<MP4regDescr>(body, tag);
                break;
            case 7:
            case 8:
                ipIds.push_back(readSub<MP4ipIds>(body, tag));
                break;
            case 10:
                ipmpDescrPtrs.push_back(readSub<MP4ipmpDescrPtr>(body, tag));
                break;
            case kLanguageTag:
                langDescrs.push_back(readSub<MP4langDescr>(body, tag));
                break;
            default:
                if (tag >= 128 && tag <= 254) extDescrs.push_back(readSub<MP4extDescr>(body, tag));
                // Any other tag is stepped over as a single byte.
                break;
        }
    }
    return TN_S_OK;
}

void MP4esdsDescriptor::writeBody(MP4DescriptorBuffer& buffer) const {
    buffer.put16(ES_ID);
    // This byte shares its top three bits with the flags, so the priority must stay at 31 or
    // below, as the reader's mask ensures. A larger value would announce optional fields that are
    // not written.
    buffer.put8(streamPriority);
    // Children go out grouped by kind in this fixed order, so a descriptor that was read and
    // written back may have them rearranged.
    writeIf(decConfig, buffer);
    writeIf(slConfig, buffer);
    writeIf(ipiPtr, buffer);
    writeAll(ipIds, buffer);
    writeAll(ipmpDescrPtrs, buffer);
    writeAll(langDescrs, buffer);
    writeIf(qosDescr, buffer);
    writeIf(regDescr, buffer);
    writeAll(extDescrs, buffer);
}

// ---------------------------------------------------------------- names

std::wstring mp4ObjectTypeName(std::uint8_t objectTypeIndication) {
    static constexpr struct {
        std::uint8_t value;
        const wchar_t* name;
    } kNames[] = {
        {0x00, L"MP4_INVALID_VIDEO_TYPE"},
        {0x6A, L"MP4_MPEG1_VIDEO_TYPE"},
        {0x60, L"MP4_MPEG2_SIMPLE_VIDEO_TYPE"},
        {0x61, L"MP4_MPEG2_MAIN_VIDEO_TYPE"},
        {0x62, L"MP4_MPEG2_SNR_VIDEO_TYPE"},
        {0x63, L"MP4_MPEG2_SPATIAL_VIDEO_TYPE"},
        {0x64, L"MP4_MPEG2_HIGH_VIDEO_TYPE"},
        {0x65, L"MP4_MPEG2_442_VIDEO_TYPE"},
        {0x20, L"MP4_MPEG4_VIDEO_TYPE"},
        {0x6C, L"MP4_JPEG_VIDEO_TYPE"},
        {0xD0, L"MP4_PRIVATE_VIDEO_TYPE"},
        {0xF0, L"MP4_YUV12_VIDEO_TYPE"},
        {0xF2, L"MP4_H263_VIDEO_TYPE"},
        {0xF3, L"MP4_H261_VIDEO_TYPE"},
        {0x40, L"MPEG_4_AAC_AUDIO"},
    };
    // The table is not sorted by value, so it is scanned in full. Zero has an entry too, so an
    // object type left at its default gets a name and not "0x0".
    for (const auto& entry : kNames) {
        if (entry.value == objectTypeIndication) return entry.name;
    }
    return tn::wformat(L"0x%x", objectTypeIndication);
}
