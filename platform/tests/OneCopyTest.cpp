#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Code that owns state meant to exist once per process. A module holding a
// copy of its own would give its process a second hive connection, a second
// keeper thread or a second XSLT set-up.
const struct {
    const char* what;
    const char* symbol;  // mangled, so no demangling of whole modules is needed
} kOnePerProcess[] = {
    {"hive connections", "_ZN6halvex8platform6RegKey8setValueE"},
    {"process keeper", "_ZN6halvex8platform6detail13ProcessKeeper8instanceEv"},
    {"XSLT set-up and lock", "_ZN6halvex8platform15transformStringE"},
};

constexpr const char* kOwner = "libHalvexPlatform.so";

bool isElf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && std::string(magic, 4) ==
                                    "\x7f"
                                    "ELF";
}

}  // namespace

TEST(OneCopyPerProcess, OnlyThePlatformLibraryHoldsTheProcessWideCode) {
    HALVEX_NEED_TOOLS("nm");
    const fs::path bin = halvex::test::buildBin();
    std::map<std::string, std::vector<std::string>> holders;
    for (const auto& entry : fs::directory_iterator(bin)) {
        if (!entry.is_regular_file() || !isElf(entry.path())) continue;
        const auto symbols = halvex::test::run({"nm", "--defined-only", entry.path().string()});
        ASSERT_EQ(symbols.exitCode, 0) << entry.path() << ": " << symbols.err;
        for (const auto& code : kOnePerProcess) {
            if (symbols.out.find(code.symbol) != std::string::npos) {
                holders[code.what].push_back(entry.path().filename().string());
            }
        }
    }
    for (const auto& code : kOnePerProcess) {
        EXPECT_EQ(holders[code.what], std::vector<std::string>{kOwner}) << code.what;
    }
}
