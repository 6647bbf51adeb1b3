#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "KLVsetItem.h"
#include "tnUL.h"
#include "tnUMID.h"

// The item kinds of the MXF sets. Integers are big-endian in the file; a
// batch is the SMPTE batch form: a 32-bit element count, a 32-bit element
// size, then the elements, written with the element size of the kind whatever
// size the file had. Every count read from a file is checked against the
// bytes its item holds before it is used.

// ---- fixed-size values ------------------------------------------------------------

// An unsigned integer of 1, 2, 4 or 8 bytes (a rational is 8: numerator in the
// high half). Empty while it is 0 and unset: a 0 read from a file or marked
// set is written.
class KLVbaseItem : public KLVsetItem {
public:
    KLVbaseItem(std::uint16_t tag, std::uint32_t valueType, void* member, std::uint32_t length, bool optional);
    bool isEmpty() const override;
    tnResult write(KLVWriter& out) const override;
    tnResult read(tnKlvParser& parser, tn::ByteCursor& value, std::uint32_t& length, KLVset& set) override;

    std::uint64_t value() const;

private:
    void* m_member;
};

// An SMPTE time stamp held as one 64-bit value (KLVtimeStamp.h).
class KLVtimeItem : public KLVbaseItem {
public:
    KLVtimeItem(std::uint16_t tag, std::uint64_t& member) : KLVbaseItem(tag, kTimeStampValue, &member, 8, false) {}
};

// ---- identifiers and labels -----------------------------------------------------------

// A reference to a set by its InstanceUID: the parser's one object of the value.
class KLVuidItem : public KLVsetItem {
public:
    KLVuidItem(std::uint16_t tag, tnUID*& member, bool optional);
    bool isEmpty() const override { return m_member == nullptr; }
    tnResult write(KLVWriter& out) const override;
    tnResult read(tnKlvParser& parser, tn::ByteCursor& value, std::uint32_t& length, KLVset& set) override;

protected:
    tnUID*& m_member;
};

// The set's own InstanceUID (tag 0x3C0A): reading it makes the set the UID's owner.
class KLVinstanceUidItem : public KLVuidItem {
public:
    KLVinstanceUidItem(std::uint16_t tag, tnUID*& member) : KLVuidItem(tag, member, false) {}
    tnResult read(tnKlvParser& parser, tn::ByteCursor& value, std::uint32_t& length, KLVset& set) override;
};

class KLVumidItem : public KLVsetItem {
public:
    KLVumidItem(std::uint16_t tag, tnUMID*& member, bool optional);
    bool isEmpty() const override { return m_member == nullptr; }
    // Writing clears the UMID's cached hash, which its next use recomputes.
    tnResult write(KLVWriter& out) const override;
    tnResult read(tnKlvParser& parser, tn::ByteCursor& value, std::uint32_t& length, KLVset& set) override;

protected:
    tnUMID*& m_member;
};

// A package's PackageUID: reading it makes the set the UMID's owner (its link).
class KLVinstanceUmidItem : public KLVumidItem {
public:
    KLVinstanceUmidItem(std::uint16_t tag, tnUMID*& member) : KLVumidItem(tag, member, false) {}
    // A set that goes stops owning its UMID (which outlives it, in the parser).
    ~KLVinstanceUmidItem() override;
    tnResult read(tnKlvParser& parser, tn::ByteCursor& value, std::uint32_t& length, KLVset& set) override;

private:
    const KLVset* m_owner = nullptr;
    tnUMID* m_owned = nullptr;
};

// A label: the dictionary's entry, or a label of the item's own for a key the
// dictionary does not know (kept while the item lives).
class KLVulItem : public KLVsetItem {
public:
    KLVulItem(std::uint16_t tag, const tnUL*& member, bool optional);
    bool isEmpty() const override { return m_member == nullptr; }
    tnResult write(KLVWriter& out) const override;
    tnResult read(tnKlvParser& parser, tn::ByteCursor& value, std::uint32_t& length, KLVset& set) override;

private:
    const tnUL*& m_member;
    std::unique_ptr<tnUL> m_unknown;
};

// A label reference that keeps the last four bytes as read.
class KLVbaseUlItem : public KLVsetItem {
public:
    KLVbaseUlItem(std::uint16_t tag, std::unique_ptr<tnULRef>& member, bool optional);
    bool isEmpty() const override { return !m_member; }
    tnResult write(KLVWriter& out) const override;
    tnResult read(tnKlvParser& parser, tn::ByteCursor& value, std::uint32_t& length, KLVset& set) override;

private:
    std::unique_ptr<tnULRef>& m_member;
};

