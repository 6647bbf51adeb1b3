#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tnCache.h"
#include "tnResult.h"

// A video frame of a GXF stream kept until it is asked for, with the result to
// deliver with it (0, or the pre-charge code of MPEG video). The GXF reader
// makes these with a unit count of 1 and key 1.
struct tnGXFVidCacheEntry : tnCacheEntry {
    tnGXFVidCacheEntry(std::uint32_t frame, std::unique_ptr<std::uint8_t[]> data, std::uint32_t length,
                       tnResult code)
        : tnCacheEntry(frame, std::move(data), length, 1, 1), code(code) {}

    tnResult code;
};

// Video frames of a GXF stream, which arrive out of the order they are asked for.
class tnGxfVidCache : public tnCache {
public:
    // Takes the oldest frame out: its bytes (now the caller's), its result code
    // and its length. An empty cache answers 0 and leaves data and code alone.
    // unit, when given, is set to 0 either way.
    std::uint32_t takeFirst(std::unique_ptr<std::uint8_t[]>& data, std::uint32_t* unit, tnResult& code);
};

// Where the audio of one GXF track is gathered for the reader.
struct tnGxfAudioOutput {
    std::vector<std::uint8_t> bytes;
    std::uint32_t unitTotal = 0;
    std::size_t fillPosition = 0;  // where the next bytes go
};

// The audio of one GXF track, with the bytes read beyond what was asked for
// (the excess), kept for the next read.
class tnAudGxfCache : public tnCache {
public:
    static constexpr std::uint32_t kExcessCapacity = 24024;

    tnAudGxfCache() = default;
    // The GXF reader keeps its track caches in a growable array; moving one
    // takes over its excess block, so exactly one cache frees each block.
    tnAudGxfCache(tnAudGxfCache&& other) noexcept;
    tnAudGxfCache& operator=(tnAudGxfCache&& other) noexcept;

    // Keeps the given bytes as the excess, replacing what was there. A length
    // of 0 empties the excess but keeps its block. Memory that cannot be had
    // throws std::bad_alloc.
    void audioExcess(const std::uint8_t* bytes, std::uint32_t length);
    // Grows the output by the excess and every block's value (its length), sets
    // its unit total to the blocks' units and copies the blocks' bytes in order
    // at its fill position, which advances past them. The new bytes not copied
    // over stay 0; the blocks stay in the cache. An output whose fill position
    // leaves no room for the blocks throws tnException.
    void collect(tnGxfAudioOutput& output) const;

    const std::uint8_t* excess() const { return m_excess.get(); }
    std::uint32_t excessLength() const { return m_excessLength; }
    std::uint32_t excessCapacity() const { return m_excessCapacity; }

private:
    std::unique_ptr<std::uint8_t[]> m_excess;
    std::uint32_t m_excessLength = 0;
    std::uint32_t m_excessCapacity = 0;
};
