#pragma once

#include <cstdint>
#include <memory>

#include "tnDifSense.h"
#include "tnEssenceFile.h"
#include "tnKindWrapper.h"

// DV essence in DIF form (DV25, DVCPRO 25 and 50, DVCPRO HD), as raw files
// and inside containers: the variant, raster, rate and aspect come from the
// DIF headers and VAUX packs of the first frames.
class tnDif : public tnCodec {
public:
    static constexpr std::uint32_t kProbeBytes = kDifProbeBytes;

    // Knows only that its essence is DV.
    tnDif();

    std::unique_ptr<tnCodec> clone() const override { return std::make_unique<tnDif>(*this); }
    bool getVideoSampling(tnVS& sampling) override;
    void setEssenceAttr(const tnEssenceAttr& attr) override { m_Attr = attr; }
    bool getEssenceAttr(tnEssenceAttr& attr) override;
    std::uint32_t probeBytes() override { return kProbeBytes; }
    // Senses at the rate asked for; film rates are accepted on 29.97 material.
    // kNotSensed when the essence holds no DIF frame or has another rate.
    tnResult validate(EFrameRate rate, tnEssence& essence) override;

    const tnDifFlags& flags() const { return m_Flags; }

private:
    tnEssenceAttr m_Attr;
    tnDifFlags m_Flags;
};

// Raw DIF files.
class tnDifWrapper final : public tnKindWrapper<tnDifWrapper, tnDif, tnEssenceKindDV> {
public:
    using tnKindWrapper::tnKindWrapper;
};