// A batch of UID references in list order; an item of exactly 16 bytes is one
// UID without a batch header.
class KLVuidListItem : public KLVsetItem {
public:
    KLVuidListItem(std::uint16_t tag, std::vector<tnUID*>& member, bool optional);
    std::uint32_t valueLength() const override;
    bool isEmpty() const override { return m_member.empty(); }
    tnResult write(KLVWriter& out) const override;
    tnResult read(tnKlvParser& parser, tn::ByteCursor& value, std::uint32_t& length, KLVset& set) override;

private:
    std::vector<tnUID*>& m_member;
};

// UIDs ordered by hash and kept apart by their whole 16 bytes, so two UIDs of
// one hash never replace each other.
using KLVuidMap = std::map<std::pair<std::uint32_t, tnUID::Value>, tnUID*>;
void insertUid(KLVuidMap& map, tnUID* uid);

// A batch of UID references written in ascending order of their hash.
class KLVuidMapItem : public KLVsetItem {
public:
    KLVuidMapItem(std::uint16_t tag, KLVuidMap& member, bool optional);
    std::uint32_t valueLength() const override;
    bool isEmpty() const override { return m_member.empty(); }
    tnResult write(KLVWriter& out) const override;
    tnResult read(tnKlvParser& parser, tn::ByteCursor& value, std::uint32_t& length, KLVset& set) override;

private:
    KLVuidMap& m_member;
};

// ---- texts ------------------------------------------------------------------------------

// UTF-16 big-endian text and one zero character; a read appends the text up
// to the first zero character to the member.
class KLVstringItem : public KLVsetItem {
public:
    KLVstringItem(std::uint16_t tag, std::wstring& member, bool optional);
    std::uint32_t valueLength() const override;
    bool isEmpty() const override { return m_member.empty(); }
    tnResult write(KLVWriter& out) const override;
    tnResult read(tnKlvParser& parser, tn::ByteCursor& value, std::uint32_t& length, KLVset& set) override;

private:
    std::wstring& m_member;
};

// 8-bit text and one zero byte; a read replaces the member.
class KLVISOstringItem : public KLVsetItem {
public:
    KLVISOstringItem(std::uint16_t tag, std::string& member, bool optional);
    std::uint32_t valueLength() const override { return static_cast<std::uint32_t>(m_member.size()) + 1; }
    bool isEmpty() const override { return m_member.empty(); }
    tnResult write(KLVWriter& out) const override;
    tnResult read(tnKlvParser& parser, tn::ByteCursor& value, std::uint32_t& length, KLVset& set) override;

private:
    std::string& m_member;
};

// ---- batches of plain elements -----------------------------------------------------------

// How a batch kind reads and writes one element of Size bytes.
template <typename Element, std::uint32_t Size>
struct KLVbatchElement {
    using Type = Element;
    static constexpr std::uint32_t kSize = Size;
};

// A batch of fixed-size elements appended to a vector on reading.
template <typename Codec>
class KLVbatchItem : public KLVsetItem {
public:
    using Element = typename Codec::Type;

    KLVbatchItem(std::uint16_t tag, std::vector<Element>& member, bool optional)
        : KLVsetItem(tag, kOtherValue, 0, optional), m_member(member) {}
    std::uint32_t valueLength() const override {
        return 8 + Codec::kSize * static_cast<std::uint32_t>(m_member.size());
    }
    bool isEmpty() const override { return m_member.empty(); }
    tnResult write(KLVWriter& out) const override;
    tnResult read(tnKlvParser& parser, tn::ByteCursor& value, std::uint32_t& length, KLVset& set) override;

private:
    std::vector<Element>& m_member;
};

struct KLVint32Element : KLVbatchElement<std::int32_t, 4> {
    static Type get(tn::ByteCursor& in);
    static void put(const Type& element, std::uint8_t* out);
};
struct KLVuint8Element : KLVbatchElement<std::uint8_t, 1> {
    static Type get(tn::ByteCursor& in);
    static void put(const Type& element, std::uint8_t* out);
};
struct KLV24ByteElement : KLVbatchElement<std::array<std::uint8_t, 24>, 24> {
    static Type get(tn::ByteCursor& in);
    static void put(const Type& element, std::uint8_t* out);
};

// An index table segment's delta entry.
struct MXFdeltaEntry {
    std::int8_t posTableIndex = 0;
    std::uint8_t slice = 0;
    std::uint32_t elementDelta = 0;
};
struct KLVdeltaElement : KLVbatchElement<MXFdeltaEntry, 6> {
    static Type get(tn::ByteCursor& in);
    static void put(const Type& element, std::uint8_t* out);
};

