// Any bytes as the first frame of an H.264 stream: the parameter sets the
// decoder keeps are whole units of type 7 or 8, each behind a four-byte start
// code, and never more than the bytes they came from and their start codes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "CDecoderH264.h"
#include "FuzzSupport.h"
#include "TolvernLog.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TL_SetLogToConsole(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string sets = CDecoderH264::parameterSets(bytes);
    const bool holds = CDecoderH264::holdsParameterSets(bytes);
    FUZZ_CHECK(sets.size() <= size + size / 3 + 1);
    FUZZ_CHECK(!holds || !sets.empty());
    if (sets.empty()) return 0;
    FUZZ_CHECK(sets.size() >= 5 && sets.compare(0, 4, std::string("\0\0\0\1", 4)) == 0);
    const int type = static_cast<unsigned char>(sets[4]) & 0x1F;
    FUZZ_CHECK(type == 7 || type == 8);
    // What was kept holds its own sets again.
    const auto* kept = reinterpret_cast<const std::uint8_t*>(sets.data());
    FUZZ_CHECK(CDecoderH264::holdsParameterSets(std::span<const std::uint8_t>(kept, sets.size())) == holds);
    return 0;
}
