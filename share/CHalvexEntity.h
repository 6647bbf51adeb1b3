#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The common base of the catalogue's records: servers, volumes, movies and
// clips. The control server keeps them in its caches and database, and
// browsers hand them to it, so every deliverable shares their layout.
class CHalvexEntity {
public:
    enum Kind : std::int32_t { kServer = 0, kVolume = 1, kMovie = 2, kKind3 = 3, kClip = 4 };

    virtual ~CHalvexEntity() = default;

    virtual const std::wstring& GetName() const = 0;
    virtual std::int32_t GetKind() const { return m_kind; }
    virtual bool isServer() const { return m_kind == kServer; }
    virtual bool isVolume() const { return m_kind == kVolume; }
    virtual bool isMovie() const { return m_kind == kMovie; }
    virtual bool isKind3() const { return m_kind == kKind3; }
    virtual bool isClip() const { return m_kind == kClip; }
    virtual std::int32_t GetId() const { return m_id; }
    virtual void SetId(std::int32_t id) { m_id = id; }
    // The child records in order, in a new list the caller owns; the records
    // stay their parent's.
    virtual std::unique_ptr<std::vector<CHalvexEntity*>> GetChildren() const = 0;
    // A movie's 64-bit word; a clip's owning movie as an address.
    virtual std::uint64_t GetParent() const = 0;
    virtual std::int32_t GetStatus() const = 0;
    virtual CHalvexEntity* Clone() const = 0;

protected:
    CHalvexEntity(std::int32_t kind, std::int32_t id) : m_kind(kind), m_id(id) {}
    CHalvexEntity(const CHalvexEntity&) = default;
    CHalvexEntity& operator=(const CHalvexEntity&) = default;

    std::int32_t m_kind;
    std::int32_t m_id;
};
