#pragma once

#include <cstdint>
#include <memory>

#include "CDecoderEncoder.h"
#include "FFmpegCodec.h"

// What the MPEG-2 decoder and encoder share: the picture the codec works on
// and the window of it the coded lines fill. An SD MPEG-2 frame of 608 or
// 512 lines codes the lines above the 576- or 480-line picture; IMX keeps
// them in its picture instead.
class CDecoderEncoderMPEGVideo : public CDecoderEncoder {
public:
    CDecoderEncoderMPEGVideo(const tnVS& sampling, EFrameRate frameRate, IOutputFrameCache* outputCache,
                             halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent, std::wstring name);

    // The picture template, then m_codecPicture and m_window; TN_E_FAIL when
    // the sampling has no largest frame at the rate.
    tnResult Initialise() override;
    tnResult Uninitialise() override;

protected:
    std::uint32_t m_maxFrameBytes = 0;
    std::shared_ptr<UncompressedVideoFrame> m_codecPicture;
    VideoRect m_window;
};

// MPEG-2 video frames (one coded picture a buffer, sequence and GOP headers
// in front of the picture they open) into 8-bit "uyvy" pictures, over
// FFmpeg's mpeg2video decoder. Each decoded picture is written into
// m_codecPicture from the window's first line and leaves as a copy.
class CDecoderMPEGVideo : public CDecoderEncoderMPEGVideo {
public:
    static constexpr tnResult kHeaderRefused = TN_E_TRANSFER;
    static constexpr tnResult kDecoderFailed = TN_E_MPEG_DECODE;

    CDecoderMPEGVideo(const tnVS& source, EFrameRate frameRate, IOutputFrameCache* outputCache,
                      halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent);

    // The library's session too (once); TN_E_ENGINE_CONFIGURATION when it cannot be had.
    tnResult Initialise() override;
    tnResult Uninitialise() override;
    // TN_S_DECODER_OUTPUT_COMPLETE, touching nothing, for a post-charge frame once the range is
    // out; TN_E_TRANSFER when the stream's first frame is refused. An empty
    // frame repeats the last frame that opened a sequence or an I picture
    // (none seen yet: the black template goes out for it).
    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override;
    // The pictures the library holds back go out; a later frame starts a new
    // session.
    tnResult Flush(int atEnd) override;

    // Whether coded bytes open a sequence or an I picture.
    static bool opensEntry(const std::uint8_t* bytes, std::size_t length);

private:
    tnResult decode(const std::uint8_t* bytes, std::size_t length);
    tnResult deliver(const AVFrame& picture);
    void openSession();

    std::unique_ptr<ffmpeg::DecoderSession> m_session;
    bool m_headersParsed = false;
    std::shared_ptr<TransferBuffer> m_lastEntryFrame;
    tnResult m_deliverResult = TN_S_OK;
};
