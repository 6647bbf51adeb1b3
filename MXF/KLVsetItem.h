#pragma once

#include <cstddef>
#include <cstdint>

#include "tnResult.h"

class KLVset;
class KLVWriter;
class tnEssence;
class tnKlvParser;
namespace tn {
class ByteCursor;
}

// One local-set item: a tag and a binding to the member of its set that holds
// the value. Set classes declare their items once; KLVset::read and
// KLVset::write then move values between the file and the members through the
// items alone. An item never owns its member.
class KLVsetItem {
public:
    // The value type given at declaration; kept with the item, while reading
    // and writing go by the value length.
    enum ValueType : std::uint32_t {
        kOtherValue = 0,
        k8BitValue = 1,
        k16BitValue = 2,
        k32BitValue = 3,
        k64BitValue = 4,
        kRationalValue = 5,
        kTimeStampValue = 6,
    };
    // Read results besides 0 and failures: the item used another number of
    // bytes than its item length, and wrote that number back into the length.
    static constexpr tnResult kUsedOtherLength = TN_S_MXF_INDEX_SIZE;
    // A required item without a value cannot be written.
    static constexpr tnResult kMissingValue = TN_E_POINTER;

    KLVsetItem(std::uint16_t tag, std::uint32_t valueType, std::uint32_t valueLength, bool optional)
        : m_valueLength(valueLength), m_tag(tag), m_valueType(valueType), m_optional(optional) {}
    KLVsetItem(const KLVsetItem&) = delete;
    KLVsetItem& operator=(const KLVsetItem&) = delete;
    virtual ~KLVsetItem() = default;

    // The bytes of the value that write produces.
    virtual std::uint32_t valueLength() const { return m_valueLength; }
    // Whether an optional item is left out of a written set.
    virtual bool isEmpty() const { return m_optional && m_unset; }
    // The value's bytes, through a file or a memory writer; E_NOTIMPL here.
    virtual tnResult write(KLVWriter& out) const;
    // Reads the value of an item whose item length is length from value, a
    // cursor over the item's bytes (over the rest of the set for the kinds
    // that readsPastItemLength). 0, kUsedOtherLength, or a failure; malformed
    // values may also throw tnException, which the set reports with its place.
    virtual tnResult read(tnKlvParser& parser, tn::ByteCursor& value, std::uint32_t& length, KLVset& set);
    virtual bool readsPastItemLength() const { return false; }

    // The value at a memory cursor, which advances, inside capacity bytes.
    tnResult writeToBuffer(std::uint8_t*& cursor, std::size_t capacity) const;
    tnResult writeToStream(tnEssence& out) const;

    std::uint16_t tag() const { return m_tag; }
    std::uint32_t valueType() const { return m_valueType; }
    bool isOptional() const { return m_optional; }
    // Set from declaration until a file's set holds the tag or the set marks it.
    bool isUnset() const { return m_unset; }
    void setUnset(bool unset) { m_unset = unset; }

private:
    std::uint32_t m_valueLength;
    std::uint16_t m_tag;
    std::uint32_t m_valueType;
    bool m_optional;
    bool m_unset = true;
};
