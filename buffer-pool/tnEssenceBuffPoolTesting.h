#pragma once

#include <cstddef>
#include <cstdint>

#include "tnExport.h"

// Controls of the buffer pool for its tests only: production code never calls
// these. They let a test reach the pool-full and out-of-memory paths without
// allocating gigabytes. Each takes the pool's lock itself.
struct TN_EXPORT tnEssenceBuffPoolTesting {
    struct Stats {
        std::uint64_t total = 0;              // bytes the pool counts as obtained from the system
        std::size_t inUse = 0;                // buffers under a handle
        std::size_t cached = 0;               // freed buffers kept for reuse
        std::uint64_t systemAllocations = 0;  // successful requests to the system, ever
        std::uint64_t pinnedBytes = 0;        // memory pinned, in use or cached
        std::uint64_t pinCalls = 0;           // attempts to pin, ever
    };

    // Releases every buffer and returns the pool to its state at process start,
    // with the default threshold and no injected failures.
    static void reset();
    // The total above which alloc takes over unlocked buffers (default 512 MiB).
    static void setFullThreshold(std::uint64_t bytes);
    // The next count requests for fresh memory fail as if the system refused them.
    static void failSystemAllocations(int count);
    // Pinning fails with this error number (0: pin normally).
    static void failPins(int error);
    // Pins that would take the pool's pinned memory above bytes fail with
    // ENOMEM, as the system's limit (RLIMIT_MEMLOCK) makes them fail.
    static void limitPins(std::uint64_t bytes);
    static Stats stats();
};
