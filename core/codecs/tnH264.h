#pragma once

#include <cstdint>
#include <memory>

#include "tnEssenceFile.h"
#include "tnH264Attr.h"
#include "tnKindWrapper.h"

// H.264 essence. Validation senses the first frames of a raw stream; the
// readers of containers give the codec the attributes they found instead.
class tnH264 : public tnCodec {
public:
    static constexpr std::uint32_t kProbeBytes = 5000000;
    static constexpr std::int32_t kFormatCode = 0;

    tnH264() : tnCodec(kNumberH264) {}

    // A codec for the same description and rate, without the parameter sets,
    // access-unit sizes and sensing state of this one.
    std::unique_ptr<tnCodec> clone() const override;
    void setVideoSampling(const tnVS& sampling) override;
    bool getVideoSampling(tnVS& sampling) override;
    // No effect: the codec's attributes are given through assignEssenceAttr.
    void setEssenceAttr(const tnEssenceAttr&) override {}
    // Answers whether the attributes are valid.
    bool getEssenceAttr(tnEssenceAttr& attr) override;
    std::uint32_t probeBytes() override { return kProbeBytes; }
    // Senses the first 5000000 bytes (or the whole essence when shorter) at the
    // rate, unless the attributes hold a rate already. kNotSensed when they
    // are no H.264 stream it can describe.
    tnResult validate(EFrameRate rate, tnEssence& essence) override;

    void assignEssenceAttr(const tnEssenceAttr& attr) { m_Attr.attributes() = attr; }

    tnH264Attr& attributes() { return m_Attr; }
    const tnH264Attr& attributes() const { return m_Attr; }

private:
    tnH264(const tnH264& other);

    tnH264Attr m_Attr;
};

// A raw H.264 elementary stream of fixed frame sizes (AVC-Intra): frame 0 and
// every later frame have the sizes the codec measured between the first
// three delimiters, or else the largest and the smallest access-unit size it
// recorded. Each frame read is readied for its consumer
// (tnH264Attr::prepareFrame).
class tnH264Wrapper final : public tnKindWrapper<tnH264Wrapper, tnH264, tnEssenceKindH264> {
public:
    // The wrapper's codec is no H.264 codec.
    static constexpr tnResult kNoH264Codec = TN_E_H264_NO_CODEC;

    using tnKindWrapper::create;
    using tnKindWrapper::tnKindWrapper;
    // A wrapper owning the codec, or a new one when none is given.
    static std::shared_ptr<tnH264Wrapper> create(std::shared_ptr<tnEssence> essence, std::unique_ptr<tnH264> codec);

    // Reads frame unitIndex into data, whose room is length bytes. Frames are
    // addressed in 64 bits, so a file may exceed 4 GiB.
    tnResult readFrame(std::uint32_t trackType, std::uint32_t unitIndex, std::uint64_t byteOffset,
                       std::uint32_t unitSize, std::uint32_t length, std::uint32_t secondUnitSize,
                       std::uint32_t divisor, void* data, std::uint32_t* unitCount, std::uint32_t* lengthRead) override;

private:
    // Takes the frame sizes from the codec; again whenever the codec changed.
    tnResult bind();

    const tnCodec* m_BoundCodec = nullptr;
    std::uint32_t m_FrameSize = 0;
    std::uint32_t m_FirstFrameSize = 0;
};
