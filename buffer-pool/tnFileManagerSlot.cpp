#include "tnFileManagerSlot.h"

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

// Each slot has a generation: odd while allocated, even while free. A thread's
// value is kept with the generation it was stored under, so freeing a slot (a
// step of the generation) forgets the values of every thread at once.
std::array<std::atomic<std::uint32_t>, tnFileManagerSlot::kCapacity> g_generations{};
std::mutex g_allocLock;

struct ThreadValue {
    std::uint32_t generation = 0;
    FileManager* manager = nullptr;
};

thread_local std::vector<ThreadValue> t_values;

bool valid(std::int32_t slot) { return slot >= 0 && slot < tnFileManagerSlot::kCapacity; }

bool allocated(std::uint32_t generation) { return (generation & 1U) != 0; }

}  // namespace

std::int32_t tnFileManagerSlot::alloc() {
    std::lock_guard<std::mutex> hold(g_allocLock);
    for (std::int32_t slot = 0; slot < kCapacity; ++slot) {
        if (!allocated(g_generations[slot].load())) {
            g_generations[slot].fetch_add(1);
            return slot;
        }
    }
    return kNone;
}

void tnFileManagerSlot::free(std::int32_t slot) {
    if (!valid(slot)) return;
    std::lock_guard<std::mutex> hold(g_allocLock);
    if (allocated(g_generations[slot].load())) g_generations[slot].fetch_add(1);
}

FileManager* tnFileManagerSlot::get(std::int32_t slot) {
    if (!valid(slot)) return nullptr;
    const std::uint32_t generation = g_generations[slot].load();
    if (!allocated(generation) || static_cast<std::size_t>(slot) >= t_values.size()) return nullptr;
    const ThreadValue& value = t_values[slot];
    return value.generation == generation ? value.manager : nullptr;
}

bool tnFileManagerSlot::set(std::int32_t slot, FileManager* manager) {
    if (!valid(slot)) return false;
    const std::uint32_t generation = g_generations[slot].load();
    if (!allocated(generation)) return false;
    if (static_cast<std::size_t>(slot) >= t_values.size()) t_values.resize(slot + 1);
    t_values[slot] = {generation, manager};
    return true;
}
