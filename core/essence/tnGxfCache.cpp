/*
 * Holds video frames and audio cadences as tnCache entries and recycles the byte blocks behind
 * them. A block goes round in a circle: take lends it, the caller fills it, addFrame or addCadence
 * moves it into an entry, and takeFirstInto or remove hands it back to the pool. takeFirst breaks
 * the circle, because its caller keeps the bytes. The audio excess lives in a block of its own,
 * outside the pool.
 */
#include "tnGxfCache.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "TolvernLog.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnRequire.h"

std::uint32_t tnGxfVidCache::takeFirst(std::unique_ptr<std::uint8_t[]>& data, std::uint32_t* unit, tnResult& code) {
    if (unit) *unit = 0;
    if (m_entries.empty()) return 0;
    tnCacheEntry& front = *m_entries.front();
    const auto* frame = dynamic_cast<const tnGXFVidCacheEntry*>(&front);
    code = frame ? frame->code : 0;
    const std::uint32_t length = front.value;
    // Length and code are read before this point and the block is moved out here, because
    // pop_front destroys the entry that front refers to.
    data = std::move(front.data);
    m_entries.pop_front();
    return length;
}

tnGxfBlockPool::Block tnGxfBlockPool::take(std::uint32_t length, std::uint32_t granularity) {
    for (auto kept = m_free.rbegin(); kept != m_free.rend(); ++kept) {
        if (kept->capacity < length) continue;
        Block block = std::move(*kept);
        // erase needs a forward iterator; the base of the next reverse position names the same
        // element as kept.
        m_free.erase(std::next(kept).base());
        return block;
    }
    // The 64-bit sum cannot wrap. 70000 bytes at a granularity of 65536 make 135535 / 65536 = 2
    // steps, so 131072 bytes. A length near the 32-bit top can round up to 2^32, which the cap
    // below turns into UINT32_MAX, still no less than length.
    const std::uint64_t rounded = (std::uint64_t(length) + granularity - 1) / granularity * granularity;
    const auto capacity = static_cast<std::uint32_t>(std::min<std::uint64_t>(rounded, UINT32_MAX));
    return {std::make_unique_for_overwrite<std::uint8_t[]>(capacity), capacity};
}

void tnGxfBlockPool::giveBack(Block block) {
    if (!block.data || m_keep == 0) return;
    if (m_free.size() >= m_keep) {
        const auto smallest = std::min_element(m_free.begin(), m_free.end(),
                                               [](const Block& a, const Block& b) { return a.capacity < b.capacity; });
        // On a tie the newcomer loses: it is freed with the parameter, and the kept blocks stay as
        // they are.
        if (smallest->capacity >= block.capacity) return;
        m_free.erase(smallest);
    }
    m_free.push_back(std::move(block));
}

void tnGxfVidCache::addFrame(std::uint32_t frame, tnGxfBlockPool::Block block, std::uint32_t length, tnResult code) {
    TN_REQUIRE(length <= block.capacity, TN_E_FAIL);
    add(std::make_unique<tnGXFVidCacheEntry>(frame, std::move(block), length, code));
}

std::uint32_t tnGxfVidCache::takeFirstInto(std::uint8_t* out, std::uint32_t room, std::uint32_t& size, tnResult& code) {
    size = 0;
    if (m_entries.empty()) return 0;
    std::unique_ptr<tnCacheEntry> front = std::move(m_entries.front());
    m_entries.pop_front();
    const auto* frame = dynamic_cast<const tnGXFVidCacheEntry*>(front.get());
    code = frame ? frame->code : 0;
    size = front->value;
    const std::uint32_t copied = std::min(room, size);
    if (copied != 0) std::memcpy(out, front->data.get(), copied);
    // Comes after the copy, since the block can be lent again from here on. Bytes beyond room are
    // gone; the caller sees that when size exceeds the result.
    if (frame) m_pool.giveBack({std::move(front->data), frame->capacity});
    return copied;
}

// The source's length and capacity drop to 0 along with its block, so a later audioExcess on it
// allocates instead of copying to null.
tnAudGxfCache::tnAudGxfCache(tnAudGxfCache&& other) noexcept
    : tnCache(std::move(other)),
      m_excess(std::move(other.m_excess)),
      m_excessLength(std::exchange(other.m_excessLength, 0)),
      m_excessCapacity(std::exchange(other.m_excessCapacity, 0)),
      m_pool(std::move(other.m_pool)) {}

tnAudGxfCache& tnAudGxfCache::operator=(tnAudGxfCache&& other) noexcept {
    if (this != &other) {
        tnCache::operator=(std::move(other));
        m_excess = std::move(other.m_excess);
        m_excessLength = std::exchange(other.m_excessLength, 0);
        m_excessCapacity = std::exchange(other.m_excessCapacity, 0);
        m_pool = std::move(other.m_pool);
    }
    return *this;
}

void tnAudGxfCache::audioExcess(const std::uint8_t* bytes, std::uint32_t length) {
    if (length > m_excessCapacity) {
        std::uint32_t capacity = kExcessCapacity;
        if (length > kExcessCapacity) {
            capacity = length;
            TL_WriteLog(5, tnLogModule().c_str(),
                        L"tnGxfCache::audioExcess has been given more data than expected, growing internal "
                        L"storage to %ld bytes",
                        static_cast<long>(capacity));
        }
        // Allocated before a member changes, so a throw leaves the old excess intact. The block
        // does not shrink: after 30000 bytes, a call with 20000 reuses it.
        m_excess = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        m_excessCapacity = capacity;
        m_excessLength = 0;
    }
    if (length > 0) std::memcpy(m_excess.get(), bytes, length);
    m_excessLength = length;
}

// The excess only adds room here; its bytes are not copied. With an empty output, 100 excess bytes
// and 300 block bytes, the size becomes 400 and a fill position up to 100 passes. The check
// precedes the resize, so a refused output is unchanged.
void tnAudGxfCache::collect(tnGxfAudioOutput& output) const {
    std::size_t blockBytes = 0;
    std::uint32_t units = 0;
    for (const auto& entry : m_entries) {
        blockBytes += entry->value;
        units += entry->unitCount;
    }
    const std::size_t grownSize = output.bytes.size() + m_excessLength + blockBytes;
    // The fill position comes with the output: the blocks must fit after it.
    TN_REQUIRE(output.fillPosition <= grownSize && grownSize - output.fillPosition >= blockBytes, TN_E_FAIL);
    output.bytes.resize(grownSize);
    output.unitTotal = units;
    for (const auto& entry : m_entries) {
        if (entry->value > 0) std::memcpy(output.bytes.data() + output.fillPosition, entry->data.get(), entry->value);
        output.fillPosition += entry->value;
    }
}

void tnAudGxfCache::addCadence(std::uint32_t firstUnit, tnGxfBlockPool::Block block, std::uint32_t length,
                               std::uint32_t units) {
    TN_REQUIRE(length <= block.capacity, TN_E_FAIL);
    add(std::make_unique<tnGxfPooledEntry>(firstUnit, std::move(block), length, units, 0));
}

// Takes out the first match only, and does nothing without one. The block must leave the entry
// before erase destroys it.
void tnAudGxfCache::remove(std::uint32_t firstUnit, std::uint16_t key) {
    const auto match = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& entry) {
        return entry->firstUnit == firstUnit && entry->key == key;
    });
    if (match == m_entries.end()) return;
    if (auto* pooled = dynamic_cast<tnGxfPooledEntry*>(match->get()))
        m_pool.giveBack({std::move(pooled->data), pooled->capacity});
    m_entries.erase(match);
}
