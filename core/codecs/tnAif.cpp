#include "tnAif.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include <boost/endian/conversion.hpp>

#include "AIFParser.h"
#include "TolvernLog.h"
#include "tnAudio.h"
#include "tnEssenceFile.h"
#include "tnException.h"
#include "tnLogModule.h"

namespace parsing = tnUtils::Parsing;

namespace {

// Channels, sample frames, sample size and the 10-byte rate.
constexpr std::uint32_t kCommonFieldBytes = 18;
// The offset field; the block size after it is not used.
constexpr std::uint32_t kSoundFieldBytes = 4;
// From the start of "SSND" to its first sample when its offset field is 0.
constexpr std::uint32_t kSoundHeaderBytes = 16;

// 48000 as an 80-bit IEEE extended number.
constexpr std::array<std::uint8_t, 10> kRate48000 = {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0};

// The rate in whole samples per second; a rate no 32-bit field can hold (or
// not a number at all) is no rate.
std::int32_t wholeRate(tn::ByteCursor& extended) {
    const double rate = parsing::ExtendedToDouble(extended);
    if (!(rate >= 0.0 && rate <= std::numeric_limits<std::int32_t>::max())) return 0;
    return static_cast<std::int32_t>(rate);
}

// The chunks of the first bytes of an AIFF file, after its form header.
class ChunkWalk : public parsing::AIFParser {
public:
    using AIFParser::AIFParser;
    using AIFParser::ChunkHeader;

    void Parse() override {}

    // The next chunk whose header lies inside the bytes; none at their end.
    bool next(ChunkHeader& chunk) {
        if (Remaining() < 8) return false;
        chunk = ReadNextChunkHeader();
        return true;
    }
    // The first bytes of the chunk's content; none when they run past the end.
    std::optional<tn::ByteCursor> fields(std::uint32_t count) {
        if (Remaining() < count) return std::nullopt;
        return tn::ByteCursor(ReadNextValue(count), count, parsing::kTagParseError);
    }
    void skip(const ChunkHeader& chunk) { SkipChunk(chunk); }
};

}  // namespace

bool tnAif::getEssenceAttr(tnEssenceAttr& attr) {
    // The block align field carries the sample size in bits.
    attr = tnAudio::essenceAttr({validated(), static_cast<std::uint32_t>(m_SampleRate),
                                 static_cast<std::uint32_t>(m_Channels), m_SampleSize, tnAudio::layoutFor(m_Channels),
                                 1, static_cast<std::uint32_t>(m_SampleSize)});
    return true;
}

void tnAif::readCommon(tn::ByteCursor fields) {
    m_Channels = fields.be16();
    m_SampleFrames = fields.be32();
    m_SampleSize = fields.be16();
    m_SampleRate = wholeRate(fields);
}

tnResult tnAif::validate(EFrameRate, tnEssence& essence) {
    if (const tnResult opened = openForSensing(essence, tnEssenceKindAiff); tnFailed(opened)) return opened;
    const std::uint64_t start = essence.position();
    const std::vector<std::uint8_t> probe = readProbe(essence, kProbeBytes);
    // Anything but a form at the start holds no chunks this codec knows.
    if (tn::ByteCursor(probe, TN_E_FAIL).be32() != parsing::FourCC("FORM")) return TN_S_OK;
    std::unique_ptr<ChunkWalk> walk;
    try {
        walk = std::make_unique<ChunkWalk>(probe.data(), kProbeBytes);
    } catch (const tnException&) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Not a valid AIF file?");
        return kNotSensed;
    }
    // Each sensing walks its own essence: a codec validated before (or the
    // clone of one) still has to find where this essence's samples start.
    ChunkWalk::ChunkHeader chunk{};
    while (walk->next(chunk)) {
        if (chunk.name == parsing::FourCC("COMM")) {
            auto fields = walk->fields(kCommonFieldBytes);
            if (!fields) break;
            readCommon(*fields);
        } else if (chunk.name == parsing::FourCC("SSND")) {
            auto fields = walk->fields(kSoundFieldBytes);
            if (!fields) break;
            const std::uint32_t soundOffset = fields->be32();
            m_SsndOffset = static_cast<std::int32_t>(soundOffset);
            const std::uint64_t offset = start + chunk.start + kSoundHeaderBytes + soundOffset;
            setDataOffset(offset);
            essence.setDataOffset(offset);
            setValidated(true);
            break;
        }
        walk->skip(chunk);
    }
    return TN_S_OK;
}

tnResult tnAifWrapper::writeHeader(const tnWriteComposition& composition, std::uint32_t channels) {
    using boost::endian::store_big_u16;
    using boost::endian::store_big_u32;
    const tnAudio::HeaderGeometry audio = tnAudio::headerGeometry(composition, channels);
    std::array<std::uint8_t, kHeaderBytes> header{};
    auto at = [&](std::size_t offset) { return header.data() + offset; };
    std::copy_n("FORM", 4, at(0));
    store_big_u32(at(4), tnAudio::headerField(audio.dataBytes + 46));
    std::copy_n("AIFFCOMM", 8, at(8));
    store_big_u32(at(16), kCommonFieldBytes);
    store_big_u16(at(20), static_cast<std::uint16_t>(audio.channels));
    store_big_u32(at(22), tnAudio::headerField(audio.sampleFrames));
    store_big_u16(at(26), static_cast<std::uint16_t>(audio.bitsPerSample));
    std::copy(kRate48000.begin(), kRate48000.end(), at(28));
    std::copy_n("SSND", 4, at(38));
    store_big_u32(at(42), tnAudio::headerField(audio.dataBytes + 8));
    // Offset and block size stay 0.
    m_frameBytes = audio.bytesPerSample * audio.channels;
    return tnAudio::writeFileHeader(*this, header);
}

tnResult tnAifWrapper::writeSizes() {
    const std::uint64_t dataBytes = tnAudio::bytesWritten(*this);
    const std::uint64_t sampleFrames = m_frameBytes != 0 ? dataBytes / m_frameBytes : 0;
    std::array<std::uint8_t, 4> field{};
    boost::endian::store_big_u32(field.data(), tnAudio::headerField(dataBytes + 46));
    if (const tnResult patched = tnAudio::patchField(*this, 4, field); tnFailed(patched)) return patched;
    boost::endian::store_big_u32(field.data(), tnAudio::headerField(sampleFrames));
    if (const tnResult patched = tnAudio::patchField(*this, 22, field); tnFailed(patched)) return patched;
    boost::endian::store_big_u32(field.data(), tnAudio::headerField(dataBytes + 8));
    return tnAudio::patchField(*this, 42, field);
}
