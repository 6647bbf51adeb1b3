/*
 * Turns the processor layout into a cache depth. Both entry points hand readTopology a function
 * that reads the layout; it replaces a failed or empty read by one processor in one package, and
 * depthFor does the arithmetic and logs the result. A read that fails with a system or allocation
 * error is therefore printed to the console, and the caller still gets a depth.
 */
#include "tnEngineCacheDepth.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "ProcessorTopology.h"
#include "Registry.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnFormat.h"
#include "tnLogModule.h"

namespace {

namespace fs = std::filesystem;
using halvex::platform::ProcessorTopology;

constexpr std::uint32_t kDepthAboveProcessors = 16;
constexpr std::uint32_t kDepthStep = 5;
constexpr std::uint32_t kDefaultRegistryDepth = 20;

// Narrow output: the console's standard output may already carry narrow text.
void printToConsole(const std::wstring& text) {
    std::fputs(tnUtils::Strings::ToNarrow(text).c_str(), stdout);
    std::fflush(stdout);
}

// What cannot be counted counts as one processor in one package.
ProcessorTopology countable(const std::optional<ProcessorTopology>& read) {
    ProcessorTopology topology = read.value_or(ProcessorTopology{1, 1});
    if (topology.logicalProcessors == 0) topology.logicalProcessors = 1;
    // depthFor divides by this, so it must not stay 0.
    if (topology.packages == 0) topology.packages = 1;
    return topology;
}

// Exceptions other than the two kinds caught here pass through to the caller.
template <typename Read>
ProcessorTopology readTopology(Read read) {
    try {
        const std::optional<ProcessorTopology> topology = read();
        if (!topology) printToConsole(L"\nGetLogicalProcessorInformation is not supported.\n");
        return countable(topology);
    } catch (const std::system_error& error) {
        printToConsole(tn::wformat(L"\nError %d\n", error.code().value()));
    } catch (const std::bad_alloc&) {
        printToConsole(L"\nError: Allocation failure\n");
    }
    return countable(std::nullopt);
}

std::uint32_t depthFor(const ProcessorTopology& topology) {
    // The division drops its remainder. 24 processors in 2 packages give 12 + 16 = 28, raised to
    // 30 below; the fallback of one processor gives 17, raised to 20.
    std::uint32_t depth = topology.logicalProcessors / topology.packages + kDepthAboveProcessors;
    if (depth % kDepthStep != 0) depth += kDepthStep - depth % kDepthStep;
    // The registry setting is applied after the rounding, so a larger setting such as 33 is used
    // as it is.
    depth = std::max(depth, tnUtils::Registry::GetEngineCacheDepth(kDefaultRegistryDepth));
    TL_WriteLog(6, tnLogModule().c_str(), L"Halvex engine cache depth set to [%d] for this transfer",
                static_cast<int>(depth));
    return depth;
}

}  // namespace

std::uint32_t calculateEngineCacheDepth() {
    return depthFor(readTopology([] { return halvex::platform::processorTopology(); }));
}

std::uint32_t calculateEngineCacheDepth(const fs::path& cpuFolder) {
    return depthFor(readTopology([&] { return halvex::platform::processorTopology(cpuFolder); }));
}
