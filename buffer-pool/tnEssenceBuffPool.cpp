#include "tnEssenceBuffPool.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "TolvernLog.h"
#include "tnEssenceBuffPoolTesting.h"

namespace {

constexpr const wchar_t* kModule = L"tnFileBuffers";
constexpr std::uint64_t kGranule = 65536;
constexpr std::uint64_t kLargestRequest = 0xFFFF0000;  // rounds up to the largest 32-bit multiple of 64 KiB
constexpr std::uint64_t kDefaultFullThreshold = 536870912;
constexpr int kMaxEvictions = 50;

struct BufferRecord {
    std::uint64_t lastUse = 0;
    std::uint32_t size = 0;
    unsigned char* address = nullptr;
    std::int32_t lockCount = 0;
    // A buffer is pinned at its first lock and stays pinned for as long as its
    // memory is the pool's, in use or cached: pinning and unpinning on every
    // lock cost two system calls per block moved. One that could not be pinned
    // (or gave its pin up to a buffer in use) is not tried again.
    enum class Pin : std::uint8_t { NotTried, Pinned, GivenUp };
    Pin pin = Pin::NotTried;
};

// Memory straight from the system, page-aligned, so the essence file buffer can
// use it for unbuffered I/O.
class SystemMemory {
public:
    unsigned char* allocate(std::uint32_t size) {
        if (m_failAllocations > 0) {
            --m_failAllocations;
            return nullptr;
        }
        void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return nullptr;
        ++m_allocations;
        return static_cast<unsigned char*>(memory);
    }
    // Unmapping drops the pin with the memory.
    void release(const BufferRecord& record) {
        if (record.pin == BufferRecord::Pin::Pinned) m_pinnedBytes -= record.size;
        ::munmap(record.address, record.size);
    }
    // 0 or the error number of a refused pin.
    int pin(BufferRecord& record) {
        ++m_pinCalls;
        if (m_failPins != 0) return m_failPins;
        if (m_pinnedBytes + record.size > m_pinLimit) return ENOMEM;
        if (::mlock(record.address, record.size) != 0) return errno;
        record.pin = BufferRecord::Pin::Pinned;
        m_pinnedBytes += record.size;
        return 0;
    }
    void unpin(BufferRecord& record) {
        if (record.pin != BufferRecord::Pin::Pinned) return;
        ::munlock(record.address, record.size);
        m_pinnedBytes -= record.size;
        record.pin = BufferRecord::Pin::GivenUp;
    }

    std::uint64_t allocations() const { return m_allocations; }
    std::uint64_t pinCalls() const { return m_pinCalls; }
    void failAllocations(int count) { m_failAllocations = count; }
    void failPins(int error) { m_failPins = error; }
    void limitPins(std::uint64_t bytes) { m_pinLimit = bytes; }

private:
    std::uint64_t m_allocations = 0;
    std::uint64_t m_pinCalls = 0;
    std::uint64_t m_pinnedBytes = 0;
    std::uint64_t m_pinLimit = UINT64_MAX;
    int m_failAllocations = 0;
    int m_failPins = 0;
};

// The pool's tables. Callers serialise every call through the pool's lock.
class PoolState {
public:
    unsigned int alloc(unsigned long size);
    unsigned char* lock(unsigned int handle);
    void unlock(unsigned int handle);
    void free(unsigned int handle);
    // Process exit: every buffer goes back to the system, locked or not.
    void releaseEverything();

    std::uint64_t fullThreshold = kDefaultFullThreshold;
    SystemMemory system;
    tnEssenceBuffPoolTesting::Stats stats() const;
    void restart();

private:
    using HandleTable = std::map<unsigned int, BufferRecord>;

    void stamp(BufferRecord& record) { record.lastUse = ++m_useClock; }
    unsigned int enter(const BufferRecord& record);
    std::optional<unsigned int> reuseCached(std::uint32_t size);
    std::optional<unsigned int> takeOver(std::uint32_t size);
    unsigned char* freshMemory(std::uint32_t size);
    // The least recently used buffer that is not locked, of this size or of any.
    HandleTable::iterator leastRecentlyUsedUnlocked(std::optional<std::uint32_t> size);
    void pinFirstTime(BufferRecord& record);
    // Unpins buffers nobody has locked, cached ones first, until at least
    // bytes are unpinned or none is left; answers the bytes unpinned.
    std::uint64_t unpinIdle(std::uint64_t bytes);
    void releaseFreeLists();

