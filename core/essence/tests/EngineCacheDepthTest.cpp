/*
 * Checks how the engine cache depth follows from the processor layout and a registry setting. Each
 * test puts the setting into a known state first, because the calculation reads it from the
 * machine-wide registry and a leftover value could change the result. The layout then comes from a
 * made-up processor folder, a missing folder or the host itself. The expected depth is the
 * processors per package plus 16, raised to a multiple of 5, or the setting where that is larger.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CapturedLog.h"
#include "Registry.h"
#include "RegistryStore.h"
#include "TestSupport.h"
#include "tnEngineCacheDepth.h"

using halvex::test::CapturedLog;
namespace fs = std::filesystem;

namespace {

constexpr const wchar_t* kEngineKey = L"Software\\Tolvern\\Halvex\\Server\\HalvexEngine";

// Deletes the value before writing, so that no setting and a setting of zero stay separate cases.
// A failed ASSERT_TRUE ends only this helper; the calling test carries on.
void setRegistryDepth(std::optional<std::uint32_t> depth) {
    auto key = halvex::platform::RegKey::create(halvex::platform::RegRoot::LocalMachine, kEngineKey);
    ASSERT_TRUE(key);
    key->deleteValue(L"EngineCacheDepth");
    if (depth) tnUtils::Registry::WriteLocalMachineValue(kEngineKey, L"EngineCacheDepth", *depth);
}

// A processor folder laid out as the kernel shows it: one cpuN folder per
// logical processor with its package, and the files around them.
struct Processor {
    std::string package;  // empty: no topology folder
    bool online = true;
};

// Needs at least one processor: size() - 1 below would wrap round for an empty list.
fs::path makeTopology(const std::vector<Processor>& processors) {
    const fs::path root = halvex::test::freshDir("cpu");
    for (std::size_t n = 0; n < processors.size(); ++n) {
        const fs::path cpu = root / ("cpu" + std::to_string(n));
        fs::create_directories(cpu);
        if (!processors[n].package.empty()) {
            fs::create_directories(cpu / "topology");
            halvex::test::writeFile(cpu / "topology" / "physical_package_id", processors[n].package + "\n");
        }
        // The first processor gets no online file, so the calculation has to take a missing file
        // as online.
        if (n > 0) halvex::test::writeFile(cpu / "online", processors[n].online ? "1\n" : "0\n");
    }
    // These names also start with cpu but are no processors, so matching on the prefix alone would
    // count them.
    fs::create_directories(root / "cpufreq");
    fs::create_directories(root / "cpuidle");
    halvex::test::writeFile(root / "online", "0-" + std::to_string(processors.size() - 1) + "\n");
    halvex::test::writeFile(root / "possible", "0-255\n");
    return root;
}

// For example, {12, 12} gives 24 entries, the first 12 in package "0" and the rest in package "1".
std::vector<Processor> packages(std::vector<int> processorsPerPackage) {
    std::vector<Processor> out;
    for (std::size_t p = 0; p < processorsPerPackage.size(); ++p) {
        out.insert(out.end(), processorsPerPackage[p], Processor{std::to_string(p)});
    }
    return out;
}

}  // namespace

// Two packages of 12 give 12 + 16 = 28, raised to 30. The setting is a floor that is not itself
// rounded: 14 + 16 = 30 loses to a setting of 31, which stays 31.
TEST(EngineCacheDepth, ProcessorsPerPackagePlusSixteenRaisedToAMultipleOfFiveAtLeastTheSetting) {
    std::vector<Processor> partlyOffline = packages({8});
    // Counting all eight would give 24, raised to 25; the four left online give exactly 20.
    for (std::size_t n = 4; n < 8; ++n) partlyOffline[n].online = false;
    // Without package ids the six count as one package: 22, raised to 25. One package each would
    // give 17, raised to 20.
    std::vector<Processor> noPackages(6, Processor{""});
    const struct {
        const char* what;
        std::vector<Processor> processors;
        std::optional<std::uint32_t> setting;
        std::uint32_t depth;
    } cases[] = {
        {"2 packages of 12", packages({12, 12}), std::nullopt, 30},
        {"2 packages of 12, setting 40", packages({12, 12}), 40, 40},
        {"1 package of 4", packages({4}), std::nullopt, 20},
        {"1 package of 6", packages({6}), std::nullopt, 25},
        {"1 package of 32", packages({32}), std::nullopt, 50},
        {"1 package of 32, setting 10", packages({32}), 10, 50},
        {"1 package of 14, setting 31", packages({14}), 31, 31},
        {"4 packages of 2", packages({2, 2, 2, 2}), std::nullopt, 20},
        {"2 packages of 9, setting 0", packages({9, 9}), 0, 25},
        {"8 processors, 4 off line", partlyOffline, 0, 20},
        {"processors without packages", noPackages, 0, 25},
    };
    for (const auto& c : cases) {
        setRegistryDepth(c.setting);
        EXPECT_EQ(calculateEngineCacheDepth(makeTopology(c.processors)), c.depth) << c.what;
    }
}

TEST(EngineCacheDepth, TheDepthIsLogged) {
    setRegistryDepth(std::nullopt);
    CapturedLog log;
    EXPECT_EQ(calculateEngineCacheDepth(makeTopology(packages({12, 12}))), 30u);
    const auto lines = log.linesWith("Halvex engine cache depth set to [30] for this transfer");
    ASSERT_EQ(lines.size(), 1u) << log.text();
    EXPECT_NE(lines[0].find("info"), std::string::npos);
}

TEST(EngineCacheDepth, WithoutATopologyOneProcessorInOnePackageCounts) {
    setRegistryDepth(0);
    testing::internal::CaptureStdout();
    const std::uint32_t depth = calculateEngineCacheDepth(halvex::test::freshDir("none") / "missing");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(depth, 20u);
    EXPECT_EQ(printed, "\nGetLogicalProcessorInformation is not supported.\n");
}

TEST(EngineCacheDepth, ThisHostGivesAWholeStepAboveTheDefault) {
    setRegistryDepth(std::nullopt);
    const std::uint32_t depth = calculateEngineCacheDepth();
    EXPECT_EQ(depth % 5, 0u);
    EXPECT_GE(depth, 20u);
    // No host counts fewer than one processor per package or more than it has.
    EXPECT_LE(depth, std::thread::hardware_concurrency() + 16 + 4);
}
