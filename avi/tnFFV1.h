#pragma once

#include <cstdint>
#include <memory>

#include "tnCodec.h"

// FFV1 lossless video as an AVI carries it. It senses nothing: the AVI's
// headers give the raster, and the description is built from the sampling.
class tnFFV1 : public tnCodec {
public:
    static constexpr std::int32_t kNumber = 9;

    // aspect: 1 for 4:3, 2 for 16:9, 0 to take it from the raster.
    tnFFV1(const tnVS& sampling, std::int32_t aspect) : tnCodec(kNumber), m_aspect(aspect), m_sampling(sampling) {}

    std::unique_ptr<tnCodec> clone() const override { return std::make_unique<tnFFV1>(*this); }
    void setVideoSampling(const tnVS&) override {}
    bool getVideoSampling(tnVS& sampling) override;
    void setEssenceAttr(const tnEssenceAttr&) override {}
    // The sampling with the frame size at the attributes' frame rate; the
    // aspect given, else 16:9 for 720 and 1080 lines and 4:3 for others.
    bool getEssenceAttr(tnEssenceAttr& attr) override;
    std::uint32_t probeBytes() override { return 0; }
    tnResult validate(EFrameRate, tnEssence&) override { return TN_E_FAIL; }

    std::int32_t aspect() const { return m_aspect; }

private:
    std::int32_t m_aspect;
    tnVS m_sampling;
};
