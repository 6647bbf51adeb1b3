/*
 * Holds the process's one delay table and copies it whole under a mutex, in and out.
 */
#include "tnEssenceFileTiming.h"

#include <mutex>

namespace {

std::mutex g_lock;
tnEssenceFileTiming g_timing;

}  // namespace

tnEssenceFileTiming tnEssenceFileTiming::current() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_timing;
}

void tnEssenceFileTiming::setCurrent(const tnEssenceFileTiming& timing) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_timing = timing;
}
