#pragma once

#include "TagParser.h"

namespace tnUtils::Parsing {

// The sample rate and sample size of an AIFF or AIFC header, from its "COMM"
// chunk. Chunk lengths are big-endian.
class TN_EXPORT AIFParser : public AudioFormatParser {
public:
    // Checks the "FORM" ... "AIFF"/"AIFC" header; throws kTagParseError when it is not one.
    AIFParser(const std::uint8_t* data, std::uint32_t length);

    void Parse() override;

protected:
    std::uint32_t ReadNextLength() override;
};

}  // namespace tnUtils::Parsing
