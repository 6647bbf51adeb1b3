#pragma once

#include <cstdint>
#include <memory>

#include "tnByteCursor.h"
#include "tnEssenceFile.h"
#include "tnKindWrapper.h"

class tnWriteComposition;

// WAV files: the audio parameters from the "fmt " chunk and the start of the
// samples from the "data" chunk.
class tnWav : public tnCodec {
public:
    static constexpr std::uint32_t kProbeBytes = 4096;

    tnWav() : tnCodec(kNumberWav) {}

    std::unique_ptr<tnCodec> clone() const override { return std::make_unique<tnWav>(*this); }
    bool getVideoSampling(tnVS&) override { return false; }
    bool getEssenceAttr(tnEssenceAttr& attr) override;
    std::uint32_t probeBytes() override { return kProbeBytes; }
    // Walks the chunks up to "data", whose first sample becomes the data
    // offset of the codec and the essence. 0 also when there is none (the
    // codec then stays not validated); TN_E_FAIL for a chunk of unknown size.
    tnResult validate(EFrameRate rate, tnEssence& essence) override;
    std::uint8_t essenceHint() override { return 100; }

    std::int32_t channels() const { return m_Channels; }
    std::int32_t bitsPerSample() const { return m_BitsPerSample; }
    std::int32_t samplesPerSecond() const { return m_SamplesPerSecond; }
    std::int32_t blockAlign() const { return m_BlockAlign; }

private:
    void readFormat(tn::ByteCursor fields);

    std::int32_t m_Channels = 0;
    std::int32_t m_BitsPerSample = 0;
    std::int32_t m_SamplesPerSecond = 0;
    std::int32_t m_BlockAlign = 0;
};

class tnWavWrapper : public tnKindWrapper<tnWavWrapper, tnWav, tnEssenceKindWav> {
public:
    static constexpr std::uint32_t kHeaderBytes = 44;

    using tnKindWrapper::tnKindWrapper;

    // Creates the file with the 44-byte PCM header for the composition's
    // audio: the channels given, or the composition's when 0.
    tnResult writeHeader(const tnWriteComposition& composition, std::uint32_t channels);
    // Makes the header written by writeHeader state the sample bytes written
    // after it, for a write that did not end where the composition said (a
    // stop, audio that ran out, post-charge silence). Before close.
    tnResult writeSizes();
};
