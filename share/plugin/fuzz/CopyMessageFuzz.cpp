// Copy messages as the copy writer decodes them: every field read stays
// inside the message, and data or a range never claims more than a message
// may carry or name.
#include <cstddef>
#include <cstdint>
#include <span>

#include "FuzzSupport.h"
#include "tnCopyMessage.h"
#include "tnException.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto decoded = tnCopyMessage::decode(std::span<const std::uint8_t>(data, size));
        FUZZ_CHECK(decoded.data.size() <= tnCopyMessage::kMaxData);
        FUZZ_CHECK(decoded.rangeLength <= tnCopyMessage::kMaxRange);
        FUZZ_CHECK(decoded.data.empty() ||
                   (decoded.data.data() >= data && decoded.data.data() + decoded.data.size() <= data + size));
    } catch (const tnException& e) {
        FUZZ_CHECK(e.code() == tnCopyMessage::kBadMessage);
    }
    return 0;
}
