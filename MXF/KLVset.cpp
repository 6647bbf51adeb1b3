/*
 * Parses and builds a local set by driving items that are each bound to a member and kept in a map
 * by tag. Constructors declare the items before either direction is used. Reading loads the whole
 * value, walks its tag, length and value records, and lets the item declared for a tag fill its
 * member. Writing measures the items first, then fills one buffer of that size, and hands it to
 * the essence only when every item succeeded.
 */
#include "KLVset.h"

#include <algorithm>
#include <cassert>

#include "KLVWriter.h"
#include "tnByteCursor.h"
#include "tnEssence.h"
#include "tnException.h"
#include "tnKlvCoding.h"
#include "tnKlvParser.h"

// Without a key the set can be read, but encode returns kMissingValue until setKey is called.
KLVset::KLVset() { addItem(std::make_unique<KLVinstanceUidItem>(kInstanceUidTag, m_instanceUid)); }

KLVset::KLVset(const tnUL& key) : m_key(std::make_unique<tnUL>(key)) {
    addItem(std::make_unique<KLVinstanceUidItem>(kInstanceUidTag, m_instanceUid));
}

// A UID made by newInstanceUid is left alone because it is freed together with the set.
KLVset::~KLVset() {
    // The UID outlives the set (in the parser): it must not name a set gone.
    if (m_instanceUid && m_instanceUid != m_ownInstanceUid.get() && m_instanceUid->owner() == this) {
        m_instanceUid->setOwner(nullptr);
    }
}

KLVsetItem* KLVset::item(std::uint16_t tag) const {
    const auto it = m_items.find(tag);
    return it == m_items.end() ? nullptr : it->second.get();
}

bool KLVset::isIndexTableSegment() const {
    return m_key && tnULDictionary::instance().resolvesTo(*m_key, tnULDictionary::entry(ul::IndexTableSegment));
}

tnResult KLVset::read(tnKlvParser& parser, std::uint32_t length) {
    tnEssence& essence = parser.openEssence();
    if (m_items.empty()) parser.fail(L"empty set");
    if (length == 0) return TN_S_OK;
    const std::uint64_t start = essence.position();
    // Item lengths are checked against these bytes, so a wrong length cannot lead into the data
    // after the set.
    const std::vector<std::uint8_t> bytes = parser.readValue(length);
    tn::ByteCursor set(bytes.data(), bytes.size(), tnKlvParser::kParseFailure, L"problem with item length");
    while (!set.atEnd()) {
        if (set.remaining() < 4) parser.failAt(start + set.position(), L"problem with set length");
        const std::uint16_t tag = set.be16();
        std::uint32_t itemLength = set.be16();
        if (itemLength > set.remaining()) {
            parser.failAt(start + set.position(), L"problem with item length");
        }
        KLVsetItem* declared = item(tag);
        if (!declared) {
            if (tag == 0) parser.failAt(start + set.position(), L"null local tag");
            // Tags are matched as the numbers the set class declared; the
            // primer pack's dynamic tags are not consulted.
            set.skip(itemLength);
            continue;
        }
        // Marked before the read because an integer item counts as empty while it is 0 and unset;
        // a 0 from the file must be written back.
        declared->setUnset(false);
        const std::size_t itemStart = set.position();
        // An item that may pass its stored length gets a cursor over the rest of the set; the
        // others are confined to their own bytes. The cursor is declared outside the try so that
        // the handler can report its position.
        tn::ByteCursor value = declared->readsPastItemLength()
                                   ? set.at(itemStart)
                                   : tn::ByteCursor(bytes.data() + itemStart, itemLength, tnKlvParser::kParseFailure,
                                                    L"problem with item length");
        tnResult result;
        try {
            result = declared->read(parser, value, itemLength, *this);
        } catch (const tnParseException&) {
            throw;
        } catch (const tnException& e) {
            // Malformed values throw from the item or the cursor: say where.
            throw tnParseException(parser.pathText(), static_cast<std::int64_t>(start + itemStart + value.position()),
                                   e.file().c_str(), e.line(), e.message(), e.code());
        }
        // Tested before the general check, which would turn this result into a parse failure.
        // Items read so far keep their values.
        if (result == kDuplicateSet) return result;
        if (result != TN_S_OK && result != KLVsetItem::kUsedOtherLength) {
            parser.failAt(start + itemStart, L"Unmatched item type");
        }
        // Checked a second time because the item may have changed itemLength to the bytes it
        // really used.
        if (itemLength > set.remaining()) {
            parser.failAt(start + itemStart, L"problem with item length");
        }
        // Goes to the next tag however much the item consumed: a value at 4 with length 16
        // continues at 20.
        set.seek(itemStart + itemLength);
    }
    return TN_S_OK;
}

// Required items count even when empty. Values of 16 and 8 bytes give 20 + 12 = 32. The sum is
// 64-bit and capped, so an oversized set meets the limit in encode instead of wrapping to a small
// size.
std::uint32_t KLVset::size() {
    std::uint64_t total = 0;
    for (const auto& [tag, declared] : m_items) {
        if (declared->isOptional() && declared->isEmpty()) continue;
        total += declared->valueLength() + 4ULL;
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu));
}

// The pointers stay owned by the map. An override must yield the items that size counts, since
// encode takes the BER length from size but the buffer from this list.
std::vector<KLVsetItem*> KLVset::writeOrder() const {
    std::vector<KLVsetItem*> order;
    order.reserve(m_items.size());
    for (const auto& [tag, declared] : m_items) order.push_back(declared.get());
    return order;
}

