#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "IMobListPrivateInfo.h"
#include "tnException.h"
#include "tnVS.h"

// One mob record: which package or track of a written asset an identifier
// belongs to, and the 32 bytes of its UMID.
struct MyMobID {
    // "mobb": marks a valid record.
    static constexpr std::uint32_t kMagic = 0x6D6F6262;
    // The flag of a record whose media is used where it lies, not written.
    static constexpr std::uint8_t kInPlace = 1;
    enum Kind : std::int32_t { Composition = 1, VideoTrack = 3, AudioChannel = 4, DataTrack = 5 };

    std::uint32_t magic = kMagic;
    std::int32_t kind = 0;
    // Channel or data-track number (kinds 4 and 5).
    std::int32_t index = 0;
    // Video-track number (kind 3).
    std::int32_t subIndex = 0;
    // Of the composition, in frames.
    std::int32_t duration = 0;
    // The composition's start timecode as a frame count.
    std::int32_t baseTimecode = 0;
    std::wstring name;
    std::uint8_t flag = 0;
    std::array<std::uint8_t, 32> umid{};

    bool isValid() const { return magic == kMagic; }
    // Kind, index, sub-index, duration and base timecode; not name, flag or UMID.
    bool sameIdentity(const MyMobID& other) const {
        return kind == other.kind && index == other.index && subIndex == other.subIndex && duration == other.duration &&
               baseTimecode == other.baseTimecode;
    }
};

// What MobList::addMob throws for a record whose identity is listed already:
// a copy of the listed record, and the file and line it was thrown at.
class tnMobExists {
public:
    explicit tnMobExists(const MyMobID& existing, const tn::ThrowSite& site = tn::ThrowSite::here())
        : m_file(tnUtils::Strings::ToWide(site.file())), m_line(site.line()), m_existing(existing) {}
    const std::wstring& file() const { return m_file; }
    int line() const { return m_line; }
    const MyMobID& existing() const { return m_existing; }

private:
    std::wstring m_file;
    int m_line;
    MyMobID m_existing;
};

// The mob records of an asset being written, and its descriptive fields. A
// rewrite of the asset finds its records here and keeps its identities. Held
// by shared pointer; one thread at a time (the cursor is the list's own).
class MobList {
public:
    explicit MobList(std::shared_ptr<IMobListPrivateInfo> owner = {}) : m_owner(std::move(owner)) {}
    MobList(const MobList&) = delete;
    MobList& operator=(const MobList&) = delete;
    ~MobList();

    // Appends a copy marked valid; throws tnMobExists for a listed identity.
    bool addMob(const MyMobID& record);

    // The walk of the records with the list's cursor: null at the end, and
    // for an invalid record (logged at level 3).
    MyMobID* first();
    MyMobID* next();
    bool empty() const { return m_head == nullptr; }

    std::wstring name;
    std::wstring packageName;
    std::wstring thirdText;
    std::wstring fourthText;
    std::int32_t aspect = 0;
    tnVS videoSampling;
    std::int32_t bitsPerSample = 0;
    std::int32_t audioSampleRate = 0;
    std::int32_t furtherNumber = 0;
    // Frames the listed media starts before the clip that uses it (a linked
    // EDL sub-clip whose media began earlier).
    std::int32_t startOffset = 0;
    // Holds only the extra UMID of the written composition.
    std::unique_ptr<MyMobID> extra;

    const std::shared_ptr<IMobListPrivateInfo>& owner() const { return m_owner; }

private:
    struct Node {
        MyMobID record;
        Node* next = nullptr;
    };

    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    Node* m_cursor = nullptr;
    std::shared_ptr<IMobListPrivateInfo> m_owner;
};
