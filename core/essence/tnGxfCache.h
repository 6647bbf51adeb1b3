#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tnCache.h"
#include "tnResult.h"

// Byte blocks a GXF cache keeps once their entries are taken out, and lends
// again to its next entries. A reader caches thousands of frames and audio
// cadences of a few sizes, each for a moment: fresh memory for each costs
// more than the reads themselves (the system fills every new page on first
// touch). A block is lent to one entry at a time, and comes back only when
// that entry has left the cache; what the pool keeps is bounded in count.
class tnGxfBlockPool {
public:
    struct Block {
        std::unique_ptr<std::uint8_t[]> data;
        std::uint32_t capacity = 0;
    };

    explicit tnGxfBlockPool(std::size_t keep) : m_keep(keep) {}

    // A block of at least length bytes, not cleared: the kept block given back
    // last that is large enough, else a new one of length rounded up to a
    // multiple of granularity (which must be above 0). Memory that cannot be
    // had throws std::bad_alloc.
    Block take(std::uint32_t length, std::uint32_t granularity = 1);
    // Keeps the block for a later take; when the pool already keeps its count,
    // its smallest block (this one or a kept one) is freed.
    void giveBack(Block block);

    std::size_t keptCount() const { return m_free.size(); }

private:
    std::vector<Block> m_free;
    std::size_t m_keep;
};

// An entry whose block the cache lent from its pool: the block may be larger
// than the entry's length, and returns to the pool when the entry is taken out.
struct tnGxfPooledEntry : tnCacheEntry {
    tnGxfPooledEntry(std::uint32_t firstUnit, tnGxfBlockPool::Block block, std::uint32_t length,
                     std::uint32_t unitCount, std::uint16_t key)
        : tnCacheEntry(firstUnit, std::move(block.data), length, unitCount, key), capacity(block.capacity) {}

    // The block's size; an entry made from a plain block has its length.
    std::uint32_t capacity;
};

// A video frame of a GXF stream kept until it is asked for, with the result to
// deliver with it (0, or the pre-charge code of MPEG video). The GXF reader
// makes these with a unit count of 1 and key 1.
struct tnGXFVidCacheEntry : tnGxfPooledEntry {
    tnGXFVidCacheEntry(std::uint32_t frame, std::unique_ptr<std::uint8_t[]> data, std::uint32_t length, tnResult code)
        : tnGxfPooledEntry(frame, {std::move(data), length}, length, 1, 1), code(code) {}
    tnGXFVidCacheEntry(std::uint32_t frame, tnGxfBlockPool::Block block, std::uint32_t length, tnResult code)
        : tnGxfPooledEntry(frame, std::move(block), length, 1, 1), code(code) {}

    tnResult code;
};

// Video frames of a GXF stream, which arrive out of the order they are asked for.
class tnGxfVidCache : public tnCache {
public:
    // Frames in flight at once in a reader are about one audio packet's worth
    // (17 at 25 frames a second); the pool keeps that many blocks and more.
    static constexpr std::size_t kKeptBlocks = 32;
    // Frame blocks are made in steps of this size, so that a block given back
    // fits most frames of a stream whose frame sizes vary.
    static constexpr std::uint32_t kBlockGranularity = 0x10000;

    // Takes the oldest frame out: its bytes (now the caller's), its result code
    // and its length. An empty cache answers 0 and leaves data and code alone.
    // unit, when given, is set to 0 either way.
    std::uint32_t takeFirst(std::unique_ptr<std::uint8_t[]>& data, std::uint32_t* unit, tnResult& code);

    // A block to read a frame of length bytes into, for addFrame. Not cleared.
    tnGxfBlockPool::Block frameBlock(std::uint32_t length) { return m_pool.take(length, kBlockGranularity); }
    // Appends a frame of length bytes held in a block from frameBlock.
    void addFrame(std::uint32_t frame, tnGxfBlockPool::Block block, std::uint32_t length, tnResult code);
    // Takes the oldest frame out as takeFirst does, but copies its bytes (at
    // most room of them) to out and keeps its block for the next frames.
    // Answers the bytes copied; size gets the frame's length. An empty cache
    // answers 0 with size 0 and leaves code alone.
    std::uint32_t takeFirstInto(std::uint8_t* out, std::uint32_t room, std::uint32_t& size, tnResult& code);

    std::size_t keptBlocks() const { return m_pool.keptCount(); }

private:
    tnGxfBlockPool m_pool{kKeptBlocks};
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
    // Cadences in flight at once per channel: one audio packet's (17 at 25
    // frames a second, 4 at 29.97) and more.
    static constexpr std::size_t kKeptBlocks = 24;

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

    // A block to cut a cadence of length bytes into, for addCadence. Not cleared.
    tnGxfBlockPool::Block cadenceBlock(std::uint32_t length) { return m_pool.take(length); }
    // Appends a cadence of length bytes (units frames from firstUnit, key 0)
    // held in a block from cadenceBlock.
    void addCadence(std::uint32_t firstUnit, tnGxfBlockPool::Block block, std::uint32_t length, std::uint32_t units);
    // As tnCache's, and the block of an entry made by addCadence goes back to
    // the pool. Data found before is no longer the caller's to read.
    void remove(std::uint32_t firstUnit, std::uint16_t key) override;
    std::size_t keptBlocks() const { return m_pool.keptCount(); }

    const std::uint8_t* excess() const { return m_excess.get(); }
    std::uint32_t excessLength() const { return m_excessLength; }
    std::uint32_t excessCapacity() const { return m_excessCapacity; }

private:
    std::unique_ptr<std::uint8_t[]> m_excess;
    std::uint32_t m_excessLength = 0;
    std::uint32_t m_excessCapacity = 0;
    tnGxfBlockPool m_pool{kKeptBlocks};
};
