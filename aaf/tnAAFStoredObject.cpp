/*
 * Decodes an object's property table and follows its references to other storages. The constructor
 * reads the "properties" stream once, and later lookups search the sorted entries, whose values
 * are spans into m_bytes. Single values and references pass through require, which checks presence
 * and form; collections are read from their index streams on first use and kept in m_collections.
 * The compound file and the storage are held by reference, so both must outlive the object.
 */
#include "tnAAFStoredObject.h"

#include <algorithm>
#include <cstdio>

#include "StringUtilities.h"
#include "tnErrorStringTable.h"
#include "tnException.h"

namespace aaf {

namespace {

constexpr std::uint8_t kLittleEndian = 0x4C;  // 'L'
constexpr std::uint8_t kBigEndian = 0x42;     // 'B'
constexpr std::size_t kEntryBytes = 6;

// The key is written in lower-case hex without padding: name "Slots" with key 26 gives
// "Slots{1a}". The longest suffix, "{ffffffff}", needs 10 characters and the terminator, so 16 are
// enough.
std::wstring keyedName(const std::wstring& name, std::uint32_t key) {
    wchar_t suffix[16];
    std::swprintf(suffix, 16, L"{%x}", key);
    return name + suffix;
}

}  // namespace

void damagedObject(const wchar_t* what, tn::ThrowSite site) {
    TN_THROW_FROM(site, tnException, what, TN_E_AAF_DAMAGED_OBJECT);
}

// Only the three leading numbers follow the object's byte order; the last eight bytes are copied
// as they stand. A little-endian value that starts 01 02 03 04 gives data1 as 0x04030201.
AUID ValueReader::auid() {
    AUID out;
    out.data1 = u32();
    out.data2 = u16();
    out.data3 = u16();
    const auto tail = m_cursor.bytes(8);
    std::copy(tail.begin(), tail.end(), out.data4.begin());
    return out;
}

void ValueReader::end() const {
    if (!m_cursor.atEnd()) damagedObject(L"A stored value is longer than its type");
}

std::wstring storedText(std::span<const std::uint8_t> bytes, bool bigEndian) {
    std::u16string units;
    ValueReader reader(bytes, bigEndian);
    // An odd last byte is dropped here, as reading a unit from it would throw. An empty value
    // gives empty text, which strongReference and collection refuse as a name.
    while (reader.remaining() >= 2) {
        const std::uint16_t unit = reader.u16();
        if (unit == 0) break;
        units.push_back(static_cast<char16_t>(unit));
    }
    return tnUtils::Strings::FromUtf16(units);
}

StoredObject::StoredObject(const CompoundFile& file, const CompoundFile::Storage& storage)
    : m_file(file), m_storage(storage), m_classId(file.classId(storage)) {
    auto bytes = file.stream(storage, L"properties");
    if (!bytes) damagedObject(L"A storage without properties is no object");
    // The spans in m_properties point into this buffer, so it must be filled before they are taken
    // and stay unchanged afterwards.
    m_bytes = std::move(*bytes);
    tn::ByteCursor stream(m_bytes.data(), m_bytes.size(), TN_E_AAF_DAMAGED_OBJECT,
                          L"A properties stream ends inside its entries");
    const std::uint8_t order = stream.u8();
    if (order != kLittleEndian && order != kBigEndian) damagedObject(L"A properties stream of no known byte order");
    m_bigEndian = order == kBigEndian;
    stream.skip(1);  // format version
    const std::uint16_t count = m_bigEndian ? stream.be16() : stream.le16();
    // The table and the values lie one behind the other, so two cursors walk them together:
    // entries covers the table, and stream goes on at the first value. With 3 properties the table
    // takes 18 bytes after the 4-byte head, and the values begin at offset 22.
    tn::ByteCursor entries = stream.sub(static_cast<std::uint64_t>(count) * kEntryBytes);
    m_properties.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint16_t pid = m_bigEndian ? entries.be16() : entries.le16();
        const std::uint16_t storedForm = m_bigEndian ? entries.be16() : entries.le16();
        const std::uint16_t length = m_bigEndian ? entries.be16() : entries.le16();
        m_properties.push_back({pid, storedForm, stream.bytes(length)});
    }
    // Sorting has to wait until the loop is done, because the stored order decides where each
    // value lies. The binary search in find needs the sorted order, and so does the duplicate
    // test, which compares neighbours only.
    std::sort(m_properties.begin(), m_properties.end(),
              [](const Property& a, const Property& b) { return a.pid < b.pid; });
    const auto twice = std::adjacent_find(m_properties.begin(), m_properties.end(),
                                          [](const Property& a, const Property& b) { return a.pid == b.pid; });
    if (twice != m_properties.end()) damagedObject(L"A properties stream lists a property twice");
}

