// WAV and AIFF headers held in memory: a header that is not one throws the
// parsers' own code, nothing else, and no read leaves the bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "AIFParser.h"
#include "FuzzSupport.h"
#include "WavParser.h"

namespace parsing = tnUtils::Parsing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = halvex::fuzz::select(data, size);
    // A copy of exactly the input's size, so that AddressSanitizer sees any read past it.
    const std::vector<std::uint8_t> bytes(input.data, input.data + input.size);
    const auto length = static_cast<std::uint32_t>(bytes.size());
    try {
        std::unique_ptr<parsing::AudioFormatParser> parser;
        if (input.selector % 2 == 0) {
            parser = std::make_unique<parsing::WavParser>(bytes.data(), length);
        } else {
            parser = std::make_unique<parsing::AIFParser>(bytes.data(), length);
        }
        parser->Parse();
        (void)parser->GetSamplesPerSecond();
        (void)parser->GetBitsPerSample();
    } catch (const tnException& e) {
        FUZZ_CHECK(e.code() == parsing::kTagParseError);
    }
    return 0;
}
