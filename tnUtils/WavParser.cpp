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
    tn::ByteCursor fields = Fields(fmt, kFmtFieldsLength, L"fmt chunk too short");
    fields.skip(4);
    m_samplesPerSecond.set(fields.le32());
    fields.skip(6);
    m_bitsPerSample.set(fields.le16());
}

}  // namespace tnUtils::Parsing
