#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "CDecoderEncoder.h"
#include "DVCompressBuffer.h"

namespace ffmpeg {
class DecoderSession;
}

// DV25, DVCPRO25, DVCPRO50 and DVCPRO HD: one DIF frame per transfer buffer
// on the coded side, 8-bit UYVY pictures (v210 for a 10-bit sampling) on the
// other. A sampling that gives no DIF frame size fails Initialise: without
// one there is no codec to run.
class CDecoderEncoderDV : public CDecoderEncoder {
public:
    static constexpr tnResult kWrongHeight = TN_E_INVALID_PARAMETERS;
    static constexpr tnResult kCompressFailed = TN_E_PARSE_INTERPRET;

    tnResult Initialise() override;
    tnResult Flush(int) override { return TN_S_OK; }

    std::uint32_t difFrameBytes() const { return m_difFrameBytes; }

protected:
    CDecoderEncoderDV(const tnVS& sampling, EFrameRate frameRate, IOutputFrameCache* outputCache,
                      halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent, std::wstring name,
                      bool makePicture);

    std::uint32_t m_difFrameBytes = 0;
};

// The decoder of a DV source.
class CDecoderDV : public CDecoderEncoderDV {
public:
    // notToDV: the destination is not DV, so a bottom-field-first stream is
    // moved down one line to put its first field on top.
    CDecoderDV(const tnVS& source, EFrameRate frameRate, IOutputFrameCache* outputCache,
               halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent, bool notToDV);
    ~CDecoderDV() override;

    tnResult Initialise() override;
    tnResult Uninitialise() override;
    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override;

    // Known from the first frame on: its DIF headers say the first field is
    // the bottom one.
    bool shiftDown() const { return m_shiftDown; }

private:
    // The frame's picture, black without one, moved down a line where the
    // stream needs it.
    std::shared_ptr<UncompressedVideoFrame> decode(const TransferBuffer* frame);
    // The field order of the first frame's DIF headers, kept for the wrapper's life.
    void readStreamInfo(const TransferBuffer& frame);

    std::unique_ptr<ffmpeg::DecoderSession> m_decoder;
    bool m_notToDV;
    bool m_infoRead = false;
    bool m_shiftDown = false;
};

// The encoder of a DV destination.
class CEncoderDV : public CDecoderEncoderDV {
public:
    CEncoderDV(const tnVS& destination, EFrameRate frameRate, IOutputFrameCache* outputCache,
               halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent);

    tnResult Initialise() override;
    tnResult Uninitialise() override;
    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override;

    // Set by the transcode set-up: the source is interlaced and not DV.
    void setShiftUp(bool shiftUp) { m_shiftUp = shiftUp; }
    // The aspect-ratio class, 2 for 16:9.
    void setAspect(std::int32_t aspect) { m_aspect = aspect; }

    // The code of the sampling's variant, 0 before Initialise.
    std::uint32_t formatCode() const { return m_formatCode; }
    // The code of one picture: 16:9 and the odd frame of a 720-line pair added.
    std::uint32_t pictureCode(bool oddFrame) const;

private:
    DVEncoderLibrary m_library;
    std::vector<std::uint8_t> m_output;
    std::uint32_t m_formatCode = 0;
    bool m_shiftUp = false;
    std::int32_t m_aspect = 0;
    bool m_progressive720 = false;
};
