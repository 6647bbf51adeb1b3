// The mount table's parser over any bytes: every entry it gives names a
// mount point and a \\server\share remote.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "DrainShares.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto mounts = parseNetworkMounts(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& [mountPoint, remote] : mounts) {
        if (mountPoint.empty() || remote.size() < 3 || remote.compare(0, 2, L"\\\\") != 0) std::abort();
    }
    return 0;
}
