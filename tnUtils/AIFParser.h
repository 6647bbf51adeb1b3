#pragma once

#include "TagParser.h"

namespace tnUtils::Parsing {

// The next 80-bit IEEE 754 extended number (10 big-endian bytes, as AIFF
// stores its sample rate) as a double.
TN_EXPORT double ExtendedToDouble(tn::ByteCursor& bytes);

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