const StoredObject::Property* StoredObject::find(std::uint16_t pid) const {
    const auto at = std::lower_bound(m_properties.begin(), m_properties.end(), pid,
                                     [](const Property& p, std::uint16_t wanted) { return p.pid < wanted; });
    return at != m_properties.end() && at->pid == pid ? &*at : nullptr;
}

const StoredObject::Property& StoredObject::require(std::uint16_t pid, std::uint16_t storedForm) const {
    const Property* property = find(pid);
    // Absence has its own code, so a caller can tell a property that was left out from one stored
    // in the wrong form, which counts as damage.
    if (!property) TN_THROW(tnException, L"A property is not present", TN_E_AAF_PROPERTY_NOT_PRESENT);
    if (property->form != storedForm) damagedObject(L"A property is stored in another form");
    return *property;
}

ValueReader StoredObject::data(std::uint16_t pid) const { return {require(pid, form::kData).value, m_bigEndian}; }

std::wstring StoredObject::text(std::uint16_t pid) const {
    return storedText(require(pid, form::kData).value, m_bigEndian);
}

const CompoundFile::Storage& StoredObject::strongReference(std::uint16_t pid) const {
    const std::wstring name = storedText(require(pid, form::kStrongReference).value, m_bigEndian);
    const CompoundFile::Storage* target = name.empty() ? nullptr : m_file.child(m_storage, name);
    if (!target) damagedObject(L"A strong reference names no storage");
    return *target;
}

const std::vector<StoredObject::Element>& StoredObject::collection(std::uint16_t pid) const {
    // An absent property is remembered too, as an empty list. A failed read throws before the
    // emplace, so nothing half-read is kept and the next call tries again.
    if (const auto known = m_collections.find(pid); known != m_collections.end()) return known->second;
    std::vector<Element> elements;
    if (const Property* property = find(pid)) {
        const std::wstring name = storedText(property->value, m_bigEndian);
        if (name.empty()) damagedObject(L"A collection without a name");
        if (property->form == form::kStrongReferenceVector) {
            elements = vectorElements(name);
        } else if (property->form == form::kStrongReferenceSet) {
            elements = setElements(name);
        } else {
            damagedObject(L"A property is stored in another form");
        }
    }
    return m_collections.emplace(pid, std::move(elements)).first->second;
}

const CompoundFile::Storage& StoredObject::element(const std::wstring& name, std::uint32_t key) const {
    const CompoundFile::Storage* target = m_file.child(m_storage, keyedName(name, key));
    if (!target) damagedObject(L"A collection's element has no storage");
    return *target;
}

std::vector<StoredObject::Element> StoredObject::vectorElements(const std::wstring& name) const {
    const auto index = m_file.stream(m_storage, name + L" index");
    if (!index) damagedObject(L"A vector without its index");
    ValueReader reader(*index, m_bigEndian);
    const std::uint32_t count = reader.u32();
    reader.u32();  // the next free key
    reader.u32();  // the last free key
    // The product is taken in 64 bits because a count of 0x40000000 would give 0 in 32 bits and
    // pass. Checking before the reserve keeps a damaged count from claiming memory for elements
    // the index cannot hold.
    if (static_cast<std::uint64_t>(count) * 4 > reader.remaining())
        damagedObject(L"A vector index shorter than its count");
    std::vector<Element> elements;
    elements.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) elements.push_back({&element(name, reader.u32()), {}});
    return elements;
}

std::vector<StoredObject::Element> StoredObject::setElements(const std::wstring& name) const {
    const auto index = m_file.stream(m_storage, name + L" index");
    if (!index) damagedObject(L"A set without its index");
    ValueReader reader(*index, m_bigEndian);
    const std::uint32_t count = reader.u32();
    reader.u32();  // the next free key
    reader.u32();  // the last free key
    reader.u16();  // the key's property
    const std::uint8_t keySize = reader.u8();
    // An entry takes 4 bytes of local key, 4 of reference count and keySize of key, so two entries
    // with 16-byte keys need 48 bytes.
    if (static_cast<std::uint64_t>(count) * (8u + keySize) > reader.remaining())
        damagedObject(L"A set index shorter than its count");
    std::vector<Element> elements;
    elements.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t localKey = reader.u32();
        reader.u32();  // reference count
        const auto key = reader.bytes(keySize);
        elements.push_back({&element(name, localKey), std::vector<std::uint8_t>(key.begin(), key.end())});
    }
    return elements;
}

StoredObject::WeakReference StoredObject::weakReference(std::uint16_t pid) const {
    ValueReader reader(require(pid, form::kWeakReference).value, m_bigEndian);
    reader.u16();  // the referenced property's tag
    WeakReference out;
    out.keyPid = reader.u16();
    const std::uint8_t keySize = reader.u8();
    const auto key = reader.bytes(keySize);
    // The key must end the value exactly: a 16-byte key makes it 2 + 2 + 1 + 16 = 21 bytes. A
    // shorter value already fails in bytes, a longer one fails here.
    reader.end();
    out.key.assign(key.begin(), key.end());
    return out;
}

}  // namespace aaf