class KLVintArrayItem : public KLVbatchItem<KLVint32Element> {
    using KLVbatchItem::KLVbatchItem;
};
class KLVuint8ArrayItem : public KLVbatchItem<KLVuint8Element> {
    using KLVbatchItem::KLVbatchItem;
};
class KLV24ByteArrayItem : public KLVbatchItem<KLV24ByteElement> {
    using KLVbatchItem::KLVbatchItem;
};
class KLVdeltaEntry : public KLVbatchItem<KLVdeltaElement> {
    using KLVbatchItem::KLVbatchItem;
};

// ---- index entries ---------------------------------------------------------------------------

// An index table segment's index entry: ten slots hold the SliceOffset values
// and then the PosTable values, ended by the first zero slot.
struct MXFindexEntry {
    std::int8_t temporalOffset = 0;
    std::int8_t keyFrameOffset = 0;
    std::uint8_t flags = 0;
    std::uint64_t streamOffset = 0;
    std::array<std::uint32_t, 10> slots{};

    // The slots up to the first zero one.
    std::uint32_t slotCount() const;
};

// The index entry array, tolerant of Avid files whose arrays overflow the
// 16-bit item length: it reads from the rest of the set and reports the bytes
// it really used. Every entry is written with the slot count of the first,
// so the element size holds for all of them.
class KLVindexEntry : public KLVsetItem {
public:
    static constexpr tnResult kEntriesExceedItem = TN_E_AAF_PARSE;

    KLVindexEntry(std::uint16_t tag, std::vector<MXFindexEntry>& member, bool optional);
    std::uint32_t valueLength() const override;
    bool isEmpty() const override { return m_member.empty(); }
    tnResult write(KLVWriter& out) const override;
    tnResult read(tnKlvParser& parser, tn::ByteCursor& value, std::uint32_t& length, KLVset& set) override;
    bool readsPastItemLength() const override { return true; }

private:
    std::uint32_t elementSize() const;

    std::vector<MXFindexEntry>& m_member;
};

// ---- labels in batches, opaque values, versions ------------------------------------------------

// A batch of label references, each keeping its last four bytes as read.
class KLVbaseCollectionItem : public KLVsetItem {
public:
    KLVbaseCollectionItem(std::uint16_t tag, std::vector<std::unique_ptr<tnULRef>>& member, bool optional);
    std::uint32_t valueLength() const override;
    bool isEmpty() const override { return m_member.empty(); }
    tnResult write(KLVWriter& out) const override;
    tnResult read(tnKlvParser& parser, tn::ByteCursor& value, std::uint32_t& length, KLVset& set) override;

private:
    std::vector<std::unique_ptr<tnULRef>>& m_member;
};

// A batch of labels: dictionary entries, or labels of the item's own for keys
// the dictionary does not know.
class KLVulBatchItem : public KLVsetItem {
public:
    KLVulBatchItem(std::uint16_t tag, std::vector<const tnUL*>& member, bool optional);
    std::uint32_t valueLength() const override;
    bool isEmpty() const override { return m_member.empty(); }
    tnResult write(KLVWriter& out) const override;
    tnResult read(tnKlvParser& parser, tn::ByteCursor& value, std::uint32_t& length, KLVset& set) override;

private:
    std::vector<const tnUL*>& m_member;
    std::vector<std::unique_ptr<tnUL>> m_unknown;
};

// A value the system does not interpret, kept as read so that it can be
// written back. Always optional.
class KLVDarkSetItem : public KLVsetItem {
public:
    KLVDarkSetItem(std::uint16_t tag, std::vector<std::uint8_t>& member);
    std::uint32_t valueLength() const override { return static_cast<std::uint32_t>(m_member.size()); }
    bool isEmpty() const override { return m_member.empty(); }
    tnResult write(KLVWriter& out) const override;
    tnResult read(tnKlvParser& parser, tn::ByteCursor& value, std::uint32_t& length, KLVset& set) override;

private:
    std::vector<std::uint8_t>& m_member;
};

// 16-bit numbers such as a product version (major, minor, patch, build,
// release), at most eight of them. A shorter stored value leaves the numbers
// it does not cover 0; the surplus of a longer one is skipped.
class KLVversionItem : public KLVsetItem {
public:
    KLVversionItem(std::uint16_t tag, std::span<std::uint16_t> member, bool optional);
    // As the integers: all 0 and unset.
    bool isEmpty() const override { return isZero() && isUnset(); }
    tnResult write(KLVWriter& out) const override;
    tnResult read(tnKlvParser& parser, tn::ByteCursor& value, std::uint32_t& length, KLVset& set) override;
    bool isZero() const;

private:
    std::span<std::uint16_t> m_member;
};
