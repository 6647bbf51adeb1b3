#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "tnAAFCompoundFile.h"
#include "tnAAFModel.h"
#include "tnByteCursor.h"

// AAF's stored-object layout over a compound file: an object is a storage
// whose class id names its class and whose "properties" stream lists its
// properties (local id, stored form, length) before their values. A strong
// reference names a sub-storage; a vector or set of them names an index
// stream ("<name> index") whose local keys give the elements' storages
// ("<name>{<key>}"); a weak reference holds the key of the object it means.
// Every failure is a tnException with TN_E_AAF_DAMAGED_OBJECT or
// TN_E_AAF_PROPERTY_NOT_PRESENT.
namespace aaf {

namespace form {
constexpr std::uint16_t kData = 0x82;
constexpr std::uint16_t kStrongReference = 0x22;
constexpr std::uint16_t kStrongReferenceVector = 0x32;
constexpr std::uint16_t kStrongReferenceSet = 0x3A;
constexpr std::uint16_t kWeakReference = 0x02;
}  // namespace form

// Raises TN_E_AAF_DAMAGED_OBJECT.
[[noreturn]] void damagedObject(const wchar_t* what, tn::ThrowSite site = tn::ThrowSite::here());

// A data value in the byte order of the object that holds it.
class ValueReader {
public:
    ValueReader(std::span<const std::uint8_t> bytes, bool bigEndian)
        : m_cursor(bytes, TN_E_AAF_DAMAGED_OBJECT, L"A stored value is shorter than its type"),
          m_bigEndian(bigEndian) {}

    std::uint8_t u8() { return m_cursor.u8(); }
    std::uint16_t u16() { return m_bigEndian ? m_cursor.be16() : m_cursor.le16(); }
    std::uint32_t u32() { return m_bigEndian ? m_cursor.be32() : m_cursor.le32(); }
    std::uint64_t u64() { return m_bigEndian ? m_cursor.be64() : m_cursor.le64(); }
    AUID auid();
    std::span<const std::uint8_t> bytes(std::size_t count) { return m_cursor.bytes(count); }
    std::size_t remaining() const { return m_cursor.remaining(); }
    // Refuses a value longer than what was read of it.
    void end() const;

private:
    tn::ByteCursor m_cursor;
    bool m_bigEndian;
};

// UTF-16 text up to its terminating zero (or the value's end).
std::wstring storedText(std::span<const std::uint8_t> bytes, bool bigEndian);

class StoredObject {
public:
    struct Property {
        std::uint16_t pid;
        std::uint16_t form;
        std::span<const std::uint8_t> value;
    };
    struct Element {
        const CompoundFile::Storage* storage;
        std::vector<std::uint8_t> key;  // a set's element key; empty in a vector
    };
    struct WeakReference {
        std::uint16_t keyPid;
        std::vector<std::uint8_t> key;
    };

    // Reads the storage's "properties" stream; a storage without one is no object.
    StoredObject(const CompoundFile& file, const CompoundFile::Storage& storage);

    const CompoundFile::Storage& storage() const { return m_storage; }
    const AUID& classId() const { return m_classId; }
    bool bigEndian() const { return m_bigEndian; }

    const Property* find(std::uint16_t pid) const;
    bool has(std::uint16_t pid) const { return find(pid) != nullptr; }
    // A data value; TN_E_AAF_PROPERTY_NOT_PRESENT when absent.
    ValueReader data(std::uint16_t pid) const;
    std::wstring text(std::uint16_t pid) const;
    const CompoundFile::Storage& strongReference(std::uint16_t pid) const;
    // A vector's or a set's elements in index order; empty when absent.
    const std::vector<Element>& collection(std::uint16_t pid) const;
    WeakReference weakReference(std::uint16_t pid) const;

private:
    const Property& require(std::uint16_t pid, std::uint16_t form) const;
    std::vector<Element> vectorElements(const std::wstring& name) const;
    std::vector<Element> setElements(const std::wstring& name) const;
    const CompoundFile::Storage& element(const std::wstring& name, std::uint32_t key) const;

    const CompoundFile& m_file;
    const CompoundFile::Storage& m_storage;
    AUID m_classId;
    bool m_bigEndian = false;
    std::vector<std::uint8_t> m_bytes;
    std::vector<Property> m_properties;  // by local id
    // Collections read so far, by local id (a sequence is read by index);
    // their elements stay where they are while the object lives.
    mutable std::map<std::uint16_t, std::vector<Element>> m_collections;
};

}  // namespace aaf
