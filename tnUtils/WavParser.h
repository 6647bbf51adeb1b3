#pragma once

#include "TagParser.h"

namespace tnUtils::Parsing {

// The sample rate and sample size of a RIFF/WAVE header, from its "fmt " chunk.
class TN_EXPORT WavParser : public AudioFormatParser {
public:
    // Checks the "RIFF" ... "WAVE" form header; throws kTagParseError when it is not one.
    WavParser(const std::uint8_t* data, std::uint32_t length);

    void Parse() override;
};

}  // namespace tnUtils::Parsing
