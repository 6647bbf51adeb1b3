#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include <unistd.h>

#include "TestSupport.h"

namespace {

// ctest runs the tests of one suite in one process (a sanitized process costs
// more to start than most tests take), so each test gets hives of its own, as
// a process of its own had them: no test sees settings an earlier one stored.
class FreshHivesPerTest : public ::testing::EmptyTestEventListener {
public:
    explicit FreshHivesPerTest(std::filesystem::path root) : m_root(std::move(root)) {}

    void OnTestStart(const ::testing::TestInfo&) override {
        const auto dir = m_root / ("registry-" + std::to_string(++m_count));
        ::setenv("HALVEX_REGISTRY_DIR", dir.c_str(), 1);
    }

private:
    std::filesystem::path m_root;
    int m_count = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // Settings of a test never reach the machine's hives: each process works on
    // hives of its own, made before any test code runs (and each test on its
    // own again, below).
    const auto root = halvex::test::processTempRoot();
    ::setenv("HALVEX_REGISTRY_DIR", (root / "registry").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    std::filesystem::create_directories(root / "run");
    // Named process objects with fixed names stay apart between test processes.
    ::setenv("HALVEX_OBJECT_NAMESPACE", ("test" + std::to_string(::getpid())).c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshHivesPerTest(root));
    return RUN_ALL_TESTS();
}
