#pragma once

#include <cstdint>
#include <memory>

#include "tnWrapper.h"

// Raw PCM whose parameters come from elsewhere (a sound descriptor, the
// raw-essence reader's attributes): there is nothing in the essence to sense.
class tnPcm : public tnCodec {
public:
    static constexpr std::int32_t kBigEndian = 1;
    static constexpr std::int32_t kLittleEndian = 2;

    tnPcm(std::int32_t sampleRate, std::int32_t channels, std::int32_t bitsPerSample, std::int32_t byteOrder)
        : tnCodec(kNumberPcm),
          m_SampleRate(sampleRate),
          m_Channels(channels),
          m_BitsPerSample(bitsPerSample),
          m_ByteOrder(byteOrder) {}

    std::unique_ptr<tnCodec> clone() const override { return std::make_unique<tnPcm>(*this); }
    bool getVideoSampling(tnVS&) override { return false; }
    bool getEssenceAttr(tnEssenceAttr& attr) override;
    std::uint32_t probeBytes() override { return 0; }
    // Marks the codec validated without reading.
    tnResult validate(EFrameRate rate, tnEssence& essence) override;
    std::uint8_t essenceHint() override { return 8; }

    std::int32_t sampleRate() const { return m_SampleRate; }
    std::int32_t channels() const { return m_Channels; }
    std::int32_t bitsPerSample() const { return m_BitsPerSample; }
    std::int32_t byteOrder() const { return m_ByteOrder; }

private:
    std::int32_t m_SampleRate;
    std::int32_t m_Channels;
    std::int32_t m_BitsPerSample;
    std::int32_t m_ByteOrder;
};

// Reads raw PCM frames, shifted by a frame offset.
class tnPcmWrapper : public tnWrapper {
public:
    // A short read on a file known not to be growing.
    static constexpr tnResult kShortRead = TN_E_READ;

    tnPcmWrapper(std::shared_ptr<tnEssence> essence, std::unique_ptr<tnPcm> codec);

    // Without a codec the wrapper gets one with every parameter 0.
    static std::shared_ptr<tnPcmWrapper> create(std::shared_ptr<tnEssence> essence, std::unique_ptr<tnPcm> codec);

    tnResult open() override;
    // Reads the frame at the index plus the frame offset. A read that ends
    // short answers the recording-finished code only where the file is in
    // record or not yet tested; elsewhere the audio is missing: kShortRead.
    tnResult readFrame(std::uint32_t trackType, std::uint32_t unitIndex, std::uint64_t byteOffset,
                       std::uint32_t unitSize, std::uint32_t length, std::uint32_t secondUnitSize,
                       std::uint32_t divisor, void* data, std::uint32_t* unitCount, std::uint32_t* lengthRead) override;

    std::uint32_t frameOffset() const { return m_FrameOffset; }
    void setFrameOffset(std::uint32_t frames) { m_FrameOffset = frames; }

private:
    std::uint32_t m_FrameOffset = 0;
};
