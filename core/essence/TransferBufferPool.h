#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>

#include "tnDiagCritSection.h"

// One memory block of the pool. The data address is the allocation raised to a
// multiple of 64 (a cache line), so codecs can use aligned loads and the
// system's copies between files and blocks run at full speed (they slow down
// to well under half when the two sides are not aligned alike); the capacity
// is a multiple of TransferBufferPool::kGranularity.
struct TransferByteVec {
    std::unique_ptr<std::uint8_t[]> allocation;
    std::uint8_t* data = nullptr;
    std::uint32_t capacity = 0;
};

// The pool of memory blocks behind transfer buffers (its log lines call it the
// vector pool). A transfer moves thousands of frames of a few sizes, so blocks
// are kept once made and lent again to requests of exactly their size; memory
// goes back to the system when an owner asks the pool to drop its free blocks
// (releaseFreeBlocks), or when the pool and every block it lent are gone.
//
// Each module holding the media core has its own pool. A block always returns
// to the pool that made it, wherever the last buffer using it is destroyed, so
// buffers may cross module and thread boundaries freely.
class TransferBufferPool : public std::enable_shared_from_this<TransferBufferPool> {
public:
    static constexpr std::uint32_t kGranularity = 0x20000;

    // The module's pool, made on first use by any thread.
    static std::shared_ptr<TransferBufferPool> instance();

    // Must be owned by a shared pointer: lent blocks keep their pool alive.
    TransferBufferPool() = default;
    TransferBufferPool(const TransferBufferPool&) = delete;
    TransferBufferPool& operator=(const TransferBufferPool&) = delete;

    // A block of at least size bytes, rounded up to a multiple of kGranularity:
    // the oldest free block of exactly that capacity, else a new one. The block
    // comes back to this pool when the last copy of the pointer goes. A size
    // that cannot be rounded within 32 bits, or memory that cannot be had,
    // throws std::bad_alloc.
    std::shared_ptr<TransferByteVec> acquire(std::uint32_t size);

    // Moves a lent block to the back of the free list; a block this pool has
    // not lent is left alone.
    void release(const TransferByteVec* block);

    // Hands every free block back to the system (a finished stage's memory
    // should not stay reserved); lent blocks are untouched. Answers how many
    // went.
    std::size_t releaseFreeBlocks();

    std::size_t freeCount() const;
    std::size_t usedCount() const;
    // Every block the pool holds, free or lent.
    std::size_t size() const;

private:
    using BlockList = std::list<std::unique_ptr<TransferByteVec>>;

    std::shared_ptr<TransferByteVec> lend(BlockList::iterator block);
    void logGrowth() const;

    mutable tnCritSection m_lock;
    BlockList m_free;  // oldest returned first
    BlockList m_used;  // in the order they were lent
};
