#pragma once

#include <cstdint>
#include <memory>

#include "tnEssenceFile.h"
#include "tnKindWrapper.h"

// ProRes essence. Nothing is sensed: the readers give the codec the sampling
// and attributes they found in the container.
class tnProResFile : public tnCodec {
public:
    tnProResFile() : tnCodec(kNumberNull) {}

    std::unique_ptr<tnCodec> clone() const override { return std::make_unique<tnProResFile>(*this); }
    void setVideoSampling(const tnVS& sampling) override;
    // Answers whether the attributes are valid.
    bool getVideoSampling(tnVS& sampling) override;
    void setEssenceAttr(const tnEssenceAttr& attr) override { m_Attr = attr; }
    bool getEssenceAttr(tnEssenceAttr& attr) override;
    std::uint32_t probeBytes() override { return 0; }
    // Marks the codec and its attributes valid without reading.
    tnResult validate(EFrameRate rate, tnEssence& essence) override;

private:
    tnEssenceAttr m_Attr;
};

// Raw ProRes frames.
class tnProResWrapper final : public tnKindWrapper<tnProResWrapper, tnProResFile, tnEssenceKindProRes> {
public:
    using tnKindWrapper::tnKindWrapper;
};
