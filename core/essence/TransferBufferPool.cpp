/*
 * Lends memory blocks and takes them back by moving list nodes between m_free and m_used under one
 * lock. acquire rounds the size, reuses a free block of exactly that capacity or makes one, and
 * lend wraps it in a shared pointer whose deleter calls release. The lists own the blocks
 * throughout; the shared pointer only marks the loan.
 */
#include "TransferBufferPool.h"

#include <algorithm>
#include <new>

#include "TolvernLog.h"
#include "tnLogModule.h"

namespace {

constexpr std::uintptr_t kAlignment = 64;
constexpr std::size_t kFirstGrowthLine = 100;
constexpr std::size_t kGrowthLineStep = 20;

// Rounds up in 64 bits so the sum cannot wrap: 1 gives 131072, 131073 gives 262144, and 0 stays 0.
// The largest size accepted is 0xFFFE0000.
std::uint32_t roundedSize(std::uint32_t size) {
    const std::uint64_t step = TransferBufferPool::kGranularity;
    const std::uint64_t rounded = (std::uint64_t{size} + step - 1) / step * step;
    if (rounded > UINT32_MAX) throw std::bad_alloc();
    return static_cast<std::uint32_t>(rounded);
}

std::unique_ptr<TransferByteVec> makeBlock(std::uint32_t capacity) {
    auto block = std::make_unique<TransferByteVec>();
    // The extra 64 bytes leave room for the shift below, which is at most 63. The memory is not
    // cleared.
    block->allocation = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t{capacity} + kAlignment);
    const auto address = reinterpret_cast<std::uintptr_t>(block->allocation.get());
    // An address 16 past a multiple of 64 moves up by 48; the outer remainder turns a shift of 64
    // into 0 for an address already aligned.
    block->data = block->allocation.get() + ((kAlignment - address % kAlignment) % kAlignment);
    block->capacity = capacity;
    return block;
}

}  // namespace

std::shared_ptr<TransferBufferPool> TransferBufferPool::instance() {
    static const std::shared_ptr<TransferBufferPool> pool = std::make_shared<TransferBufferPool>();
    return pool;
}

std::shared_ptr<TransferByteVec> TransferBufferPool::acquire(std::uint32_t size) {
    const std::uint32_t capacity = roundedSize(size);
    tnCritSectionLock lock(m_lock);
    const auto fits = std::find_if(m_free.begin(), m_free.end(),
                                   [capacity](const auto& block) { return block->capacity == capacity; });
    if (fits != m_free.end()) {
        // Splicing moves the node without allocating and puts it last, where the return below
        // looks for it.
        m_used.splice(m_used.end(), m_free, fits);
    } else {
        logGrowth();
        // The node exists before the block is counted as lent, so a failure
        // leaves both lists as they were.
        m_used.push_back(makeBlock(capacity));
    }
    return lend(std::prev(m_used.end()));
}

// The deleter holds a reference to the pool, so the pool outlives each loan; that reference goes
// only after release has returned and given up the lock.
std::shared_ptr<TransferByteVec> TransferBufferPool::lend(BlockList::iterator block) {
    // Should the shared pointer's own bookkeeping fail to allocate, the release
    // action runs at once and the block is free again.
    return std::shared_ptr<TransferByteVec>(
        block->get(), [pool = shared_from_this()](TransferByteVec* lent) { pool->release(lent); });
}

// Called before the new block is listed, hence the 1 added. Lines appear at 100, 120, 140 blocks
// and so on.
void TransferBufferPool::logGrowth() const {
    const std::size_t count = m_free.size() + m_used.size() + 1;
    if (count >= kFirstGrowthLine && count % kGrowthLineStep == 0) {
        TL_WriteLog(6, tnLogModule().c_str(), L"Vector Pool Size Growing to %d", static_cast<int>(count));
    }
}

void TransferBufferPool::release(const TransferByteVec* block) {
    tnCritSectionLock lock(m_lock);
    const auto lent =
        std::find_if(m_used.begin(), m_used.end(), [block](const auto& held) { return held.get() == block; });
    // The back of the free list, so acquire, searching from the front, reuses the block that has
    // rested longest.
    if (lent != m_used.end()) m_free.splice(m_free.end(), m_used, lent);
}

std::size_t TransferBufferPool::releaseFreeBlocks() {
    BlockList released;
    {
        tnCritSectionLock lock(m_lock);
        released.swap(m_free);
    }
    // Freed outside the lock: other threads keep taking and returning blocks.
    return released.size();
}

std::size_t TransferBufferPool::freeCount() const {
    tnCritSectionLock lock(m_lock);
    return m_free.size();
}

std::size_t TransferBufferPool::usedCount() const {
    tnCritSectionLock lock(m_lock);
    return m_used.size();
}

// Both lists are counted under one lock, so a block changing lists meanwhile is not missed or
// counted twice, as it could be by adding freeCount and usedCount.
std::size_t TransferBufferPool::size() const {
    tnCritSectionLock lock(m_lock);
    return m_free.size() + m_used.size();
}
