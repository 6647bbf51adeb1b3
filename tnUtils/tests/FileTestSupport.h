#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "tnPath.h"

namespace tnUtils::test {

// A fresh folder and registry hives of its own for each test.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = halvex::test::freshDir("files");
        ::setenv("HALVEX_REGISTRY_DIR", (dir / "registry").c_str(), 1);
    }

    // A native path written as the system writes paths (rooted at a backslash).
    static tn::Path sys(const std::filesystem::path& native, tn::Path::eType type = tn::Path::eAuto) {
        return tn::Path(native.wstring(), type);
    }

    // Writes a file, making its folders first.
    static void put(const std::filesystem::path& file, const std::string& bytes) {
        std::filesystem::create_directories(file.parent_path());
        halvex::test::writeFile(file, bytes);
    }

    std::filesystem::path dir;
};

}  // namespace tnUtils::test
