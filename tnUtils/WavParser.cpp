#include "WavParser.h"

namespace tnUtils::Parsing {
namespace {
// Format tag, channels, rate, byte rate, block align, bits per sample.
constexpr std::uint32_t kFmtFieldsLength = 16;
}  // namespace

WavParser::WavParser(const std::uint8_t* data, std::uint32_t length) : AudioFormatParser(data, length) {
    if (ReadNextName() != FourCC("RIFF")) Fail(L"Missing RIFF tag");
    ReadNextLength();
    if (ReadNextName() != FourCC("WAVE")) Fail(L"Missing WAVE tag");
}

void WavParser::Parse() {
    const Tag fmt = FindTag(FourCC("fmt "));
    RequireLength(fmt, kFmtFieldsLength, L"fmt chunk too short");
    m_samplesPerSecond.set(ReadLE32(fmt.Value() + 4));
    m_bitsPerSample.set(ReadLE16(fmt.Value() + 14));
}

}  // namespace tnUtils::Parsing