tnResult KLVset::encode(std::vector<std::uint8_t>& bytes) {
    if (!m_key) return KLVsetItem::kMissingValue;
    const std::uint32_t valueSize = size();
    if (valueSize >= tnKlv::kBer4Limit) return tnKlv::kBerLengthRefused;
    const std::vector<KLVsetItem*> order = writeOrder();
    std::uint64_t itemBytes = 0;
    for (const KLVsetItem* declared : order) {
        if (declared->isOptional() && declared->isEmpty()) continue;
        const std::uint32_t length = declared->valueLength();
        // The item header has two bytes for the length, so a longer value is refused before the
        // buffer is made.
        if (length > kMaxItemValue) return tnKlv::kBerLengthRefused;
        itemBytes += 4 + length;
    }
    // 20 is the 16-byte key plus the 4-byte BER length; a value size of 32 makes 52 bytes.
    bytes.assign(20 + itemBytes, 0);
    std::uint8_t* cursor = bytes.data();
    KLVWriterBuffer out(cursor, bytes.size());
    out.write(m_key->bytes().data(), 16);
    if (const tnResult result = writeBerLengthToBuffer(out, valueSize); result != TN_S_OK) return result;
    for (const KLVsetItem* declared : order) {
        if (declared->isOptional() && declared->isEmpty()) continue;
        const std::uint16_t tag = declared->tag();
        const std::uint32_t length = declared->valueLength();
        const std::uint8_t head[4] = {static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(tag),
                                      static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
        out.write(head, 4);
        // Each value is written into exactly the room its length promised.
        std::uint8_t* valueCursor = cursor;
        KLVWriterBuffer valueOut(valueCursor, length);
        if (const tnResult result = declared->write(valueOut); tnFailed(result)) return result;
        // A value shorter than its promised length would leave zeros that a reader takes as part
        // of it.
        if (valueOut.remaining() != 0) return TN_E_FAIL;
        cursor = valueCursor;
    }
    return TN_S_OK;
}

tnResult KLVset::write(tnEssence& out) {
    std::vector<std::uint8_t> bytes;
    if (const tnResult result = encode(bytes); result != TN_S_OK) return result;
    return out.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

tnResult KLVset::exportFields(std::list<std::pair<std::wstring, std::wstring>>&) { return TN_E_NOTIMPL; }

// Needed for an integer whose 0 is meant: unless marked set, an optional one is left out. With
// asserts disabled, an undeclared tag is ignored.
void KLVset::markItemSet(std::uint16_t tag, bool isSet) {
    KLVsetItem* declared = item(tag);
    assert(declared && "markItemSet of a tag the set did not declare");
    if (declared) declared->setUnset(!isSet);
}

// The InstanceUID item refers to m_instanceUid, so the next write uses the new value. Another call
// frees the UID made before, so pointers to that one must not be kept.
tnUID* KLVset::newInstanceUid() {
    m_ownInstanceUid = std::make_unique<tnUID>();
    m_ownInstanceUid->generate(this);
    m_instanceUid = m_ownInstanceUid.get();
    return m_instanceUid;
}

// Looks at the unset flags alone, not the values: an optional item whose member was filled without
// markItemSet still gives false.
bool KLVset::allItemsSet() const {
    return std::none_of(m_items.begin(), m_items.end(),
                        [](const auto& entry) { return entry.second->isOptional() && entry.second->isUnset(); });
}

// A second declaration of a tag is destroyed here. Members of a derived set are gone before the
// items are, so an item's destructor must not use its bound member.
void KLVset::addItem(std::unique_ptr<KLVsetItem> declared) {
    const std::uint16_t tag = declared->tag();
    m_items.emplace(tag, std::move(declared));
}

// The member must be an integer of exactly length bytes; the template overload takes the length
// from the type.
void KLVset::addBytesItem(std::uint16_t tag, std::uint32_t valueType, void* member, std::uint32_t length,
                          bool optional) {
    addItem(std::make_unique<KLVbaseItem>(tag, valueType, member, length, optional));
}

void KLVset::addTimeItem(std::uint16_t tag, std::uint64_t& member) {
    addItem(std::make_unique<KLVtimeItem>(tag, member));
}

void KLVset::addUidItem(std::uint16_t tag, tnUID*& member, bool optional) {
    addItem(std::make_unique<KLVuidItem>(tag, member, optional));
}

void KLVset::addUmidItem(std::uint16_t tag, tnUMID*& member, bool optional) {
    addItem(std::make_unique<KLVumidItem>(tag, member, optional));
}

void KLVset::addUlItem(std::uint16_t tag, const tnUL*& member, bool optional) {
    addItem(std::make_unique<KLVulItem>(tag, member, optional));
}

void KLVset::addBaseUlItem(std::uint16_t tag, std::unique_ptr<tnULRef>& member, bool optional) {
    addItem(std::make_unique<KLVbaseUlItem>(tag, member, optional));
}

void KLVset::addUidListItem(std::uint16_t tag, std::vector<tnUID*>& member, bool optional) {
    addItem(std::make_unique<KLVuidListItem>(tag, member, optional));
}

void KLVset::addStringItem(std::uint16_t tag, std::wstring& member, bool optional) {
    addItem(std::make_unique<KLVstringItem>(tag, member, optional));
}

// Takes no optional flag: an empty value is simply left out on writing.
void KLVset::addDarkSetItem(std::uint16_t tag, std::vector<std::uint8_t>& member) {
    addItem(std::make_unique<KLVDarkSetItem>(tag, member));
}
