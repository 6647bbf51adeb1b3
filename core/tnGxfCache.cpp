/*
 * Hands out cached GXF video frames one at a time and gathers a track's cached audio into one
 * output buffer. Video entries leave the cache as they are taken, whereas collect copies the audio
 * blocks and leaves them in place. The audio cache also owns a reusable excess block, whose
 * capacity and length always describe the block currently held.
 */
#include "tnGxfCache.h"

#include <cstring>
#include <utility>

#include "TolvernLog.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnRequire.h"

std::uint32_t tnGxfVidCache::takeFirst(std::unique_ptr<std::uint8_t[]>& data, std::uint32_t* unit,
                                       tnResult& code) {
    if (unit) *unit = 0;
    if (m_entries.empty()) return 0;
    tnCacheEntry& front = *m_entries.front();
    const auto* frame = dynamic_cast<const tnGXFVidCacheEntry*>(&front);
    // An entry of another type carries no result code and counts as 0.
    code = frame ? frame->code : 0;
    // Length and bytes are taken before pop_front, which destroys the entry.
    const std::uint32_t length = front.value;
    data = std::move(front.data);
    m_entries.pop_front();
    return length;
}

// Moving the base leaves the derived members of other intact for the lines after it. Zeroing its
// length and capacity matches its now null block, so a later audioExcess on it allocates afresh.
tnAudGxfCache::tnAudGxfCache(tnAudGxfCache&& other) noexcept
    : tnCache(std::move(other)),
      m_excess(std::move(other.m_excess)),
      m_excessLength(std::exchange(other.m_excessLength, 0)),
      m_excessCapacity(std::exchange(other.m_excessCapacity, 0)) {}

tnAudGxfCache& tnAudGxfCache::operator=(tnAudGxfCache&& other) noexcept {
    if (this != &other) {
        tnCache::operator=(std::move(other));
        m_excess = std::move(other.m_excess);
        m_excessLength = std::exchange(other.m_excessLength, 0);
        m_excessCapacity = std::exchange(other.m_excessCapacity, 0);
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
        // If the allocation throws, the old block, length and capacity are still in place. The old
        // bytes are not carried over, as the new ones replace them.
        m_excess = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        m_excessCapacity = capacity;
        m_excessLength = 0;
    }
    if (length > 0) std::memcpy(m_excess.get(), bytes, length);
    m_excessLength = length;
}

void tnAudGxfCache::collect(tnGxfAudioOutput& output) const {
    std::size_t blockBytes = 0;
    std::uint32_t units = 0;
    for (const auto& entry : m_entries) {
        blockBytes += entry->value;
        units += entry->unitCount;
    }
    // With an empty output, an excess of 100 and blocks of 300 and 200, this is 600. A fill
    // position of 0 leaves the last 100 bytes zero, and one of 100 leaves the first 100 zero. The
    // check tests the position first so that its unsigned subtraction cannot wrap, and it precedes
    // the resize so that a refused output stays unchanged.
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
