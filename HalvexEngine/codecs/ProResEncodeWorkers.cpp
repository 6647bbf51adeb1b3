#include "ProResEncodeWorkers.h"

#include <algorithm>

ProResEncodeWorkers::Shape ProResEncodeWorkers::shapeFor(std::uint32_t processors) {
    const std::uint32_t cores = std::max<std::uint32_t>(processors, 1);
    const std::uint32_t workers = workersFor(cores);
    return {workers, static_cast<std::int32_t>(cores / workers)};
}
