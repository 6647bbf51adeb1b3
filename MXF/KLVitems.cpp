/*
 * Converts the values of KLV set items between their big-endian form in the file and the C++
 * members they are bound to. An item is tied to a member when it is constructed; read then fills
 * that member from a cursor, and write encodes it and hands the bytes to a KLVWriter. The write
 * overrides here make a single call to the writer, so a memory buffer receives a value whole or
 * not at all. Batches share one layout, a count and an element size of four bytes each and then
 * the elements, built by writeBatch and checked by batchCount.
 */
#include "KLVitems.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "KLVWriter.h"
#include "KLVset.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnByteCursor.h"
#include "tnException.h"
#include "tnKlvParser.h"
#include "tnLogModule.h"

namespace {

// Fills from the last byte backwards, so the result does not depend on the machine's byte order.
// Value 0x0102 in 4 bytes gives 00 00 01 02; bits that do not fit are dropped.
void putBigEndian(std::uint64_t value, std::size_t bytes, std::uint8_t* out) {
    for (std::size_t i = bytes; i-- > 0;) {
        out[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

std::uint64_t readBigEndian(tn::ByteCursor& in, std::size_t bytes) {
    std::uint64_t value = 0;
    for (const std::uint8_t byte : in.bytes(bytes)) value = value << 8 | byte;
    return value;
}

// The count of a batch whose elements take elementSize bytes each (the size
// the file gives is passed over); never more than the item holds.
std::uint32_t batchCount(tn::ByteCursor& value, std::uint32_t elementSize) {
    const std::uint32_t count = value.be32();
    value.be32();
    // Dividing avoids the overflow that count * elementSize could have in 32 bits. With 40 bytes
    // left and elements of 16, a count of 2 passes and 3 throws. The callers rely on this bound
    // when they reserve memory and loop.
    if (count > value.remaining() / elementSize)
        TN_THROW(tnException, L"problem with item length", tnKlvParser::kParseFailure);
    return count;
}

// A batch of count elements of elementSize bytes, each put by put(index, out),
// written at once.
template <typename Put>
tnResult writeBatch(KLVWriter& out, std::size_t count, std::uint32_t elementSize, Put&& put) {
    std::vector<std::uint8_t> bytes(8 + count * elementSize);
    putBigEndian(count, 4, bytes.data());
    putBigEndian(elementSize, 4, bytes.data() + 4);
    for (std::size_t i = 0; i < count; ++i) {
        // An element that cannot be encoded ends the batch before anything has reached the writer.
        if (const tnResult result = put(i, bytes.data() + 8 + i * elementSize); result != TN_S_OK) return result;
    }
    return out.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

std::uint32_t batchLength(std::size_t count, std::uint32_t elementSize) {
    // Worked out in 64 bits and capped, so a huge batch gives the largest 32-bit length instead of
    // wrapping to a small one. Two elements of 16 bytes give 8 + 32 = 40.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(8 + std::uint64_t{count} * elementSize, 0xFFFFFFFFu));
}

// Returns either a label found by the lookup or the address of key itself when the label is
// unknown. Callers compare the two to learn whether they must keep key alive, and key holds the
// bytes as the file has them.
const tnUL* readLabel(tn::ByteCursor& value, tnUL& key) { return tnKlvParser::lookupKey(value.bytes(16).data(), key); }

}  // namespace

// ---- KLVsetItem -----------------------------------------------------------------

tnResult KLVsetItem::write(KLVWriter&) const { return TN_E_NOTIMPL; }

tnResult KLVsetItem::read(tnKlvParser&, tn::ByteCursor&, std::uint32_t&, KLVset&) { return TN_E_NOTIMPL; }

tnResult KLVsetItem::writeToBuffer(std::uint8_t*& cursor, std::size_t capacity) const {
    // The writer works on the caller's cursor by reference, so after a successful write the cursor
    // stands behind the value, ready for the next item.
    KLVWriterBuffer out(cursor, capacity);
    return write(out);
}

tnResult KLVsetItem::writeToStream(tnEssence& out) const {
    KLVWriterStream stream(out);
    return write(stream);
}

// ---- KLVbaseItem ------------------------------------------------------------------

KLVbaseItem::KLVbaseItem(std::uint16_t tag, std::uint32_t valueType, void* member, std::uint32_t length, bool optional)
    : KLVsetItem(tag, valueType, length, optional), m_member(member) {
    assert(length == 1 || length == 2 || length == 4 || length == 8);
    // The bound member is cleared here, so a value given to it before the item is constructed is
    // lost.
    std::memset(member, 0, std::min<std::uint32_t>(length, 8));
}

std::uint64_t KLVbaseItem::value() const {
    std::uint8_t bytes[8]{};
    std::memcpy(bytes, m_member, valueLength());
    // The bytes are loaded into an integer of the member's own width, which gives the right number
    // on machines of either byte order. Copying with memcpy also makes no demand on the member's
    // alignment or type.
    switch (valueLength()) {
        case 1:
            return bytes[0];
        case 2: {
            std::uint16_t number;
            std::memcpy(&number, bytes, 2);
            return number;
        }
        case 4: {
            std::uint32_t number;
            std::memcpy(&number, bytes, 4);
            return number;
        }
        default: {
            std::uint64_t number;
            std::memcpy(&number, bytes, 8);
            return number;
        }
    }
}

// A zero alone is not enough: a member that holds 0 is still not empty when isUnset() is false.
bool KLVbaseItem::isEmpty() const { return value() == 0 && isUnset(); }

tnResult KLVbaseItem::write(KLVWriter& out) const {
    std::uint8_t bytes[8];
    putBigEndian(value(), valueLength(), bytes);
    return out.write(bytes, valueLength());
}

tnResult KLVbaseItem::read(tnKlvParser&, tn::ByteCursor& value, std::uint32_t& length, KLVset&) {
    // The file must give exactly the declared width; a shorter or longer number is refused, not
    // converted.
    if (length != valueLength())
        TN_THROW(tnException, L"baseItem read length not what was expected", tnKlvParser::kParseFailure);
    // The constructor's assert is gone when NDEBUG is defined, so the width is checked again
    // before the number is read.
    if (length != 1 && length != 2 && length != 4 && length != 8)
        TN_THROW(tnException, L"baseItem read invalid length", tnKlvParser::kParseFailure);
    const std::uint64_t number = readBigEndian(value, length);
    // The number is first cast to the stored width, since copying the first bytes of a 64-bit
    // value would take the wrong end on a big-endian machine.
    const auto narrow = [this, length](auto stored) { std::memcpy(m_member, &stored, length); };
    switch (length) {
        case 1:
            narrow(static_cast<std::uint8_t>(number));
            break;
        case 2:
            narrow(static_cast<std::uint16_t>(number));
            break;
        case 4:
            narrow(static_cast<std::uint32_t>(number));
            break;
        default:
            narrow(number);
            break;
    }
    return TN_S_OK;
}

// ---- UIDs and UMIDs -----------------------------------------------------------------------

KLVuidItem::KLVuidItem(std::uint16_t tag, tnUID*& member, bool optional)
    : KLVsetItem(tag, kOtherValue, 16, optional), m_member(member) {
    // A null pointer stands for a missing value, which write refuses with kMissingValue before it
    // writes anything.
    m_member = nullptr;
}

tnResult KLVuidItem::write(KLVWriter& out) const {
    if (!m_member) return kMissingValue;
    return out.write(m_member->value().data(), 16);
}

tnResult KLVuidItem::read(tnKlvParser& parser, tn::ByteCursor& value, std::uint32_t&, KLVset&) {
    // The parser supplies the object and the item only points to it, so the item never frees it.
    m_member = parser.internUid(value.bytes(16).data());
    return TN_S_OK;
}

tnResult KLVinstanceUidItem::read(tnKlvParser& parser, tn::ByteCursor& value, std::uint32_t& length, KLVset& set) {
    // This has to come first, because it sets the m_member that the steps below use.
    KLVuidItem::read(parser, value, length, set);
    set.setInstanceUid(m_member);
    if (m_member->owner() && m_member->owner() != &set) {
        // Segments of one index table may repeat an InstanceUID.
        if (set.isIndexTableSegment()) return TN_S_OK;
        TL_WriteLog(4, tnLogModule().c_str(), L"Duplicate KLV set found in file %s", parser.pathText());
    }
    // After a duplicate the newer set becomes the owner, while a repeated index table segment has
    // returned above and left the first owner in place.
    m_member->setOwner(&set);
    return TN_S_OK;
}

KLVumidItem::KLVumidItem(std::uint16_t tag, tnUMID*& member, bool optional)
    : KLVsetItem(tag, kOtherValue, 32, optional), m_member(member) {
    m_member = nullptr;
}

tnResult KLVumidItem::write(KLVWriter& out) const {
    if (!m_member) return kMissingValue;
    m_member->resetHash();
    return out.write(m_member->value().data(), 32);
}

tnResult KLVumidItem::read(tnKlvParser& parser, tn::ByteCursor& value, std::uint32_t&, KLVset&) {
    m_member = parser.internUmid(value.bytes(32).data());
    return TN_S_OK;
}

tnResult KLVinstanceUmidItem::read(tnKlvParser& parser, tn::ByteCursor& value, std::uint32_t& length, KLVset& set) {
    KLVumidItem::read(parser, value, length, set);
    if (m_member->link() && m_member->link() != &set) {
        TL_WriteLog(4, tnLogModule().c_str(), L"Duplicate UMID value encountered");
    }
    // The link value is passed back unchanged, so only the set that the UMID points to is
    // replaced. A duplicate UMID therefore ends up linked to the set read last.
    m_member->setLink(&set, m_member->linkValue());
    // The set and the UMID are remembered apart from m_member, which is a reference to a pointer
    // that other code can change. The destructor needs the pair exactly as it was linked here.
    m_owner = &set;
    m_owned = m_member;
    return TN_S_OK;
}

KLVinstanceUmidItem::~KLVinstanceUmidItem() {
    // The link is cleared only while it still points to this item's set; if a later duplicate took
    // it over, it is left alone. The UMID object is used here, so it must outlive the item.
    if (m_owned && m_owned->link() == m_owner) m_owned->setLink(nullptr, m_owned->linkValue());
}

// ---- labels --------------------------------------------------------------------------------

KLVulItem::KLVulItem(std::uint16_t tag, const tnUL*& member, bool optional)
    : KLVsetItem(tag, kOtherValue, 16, optional), m_member(member) {
    m_member = nullptr;
}

tnResult KLVulItem::write(KLVWriter& out) const {
    if (!m_member) return kMissingValue;
    return out.write(m_member->bytes().data(), 16);
}

tnResult KLVulItem::read(tnKlvParser&, tn::ByteCursor& value, std::uint32_t&, KLVset&) {
    // Made on the heap because the lookup may return this very object, which must then live on
    // after the method ends.
    auto label = std::make_unique<tnUL>();
    const tnUL* found = readLabel(value, *label);
    if (found == label.get()) {
        // The item owns an unknown label and the member merely points to it. That pointer is valid
        // until the item is destroyed or reads another unknown label.
        m_unknown = std::move(label);
        m_member = m_unknown.get();
    } else {
        m_member = found;
    }
    return TN_S_OK;
}

KLVbaseUlItem::KLVbaseUlItem(std::uint16_t tag, std::unique_ptr<tnULRef>& member, bool optional)
    : KLVsetItem(tag, kOtherValue, 16, optional), m_member(member) {}

tnResult KLVbaseUlItem::write(KLVWriter& out) const {
    if (!m_member) return kMissingValue;
    return out.write(m_member->bytes().data(), 16);
}

tnResult KLVbaseUlItem::read(tnKlvParser&, tn::ByteCursor& value, std::uint32_t&, KLVset&) {
    tnUL key;
    const tnUL* found = readLabel(value, key);
    // An existing reference object is given the new label in place, so pointers to that object
    // stay valid.
    if (m_member) {
        m_member->assign(*found);
    } else {
        m_member = std::make_unique<tnULRef>(*found);
    }
    // The last four bytes are taken from the file's label, not from the one the lookup found.
    // Where the two differ there, the file's own bytes are the ones that are kept.
    std::copy(key.bytes().begin() + 12, key.bytes().end(), m_member->tail().begin());
    return TN_S_OK;
}

// ---- UID batches ---------------------------------------------------------------------------

KLVuidListItem::KLVuidListItem(std::uint16_t tag, std::vector<tnUID*>& member, bool optional)
    : KLVsetItem(tag, kOtherValue, 0, optional), m_member(member) {}

std::uint32_t KLVuidListItem::valueLength() const { return batchLength(m_member.size(), 16); }

tnResult KLVuidListItem::write(KLVWriter& out) const {
    return writeBatch(out, m_member.size(), 16, [this](std::size_t i, std::uint8_t* at) {
        if (!m_member[i]) return kMissingValue;
        std::copy(m_member[i]->value().begin(), m_member[i]->value().end(), at);
        return TN_S_OK;
    });
}

tnResult KLVuidListItem::read(tnKlvParser& parser, tn::ByteCursor& value, std::uint32_t& length, KLVset&) {
    // A length of 16 can only be a bare UID without the batch header, since batches of 16-byte
    // elements take 8, 24, 40 and so on. UIDs are added to those already in the list.
    if (length == 16) {
        m_member.push_back(parser.internUid(value.bytes(16).data()));
        return TN_S_OK;
    }
    const std::uint32_t count = batchCount(value, 16);
    for (std::uint32_t i = 0; i < count; ++i) m_member.push_back(parser.internUid(value.bytes(16).data()));
    return TN_S_OK;
}

// The key combines hash and value, so UIDs with equal hashes but different values stay apart. A
// second UID with the same key replaces the stored pointer.
void insertUid(KLVuidMap& map, tnUID* uid) { map[{uid->hash(), uid->value()}] = uid; }

KLVuidMapItem::KLVuidMapItem(std::uint16_t tag, KLVuidMap& member, bool optional)
    : KLVsetItem(tag, kOtherValue, 0, optional), m_member(member) {}

std::uint32_t KLVuidMapItem::valueLength() const { return batchLength(m_member.size(), 16); }

tnResult KLVuidMapItem::write(KLVWriter& out) const {
    // The map is walked with an iterator in place of the index, which works because writeBatch
    // calls put once per element and in order. The value comes from the key, so the stored pointer
    // is not followed.
    auto next = m_member.begin();
    return writeBatch(out, m_member.size(), 16, [&next](std::size_t, std::uint8_t* at) {
        const tnUID::Value& value = (next++)->first.second;
        std::copy(value.begin(), value.end(), at);
        return TN_S_OK;
    });
}

tnResult KLVuidMapItem::read(tnKlvParser& parser, tn::ByteCursor& value, std::uint32_t& length, KLVset&) {
    if (length == 16) {
        insertUid(m_member, parser.internUid(value.bytes(16).data()));
        return TN_S_OK;
    }
    const std::uint32_t count = batchCount(value, 16);
    for (std::uint32_t i = 0; i < count; ++i) insertUid(m_member, parser.internUid(value.bytes(16).data()));
    return TN_S_OK;
}

// ---- texts -------------------------------------------------------------------------------------

KLVstringItem::KLVstringItem(std::uint16_t tag, std::wstring& member, bool optional)
    : KLVsetItem(tag, kOtherValue, 0, optional), m_member(member) {}

std::uint32_t KLVstringItem::valueLength() const {
    // Two bytes for each UTF-16 unit and two for the closing zero, so "AB" takes 6 bytes. A
    // character outside the basic plane counts as two units. This must agree with what write
    // produces.
    return static_cast<std::uint32_t>(2 * tnUtils::Strings::ToUtf16(m_member).size() + 2);
}

tnResult KLVstringItem::write(KLVWriter& out) const {
    const std::u16string units = tnUtils::Strings::ToUtf16(m_member);
    // The vector starts out as zeros and the loop leaves its last two bytes alone, so they form
    // the terminator.
    std::vector<std::uint8_t> bytes(2 * units.size() + 2, 0);
    for (std::size_t i = 0; i < units.size(); ++i) putBigEndian(units[i], 2, bytes.data() + 2 * i);
    return out.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

tnResult KLVstringItem::read(tnKlvParser&, tn::ByteCursor& value, std::uint32_t& length, KLVset&) {
    std::u16string units;
    // Reading ends at the first zero unit, so padding behind the text is ignored. Halving the
    // length leaves out an odd last byte.
    for (std::uint32_t i = 0; i < length / 2; ++i) {
        const char16_t unit = value.be16();
        if (unit == 0) break;
        units.push_back(unit);
    }
    // The text is appended to what the member already holds.
    m_member += tnUtils::Strings::FromUtf16(units);
    return TN_S_OK;
}

KLVISOstringItem::KLVISOstringItem(std::uint16_t tag, std::string& member, bool optional)
    : KLVsetItem(tag, kOtherValue, 0, optional), m_member(member) {}

tnResult KLVISOstringItem::write(KLVWriter& out) const {
    // The extra byte is the closing zero that c_str() guarantees.
    return out.write(m_member.c_str(), static_cast<std::uint32_t>(m_member.size() + 1));
}

tnResult KLVISOstringItem::read(tnKlvParser&, tn::ByteCursor& value, std::uint32_t& length, KLVset&) {
    const auto bytes = value.bytes(length);
    // The whole value is taken from the cursor first and then cut at its first zero. Without a
    // zero, all the bytes become the text.
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    m_member.assign(bytes.begin(), end);
    return TN_S_OK;
}

// ---- batches of plain elements ---------------------------------------------------------------

template <typename Codec>
tnResult KLVbatchItem<Codec>::write(KLVWriter& out) const {
    return writeBatch(out, m_member.size(), Codec::kSize, [this](std::size_t i, std::uint8_t* at) {
        Codec::put(m_member[i], at);
        return TN_S_OK;
    });
}

template <typename Codec>
tnResult KLVbatchItem<Codec>::read(tnKlvParser&, tn::ByteCursor& value, std::uint32_t&, KLVset&) {
    const std::uint32_t count = batchCount(value, Codec::kSize);
    // batchCount has already limited the count to what the cursor holds, so a damaged count cannot
    // ask for an enormous reservation here.
    m_member.reserve(m_member.size() + count);
    for (std::uint32_t i = 0; i < count; ++i) m_member.push_back(Codec::get(value));
    return TN_S_OK;
}

// The template's method bodies are in this source file, so each element codec needs a line here;
// without it, users elsewhere would fail to link.
template class KLVbatchItem<KLVint32Element>;
template class KLVbatchItem<KLVuint8Element>;
template class KLVbatchItem<KLV24ByteElement>;
template class KLVbatchItem<KLVdeltaElement>;

KLVint32Element::Type KLVint32Element::get(tn::ByteCursor& in) { return static_cast<std::int32_t>(in.be32()); }
void KLVint32Element::put(const Type& element, std::uint8_t* out) {
    putBigEndian(static_cast<std::uint32_t>(element), 4, out);
}

KLVuint8Element::Type KLVuint8Element::get(tn::ByteCursor& in) { return in.u8(); }
void KLVuint8Element::put(const Type& element, std::uint8_t* out) { *out = element; }

KLV24ByteElement::Type KLV24ByteElement::get(tn::ByteCursor& in) {
    Type block;
    const auto bytes = in.bytes(block.size());
    std::copy(bytes.begin(), bytes.end(), block.begin());
    return block;
}
void KLV24ByteElement::put(const Type& element, std::uint8_t* out) { std::copy(element.begin(), element.end(), out); }

// Takes six bytes: the signed position table index, the slice and a four-byte delta. get and put
// must keep the same order and total.
KLVdeltaElement::Type KLVdeltaElement::get(tn::ByteCursor& in) {
    MXFdeltaEntry entry;
    entry.posTableIndex = static_cast<std::int8_t>(in.u8());
    entry.slice = in.u8();
    entry.elementDelta = in.be32();
    return entry;
}
// An index of -1, slice 2 and delta 16 are stored as FF 02 00 00 00 10.
void KLVdeltaElement::put(const Type& element, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(element.posTableIndex);
    out[1] = element.slice;
    putBigEndian(element.elementDelta, 4, out + 2);
}

// ---- index entries -------------------------------------------------------------------------------

std::uint32_t MXFindexEntry::slotCount() const {
    // The first zero ends the used slots, so 100, 200, 0, 300 counts as 2. Without a zero, the
    // whole array counts.
    return static_cast<std::uint32_t>(std::find(slots.begin(), slots.end(), 0u) - slots.begin());
}

KLVindexEntry::KLVindexEntry(std::uint16_t tag, std::vector<MXFindexEntry>& member, bool optional)
    : KLVsetItem(tag, kOtherValue, 0, optional), m_member(member) {}

std::uint32_t KLVindexEntry::elementSize() const {
    // The fixed part is 11 bytes: two offsets and the flags of one byte each, and an eight-byte
    // stream offset. With two slots in the first entry, an element takes 11 + 8 = 19 bytes.
    return m_member.empty() ? 0 : 11 + 4 * m_member.front().slotCount();
}

std::uint32_t KLVindexEntry::valueLength() const { return batchLength(m_member.size(), elementSize()); }

tnResult KLVindexEntry::write(KLVWriter& out) const {
    const std::uint32_t size = elementSize();
    // The first entry's slot count is applied to the whole batch, whose elements must be of equal
    // size. Later entries should not use more slots than the first, as the extra ones would not be
    // written.
    const std::uint32_t slots = m_member.empty() ? 0 : m_member.front().slotCount();
    return writeBatch(out, m_member.size(), size, [this, slots](std::size_t i, std::uint8_t* at) {
        const MXFindexEntry& entry = m_member[i];
        at[0] = static_cast<std::uint8_t>(entry.temporalOffset);
        at[1] = static_cast<std::uint8_t>(entry.keyFrameOffset);
        at[2] = entry.flags;
        putBigEndian(entry.streamOffset, 8, at + 3);
        for (std::uint32_t s = 0; s < slots; ++s) putBigEndian(entry.slots[s], 4, at + 11 + 4 * s);
        return TN_S_OK;
    });
}

tnResult KLVindexEntry::read(tnKlvParser&, tn::ByteCursor& value, std::uint32_t& length, KLVset&) {
    const std::wstring logModule = tnLogModule();
    const wchar_t* module = logModule.c_str();
    // The count and the element size alone need 8 bytes.
    if (length < 8) {
        TL_WriteLog(3, module, L"MXF Index entry length exceeds tag length");
        return kEntriesExceedItem;
    }
    const std::uint32_t count = value.be32();
    const std::uint32_t size = value.be32();
    // Multiplied in 64 bits so that it cannot wrap. For example, 6000 entries of 11 bytes make
    // 66000, which is above 0xFFFF and so selects the Avid handling.
    const std::uint64_t arrayBytes = std::uint64_t{count} * size;
    // The 16-bit item length cannot hold the array: an Avid segment.
    const bool avid = length == 0xFFFF || arrayBytes > 0xFFFF;
    if (avid) {
        TL_WriteLog(6, module, L"Processing Avid index segment (Index Entry Array length exceeds allowed value)");
    }
    // A size below 11 would make size - 11 wrap in the skip below. For an Avid segment the item
    // length is no usable limit, so the array is measured against what the cursor holds. An empty
    // array passes with any element size.
    if (count > 0 && (size < 11 || (avid && arrayBytes > value.remaining()))) {
        TN_THROW(tnException, L"problem with item length", tnKlvParser::kParseFailure);
    }
    std::uint64_t used = 8;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Tested before each entry is read. With length 30 and size 11, used goes 8, 19, 30 and a
        // third entry is refused; the entries read before it stay in the member.
        if (!avid && used + size > length) {
            TL_WriteLog(3, module, L"MXF Index entry length exceeds tag length");
            return kEntriesExceedItem;
        }
        MXFindexEntry entry;
        entry.temporalOffset = static_cast<std::int8_t>(value.u8());
        entry.keyFrameOffset = static_cast<std::int8_t>(value.u8());
        entry.flags = value.u8();
        entry.streamOffset = value.be64();
        // Slice offsets and position table entries of the file are not kept.
        value.skip(size - 11);
        m_member.push_back(entry);
        used += size;
    }
    // The surplus bytes are not consumed here and length is left unchanged.
    if (used < length) {
        TL_WriteLog(4, module,
                    L"Skipping extra bytes in Index Table Index Entry array. Index table is invalid - attempting to "
                    L"recover.");
        return TN_S_OK;
    }
    if (used == length) return TN_S_OK;
    TL_WriteLog(4, module, L"Avid MXF index table length exceeded tag length");
    // Only an Avid segment gets this far, since the loop stops other items from running past their
    // length. The caller receives the bytes really used through length, such as 66008 for 6000
    // entries of 11, and the return code tells it that the length has changed.
    length = static_cast<std::uint32_t>(used);
    return kUsedOtherLength;
}

// ---- labels in batches ------------------------------------------------------------------------------

KLVbaseCollectionItem::KLVbaseCollectionItem(std::uint16_t tag, std::vector<std::unique_ptr<tnULRef>>& member,
                                             bool optional)
    : KLVsetItem(tag, kOtherValue, 0, optional), m_member(member) {}

std::uint32_t KLVbaseCollectionItem::valueLength() const { return batchLength(m_member.size(), 16); }

tnResult KLVbaseCollectionItem::write(KLVWriter& out) const {
    return writeBatch(out, m_member.size(), 16, [this](std::size_t i, std::uint8_t* at) {
        if (!m_member[i]) return kMissingValue;
        // Held in a local so that begin and end belong to the same array.
        const tnUL::Bytes bytes = m_member[i]->bytes();
        std::copy(bytes.begin(), bytes.end(), at);
        return TN_S_OK;
    });
}

tnResult KLVbaseCollectionItem::read(tnKlvParser&, tn::ByteCursor& value, std::uint32_t&, KLVset&) {
    const std::uint32_t count = batchCount(value, 16);
    for (std::uint32_t i = 0; i < count; ++i) {
        tnUL key;
        auto reference = std::make_unique<tnULRef>(*readLabel(value, key));
        // As for a single label, the last four bytes are those of the file.
        std::copy(key.bytes().begin() + 12, key.bytes().end(), reference->tail().begin());
        m_member.push_back(std::move(reference));
    }
    return TN_S_OK;
}

KLVulBatchItem::KLVulBatchItem(std::uint16_t tag, std::vector<const tnUL*>& member, bool optional)
    : KLVsetItem(tag, kOtherValue, 0, optional), m_member(member) {}

std::uint32_t KLVulBatchItem::valueLength() const { return batchLength(m_member.size(), 16); }

tnResult KLVulBatchItem::write(KLVWriter& out) const {
    return writeBatch(out, m_member.size(), 16, [this](std::size_t i, std::uint8_t* at) {
        if (!m_member[i]) return kMissingValue;
        std::copy(m_member[i]->bytes().begin(), m_member[i]->bytes().end(), at);
        return TN_S_OK;
    });
}

tnResult KLVulBatchItem::read(tnKlvParser&, tn::ByteCursor& value, std::uint32_t&, KLVset&) {
    const std::uint32_t count = batchCount(value, 16);
    for (std::uint32_t i = 0; i < count; ++i) {
        // A fresh label for each element, since an unknown one is kept and the list points to it.
        auto label = std::make_unique<tnUL>();
        const tnUL* found = readLabel(value, *label);
        m_member.push_back(found);
        // Moving the owner does not move the label, so the pointer just added to the list stays
        // valid, even when m_unknown grows. These pointers must not be used after the item is
        // destroyed.
        if (found == label.get()) m_unknown.push_back(std::move(label));
    }
    return TN_S_OK;
}

// ---- opaque values and versions ------------------------------------------------------------------------

KLVDarkSetItem::KLVDarkSetItem(std::uint16_t tag, std::vector<std::uint8_t>& member)
    : KLVsetItem(tag, kOtherValue, 0, true), m_member(member) {}

tnResult KLVDarkSetItem::write(KLVWriter& out) const {
    return out.write(m_member.data(), static_cast<std::uint32_t>(m_member.size()));
}

tnResult KLVDarkSetItem::read(tnKlvParser&, tn::ByteCursor& value, std::uint32_t& length, KLVset&) {
    const auto bytes = value.bytes(length);
    // The bytes are kept as they come, without interpreting them, and replace earlier content;
    // write puts out the same bytes.
    m_member.assign(bytes.begin(), bytes.end());
    return TN_S_OK;
}

KLVversionItem::KLVversionItem(std::uint16_t tag, std::span<std::uint16_t> member, bool optional)
    : KLVsetItem(tag, kOtherValue, static_cast<std::uint32_t>(2 * member.size()), optional), m_member(member) {
    // The limit comes from write, whose local buffer holds eight numbers of two bytes.
    assert(member.size() <= 8);
}

tnResult KLVversionItem::write(KLVWriter& out) const {
    std::uint8_t bytes[16];
    for (std::size_t i = 0; i < m_member.size(); ++i) putBigEndian(m_member[i], 2, bytes + 2 * i);
    return out.write(bytes, valueLength());
}

tnResult KLVversionItem::read(tnKlvParser&, tn::ByteCursor& value, std::uint32_t& length, KLVset&) {
    // A short value fills the first numbers and the rest become 0: with 5 numbers and a length of
    // 6, three are read and two cleared. From a longer value only the numbers that fit are read,
    // and the remaining bytes stay in the cursor.
    const std::size_t stored = std::min<std::size_t>(length / 2, m_member.size());
    for (std::size_t i = 0; i < m_member.size(); ++i) m_member[i] = i < stored ? value.be16() : 0;
    return TN_S_OK;
}

bool KLVversionItem::isZero() const {
    // With no numbers at all this is true as well.
    return std::all_of(m_member.begin(), m_member.end(), [](std::uint16_t number) { return number == 0; });
}
