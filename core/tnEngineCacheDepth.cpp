/*
 * Works out the engine cache depth from the machine's processors and the registry. The processors
 * are counted from a sysfs-style folder, which the overload with a path lets the caller choose.
 * Their number per package, plus a fixed margin, is rounded up to a step, and the registry's depth
 * replaces it when larger. A failed count prints a message to the console and goes on with one
 * processor in one package, so a depth always results.
 */
#include "tnEngineCacheDepth.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <new>
#include <set>
#include <string>
#include <system_error>

#include "Registry.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnFormat.h"
#include "tnLogModule.h"

namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kSystemCpuFolder = L"/sys/devices/system/cpu";
constexpr std::uint32_t kDepthAboveProcessors = 16;
constexpr std::uint32_t kDepthStep = 5;
constexpr std::uint32_t kDefaultRegistryDepth = 20;

// The defaults of 1 are the fallback that an empty return value gives, and they keep the later
// division away from zero.
struct Topology {
    std::uint32_t logicalProcessors = 1;
    std::uint32_t packages = 1;
};

// Narrow output: the console's standard output may already carry narrow text.
void printToConsole(const std::wstring& text) {
    std::fputs(tnUtils::Strings::ToNarrow(text).c_str(), stdout);
    std::fflush(stdout);
}

// The first word of a small sysfs file, or empty when it cannot be read.
std::string firstWord(const fs::path& file) {
    std::ifstream in(file);
    std::string word;
    in >> word;
    return word;
}

// Digits must follow the prefix, so cpu0 and cpu12 count while cpufreq and cpuidle do not.
bool isProcessorFolder(const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    return name.size() > 3 && name.compare(0, 3, "cpu") == 0 &&
           name.find_first_not_of("0123456789", 3) == std::string::npos;
}

Topology countProcessors(const fs::path& cpuFolder) {
    Topology counted{0, 0};
    std::set<std::string> packages;
    std::error_code ec;
    for (fs::directory_iterator it(cpuFolder, ec), end; !ec && it != end; it.increment(ec)) {
        // A processor without a readable online file is counted, since firstWord then gives an
        // empty text; cpu0 often has no such file.
        if (!isProcessorFolder(*it) || firstWord(it->path() / "online") == "0") continue;
        ++counted.logicalProcessors;
        const std::string package = firstWord(it->path() / "topology" / "physical_package_id");
        if (!package.empty()) packages.insert(package);
    }
    // An error part way through discards the partial count as well.
    if (ec) {
        printToConsole(tn::wformat(L"\nError %d\n", ec.value()));
        return {};
    }
    counted.packages = static_cast<std::uint32_t>(packages.size());
    return counted;
}

Topology readTopology(const fs::path& cpuFolder) {
    std::error_code ec;
    if (!fs::is_directory(cpuFolder, ec)) {
        printToConsole(L"\nGetLogicalProcessorInformation is not supported.\n");
        return {};
    }
    Topology topology;
    try {
        topology = countProcessors(cpuFolder);
    } catch (const std::bad_alloc&) {
        printToConsole(L"\nError: Allocation failure\n");
        return {};
    }
    // The folder may list no processors, or none with a readable package id; each count is then
    // raised to 1.
    if (topology.logicalProcessors == 0) topology.logicalProcessors = 1;
    if (topology.packages == 0) topology.packages = 1;
    return topology;
}

}  // namespace

std::uint32_t calculateEngineCacheDepth() { return calculateEngineCacheDepth(fs::path(kSystemCpuFolder)); }

std::uint32_t calculateEngineCacheDepth(const fs::path& cpuFolder) {
    const Topology topology = readTopology(cpuFolder);
    std::uint32_t depth = topology.logicalProcessors / topology.packages + kDepthAboveProcessors;
    // Rounds up to a multiple of 5: 8 processors in one package give 8 + 16 = 24, hence 25, while
    // 4 give 20, which stays.
    if (depth % kDepthStep != 0) depth += kDepthStep - depth % kDepthStep;
    depth = std::max(depth, tnUtils::Registry::GetEngineCacheDepth(kDefaultRegistryDepth));
    TL_WriteLog(6, tnLogModule().c_str(), L"Halvex engine cache depth set to [%d] for this transfer",
                static_cast<int>(depth));
    return depth;
}
