#pragma once

#include <cstdint>
#include <memory>

#include "IDecoderEncoder.h"
#include "ProxyCtxt.h"

// The picture scaler of one upscaling encoder.
using ScalingContext = ProxyCtxt;

// Wraps the video encoder of a destination that asks for upscaling: every
// picture is scaled to the encoder's raster before the encoder gets it,
// pillarboxed or letterboxed between black bars when the aspect classes
// differ (1 is 4:3, 2 is 16:9), and an IMX raster's picture put below its 32
// lines of coded top. Everything else is the wrapped encoder's.
class CEncoderUpscaling : public IDecoderEncoder {
public:
    static constexpr tnResult kNot422 = TN_E_VIDEO_TYPE_UNSUPPORTED;

    CEncoderUpscaling(std::unique_ptr<IDecoderEncoder> encoder, std::int32_t sourceAspect, std::int32_t destAspect);

    IOutputFrameCache* getOutputCache() override { return m_encoder->getOutputCache(); }
    tnResult Initialise() override;
    tnResult Uninitialise() override;
    void Start() override { m_encoder->Start(); }
    void Stop() override { m_encoder->Stop(); }
    // Scales the picture (4:2:2 only: anything else throws tnException
    // TN_E_VIDEO_TYPE_UNSUPPORTED before the encoder sees it) and passes the result on.
    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override;
    tnResult Flush(int atEnd) override { return m_encoder->Flush(atEnd); }
    void setFrameNumber(std::int32_t frame) override { m_encoder->setFrameNumber(frame); }
    tnVS getVideoSampling() override { return m_encoder->getVideoSampling(); }
    std::uint32_t framesHeld() const override { return m_encoder->framesHeld(); }

private:
    std::unique_ptr<IDecoderEncoder> m_encoder;
    std::uint32_t m_frameBytes = 0;
    std::int32_t m_storedWidth = 0;
    std::int32_t m_storedHeight = 0;
    std::int32_t m_sourceAspect;
    std::int32_t m_destAspect;
    std::shared_ptr<ScalingContext> m_scaler;
};
