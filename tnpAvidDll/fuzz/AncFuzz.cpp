// ANC data elements and caption distribution packets from arbitrary bytes.
// Nothing may be thrown by parsing; an element that parsed with 8-bit luma
// lines encodes to bytes that parse to the same lines; a packet that parsed
// serialises, to bytes summing to zero.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ANCDecoder.h"
#include "CaptionDistributionPacket.h"
#include "FuzzSupport.h"
#include "TolvernLog.h"
#include "tnException.h"

namespace {

bool allEightBit(const ANCDecoder& decoder) {
    for (const ANCLine& line : decoder.lines()) {
        if (line.sampleCoding != ANCLine::kCoding8BitLuma) return false;
    }
    return true;
}

void element(const std::uint8_t* data, std::size_t size) {
    const ANCDecoder decoder(data, size);
    if (decoder.lines().empty() || !allEightBit(decoder)) return;
    const std::vector<std::uint8_t> written = decoder.encode();
    const ANCDecoder again(written.data(), written.size());
    FUZZ_CHECK(again.lines().size() == decoder.lines().size());
    FUZZ_CHECK(again.encode() == written);
}

void packet(const std::uint8_t* data, std::size_t size) {
    CaptionDistributionPacket cdp;
    if (!cdp.parse(std::span<const std::uint8_t>(data, size))) return;
    const std::vector<std::uint8_t> written = cdp.serialize();
    // What parsed fits its sections' counts, so it is written whole.
    FUZZ_CHECK(!written.empty());
    std::uint8_t sum = 0;
    for (std::uint8_t b : written) sum = static_cast<std::uint8_t>(sum + b);
    FUZZ_CHECK(sum == 0);
    std::vector<std::uint8_t> bytes;
    cdp.dtvccBytes(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TL_ConfigChanged(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    if (input.selector % 2 == 0)
        element(input.data, input.size);
    else
        packet(input.data, input.size);
    return 0;
}
