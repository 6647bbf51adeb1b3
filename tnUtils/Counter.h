#pragma once

#include <cstdint>

#include "tnExport.h"

namespace tnUtils {

// Process-wide instance counters, so a codec library is finalised when its
// last user goes. The objects hold nothing; the counters live once per process
// in this library.
class TN_EXPORT counter {
public:
    enum CounterIDs : std::int32_t {
        DNxHDCodecWrappers = 0,
    };
    static constexpr int kCounterCount = 1;

    void Increment(CounterIDs id);
    // True when this call took the counter from 1 to 0.
    bool Decrement(CounterIDs id);
};

}  // namespace tnUtils
