/*
 * Keeps cached blocks in a deque in the order they were added and scans it from the front. Adding
 * does not look for duplicates or overlaps, so where two blocks cover a unit, the older one
 * answers until it is removed.
 */
#include "tnCache.h"

#include <algorithm>

void tnCache::add(std::uint32_t firstUnit, std::unique_ptr<std::uint8_t[]> data, std::uint32_t value,
                  std::uint32_t unitCount, std::uint16_t key) {
    add(std::make_unique<tnCacheEntry>(firstUnit, std::move(data), value, unitCount, key));
}

void tnCache::add(std::unique_ptr<tnCacheEntry> entry) { m_entries.push_back(std::move(entry)); }

std::uint32_t tnCache::find(std::uint32_t unit, const std::uint8_t*& data, std::uint32_t* offset,
                            std::uint16_t key) const {
    if (offset) *offset = 0;
    const auto hit =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& entry) { return entry->covers(unit, key); });
    if (hit == m_entries.end()) return 0;
    data = (*hit)->data.get();
    // For a block of 5 units from 10, unit 12 gives offset 2.
    if (offset) *offset = unit - (*hit)->firstUnit;
    return (*hit)->value;
}

void tnCache::remove(std::uint32_t firstUnit, std::uint16_t key) {
    const auto match = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& entry) {
        return entry->firstUnit == firstUnit && entry->key == key;
    });
    if (match != m_entries.end()) m_entries.erase(match);
}

void tnCache::removeBefore(std::uint32_t bound) {
    // Only the start counts, in whatever stream: with bound 12, a block of units 10 to 14 goes
    // although it covers 12.
    std::erase_if(m_entries, [bound](const auto& entry) { return entry->firstUnit < bound; });
}

void tnCache::clear() { m_entries.clear(); }
