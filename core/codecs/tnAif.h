#pragma once

#include <cstdint>
#include <memory>

#include "tnByteCursor.h"
#include "tnEssenceFile.h"
#include "tnKindWrapper.h"

class tnWriteComposition;

// AIFF and AIFF-C files: the audio parameters from the "COMM" chunk and the
// start of the samples from the "SSND" chunk, both found in the first
// kProbeBytes of the essence.
class tnAif : public tnCodec {
public:
    static constexpr std::uint32_t kProbeBytes = 2048;

    tnAif() : tnCodec(kNumberAif) {}

    std::unique_ptr<tnCodec> clone() const override { return std::make_unique<tnAif>(*this); }
    bool getVideoSampling(tnVS&) override { return false; }
    bool getEssenceAttr(tnEssenceAttr& attr) override;
    std::uint32_t probeBytes() override { return kProbeBytes; }
    // 0 also when no "SSND" chunk starts in the probe (the codec then stays
    // not validated); kNotSensed when the form is neither AIFF nor AIFF-C.
    tnResult validate(EFrameRate rate, tnEssence& essence) override;
    std::uint8_t essenceHint() override { return 100; }

    std::int32_t ssndOffset() const { return m_SsndOffset; }
    std::int32_t channels() const { return m_Channels; }
    std::int32_t sampleSize() const { return m_SampleSize; }
    std::int32_t sampleRate() const { return m_SampleRate; }
    std::uint32_t sampleFrames() const { return m_SampleFrames; }

private:
    void readCommon(tn::ByteCursor fields);

    std::int32_t m_SsndOffset = 0;
    std::int32_t m_Channels = 0;
    std::int32_t m_SampleSize = 0;
    std::int32_t m_SampleRate = 0;
    std::uint32_t m_SampleFrames = 0;
};

class tnAifWrapper : public tnKindWrapper<tnAifWrapper, tnAif, tnEssenceKindAiff> {
public:
    static constexpr std::uint32_t kHeaderBytes = 54;

    using tnKindWrapper::tnKindWrapper;

    // Creates the file with the 54-byte header for the composition's audio:
    // the channels given, or the composition's when 0.
    tnResult writeHeader(const tnWriteComposition& composition, std::uint32_t channels);
    // Makes the header written by writeHeader state the sample frames and
    // bytes written after it, for a write that did not end where the
    // composition said (a stop, audio that ran out, post-charge silence).
    // Before close.
    tnResult writeSizes();

private:
    // Of the header written: the bytes of one sample frame.
    std::uint32_t m_frameBytes = 0;
};
