#pragma once

#include <mutex>

#include "tnExport.h"

// The process-wide pool of page-aligned essence buffers. Callers keep a 32-bit
// handle and lock it only while they touch the memory; an unlocked buffer may be
// handed to another caller when memory runs short, after which the old handle is
// unknown (lock gives null) and the caller allocates again.
//
// Every operation goes through a Singleton: the scoped accessor that holds the
// pool's one lock for as long as it lives.
class TN_EXPORT tnEssenceBuffPool {
public:
    class TN_EXPORT Singleton {
    public:
        explicit Singleton(tnEssenceBuffPool& pool);
        // Serves the same pool and enters its lock once more; both leave once.
        Singleton(const Singleton& other);
        // Takes over the other's hold on the lock without entering again.
        Singleton(Singleton&& other) noexcept;
        Singleton& operator=(const Singleton&) = delete;
        Singleton& operator=(Singleton&&) = delete;
        virtual ~Singleton();

        // A buffer of at least size bytes (rounded up to 64 KiB); 0 when no
        // memory can be had.
        unsigned int alloc(unsigned long size);
        // The buffer's address; null for a handle the pool does not hold. The
        // first lock pins the memory, and it stays pinned while the pool keeps
        // it (in use or cached), as far as the system's limit on pinned memory
        // allows: a buffer that is locked takes the pin of one that is not.
        unsigned char* lock(unsigned int handle);
        void unlock(unsigned int handle);
        // Gives the buffer back; its memory is kept for the next request of that size.
        void free(unsigned int handle);

    private:
        tnEssenceBuffPool* m_pool;
        bool m_holdsLock;
    };

    // Makes the pool on first use; the accessor returned has entered its lock.
    static Singleton getInstance();

    tnEssenceBuffPool(const tnEssenceBuffPool&) = delete;
    tnEssenceBuffPool& operator=(const tnEssenceBuffPool&) = delete;
    virtual ~tnEssenceBuffPool();

private:
    tnEssenceBuffPool();

    std::recursive_mutex m_lock;
};
