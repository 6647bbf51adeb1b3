#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

// One cached block: a run of units (frames, or audio blocks) of one stream.
struct tnCacheEntry {
    tnCacheEntry(std::uint32_t firstUnit, std::unique_ptr<std::uint8_t[]> data, std::uint32_t value,
                 std::uint32_t unitCount, std::uint16_t key)
        : data(std::move(data)), firstUnit(firstUnit), value(value), unitCount(unitCount), key(key) {}
    virtual ~tnCacheEntry() = default;

    bool covers(std::uint32_t unit, std::uint16_t wanted) const {
        return key == wanted && unit >= firstUnit && unit - firstUnit < unitCount;
    }

    std::unique_ptr<std::uint8_t[]> data;
    std::uint32_t firstUnit;
    std::uint32_t value;  // the user's value for the block, as a rule its length in bytes
    std::uint32_t unitCount;
    std::uint16_t key;  // the stream the block belongs to
};

// Blocks of media read once and asked for again, in the order they were added.
// Owned and used by one reader thread. It has no size limit: its users take out
// what they no longer need. Searched from the front, so users keep it short.
class tnCache {
public:
    tnCache() = default;
    tnCache(tnCache&&) noexcept = default;
    tnCache& operator=(tnCache&&) noexcept = default;
    virtual ~tnCache() = default;

    // Appends a block; the cache owns its data from now on.
    virtual void add(std::uint32_t firstUnit, std::unique_ptr<std::uint8_t[]> data, std::uint32_t value,
                     std::uint32_t unitCount, std::uint16_t key);
    // The value of the first block from the front covering unit in stream key,
    // with its data (still the cache's) and the unit's offset in it. 0 when no
    // block covers the unit; data is then left alone and the offset is 0.
    virtual std::uint32_t find(std::uint32_t unit, const std::uint8_t*& data, std::uint32_t* offset,
                               std::uint16_t key) const;
    // Deletes the first block from the front that starts at firstUnit in stream key.
    virtual void remove(std::uint32_t firstUnit, std::uint16_t key);
    // Deletes every block that starts below bound.
    virtual void removeBefore(std::uint32_t bound);
    virtual void clear();

    // Appends an entry of a derived kind made by the user.
    void add(std::unique_ptr<tnCacheEntry> entry);

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }

protected:
    std::deque<std::unique_ptr<tnCacheEntry>> m_entries;
};
