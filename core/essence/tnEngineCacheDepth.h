#pragma once

#include <cstdint>
#include <filesystem>

// How many frames each frame cache of a transfer holds: the logical processors
// per processor package plus 16, raised to a multiple of 5, and at least the
// engine's registry setting (20 when unset). Logs the value.
std::uint32_t calculateEngineCacheDepth();

// The same over a folder laid out as the kernel shows the processors (see
// halvex::platform::processorTopology).
std::uint32_t calculateEngineCacheDepth(const std::filesystem::path& cpuFolder);
