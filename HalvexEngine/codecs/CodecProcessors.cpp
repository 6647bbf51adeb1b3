#include "CodecProcessors.h"

#include <algorithm>
#include <thread>

#include "CodecWorkers.h"
#include "Registry.h"

std::uint32_t codecProcessors(std::uint32_t processors, std::uint32_t concurrentTransfers) {
    const std::uint32_t cores = std::max<std::uint32_t>(processors, 1);
    if (concurrentTransfers < 2 || concurrentTransfers >= cores) return cores;
    return cores / concurrentTransfers;
}

std::uint32_t codecProcessors() {
    // 0 when the setting is missing: the transfers are then not counted.
    return codecProcessors(std::thread::hardware_concurrency(), tnUtils::Registry::GetMaximumConcurrentTransfers(0));
}

EncoderShape encoderShape(std::uint32_t processors) {
    const std::uint32_t cores = std::max<std::uint32_t>(processors, 1);
    const std::uint32_t workers = CodecWorkers<NoCodecTool>::workersFor(std::max<std::uint32_t>(cores / 2, 1));
    return {workers, std::max<std::uint32_t>(cores / workers, 1)};
}
