/*
 * Splits the processor count into pictures coded at once and slice threads for each, then makes
 * one bridge per worker from that split.
 */
#include "ProResEncodeWorkers.h"

#include <algorithm>

ProResEncodeWorkers::Shape ProResEncodeWorkers::shapeFor(std::uint32_t processors) {
    // A count of 0 is taken as one processor.
    const std::uint32_t cores = std::max<std::uint32_t>(processors, 1);
    const std::uint32_t workers = workersFor(cores);
    // The division rounds down: were 10 cores shared by 4 workers, each would get 2 slice threads.
    return {workers, static_cast<std::int32_t>(cores / workers)};
}

std::vector<std::shared_ptr<ProResBridge>> ProResEncodeWorkers::bridgesFor(std::int32_t mode, const Shape& shape) {
    std::vector<std::shared_ptr<ProResBridge>> bridges;
    for (std::uint32_t n = 0; n < shape.workers; ++n) {
        auto bridge = ProResBridge::create(mode, L"HalvexEngine");
        // One failed bridge drops those already made, so the caller gets a full set or an empty
        // one.
        if (!bridge) return {};
        bridge->setSliceThreads(shape.sliceThreads);
        bridges.push_back(std::move(bridge));
    }
    return bridges;
}
