#pragma once

#include <cstdint>

#include "SPS_PPS_set.h"
#include "tnFrameProcessor.h"

// The frame processor of H.264 in QuickTime and MP4 ('avc1'): each 4-byte
// NAL unit length becomes the start code 00 00 00 01, and the first frame
// read gets the track's parameter sets in front (a decoder reading the frames
// as a stream needs them once). Works in place.
class AVCFrameProcessor : public tnFrameProcessor {
public:
    // A length that runs past the frame.
    static constexpr tnResult kBadUnitLength = TN_E_QT_ATOM_CONTENT;
    // No room for the parameter sets in the caller's buffer.
    static constexpr tnResult kBufferTooSmall = TN_E_READ;

    explicit AVCFrameProcessor(const SPS_PPS_set& parameterSets);

    // frameIndex is not used: the parameter sets go before whichever frame is
    // read first.
    tnResult process(std::uint32_t frameIndex, std::uint8_t* frame, std::uint32_t dataLength, std::uint32_t capacity,
                     std::uint32_t& outLength) override;
    tnResult processFrame(std::uint8_t* frame, std::uint32_t length, std::uint32_t capacity, std::uint32_t& outLength);
    // The bytes the parameter sets add to the first frame read.
    std::uint32_t parameterSetBytes() const { return static_cast<std::uint32_t>(m_parameterSets.combined().size()); }

private:
    SPS_PPS_set m_parameterSets;
    bool m_firstFrame = true;
};
