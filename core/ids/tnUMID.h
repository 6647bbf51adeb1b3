#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// SMPTE identifiers of material and objects: 32-byte basic UMIDs for the
// packages and tracks of written media, 16-byte identifiers (UUID based) for
// the instance identifiers of written sets, and the 16-byte keys the KLV
// parser reads. Parsers intern what they read in maps that keep one object
// per distinct value, ordered by a hash that never leaves the process.

// Anything a map or a key owns and deletes through its virtual destructor.
class tnObject {
public:
    virtual ~tnObject() = default;
};

namespace tn::detail {

// A value held in an interning map: it orders by hash, then by its 32-bit
// words, and owns the other values that share its hash once something
// collided with it.
template <typename Derived>
class tnInterned {
public:
    struct ValueLess {
        bool operator()(const Derived* a, const Derived* b) const { return a->words() < b->words(); }
    };
    using SameHashSet = std::set<Derived*, ValueLess>;

    tnInterned() = default;
    tnInterned(const tnInterned&) = delete;
    tnInterned& operator=(const tnInterned&) = delete;
    // Deletes the other members of its same-hash set, never itself.
    virtual ~tnInterned() {
        if (!m_sameHash) return;
        for (Derived* other : *m_sameHash) {
            if (other != this) delete other;
        }
    }
    SameHashSet* sameHashSet() const { return m_sameHash.get(); }
    SameHashSet& makeSameHashSet() {
        if (!m_sameHash) {
            m_sameHash = std::make_unique<SameHashSet>();
            m_sameHash->insert(static_cast<Derived*>(this));
        }
        return *m_sameHash;
    }

private:
    std::unique_ptr<SameHashSet> m_sameHash;
};

}  // namespace tn::detail

// A basic UMID (SMPTE 330M). The hash is computed on first use and stored; who
// changes the value sets it back to 0.
class tnUMID : public tn::detail::tnInterned<tnUMID> {
public:
    using Value = std::array<std::uint8_t, 32>;

    tnUMID() = default;
    explicit tnUMID(const Value& value) : m_value(value) {}

    // Label 06 0A 2B 34 01 01 01 05 01 01, the material type, creation method
    // 0x23, length 0x13, instance number 0, and a fresh identifier
    // (tnFixedWrites.h) as the material number. The hash is left for its
    // first use.
    virtual void generate(std::uint8_t materialType);

    std::uint32_t hash();
    const Value& value() const { return m_value; }
    void setValue(const Value& value) {
        m_value = value;
        m_hash = 0;
    }
    void resetHash() { m_hash = 0; }
    std::array<std::uint32_t, 8> words() const;
    // What the MXF code links the UMID to (not owned), and a number with it.
    const void* link() const { return m_link; }
    std::int64_t linkValue() const { return m_linkValue; }
    void setLink(const void* link, std::int64_t value) {
        m_link = link;
        m_linkValue = value;
    }

protected:
    // For a reader that knows the hash already (and for forcing collisions).
    void storeHash(std::uint32_t hash) { m_hash = hash; }

private:
    Value m_value{};
    std::uint32_t m_hash = 0;
    const void* m_link = nullptr;
    std::int64_t m_linkValue = 0;
};

// A 16-byte identifier and the object it names (not owned).
class tnUID {
public:
    using Value = std::array<std::uint8_t, 16>;

    tnUID() = default;
    explicit tnUID(const Value& value);

    // A fresh identifier (tnFixedWrites.h) in RFC 4122 byte order, hashed at
    // once.
    void generate(const void* owner);

    const Value& value() const { return m_value; }
    std::uint32_t hash() const { return m_hash; }
    const void* owner() const { return m_owner; }
    // The set that carries the identifier as its InstanceUID.
    void setOwner(const void* owner) { m_owner = owner; }
    // "xxxxxxxx.xxxxxxxx.xxxxxxxx.xxxxxxxx" and a line feed; nothing without a file.
    void dump(std::FILE* file) const;

private:
    Value m_value{};
    std::uint32_t m_hash = 0;
    const void* m_owner = nullptr;
};

// A 16-byte key read by the KLV parser, hashed when made.
class tnKlvKey : public tn::detail::tnInterned<tnKlvKey> {
public:
    using Value = std::array<std::uint8_t, 16>;

    explicit tnKlvKey(const Value& value);

    const Value& value() const { return m_value; }
    std::uint32_t hash() const { return m_hash; }
    std::array<std::uint32_t, 4> words() const;
    // What the parser hangs on the key; owned by it.
    std::vector<std::unique_ptr<tnObject>>& items() { return m_items; }

private:
    Value m_value{};
    std::uint32_t m_hash = 0;
    std::vector<std::unique_ptr<tnObject>> m_items;
};

// Text of 16 bytes in stored order: 8-4-4-4-12 lower-case hexadecimal digits.
std::wstring guidText(const std::uint8_t* bytes);

namespace tn::detail {

// An interning map ordered by hash; it owns every object stored in it,
// including the colliding ones kept in an entry's same-hash set.
template <typename T>
class tnInternMap {
public:
    tnInternMap() = default;
    tnInternMap(const tnInternMap&) = delete;
    tnInternMap& operator=(const tnInternMap&) = delete;
    ~tnInternMap() {
        for (auto& [hash, entry] : m_entries) delete entry;
    }

    // Stores the object and returns it, or returns the stored object of the
    // same value and leaves the given one to the caller.
    T* insert(T* object) {
        const std::uint32_t hash = object->hash();
        const auto [it, added] = m_entries.emplace(hash, object);
        if (added) return object;
        auto& same = it->second->makeSameHashSet();
        const auto [member, inserted] = same.insert(object);
        return *member;
    }

    // The stored object of the given value, or the given object; nothing is
    // created or freed.
    T* findEqual(T* object) const {
        T* stored = storedEqual(object);
        return stored ? stored : object;
    }

    // The stored object of the given value, or nullptr.
    T* storedEqual(T* object) const {
        const auto it = m_entries.find(hashOf(*object));
        if (it == m_entries.end()) return nullptr;
        T* entry = it->second;
        if (const auto* same = entry->sameHashSet(); same && same->size() > 1) {
            const auto found = same->find(object);
            return found != same->end() ? *found : nullptr;
        }
        return entry->words() == object->words() ? entry : nullptr;
    }

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }

private:
    static std::uint32_t hashOf(T& object) { return object.hash(); }

    std::map<std::uint32_t, T*> m_entries;
};

}  // namespace tn::detail

// The UMIDs a parser has read, one object per value.
class tnUMIDMap : public tn::detail::tnInternMap<tnUMID> {
public:
    // Hashes a copy, so the given UMID keeps its stored hash as it was.
    tnUMID* findEqual(tnUMID* umid) const;
};

// The 16-byte keys a parser has read, one object per value.
class tnKlvKeyMap : public tn::detail::tnInternMap<tnKlvKey> {
public:
    // An empty pool is a fault of the caller's: tnException 0x80E0603D.
    tnKlvKey* findEqual(tnKlvKey* key) const;
};

// A map that owns its values, which are deleted with it.
template <typename Key>
using tnObjectMap = std::map<Key, std::unique_ptr<tnObject>>;
