#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CDecoderEncoderH264.h"
#include "FFmpegCodec.h"
#include "H264Video.h"
#include "tnH264Attr.h"

class ProxyCtxt;

// Uncompressed pictures into H.264 for a destination of family "mpeg4", one
// access unit a buffer, over FFmpeg's libx264 encoder: AVC-Intra 50 and 100
// (frames brought to the class's fixed size and layout), XAVC, long-GOP
// H.264 by preset number or by profile and level, and small proxies scaled
// to the proxy format's size. Output leaves through an H264Video stream.
class CEncoderH264 : public CDecoderEncoderH264 {
public:
    static constexpr tnResult kNotH264 = TN_E_READ_CACHE_PARAMETER;
    static constexpr tnResult kNoProxyFormat = TN_E_VIDEO_TYPE_UNSUPPORTED;
    static constexpr tnResult kPictureRefused = TN_E_H264_NO_CODEC;

    // What Initialise chose, in the terms of the settings the engine has
    // always given its H.264 codec; libx264 gets each by its own name.
    struct Settings {
        std::int32_t presetKind = 0;
        // 0 Baseline, 1 Main, 2 Extended, 3 High, 4 High 10, 5 High 4:2:2,
        // 6 High 4:4:4; -1 the library's choice (AVC-Intra).
        std::int32_t profile = -1;
        std::int32_t level = 0;  // level_idc; 0 the library's choice
        std::int32_t keyFrameInterval = 0;
        // Pictures of reordering delay: 1 codes no B pictures; 0 the library's choice.
        std::int32_t reorderDelay = 0;
        std::int32_t interlaceMode = 0;  // 0 progressive
        bool topFieldFirst = true;
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t averageBitRate = 0;
        std::int32_t maximumBitRate = 0;
        std::int32_t bufferSize = 0;
        std::int32_t aspectNumerator = 0;
        std::int32_t aspectDenominator = 0;
        std::int32_t avcIntraClass = 0;  // 50 or 100
        std::int32_t depth = 8;
        bool chroma420 = true;
        bool proxy = false;
    };

    CEncoderH264(const tnVS& destination, EFrameRate frameRate, IOutputFrameCache* outputCache,
                 halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent);
    ~CEncoderH264() override;

    // The transfer's aspect: 1 for 4:3, 2 for 16:9.
    void setAspectClass(std::int32_t aspect) { m_aspectClass = aspect; }

    // TN_E_ENGINE_CONFIGURATION for a rate outside the eight the encoder codes, a profile or
    // preset it does not know, or settings the library refuses; TN_E_READ_CACHE_PARAMETER
    // for a codec other than "h264"; TN_E_VIDEO_TYPE_UNSUPPORTED for a proxy without a format.
    tnResult Initialise() override;
    tnResult Uninitialise() override;
    // TN_E_H264_NO_CODEC for a picture the library refuses or a proxy without a format.
    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override;
    tnResult Flush(int atEnd) override;
    tnResult FlushNoTrailing();
    // The pictures libx264 holds before it hands the first on, with the
    // frame threads it starts itself (3/2 a processor it may run on).
    std::uint32_t framesHeld() const override;

    const Settings& settings() const { return m_settings; }

private:
    tnResult chooseSettings();
    tnResult chooseProxy();
    tnResult chooseLongGop(bool progressive);
    tnResult openEncoder();
    tnResult encode(const UncompressedVideoFrame& picture);
    tnResult emitFrame(std::vector<std::uint8_t>& bytes, std::uint32_t length);
    tnResult finishLocked();

    Settings m_settings;
    std::unique_ptr<ffmpeg::EncoderSession> m_encoder;
    std::unique_ptr<H264Video> m_stream;
    tnH264Attr m_avcAttr;
    bool m_finished = false;
    std::int32_t m_interlaceMode = 0;
    bool m_firstAvcIntraFrame = true;
    std::shared_ptr<ProxyCtxt> m_scaler;
    std::int32_t m_aspectClass = 0;
    h264Planes::Planes m_planes;
    std::int64_t m_pts = 0;
    int m_rateNumerator = 25;
    int m_rateDenominator = 1;
};
