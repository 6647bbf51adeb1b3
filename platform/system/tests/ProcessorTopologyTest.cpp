#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "ProcessorTopology.h"
#include "TestSupport.h"

using halvex::platform::processorTopology;
namespace fs = std::filesystem;

namespace {

// One cpuN folder as the kernel lays it out; an empty package leaves out the
// topology folder, and the first processor has no "online" file.
void addProcessor(const fs::path& root, int n, const std::string& package, const char* online) {
    const fs::path cpu = root / ("cpu" + std::to_string(n));
    fs::create_directories(cpu);
    if (!package.empty()) {
        fs::create_directories(cpu / "topology");
        halvex::test::writeFile(cpu / "topology" / "physical_package_id", package + "\n");
    }
    if (online) halvex::test::writeFile(cpu / "online", online);
}

}  // namespace

TEST(ProcessorTopology, CountsProcessorsOnLineAndTheirPackages) {
    const fs::path root = halvex::test::freshDir("cpu");
    addProcessor(root, 0, "0", nullptr);
    addProcessor(root, 1, "0", "1\n");
    addProcessor(root, 2, "1", "1\n");
    addProcessor(root, 3, "2", "0\n");  // off line: neither it nor its package counts
    addProcessor(root, 4, "", "1\n");   // counts, but names no package
    for (const char* other : {"cpufreq", "cpuidle", "cpu", "cpux1"}) fs::create_directories(root / other);
    halvex::test::writeFile(root / "online", "0-2,4\n");

    const auto topology = processorTopology(root);
    ASSERT_TRUE(topology);
    EXPECT_EQ(topology->logicalProcessors, 4u);
    EXPECT_EQ(topology->packages, 2u);
}

TEST(ProcessorTopology, NoneWhereTheKernelShowsNone) {
    EXPECT_FALSE(processorTopology(halvex::test::freshDir("none") / "missing"));
}

TEST(ProcessorTopology, ThisHostHasProcessorsOnLine) {
    const auto topology = processorTopology();
    ASSERT_TRUE(topology);
    EXPECT_GE(topology->logicalProcessors, 1u);
    EXPECT_GE(topology->logicalProcessors, std::thread::hardware_concurrency())
        << "no fewer than this process may run on";
    EXPECT_GE(topology->packages, 1u);
}
