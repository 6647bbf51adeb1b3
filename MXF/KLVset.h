#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "KLVitems.h"
#include "KLVsetItem.h"
#include "tnResult.h"
#include "tnUL.h"
#include "tnUMID.h"

class tnEssence;
class tnKlvParser;

// A local set of the header metadata (the base of every MXF set class): a key,
// and items declared by the set class under their local tags, each bound to a
// member of the set. Every set declares its InstanceUID first (tag 0x3C0A).
class KLVset {
public:
    static constexpr std::uint16_t kInstanceUidTag = 0x3C0A;
    // An item's read result that drops the set as a duplicate: the rest of its
    // value is passed over and the result handed on.
    static constexpr tnResult kDuplicateSet = TN_S_MXF_DUPLICATE_SET_UID;
    // A local item length holds 16 bits.
    static constexpr std::uint32_t kMaxItemValue = 0xFFFF;

    KLVset();
    // The key is a copy of the label (never the dictionary's object).
    explicit KLVset(const tnUL& key);
    KLVset(const KLVset&) = delete;
    KLVset& operator=(const KLVset&) = delete;
    virtual ~KLVset();

    // Reads a value of length bytes at the parser's position into the bound
    // members. Throws tnParseException on malformed values.
    virtual tnResult read(tnKlvParser& parser, std::uint32_t length);
    // Writes the whole KLV triplet. The triplet is made in memory first: a
    // required item without a value, an item value over 65535 bytes or a set
    // too long for the 4-byte BER form writes nothing and returns its code;
    // otherwise the result of the one write.
    virtual tnResult write(tnEssence& out);
    // The value bytes write produces: each written item's value plus 4.
    virtual std::uint32_t size();
    // Appends name and text pairs of the set's values; E_NOTIMPL here.
    virtual tnResult exportFields(std::list<std::pair<std::wstring, std::wstring>>& fields);

    // The triplet as write puts it out.
    tnResult encode(std::vector<std::uint8_t>& bytes);

    // Marks the item under tag set (present) or unset; the tag must be declared.
    void markItemSet(std::uint16_t tag, bool isSet);
    // A newly generated InstanceUID, owned by the set, whose owner is the set.
    tnUID* newInstanceUid();
    // False when an optional item is still unset.
    bool allItemsSet() const;

    tnUID* instanceUid() const { return m_instanceUid; }
    void setInstanceUid(tnUID* uid) { m_instanceUid = uid; }
    const tnUL* key() const { return m_key.get(); }
    KLVsetItem* item(std::uint16_t tag) const;
    std::size_t itemCount() const { return m_items.size(); }
    // True when the set's key is the dictionary's index table segment key:
    // segments of one index table may repeat an InstanceUID.
    bool isIndexTableSegment() const;

    // Declarations, made by set constructors. The first declaration of a tag
    // stays; every item starts unset.
    void addBytesItem(std::uint16_t tag, std::uint32_t valueType, void* member, std::uint32_t length, bool optional);
    template <typename T>
    void addBytesItem(std::uint16_t tag, std::uint32_t valueType, T& member, bool optional) {
        static_assert(std::is_integral_v<T> && (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8));
        addBytesItem(tag, valueType, &member, sizeof(T), optional);
    }
    void addTimeItem(std::uint16_t tag, std::uint64_t& member);
    void addUidItem(std::uint16_t tag, tnUID*& member, bool optional);
    void addUmidItem(std::uint16_t tag, tnUMID*& member, bool optional);
    void addUlItem(std::uint16_t tag, const tnUL*& member, bool optional);
    void addBaseUlItem(std::uint16_t tag, std::unique_ptr<tnULRef>& member, bool optional);
    void addUidListItem(std::uint16_t tag, std::vector<tnUID*>& member, bool optional);
    void addStringItem(std::uint16_t tag, std::wstring& member, bool optional);
    void addDarkSetItem(std::uint16_t tag, std::vector<std::uint8_t>& member);
    // Any other kind, made by the set class.
    void addItem(std::unique_ptr<KLVsetItem> item);
    // The key of a set built for writing by a class that leaves it to the
    // most-derived class or to its creator; a copy of the label.
    void setKey(const tnUL& key) { m_key = std::make_unique<tnUL>(key); }

protected:
    // The items in the order write puts them out: tag order here.
    virtual std::vector<KLVsetItem*> writeOrder() const;

private:
    tnUID* m_instanceUid = nullptr;
    std::unique_ptr<tnUL> m_key;
    std::map<std::uint16_t, std::unique_ptr<KLVsetItem>> m_items;
    std::unique_ptr<tnUID> m_ownInstanceUid;
};