    HandleTable m_handles;
    std::map<std::uint32_t, std::deque<BufferRecord>> m_freeLists;
    std::uint64_t m_useClock = 0;
    // 64-bit so a process holding more than 4 GiB still sees itself as full.
    std::uint64_t m_total = 0;
    unsigned int m_lastHandle = 0;
    bool m_fullWarningLogged = false;
};

PoolState& state() {
    static PoolState poolState;
    return poolState;
}

unsigned int PoolState::alloc(unsigned long requested) {
    if (requested == 0 || requested > kLargestRequest) {
        TL_WriteLog(4, kModule, L"File buffer request of %I64u bytes cannot be met",
                    static_cast<std::uint64_t>(requested));
        return 0;
    }
    const auto size = static_cast<std::uint32_t>((requested + kGranule - 1) & ~(kGranule - 1));
    if (auto handle = reuseCached(size)) return *handle;
    if (auto handle = takeOver(size)) return *handle;
    unsigned char* address = freshMemory(size);
    if (!address) return 0;
    BufferRecord record;
    record.size = size;
    record.address = address;
    stamp(record);
    m_total += size;
    return enter(record);
}

std::optional<unsigned int> PoolState::reuseCached(std::uint32_t size) {
    const auto list = m_freeLists.find(size);
    if (list == m_freeLists.end() || list->second.empty()) return std::nullopt;
    BufferRecord record = list->second.front();
    list->second.pop_front();
    stamp(record);
    return enter(record);
}

std::optional<unsigned int> PoolState::takeOver(std::uint32_t size) {
    if (m_total <= fullThreshold) return std::nullopt;
    if (!m_fullWarningLogged) {
        TL_WriteLog(4, kModule, L"File buffer pool full attempting to reuse buffers");
        m_fullWarningLogged = true;
    }
    const auto victim = leastRecentlyUsedUnlocked(size);
    if (victim == m_handles.end()) return std::nullopt;
    BufferRecord record = victim->second;
    stamp(record);
    m_handles.erase(victim);
    return enter(record);
}

unsigned char* PoolState::freshMemory(std::uint32_t size) {
    unsigned char* address = system.allocate(size);
    if (!address) {
        releaseFreeLists();
        address = system.allocate(size);
    }
    for (int evictions = 0; !address && evictions < kMaxEvictions; ++evictions) {
        const auto victim = leastRecentlyUsedUnlocked(std::nullopt);
        if (victim == m_handles.end()) {
            TL_WriteLog(4, kModule, L"Failed to allocate file buffer memory -- no available buffers to reuse");
            return nullptr;
        }
        m_total -= victim->second.size;
        system.release(victim->second);
        m_handles.erase(victim);
        address = system.allocate(size);
    }
    return address;
}

PoolState::HandleTable::iterator PoolState::leastRecentlyUsedUnlocked(std::optional<std::uint32_t> size) {
    auto oldest = m_handles.end();
    std::uint64_t greatestAge = 0;
    for (auto it = m_handles.begin(); it != m_handles.end(); ++it) {
        const BufferRecord& record = it->second;
        if (record.lockCount != 0 || (size && record.size != *size)) continue;
        const std::uint64_t age = m_useClock - record.lastUse;
        if (oldest == m_handles.end() || age > greatestAge) {
            oldest = it;
            greatestAge = age;
        }
    }
    return oldest;
}

unsigned int PoolState::enter(const BufferRecord& record) {
    // Callers read 0 as failure, so a wrapped counter skips it.
    do {
        ++m_lastHandle;
    } while (m_lastHandle == 0 || m_handles.count(m_lastHandle) != 0);
    m_handles.emplace(m_lastHandle, record);
    return m_lastHandle;
}

unsigned char* PoolState::lock(unsigned int handle) {
    const auto it = m_handles.find(handle);
    if (it == m_handles.end()) return nullptr;
    BufferRecord& record = it->second;
    stamp(record);
    if (++record.lockCount == 1 && record.pin == BufferRecord::Pin::NotTried) pinFirstTime(record);
    return record.address;
}

void PoolState::pinFirstTime(BufferRecord& record) {
    int error = system.pin(record);
    // Pins are limited (RLIMIT_MEMLOCK): a buffer in use has a better claim to
    // one than a buffer nobody holds locked.
    if (error == ENOMEM && unpinIdle(record.size) != 0) error = system.pin(record);
    if (error != 0) {
        record.pin = BufferRecord::Pin::GivenUp;
        TL_WriteLog(6, kModule, L"Failed to lock File Buffer [WinError=0x%x]", error);
    }
}

std::uint64_t PoolState::unpinIdle(std::uint64_t bytes) {
    std::uint64_t unpinned = 0;
    const auto take = [&](BufferRecord& record) {
        if (unpinned >= bytes || record.lockCount != 0 || record.pin != BufferRecord::Pin::Pinned) return;
        system.unpin(record);
        unpinned += record.size;
    };
    for (auto& [size, queue] : m_freeLists) {
        for (BufferRecord& record : queue) take(record);
    }
    for (auto& [handle, record] : m_handles) take(record);
    return unpinned;
}

void PoolState::unlock(unsigned int handle) {
    const auto it = m_handles.find(handle);
    if (it == m_handles.end()) return;
    BufferRecord& record = it->second;
    // An unlock without a lock would let a buffer in use count as unlocked and
    // be taken over under its caller.
    if (record.lockCount <= 0) return;
    stamp(record);
    --record.lockCount;
}

void PoolState::free(unsigned int handle) {
    const auto it = m_handles.find(handle);
    if (it == m_handles.end()) return;
    BufferRecord record = it->second;
    // The next owner must not inherit a lock count it never took.
    if (record.lockCount != 0) {
        TL_WriteLog(4, kModule, L"File buffer freed while locked [Handle=%u LockCount=%d]", handle, record.lockCount);
        record.lockCount = 0;
    }
    m_freeLists[record.size].push_back(record);
    m_handles.erase(it);
}

void PoolState::releaseFreeLists() {
    for (const auto& [size, queue] : m_freeLists) {
        for (const BufferRecord& record : queue) system.release(record);
    }
    m_freeLists.clear();
}

void PoolState::releaseEverything() {
    for (const auto& [handle, record] : m_handles) system.release(record);
    m_handles.clear();
    releaseFreeLists();
}

tnEssenceBuffPoolTesting::Stats PoolState::stats() const {
    tnEssenceBuffPoolTesting::Stats stats;
    stats.total = m_total;
    stats.inUse = m_handles.size();
    const auto pinned = [](const BufferRecord& record) {
        return record.pin == BufferRecord::Pin::Pinned ? record.size : 0u;
    };
    for (const auto& [handle, record] : m_handles) stats.pinnedBytes += pinned(record);
    for (const auto& [size, queue] : m_freeLists) {
        stats.cached += queue.size();
        for (const BufferRecord& record : queue) stats.pinnedBytes += pinned(record);
    }
    stats.systemAllocations = system.allocations();
    stats.pinCalls = system.pinCalls();
    return stats;
}

void PoolState::restart() {
    releaseEverything();
    *this = PoolState();
}

// The pool and its lock exist before the first caller arrives.
const bool g_poolReadyAtLoad = [] {
    tnEssenceBuffPool::getInstance();
    return true;
}();

}  // namespace

