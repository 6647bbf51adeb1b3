/*
 * Keeps process-wide atomic counts, so that concurrent users can tell which of them was the last
 * to go.
 */
#include "Counter.h"

#include <atomic>

#include "tnException.h"

namespace tnUtils {
namespace {
std::atomic<std::int32_t> g_counters[counter::kCounterCount];

std::atomic<std::int32_t>& slot(counter::CounterIDs id) {
    if (id < 0 || id >= counter::kCounterCount) TN_THROW(tnException, L"Unknown counter id", TN_E_FAIL);
    return g_counters[id];
}
}  // namespace

void counter::Increment(CounterIDs id) { slot(id).fetch_add(1); }

// fetch_sub returns the value before the subtraction, hence the comparison with 1.
bool counter::Decrement(CounterIDs id) { return slot(id).fetch_sub(1) == 1; }

}  // namespace tnUtils
