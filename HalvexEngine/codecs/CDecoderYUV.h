#pragma once

#include <cstdint>

#include "CDecoderEncoder.h"

// Uncompressed video needs no codec: the decoder and the encoder only bring
// pictures to the bit depth and packing of their own side ("v210" at 10
// bits, else "uyvy"). A picture already in it goes on without a copy.

// The decoder of an uncompressed source; it builds the picture template.
class CDecoderYUV : public CDecoderEncoder {
public:
    CDecoderYUV(const tnVS& source, EFrameRate frameRate, IOutputFrameCache* outputCache,
                halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent);

    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override;
    tnResult Flush(int) override { return TN_S_OK; }

private:
    std::uint8_t m_bitDepth;
};

// The encoder of an uncompressed destination.
class CEncoderYUV : public CDecoderEncoder {
public:
    CEncoderYUV(const tnVS& destination, EFrameRate frameRate, IOutputFrameCache* outputCache,
                halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent);

    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override;
    tnResult Flush(int) override { return TN_S_OK; }

private:
    std::uint8_t m_bitDepth;
};
