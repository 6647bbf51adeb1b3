#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "tnCodec.h"

// Uncompressed video. The container readers make it with the sampling they
// found; its validate checks that a sampling declared 10-bit really holds
// 10-bit packed words.
class tnYuv : public tnCodec {
public:
    static constexpr std::uint32_t kProbeBytes = 200000;
    // Declared 10-bit, but the data has 8-bit bytes.
    static constexpr tnResult kNot10Bit = TN_E_MIXED_SAMPLING;

    explicit tnYuv(const tnVS& sampling) : tnCodec(kNumberYuv), m_Sampling(sampling) {}

    std::unique_ptr<tnCodec> clone() const override { return std::make_unique<tnYuv>(*this); }
    bool getVideoSampling(tnVS& sampling) override;
    // Built from the sampling at the rate of the last validate.
    bool getEssenceAttr(tnEssenceAttr& attr) override;
    std::uint32_t probeBytes() override { return kProbeBytes; }
    tnResult validate(EFrameRate rate, tnEssence& essence) override;

    // The check of validate over bytes from the start of the essence: names
    // the family and codec, and sets the bit rate at the rate.
    tnResult check(EFrameRate rate, std::span<const std::uint8_t> bytes);

    EFrameRate frameRate() const { return m_FrameRate; }

private:
    EFrameRate m_FrameRate = TN_FR_UNDEF;
    tnVS m_Sampling;
};
