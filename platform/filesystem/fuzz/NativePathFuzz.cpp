// Paths of the system's form mapped to native paths through a scratch mapping
// table: the mapping never fails but with its error codes, and a path with a
// root never reaches above the folder its drive, share or the top maps to.
#include <cstddef>
#include <cstdint>
#include <system_error>

#include "FuzzSupport.h"
#include "NativePath.h"

namespace fs = std::filesystem;

namespace {

// Lexically below the root: no name of it climbs.
bool staysBelow(const fs::path& native, const fs::path& root) {
    auto name = native.begin();
    for (auto part = root.begin(); part != root.end(); ++part, ++name) {
        if (name == native.end() || *name != *part) return part->empty();
    }
    for (; name != native.end(); ++name) {
        if (*name == "..") return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("HALVEX_REGISTRY_DIR", (halvex::fuzz::scratchFolder() / "registry").c_str(), 1);
    namespace platform = halvex::platform;
    if (!platform::setDriveMapping(L"D:", L"/srv/d") || !platform::setDriveMapping(L"Z:", L"\\\\server\\share\\sub") ||
        !platform::setShareMapping(L"\\\\server\\share", "/mnt/share") ||
        !platform::setShareMapping(L"\\\\localhost\\media", "/srv/media")) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    const tn::Path path(halvex::fuzz::wideOf(input.data, input.size), static_cast<tn::Path::eType>(input.selector % 3));
    std::error_code error;
    const fs::path native = halvex::platform::nativePath(path, error);
    if (error) {
        FUZZ_CHECK(native.empty());
        FUZZ_CHECK(error == std::errc::no_such_device || error == std::errc::invalid_argument);
        return 0;
    }
    std::error_code rootError;
    const fs::path root = halvex::platform::nativeRoot(path, rootError);
    FUZZ_CHECK(!rootError);
    FUZZ_CHECK(native.native().find('\0') == std::string::npos);
    if (!root.empty()) FUZZ_CHECK(staysBelow(native, root));
    return 0;
}
