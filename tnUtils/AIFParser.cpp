#include "AIFParser.h"

#include <cmath>
#include <limits>

namespace tnUtils::Parsing {
namespace {
// Channels, sample frames, sample size, then the 10-byte rate.
constexpr std::uint32_t kCommFieldsLength = 18;
}  // namespace

double ExtendedToDouble(tn::ByteCursor& bytes) {
    const std::uint16_t signAndExponent = bytes.be16();
    const bool negative = (signAndExponent & 0x8000) != 0;
    const int exponent = signAndExponent & 0x7FFF;
    const std::uint64_t mantissa = bytes.be64();
    double value = 0.0;
    if (exponent == 0x7FFF) {
        value = mantissa == 0 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    } else if (exponent != 0 || mantissa != 0) {
        // The integer bit is explicit: value = mantissa × 2^(exponent − bias − 63).
        value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    }
    return negative ? -value : value;
}

AIFParser::AIFParser(const std::uint8_t* data, std::uint32_t length) : AudioFormatParser(data, length) {
    if (ReadNextName() != FourCC("FORM")) Fail(L"Missing FORM tag");
    ReadNextLength();
    const std::uint32_t form = ReadNextName();
    if (form != FourCC("AIFF") && form != FourCC("AIFC")) Fail(L"Missing AIFF/AIFC tag");
}

std::uint32_t AIFParser::ReadNextLength() { return ReadNextBE32(); }

void AIFParser::Parse() {
    const Tag comm = FindTag(FourCC("COMM"));
    tn::ByteCursor fields = Fields(comm, kCommFieldsLength, L"COMM chunk too short");
    fields.skip(6);
    const std::uint16_t bits = fields.be16();
    const double rate = ExtendedToDouble(fields);
    // Converting a rate outside the 32-bit range would be undefined; such a
    // header is corrupt.
    if (!(rate >= 0.0 && rate < 4294967296.0)) Fail(L"Invalid sample rate in COMM chunk");
    m_bitsPerSample.set(bits);
    m_samplesPerSecond.set(static_cast<std::uint32_t>(rate));
}

}  // namespace tnUtils::Parsing