tnEssenceBuffPool::tnEssenceBuffPool() { state(); }

tnEssenceBuffPool::~tnEssenceBuffPool() {
    Singleton accessor(*this);
    state().releaseEverything();
}

tnEssenceBuffPool::Singleton tnEssenceBuffPool::getInstance() {
    static tnEssenceBuffPool pool;
    return Singleton(pool);
}

tnEssenceBuffPool::Singleton::Singleton(tnEssenceBuffPool& pool) : m_pool(&pool), m_holdsLock(true) {
    m_pool->m_lock.lock();
}

tnEssenceBuffPool::Singleton::Singleton(const Singleton& other) : m_pool(other.m_pool), m_holdsLock(true) {
    m_pool->m_lock.lock();
}

tnEssenceBuffPool::Singleton::Singleton(Singleton&& other) noexcept : m_pool(other.m_pool), m_holdsLock(true) {
    if (other.m_holdsLock) {
        other.m_holdsLock = false;
    } else {
        m_pool->m_lock.lock();
    }
}

tnEssenceBuffPool::Singleton::~Singleton() {
    if (m_holdsLock) m_pool->m_lock.unlock();
}

unsigned int tnEssenceBuffPool::Singleton::alloc(unsigned long size) { return state().alloc(size); }

unsigned char* tnEssenceBuffPool::Singleton::lock(unsigned int handle) { return state().lock(handle); }

void tnEssenceBuffPool::Singleton::unlock(unsigned int handle) { state().unlock(handle); }

void tnEssenceBuffPool::Singleton::free(unsigned int handle) { state().free(handle); }

void tnEssenceBuffPoolTesting::reset() {
    auto accessor = tnEssenceBuffPool::getInstance();
    state().restart();
}

void tnEssenceBuffPoolTesting::setFullThreshold(std::uint64_t bytes) {
    auto accessor = tnEssenceBuffPool::getInstance();
    state().fullThreshold = bytes;
}

void tnEssenceBuffPoolTesting::failSystemAllocations(int count) {
    auto accessor = tnEssenceBuffPool::getInstance();
    state().system.failAllocations(count);
}

void tnEssenceBuffPoolTesting::failPins(int error) {
    auto accessor = tnEssenceBuffPool::getInstance();
    state().system.failPins(error);
}

void tnEssenceBuffPoolTesting::limitPins(std::uint64_t bytes) {
    auto accessor = tnEssenceBuffPool::getInstance();
    state().system.limitPins(bytes);
}

tnEssenceBuffPoolTesting::Stats tnEssenceBuffPoolTesting::stats() {
    auto accessor = tnEssenceBuffPool::getInstance();
    return state().stats();
}
