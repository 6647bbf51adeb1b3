// The first bytes of a file as file-type discovery judges them: every test
// reads only the bytes it was given, and the QuickTime test asks for no more
// of the first atom than its 16-bit size allows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "FuzzSupport.h"
#include "tnFileTypeDiscovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    tnFileTypeDiscovery::mxfBytes(bytes);
    tnFileTypeDiscovery::transportStreamBytes(bytes);
    tnFileTypeDiscovery::programStreamBytes(bytes);
    tnFileTypeDiscovery::gxfBytes(bytes);
    std::uint32_t atomBytes = 0;
    const auto answer = tnFileTypeDiscovery::quickTimeHead(bytes.first(std::min<std::size_t>(size, 16)), atomBytes);
    FUZZ_CHECK(atomBytes <= 0xFFFF);
    if (answer == tnFileTypeDiscovery::QuickTimeAnswer::kNeedAtom) {
        tnFileTypeDiscovery::quickTimeBrands(bytes.first(std::min<std::size_t>(size, atomBytes)));
    } else {
        FUZZ_CHECK(atomBytes == 0);
    }
    return 0;
}
