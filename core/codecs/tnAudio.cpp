/*
 * Works out what the header of a written audio file states, then writes that header and corrects
 * it in place. headerGeometry takes its figures from the composition, headerField narrows them for
 * 32-bit fields, and writeFileHeader puts the finished bytes into a new file and marks the data
 * offset. bytesWritten measures from that mark, so it needs writeFileHeader to have run first.
 */
#include "tnAudio.h"

#include <algorithm>
#include <limits>

#include "tnEssenceFile.h"
#include "tnWrapper.h"
#include "tnWriteComposition.h"

namespace tnAudio {

tnEssenceAttr essenceAttr(const PcmFormat& format) {
    tnEssenceAttr attr;
    attr.m_Valid = format.valid;
    attr.m_SampleRate = format.sampleRate;
    attr.m_Channels = format.channels;
    attr.m_BitsPerSample = format.bitsPerSample;
    attr.m_AudioLayout = format.layout;
    attr.m_ByteOrder = format.byteOrder;
    attr.m_BlockAlign = format.blockAlign;
    return attr;
}

HeaderGeometry headerGeometry(const tnWriteComposition& composition, std::uint32_t channels) {
    HeaderGeometry geometry;
    geometry.channels = channels != 0 ? channels : composition.audioChannels();
    geometry.bitsPerSample = composition.audioBitsPerSample();
    geometry.bytesPerSample = composition.audioBytesPerSample();
    // In 64 bits: long programmes at 29.97 overflow the 32-bit sample count.
    geometry.sampleFrames = composition.samplesUpTo64(composition.durationFrames());
    // The braces widen the first factor, so the whole product is 64-bit: 3 bytes, 2 channels and
    // 48000 sample frames give 288000.
    geometry.dataBytes = std::uint64_t{geometry.bytesPerSample} * geometry.channels * geometry.sampleFrames;
    return geometry;
}

std::uint32_t headerField(std::uint64_t value) {
    // Clamps instead of wrapping: 4294967296 becomes 4294967295, where a bare cast would give 0.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

tnResult writeFileHeader(tnWrapper& wrapper, std::span<const std::uint8_t> header) {
    if (tnFailed(wrapper.create())) return tnEssenceFile::kNotCreated;
    if (const tnResult written = wrapper.write(header.data(), static_cast<std::uint32_t>(header.size()));
        tnFailed(written)) {
        return written;
    }
    wrapper.setDataOffset(wrapper.getPosition());
    return TN_S_OK;
}

std::uint64_t bytesWritten(tnWrapper& wrapper) {
    const std::uint64_t end = wrapper.getPosition();
    const std::uint64_t start = wrapper.getDataOffset();
    // The unsigned difference would wrap to a huge size if the position lay before the data
    // offset.
    return end > start ? end - start : 0;
}

tnResult patchField(tnWrapper& wrapper, std::uint64_t offset, std::span<const std::uint8_t, 4> field) {
    const auto& essence = wrapper.essence();
    if (!essence) return TN_E_FAIL;
    return essence->writeAt(offset, static_cast<std::uint32_t>(field.size()), field.data());
}

}  // namespace tnAudio
