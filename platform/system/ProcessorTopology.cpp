/*
 * Counts the processors on line and the distinct packages they name by walking the cpuN folders of
 * a sysfs tree. The overload without arguments hands the kernel's folder to the one taking a path,
 * so both go through the same code. A path that is no directory gives no value, while a walk that
 * fails throws.
 */
#include "ProcessorTopology.h"

#include <fstream>
#include <set>
#include <string>
#include <system_error>

namespace halvex::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSystemCpuFolder = "/sys/devices/system/cpu";

// The first word of a small kernel file, or empty when it cannot be read.
std::string firstWord(const fs::path& file) {
    std::ifstream in(file);
    std::string word;
    in >> word;
    return word;
}

bool isProcessorFolder(const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    return name.size() > 3 && name.compare(0, 3, "cpu") == 0 &&
           name.find_first_not_of("0123456789", 3) == std::string::npos;
}

}  // namespace

std::optional<ProcessorTopology> processorTopology() { return processorTopology(kSystemCpuFolder); }

std::optional<ProcessorTopology> processorTopology(const fs::path& cpuFolder) {
    std::error_code error;
    if (!fs::is_directory(cpuFolder, error)) return std::nullopt;
    ProcessorTopology counted;
    std::set<std::string> packages;
    for (fs::directory_iterator it(cpuFolder, error), end; !error && it != end; it.increment(error)) {
        // A processor with no online file reads as empty, not 0, and so it counts.
        if (!isProcessorFolder(*it) || firstWord(it->path() / "online") == "0") continue;
        ++counted.logicalProcessors;
        const std::string package = firstWord(it->path() / "topology" / "physical_package_id");
        if (!package.empty()) packages.insert(package);
    }
    // An error also ends the loop, so without this a partial count would pass as whole.
    if (error) throw std::system_error(error, "cannot read " + cpuFolder.string());
    counted.packages = static_cast<std::uint32_t>(packages.size());
    return counted;
}

}  // namespace halvex::platform
