#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// What the kernel tells of the processors: logical processors on line and the
// processor packages (sockets) they sit in.
namespace halvex::platform {

struct ProcessorTopology {
    std::uint32_t logicalProcessors = 0;
    // Packages named by the processors on line; 0 when none names one.
    std::uint32_t packages = 0;
};

// This host's topology; nothing when the kernel does not show one. Throws
// std::system_error when it shows one that cannot be read.
std::optional<ProcessorTopology> processorTopology();

// The same over a folder laid out as /sys/devices/system/cpu: cpuN folders,
// each with topology/physical_package_id, and an "online" file holding 0 for a
// processor taken off line.
std::optional<ProcessorTopology> processorTopology(const std::filesystem::path& cpuFolder);

}  // namespace halvex::platform
