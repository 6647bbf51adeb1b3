// Registry dump files, restored below a key of a scratch registry store: a
// file of any bytes restores what it can and fails with the dumper's codes,
// and what the dumper then writes restores to the very same tree.
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "FuzzSupport.h"
#include "RegDumper.h"
#include "RegistryStore.h"
#include "StringUtilities.h"
#include "TolvernLog.h"

namespace {

using halvex::platform::RegKey;
using halvex::platform::RegRoot;
using tnUtils::Registry::RegDumper;

const std::wstring kKeyText = L"HKEY_CURRENT_USER\\Software\\Fuzz";

tn::Path scratchFile(const char* name) {
    return tn::Path::file(tnUtils::Strings::ToWide((halvex::fuzz::scratchFolder() / name).string()));
}

void clear() {
    if (auto software = RegKey::open(RegRoot::CurrentUser, L"Software")) software->deleteSubKeyTree(L"Fuzz");
}

std::string dumped() {
    const tn::Path file = scratchFile("dump.reg");
    FUZZ_CHECK(RegDumper(RegRoot::CurrentUser, kKeyText).dumpRegistry(file) == 0);
    std::ifstream in(halvex::fuzz::scratchFolder() / "dump.reg", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("HALVEX_REGISTRY_DIR", (halvex::fuzz::scratchFolder() / "registry").c_str(), 1);
    TL_ConfigChanged(7);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(halvex::fuzz::scratchFolder() / "input.reg", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    clear();
    const RegDumper dumper(RegRoot::CurrentUser, kKeyText);
    const tnResult restored = dumper.restoreRegistry(scratchFile("input.reg"));
    FUZZ_CHECK(restored == 0 || restored == RegDumper::kNothingRestored || restored == TN_E_FAIL);
    if (restored == 0) {
        const std::string first = dumped();
        clear();
        std::ofstream(halvex::fuzz::scratchFolder() / "input.reg", std::ios::binary | std::ios::trunc) << first;
        FUZZ_CHECK(dumper.restoreRegistry(scratchFile("input.reg")) == 0);
        FUZZ_CHECK(dumped() == first);
    }
    return 0;
}
