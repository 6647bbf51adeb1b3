#pragma once

#include <cstdint>
#include <memory>

#include "tnDNxHDAttr.h"
#include "tnEssenceFile.h"
#include "tnKindWrapper.h"

// DNxHD and DNxHR essence: the resolution, raster and frame size come from
// the VC-3 header of the first frame.
class tnDNxHD : public tnCodec {
public:
    static constexpr std::uint32_t kProbeBytes = tnDNxHDAttr::kSenseBytes;

    tnDNxHD() : tnCodec(kNumberDNxHD) {}

    // The copy keeps the matched resolution row too.
    std::unique_ptr<tnCodec> clone() const override { return std::make_unique<tnDNxHD>(*this); }
    void setVideoSampling(const tnVS& sampling) override;
    bool getVideoSampling(tnVS& sampling) override;
    // The essence attributes; the matched row stays as it was.
    void setEssenceAttr(const tnEssenceAttr& attr) override;
    bool getEssenceAttr(tnEssenceAttr& attr) override;
    std::int32_t formatCode() override { return static_cast<std::int32_t>(m_Attr.m_ByteOrder); }
    std::uint32_t probeBytes() override { return kProbeBytes; }
    // kNotSensed when the first frame is no known resolution at the rate.
    tnResult validate(EFrameRate rate, tnEssence& essence) override;

    const tnDNxHDAttr& attributes() const { return m_Attr; }

private:
    tnDNxHDAttr m_Attr;
};

// Raw DNxHD streams.
class tnDNxHDWrapper final : public tnKindWrapper<tnDNxHDWrapper, tnDNxHD, tnEssenceKindDnxhd> {
public:
    using tnKindWrapper::tnKindWrapper;
};
