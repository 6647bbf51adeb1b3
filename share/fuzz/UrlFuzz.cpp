// Percent-encoded texts from URLs and file names: decoding either throws the
// system's exception or gives the bytes back, and what PercentEncode writes
// decodes to the bytes it was given.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "StringUtilities.h"
#include "tnException.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(halvex::fuzz::bytesOf(data, size));
    try {
        const std::string decoded = tnUtils::Strings::DecodeURL(bytes);
        FUZZ_CHECK(decoded.size() <= bytes.size());
    } catch (const tnException& e) {
        FUZZ_CHECK(e.code() == TN_E_INVALID_URL);
    }
    FUZZ_CHECK(tnUtils::Strings::DecodeURL(tnUtils::Strings::PercentEncode(bytes, "-_.")) == bytes);
    return 0;
}
