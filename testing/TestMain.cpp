#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

#include "TestSupport.h"

int main(int argc, char** argv) {
    // Settings of a test never reach the machine's hives: each process works on
    // hives of its own, made before any test code runs.
    const auto root = halvex::test::processTempRoot();
    ::setenv("HALVEX_REGISTRY_DIR", (root / "registry").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    std::filesystem::create_directories(root / "run");
    // Named process objects with fixed names stay apart between test processes.
    ::setenv("HALVEX_OBJECT_NAMESPACE", ("test" + std::to_string(::getpid())).c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
