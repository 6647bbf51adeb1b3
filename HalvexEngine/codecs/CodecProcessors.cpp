#include "CodecProcessors.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "CodecWorkers.h"
#include "Registry.h"

std::uint32_t codecProcessors(std::uint32_t processors, std::uint32_t concurrentTransfers) {
    const std::uint32_t cores = std::max<std::uint32_t>(processors, 1);
    if (concurrentTransfers < 2 || concurrentTransfers >= cores) return cores;
    return cores / concurrentTransfers;
}

std::uint32_t allowedProcessors() {
    // The processors online count those the process may not run on (a
    // taskset, a container's cpuset): sized by them, every codec would keep
    // more pictures and threads in flight than it has processors to code on.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        if (const int count = CPU_COUNT(&allowed); count > 0) return static_cast<std::uint32_t>(count);
    }
    // More processors than the set holds, or none answered: those online.
    return std::max(std::thread::hardware_concurrency(), 1u);
}

std::uint32_t codecProcessors() {
    // 0 when the setting is missing: the transfers are then not counted.
    return codecProcessors(allowedProcessors(), tnUtils::Registry::GetMaximumConcurrentTransfers(0));
}

EncoderShape encoderShape(std::uint32_t processors) {
    const std::uint32_t cores = std::max<std::uint32_t>(processors, 1);
    const std::uint32_t workers = CodecWorkers<NoCodecTool>::workersFor(std::max<std::uint32_t>(cores / 2, 1));
    return {workers, std::max<std::uint32_t>(cores / workers, 1)};
}
