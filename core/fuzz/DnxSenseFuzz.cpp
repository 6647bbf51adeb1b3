// The first bytes of DNxHD and DNxHR frames, sensed at any rate a message may
// carry: the sensing answers the rate asked or none, and a sensed stream has a
// frame size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "TolvernLog.h"
#include "tnDNxHDAttr.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TL_ConfigChanged(7);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    const std::vector<std::uint8_t> header(input.data, input.data + input.size);
    tnDNxHDAttr attributes;
    const auto rate = static_cast<EFrameRate>(input.selector % 12);
    attributes.m_FrameRate = rate;
    const EFrameRate sensed = attributes.sense(header);
    FUZZ_CHECK(sensed == rate || sensed == TN_FR_UNDEF);
    if (sensed != TN_FR_UNDEF) FUZZ_CHECK(attributes.m_FrameBytes != 0);
    return 0;
}
