#pragma once

#include <cstdint>
#include <memory>

#include "SPS_PPS_set.h"
#include "tnFrameRateHelper.h"
#include "tnH264Attr.h"
#include "tnResult.h"
#include "tnVS.h"

// The per-frame hook a container reader puts behind every frame it reads; it
// works on the frame in place. Readers hold it in a shared pointer.
class tnFrameProcessor {
public:
    tnFrameProcessor() = default;
    tnFrameProcessor(const tnFrameProcessor&) = delete;
    tnFrameProcessor& operator=(const tnFrameProcessor&) = delete;
    virtual ~tnFrameProcessor() = default;

    // Frame number frameIndex holds dataLength bytes in a buffer of capacity
    // bytes; outLength receives the bytes it holds afterwards.
    virtual tnResult process(std::uint32_t frameIndex, std::uint8_t* frame, std::uint32_t dataLength,
                             std::uint32_t capacity, std::uint32_t& outLength) = 0;
    virtual void setMode(std::int32_t) {}
};

// The H.264 frames of MXF and QuickTime files: length-prefixed NAL units
// become start-code units, then the mode decides: 0 passes the frame through,
// 1 gives its AVC-Intra frame size (sensing the stream on the first frame),
// 2 prepares it for writing (tnH264Attr::prepareFrame).
class tnAvcIntraFrameProcessor : public tnFrameProcessor {
public:
    enum Mode : std::int32_t { kPassThrough = 0, kFrameSize = 1, kPrepare = 2 };
    // A NAL unit length that does not fit the frame.
    static constexpr tnResult kBadUnitLength = TN_E_H264_DECODE;

    tnAvcIntraFrameProcessor(const tnVS& sampling, EFrameRate rate);
    // The codec attributes of the source, when they are H.264 parameter sets,
    // become the parameter sets of the attributes.
    tnAvcIntraFrameProcessor(const tnVS& sampling, EFrameRate rate, const std::shared_ptr<CodecAttrs>& codecAttrs);

    // Throws tnException kBadUnitLength (logged) for a length prefix that does
    // not fit; E_FAIL for an unknown mode.
    tnResult process(std::uint32_t frameIndex, std::uint8_t* frame, std::uint32_t dataLength, std::uint32_t capacity,
                     std::uint32_t& outLength) override;
    void setMode(std::int32_t mode) override { m_Mode = mode; }

    std::int32_t mode() const { return m_Mode; }
    tnH264Attr& attributes() { return m_Attr; }

private:
    tnH264Attr m_Attr;
    std::int32_t m_Mode = kPassThrough;
};
