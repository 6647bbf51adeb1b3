/*
 * Senses the layout of a WAV file and writes the fixed header of a new one. On reading, validate
 * walks the chunks, hands the "fmt " fields to readFormat and ends at "data"; getEssenceAttr then
 * reports what those fields held. On writing, writeHeader comes first, then the samples, then
 * writeSizes where the amount differs, because it overwrites two size fields at the offsets
 * writeHeader gave them.
 */
#include "tnWav.h"

#include <algorithm>
#include <array>

#include <boost/endian/conversion.hpp>

#include "TagParser.h"
#include "tnAudio.h"
#include "tnByteCursor.h"
#include "tnEssenceFile.h"

namespace parsing = tnUtils::Parsing;

namespace {

// Format tag, channels, rate, byte rate, block align, bits per sample: all the
// codec reads of a "fmt " chunk, however long it is.
constexpr std::uint32_t kFormatFieldBytes = 16;
constexpr std::uint32_t kUnknownSize = 0xFFFFFFFF;
constexpr std::uint32_t kChunkHeaderBytes = 8;

}  // namespace

bool tnWav::getEssenceAttr(tnEssenceAttr& attr) {
    attr = tnAudio::essenceAttr({validated(), static_cast<std::uint32_t>(m_SamplesPerSecond),
                                 static_cast<std::uint32_t>(m_Channels), m_BitsPerSample,
                                 tnAudio::layoutFor(m_Channels), 2, static_cast<std::uint32_t>(m_BlockAlign)});
    return true;
}

// The fields are taken strictly in file order, so the skips must stay even though their values are
// unused.
void tnWav::readFormat(tn::ByteCursor fields) {
    fields.skip(2);  // format tag
    m_Channels = fields.le16();
    m_SamplesPerSecond = static_cast<std::int32_t>(fields.le32());
    fields.skip(4);  // byte rate
    m_BlockAlign = fields.le16();
    m_BitsPerSample = fields.le16();
}

tnResult tnWav::validate(EFrameRate, tnEssence& essence) {
    if (const tnResult opened = openForSensing(essence, tnEssenceKindWav); tnFailed(opened)) return opened;
    const std::uint64_t start = essence.position();
    std::array<std::uint8_t, 12> form{};
    if (const tnResult read = essence.read(form.data(), form.size()); tnFailed(read)) return read;
    // The RIFF size leaves out its own 8-byte tag and size. The sum is 64-bit, so a size of
    // 0xFFFFFFFF does not wrap to a tiny end.
    const std::uint64_t end = std::uint64_t{tn::ByteCursor(form, TN_E_FAIL).at(4).le32()} + 8;
    // The walk also stops at the end of the file: a header that claims more
    // than the file holds would otherwise be walked eight zeros at a time.
    const std::uint64_t fileSize = essence.lastKnownSize();
    // Counts from the start of the form, past its 12 bytes; absolute offsets need start added.
    std::uint64_t counter = 12;
    while (counter < end) {
        // A size of 0 turns this check off. A header that ends exactly at the end of the file is
        // still read.
        if (fileSize != 0 && start + counter + kChunkHeaderBytes > fileSize) break;
        std::array<std::uint8_t, kChunkHeaderBytes> header{};
        if (const tnResult read = essence.read(header.data(), header.size()); tnFailed(read)) return read;
        tn::ByteCursor headerFields(header, TN_E_FAIL);
        const std::uint32_t name = headerFields.be32();
        const std::uint32_t size = headerFields.le32();
        counter += kChunkHeaderBytes;
        if (name == parsing::FourCC("data")) {
            // With a 16-byte "fmt " chunk directly before "data" this is 12 + 8 + 16 + 8 = 44
            // bytes past start.
            setDataOffset(start + counter);
            essence.setDataOffset(start + counter);
            setValidated(true);
            break;
        }
        // Without a real size the next chunk can't be found. "data" was handled above, so it may
        // carry this size.
        if (name != parsing::FourCC("fmt ") && size == kUnknownSize) return TN_E_FAIL;
        // Odd-sized chunks are followed by a pad byte.
        std::uint64_t skip = std::uint64_t{size} + (size & 1);
        if (name == parsing::FourCC("fmt ")) {
            std::array<std::uint8_t, kFormatFieldBytes> fields{};
            const std::uint32_t taken = std::min(size, kFormatFieldBytes);
            // A chunk shorter than 16 bytes leaves the rest of the array zero, so the fields it
            // lacks are read as 0.
            if (const tnResult read = essence.read(fields.data(), taken); tnFailed(read)) return read;
            readFormat(tn::ByteCursor(fields, TN_E_FAIL));
            // Only the remainder is left to skip: a size of 17 pads to 18, 16 are read and 2
            // skipped.
            skip -= taken;
            counter += taken;
        }
        // A failed skip ends the walk like a missing "data" chunk: the answer is still TN_S_OK.
        if (skip != 0 && tnFailed(essence.skip(skip))) break;
        counter += skip;
    }
    return TN_S_OK;
}

tnResult tnWavWrapper::writeHeader(const tnWriteComposition& composition, std::uint32_t channels) {
    using boost::endian::store_little_u16;
    using boost::endian::store_little_u32;
    const tnAudio::HeaderGeometry audio = tnAudio::headerGeometry(composition, channels);
    const std::uint32_t blockAlign = audio.bytesPerSample * audio.channels;
    std::array<std::uint8_t, kHeaderBytes> header{};
    auto at = [&](std::size_t offset) { return header.data() + offset; };
    std::copy_n("RIFF", 4, at(0));
    // 36 is the 44-byte header less the first 8 bytes: 1000 sample bytes give 1036 here and 1000
    // at offset 40.
    store_little_u32(at(4), tnAudio::headerField(audio.dataBytes + 36));
    std::copy_n("WAVEfmt ", 8, at(8));
    store_little_u32(at(16), 16);
    store_little_u16(at(20), 1);  // PCM
    store_little_u16(at(22), static_cast<std::uint16_t>(audio.channels));
    store_little_u32(at(24), tnAudio::kHeaderSampleRate);
    store_little_u32(at(28), blockAlign * tnAudio::kHeaderSampleRate);
    store_little_u16(at(32), static_cast<std::uint16_t>(blockAlign));
    store_little_u16(at(34), static_cast<std::uint16_t>(audio.bitsPerSample));
    std::copy_n("data", 4, at(36));
    store_little_u32(at(40), tnAudio::headerField(audio.dataBytes));
    return tnAudio::writeFileHeader(*this, header);
}

// If the first patch fails, the second is not tried and the data size keeps its old value.
tnResult tnWavWrapper::writeSizes() {
    const std::uint64_t dataBytes = tnAudio::bytesWritten(*this);
    std::array<std::uint8_t, 4> field{};
    boost::endian::store_little_u32(field.data(), tnAudio::headerField(dataBytes + 36));
    if (const tnResult patched = tnAudio::patchField(*this, 4, field); tnFailed(patched)) return patched;
    boost::endian::store_little_u32(field.data(), tnAudio::headerField(dataBytes));
    return tnAudio::patchField(*this, 40, field);
}
