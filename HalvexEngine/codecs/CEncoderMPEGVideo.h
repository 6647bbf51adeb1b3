#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "CDecoderMPEGVideo.h"
#include "tnTransferBufferCache.h"

// Uncompressed pictures into an MPEG-2 elementary stream, one buffer a
// picture holding the sequence and GOP headers that open it, over FFmpeg's
// mpeg2video encoder: I-frame only, long GOP (two B pictures between
// references, GOPs of the sampling's exact length, closed unless asked open;
// frames held in a delay queue so they leave in threes), IMX
// (its quantiser matrices) and the XDCAM presets. HD pictures carry the
// 68-byte GA94 caption record (no captions) as picture user data.
class CEncoderMPEGVideo : public CDecoderEncoderMPEGVideo {
public:
    CEncoderMPEGVideo(const tnVS& destination, EFrameRate frameRate, IOutputFrameCache* outputCache,
                      halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent);

    // Frames in a GOP for a frame-rate index (the frame-rate value minus 1):
    // 12 for the 25- and 24-based rates, 15 for the 30-based ones and 23.976;
    // 12 for an index the encoder does not know.
    static std::int32_t gopLength(std::int32_t frameRateIndex);
    // The caption record HD pictures carry.
    static const std::vector<std::uint8_t>& ga94Record();

    // The transfer's settings: 2 for a 16:9 picture; the destination's
    // ENCODE_MPEG2_OPEN_GOP and SUPPRESS_MPEG2_USER_DATA.
    void setAspect(std::int32_t aspect) { m_aspect = aspect; }
    void setOpenGop(bool open) { m_openGop = open; }
    void setSuppressUserData(bool suppress) { m_suppressUserData = suppress; }

    // 0x80C06008 for a rate the encoder has no code for or settings the
    // library refuses.
    tnResult Initialise() override;
    tnResult Uninitialise() override;
    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override;
    // Long GOP with frames left over a group of three at the end: the stream
    // is finished and the rest goes out as an I-frame-only stream.
    tnResult Flush(int atEnd) override;
    tnResult FlushNoTrailing();

private:
    tnResult encode(std::shared_ptr<TransferBuffer> frame);
    tnResult emit(const std::uint8_t* bytes, std::size_t length);
    tnResult internalFlush(int atEnd);
    // The coded raster into the library's planes: top rows of black, then
    // the picture's rows.
    void toPlanes(const UncompressedVideoFrame& picture, std::uint32_t top, std::uint8_t* const planes[3]);
    bool isIntraOnly() const;

    std::unique_ptr<ffmpeg::EncoderSession> m_session;
    std::int32_t m_aspect = 0;
    bool m_restartIntraOnly = false;
    bool m_streamFinished = false;
    bool m_openGop = false;
    bool m_suppressUserData = false;
    bool m_withUserData = false;
    bool m_chroma420 = false;
    bool m_interlaced = false;
    bool m_topFieldFirst = true;
    std::shared_ptr<tnTransferBufferCache> m_delayQueue;
    std::shared_ptr<TransferBuffer> m_lastFrame;
    std::int64_t m_pts = 0;
    // The length of a closed GOP, whose I pictures the encoder asks for; 0
    // without.
    std::int32_t m_closedGopFrames = 0;
    std::vector<std::uint8_t> m_out;
    // A "uyvy" row of black, as wide as the coded raster, for the rows above
    // a picture shorter than it.
    std::vector<std::uint8_t> m_blackRow;
    int m_codedWidth = 0;
    int m_codedHeight = 0;
};
