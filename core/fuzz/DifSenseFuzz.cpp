// DV streams as the DIF sensing sees their first frames, asked at any rate a
// message may carry: the sensing answers a known rate or none, and fills the
// attributes only from inside the buffer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzSupport.h"
#include "TolvernLog.h"
#include "tnDifSense.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TL_ConfigChanged(7);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    const std::vector<std::uint8_t> buffer(input.data, input.data + input.size);
    tnEssenceAttr attributes;
    // The eight rates, none, and numbers that are no rate.
    attributes.m_FrameRate = static_cast<EFrameRate>(input.selector % 12);
    tnDifFlags flags;
    const EFrameRate sensed = senseDif(attributes, flags, buffer);
    FUZZ_CHECK(sensed >= TN_FR_UNDEF && sensed <= TN_FR_59_94);
    FUZZ_CHECK(flags.sensed == (sensed != TN_FR_UNDEF));
    return 0;
}
