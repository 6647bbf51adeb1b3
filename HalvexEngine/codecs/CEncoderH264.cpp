#include "CEncoderH264.h"

#include <algorithm>
#include <array>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "CodecProcessors.h"
#include "ProxyCtxt.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnH264rbsp.h"
#include "tnLogModule.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;
using halvex::platform::Event;

namespace {

struct H264Rate {
    EFrameRate rate;
    int numerator;
    int denominator;
};

constexpr H264Rate kRates[] = {
    {TN_FR_23_976, 24000, 1001}, {TN_FR_24, 24, 1}, {TN_FR_25, 25, 1},          {TN_FR_29_97, 30000, 1001},
    {TN_FR_30, 30, 1},           {TN_FR_50, 50, 1}, {TN_FR_59_94, 60000, 1001}, {TN_FR_60, 60, 1},
};

struct ProfileName {
    const wchar_t* text;
    std::int32_t number;
};

// "Cavlc-444" is coded as High, as the engine always has.
constexpr ProfileName kProfiles[] = {
    {L"Baseline", 0}, {L"Main", 1},     {L"Extended", 2}, {L"High", 3},
    {L"High-10", 4},  {L"High-422", 5}, {L"High-444", 6}, {L"Cavlc-444", 3},
};

// libx264's name of each profile number. It has no Extended profile: Main,
// which every Extended decoder also reads, stands in.
constexpr std::array<const char*, 7> kX264Profiles{"baseline", "main", "main", "high", "high10", "high422", "high444"};

// The preset kind by raster class (0 none, 1 SD, 2 720, 3 and 4 1080).
std::int32_t presetKindOf(int rasterClass) {
    switch (rasterClass) {
        case 1:
            return 27;
        case 2:
            return 11;
        case 3:
        case 4:
            return 5;
        default:
            return 0;
    }
}

// Pictures libx264 looks ahead for its rate control and picture types.
constexpr int kLookAhead = 10;
// The B pictures libx264 puts between two references at its default
// preset, the most any of the encoder's presets asks for.
constexpr std::uint32_t kMostBPictures = 3;

ffmpeg::LogRoute h264EncoderRoute() { return {L"H.264 Encode", L"%S"}; }

// The access unit again with a four-byte start code in front of every unit,
// as the writers cut units (libx264 opens most with three bytes), and for a
// proxy without filler units and units of type 0; in place, answering the
// bytes left.
std::uint32_t withFourByteStartCodes(std::vector<std::uint8_t>& bytes, std::uint32_t length, bool dropFiller) {
    const std::span<const std::uint8_t> all(bytes.data(), length);
    std::vector<std::uint8_t> kept;
    kept.reserve(length + length / 64 + 16);
    tnH264rbsp::NalScanner units(all);
    for (const auto* unit = &units.next(); unit->type != tnH264rbsp::kNalNone; unit = &units.next()) {
        if (dropFiller && (unit->type == tnH264rbsp::kNalFiller || unit->type == tnH264rbsp::kNalTypeZero)) continue;
        const auto body = unit->withHeader(all);
        kept.insert(kept.end(), {0, 0, 0, 1});
        kept.insert(kept.end(), body.begin(), body.end());
    }
    if (bytes.size() < kept.size()) bytes.resize(kept.size());
    std::copy(kept.begin(), kept.end(), bytes.begin());
    return static_cast<std::uint32_t>(kept.size());
}

}  // namespace

CEncoderH264::CEncoderH264(const tnVS& destination, EFrameRate frameRate, IOutputFrameCache* outputCache,
                           Event* stopEvent, Event* quitEvent)
    : CDecoderEncoderH264(destination, frameRate, outputCache, stopEvent, quitEvent, L"Encode Video H264", false),
      m_avcAttr(destination, frameRate) {}

CEncoderH264::~CEncoderH264() = default;

tnResult CEncoderH264::Initialise() {
    if (m_encoder) return TN_S_OK;
    // A rate the encoder has no timing for is refused before anything is sized.
    const H264Rate* rate = nullptr;
    for (const H264Rate& row : kRates) {
        if (row.rate == m_frameRate) rate = &row;
    }
    if (rate == nullptr) return kCodecRefused;
    const tnResult common = CDecoderEncoderH264::Initialise();
    if (tnFailed(common)) return common;
    m_rateNumerator = rate->numerator;
    m_rateDenominator = rate->denominator;
    m_settings = Settings{};
    const tnResult chosen = chooseSettings();
    if (tnFailed(chosen)) return chosen;
    // libx264 codes both fields of an interlaced frame in one picture, so
    // every picture it completes is a frame.
    m_interlaceMode = 0;
    m_stream = std::make_unique<H264Video>(
        [this](std::vector<std::uint8_t>& bytes, std::uint32_t length) { return emitFrame(bytes, length); },
        2 * m_maxFrameBytes, m_interlaceMode);
    const tnResult opened = openEncoder();
    if (tnFailed(opened)) return opened;
    m_planes.allocate(m_settings.width, m_settings.height, m_settings.chroma420, m_settings.depth);
    return TN_S_OK;
}

tnResult CEncoderH264::chooseSettings() {
    Settings& s = m_settings;
    const bool progressive = m_vs.isEqual(keys::kScan, keys::kScanProgressive);
    s.proxy = m_vs.getInt(keys::kH264Proxy, 0) == 1;
    s.width = m_vs.getInt(keys::kDisplayWidth, 0);
    s.height = m_vs.getInt(keys::kDisplayHeight, 0);
    s.interlaceMode = progressive ? 0 : 1;
    // 525-line SD is coded bottom field first, everything else top first.
    s.topFieldFirst = !(tnVideoSamplingHelper::videoFormat(m_vs) == 1 && s.height < 576);
    const bool avcIntra50 = m_vs.isAvcIntra50();
    if (avcIntra50 || m_vs.isAvcIntra100()) {
        const bool lines720 = s.height == 720;
        s.presetKind = avcIntra50 ? 18 : 19;
        s.avcIntraClass = avcIntra50 ? 50 : 100;
        s.width = avcIntra50 ? (lines720 ? 960 : 1440) : (lines720 ? 1280 : 1920);
        s.height = lines720 ? 720 : 1080;
        s.depth = 10;
        s.chroma420 = avcIntra50;
        return TN_S_OK;
    }
    if (!m_vs.isEqual(keys::kCodec, L"h264")) return kNotH264;
    if (s.proxy) return chooseProxy();
    return chooseLongGop(progressive);
}

tnResult CEncoderH264::chooseProxy() {
    Settings& s = m_settings;
    const tnH264ProxyFormat* row = tnH264Attr::GetProxyFormat(m_vs, m_frameRate);
    if (row == nullptr) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Cant find H.264 proxy preset for this video @%sfps",
                    tnFrameRateHelper::toText(m_frameRate));
        return kNoProxyFormat;
    }
    s.presetKind = row->flag == 1 ? 2 : 0;
    // Kind 0 is the Baseline form, kind 2 the High one.
    s.profile = row->flag == 1 ? 3 : 0;
    s.level = row->number;
    s.width = row->storedWidth;
    s.height = row->storedHeight;
    s.averageBitRate = row->kilobitsPerSecond * 900;
    s.maximumBitRate = row->kilobitsPerSecond * 1000;
    s.bufferSize = s.maximumBitRate;
    s.interlaceMode = 0;
    // Square pixels: the format's size is its display aspect.
    s.aspectNumerator = 1;
    s.aspectDenominator = 1;
    if (m_vs.getInt(keys::kH264Preset, 0) == 1) {
        s.keyFrameInterval = 24;
    } else {
        s.keyFrameInterval = 15;
        s.reorderDelay = 1;
    }
    s.depth = 8;
    s.chroma420 = true;
    return TN_S_OK;
}

tnResult CEncoderH264::chooseLongGop(bool progressive) {
    Settings& s = m_settings;
    const tnH264Preset* preset = nullptr;
    if (m_vs.hasAttribute(keys::kH264Preset)) {
        const std::int32_t number = m_vs.getInt(keys::kH264Preset, -1);
        preset = tnH264Attr::findPreset(number);
        if (preset == nullptr) {
            TL_WriteLog(3, tnLogModule().c_str(), L"No H.264 preset %d for the H264 Video Encoder", number);
            return kCodecRefused;
        }
        s.presetKind = preset->encoderType;
        s.profile = preset->encoderProfile;
        s.level = preset->levelIdc;
    } else {
        s.level = m_vs.getInt(keys::kH264Level, 0);
        const std::wstring profile = m_vs.getString(keys::kH264Profile, L"");
        if (profile.empty()) {
            // None given: the profile that carries the destination's depth and chroma.
            const bool deep = m_vs.getInt(keys::kBitDepth, 8) > 8;
            s.profile = m_vs.isEqual(keys::kChromaSampling, L"422") ? 5 : deep ? 4 : 3;
        } else {
            const auto* found = std::find_if(std::begin(kProfiles), std::end(kProfiles),
                                             [&](const ProfileName& p) { return profile == p.text; });
            if (found == std::end(kProfiles)) {
                TL_WriteLog(3, tnLogModule().c_str(), L"Unknown H.264 Profile \"%s\" for the H264 Video Encoder",
                            profile);
                return kCodecRefused;
            }
            s.profile = found->number;
        }
        const std::int32_t width = m_vs.getInt(keys::kDisplayWidth, 0);
        const std::int32_t height = m_vs.getInt(keys::kDisplayHeight, 0);
        s.presetKind = presetKindOf(tnVideoSamplingHelper::rasterClass(
            width, height, progressive ? keys::kScanProgressive : keys::kScanInterlace));
    }
    const std::int32_t bitRate = m_vs.getInt(keys::kBitRate, 0);
    const std::int32_t gop = m_vs.getInt(keys::kMpegMaxGopLength, 0);
    // The sampling's GOP bounds the key-frame interval the library would choose.
    if (gop > 0) s.keyFrameInterval = gop;
    if (m_vs.isXAVC()) {
        s.averageBitRate = bitRate;
        s.maximumBitRate = bitRate;
        if (preset != nullptr && preset->number == 110) {
            s.keyFrameInterval = 100;
            s.reorderDelay = 4;
            s.averageBitRate = 349999104;
            s.maximumBitRate = 349999104;
            s.bufferSize = 3499968;
        }
    } else {
        s.averageBitRate = static_cast<std::int32_t>(std::int64_t{bitRate} * 9 / 10);
        s.maximumBitRate = bitRate;
        if (preset != nullptr && preset->secondRate > 0) s.bufferSize = preset->secondRate;
        if (m_aspectClass != 0) {
            try {
                tnVideoSamplingHelper::pixelAspect(m_vs, m_aspectClass, s.aspectNumerator, s.aspectDenominator);
            } catch (const tnException&) {
                // A raster without a known pixel shape is coded without one.
                s.aspectNumerator = s.aspectDenominator = 0;
            }
        }
    }
    // VBV needs a buffer: a second at the highest rate where none is given.
    if (s.bufferSize == 0) s.bufferSize = s.maximumBitRate;
    const bool deep = m_vs.getInt(keys::kBitDepth, 8) > 8;
    s.depth = s.profile >= 4 && deep ? 10 : 8;
    s.chroma420 = s.profile < 5;
    return TN_S_OK;
}

tnResult CEncoderH264::openEncoder() {
    const Settings s = m_settings;
    const bool hd = s.width > 720;
    try {
        m_encoder = std::make_unique<ffmpeg::EncoderSession>("libx264", h264EncoderRoute(), [&](AVCodecContext& c) {
            c.width = s.width;
            c.height = s.height;
            c.pix_fmt = static_cast<AVPixelFormat>(h264Planes::pixelFormatFor(s.chroma420, s.depth));
            c.time_base = {m_rateDenominator, m_rateNumerator};
            c.framerate = {m_rateNumerator, m_rateDenominator};
            c.thread_count = 0;
            if (s.interlaceMode != 0) c.flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
            if (s.aspectNumerator > 0 && s.aspectDenominator > 0) {
                c.sample_aspect_ratio = {s.aspectNumerator, s.aspectDenominator};
            }
            if (hd) {
                c.color_primaries = AVCOL_PRI_BT709;
                c.color_trc = AVCOL_TRC_BT709;
                c.colorspace = AVCOL_SPC_BT709;
            }
            // Every access unit opens with a delimiter, as the file formats want.
            ffmpeg::setOption(c, "aud", "1");
            if (s.avcIntraClass != 0) {
                ffmpeg::setOption(c, "avcintra-class", std::to_string(s.avcIntraClass).c_str());
                return;
            }
            if (s.profile >= 0) {
                ffmpeg::setOption(c, "profile", kX264Profiles[static_cast<std::size_t>(s.profile)]);
            }
            if (s.level > 0) c.level = s.level;
            if (s.keyFrameInterval > 0) {
                c.gop_size = s.keyFrameInterval;
                c.keyint_min = s.keyFrameInterval;
                // Key frames where the interval says, never at a scene change.
                ffmpeg::setOption(c, "x264-params", "scenecut=0");
            }
            if (s.reorderDelay > 0) c.max_b_frames = s.reorderDelay - 1;
            // The writer waits for the first frame: the library's own look-ahead
            // (40 pictures at its default) would hold back more than a short
            // clip has.
            ffmpeg::setOption(c, "rc-lookahead", std::to_string(kLookAhead).c_str());
            if (s.averageBitRate > 0) {
                c.bit_rate = s.averageBitRate;
                c.rc_max_rate = s.maximumBitRate;
                c.rc_buffer_size = s.bufferSize;
            }
        });
    } catch (const tnException& e) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Error creating H264 Video Encoder");
        TL_WriteLog(3, tnLogModule().c_str(), L"%s", e.message());
        return kCodecRefused;
    }
    m_finished = false;
    return TN_S_OK;
}

std::uint32_t CEncoderH264::framesHeld() const {
    // As the library counts its delay: a picture a frame thread but the first,
    // the look-ahead (at least the B pictures), the look-ahead threads' own
    // (the B pictures and one more) and one for an input of variable rate.
    const std::uint32_t frameThreads = std::max<std::uint32_t>(allowedProcessors() * 3 / 2, 1);
    const std::uint32_t lookAhead = std::max<std::uint32_t>(kLookAhead, kMostBPictures);
    return frameThreads - 1 + lookAhead + (kMostBPictures + 1) + 1;
}

tnResult CEncoderH264::Uninitialise() {
    m_encoder.reset();
    if (m_stream) m_stream->done();
    m_stream.reset();
    return CDecoderEncoderH264::Uninitialise();
}

tnResult CEncoderH264::PassData(std::shared_ptr<TransferBuffer> frame) {
    std::lock_guard hold(m_codecLock);
    if (!frame) return TN_S_OK;
    CDecoderEncoder::PassData(frame);
    if (!m_encoder || m_finished) {
        // Pictures after the end of a stream open a new one.
        if (!m_stream) return kCodecRefused;
        const tnResult opened = openEncoder();
        if (tnFailed(opened)) return opened;
    }
    std::shared_ptr<TransferBuffer> picture = frame;
    try {
        if (m_settings.proxy) {
            const tnH264ProxyFormat* row = tnH264Attr::GetProxyFormat(m_vs, m_frameRate);
            if (row == nullptr) {
                TL_WriteLog(3, tnLogModule().c_str(), L"Couldn't get matching proxy format");
                return kPictureRefused;
            }
            picture = UncompressedVideoFrame::rescale(frame, row->storedWidth, row->storedHeight, m_scaler);
        } else {
            const std::int32_t storedWidth = m_vs.getInt(keys::kStoredWidth, m_settings.width);
            if (UncompressedVideoFrame::fromTransferBuffer(picture)->storedWidth() !=
                static_cast<std::uint32_t>(storedWidth)) {
                if (m_vs.getInt(keys::kBitDepth, 8) == 8) {
                    picture = UncompressedVideoFrame::convertDepth(8, L"uyvy", picture);
                }
                picture = UncompressedVideoFrame::convertWidth(storedWidth, picture);
            }
        }
    } catch (const tnException& e) {
        TL_WriteLog(3, tnLogModule().c_str(), L"H264 frame [%d] could not be converted: %s", m_frameNumber,
                    e.message());
        return kPictureRefused;
    }
    return encode(*UncompressedVideoFrame::fromTransferBuffer(picture));
}

tnResult CEncoderH264::encode(const UncompressedVideoFrame& picture) {
    // Filled straight into buffers the library then holds by reference: no
    // copy of the planes on this serial stage of the transcode.
    ffmpeg::EncoderSession::LentPicture lent;
    AVFrame& input = lent.frame();
    m_planes.describe(input);
    if (m_encoder->lend(lent) < 0) {
        TL_WriteLog(3, tnLogModule().c_str(), L"H264 frame [%d] could not be encoded", m_frameNumber);
        return kPictureRefused;
    }
    m_planes.fill(picture, picture.usedRect(), m_settings.interlaceMode != 0, input.data);
    input.key_frame = 0;
    input.pts = m_pts++;
    input.interlaced_frame = m_settings.interlaceMode != 0 ? 1 : 0;
    input.top_field_first = m_settings.topFieldFirst ? 1 : 0;
    input.sample_aspect_ratio = m_encoder->context().sample_aspect_ratio;
    input.color_primaries = m_encoder->context().color_primaries;
    input.color_trc = m_encoder->context().color_trc;
    input.colorspace = m_encoder->context().colorspace;
    tnResult result = TN_S_OK;
    const int sent = m_encoder->send(lent, [&](const AVPacket& packet) {
        m_stream->Confirm(packet.data, static_cast<std::uint32_t>(packet.size));
        const tnResult emitted = m_stream->notice(H264Video::kEndOfPicture);
        if (result == TN_S_OK) result = emitted;
    });
    if (sent < 0) {
        TL_WriteLog(3, tnLogModule().c_str(), L"H264 frame [%d] could not be encoded", m_frameNumber);
        return kPictureRefused;
    }
    return result;
}

tnResult CEncoderH264::emitFrame(std::vector<std::uint8_t>& bytes, std::uint32_t length) {
    if (length > m_maxFrameBytes) {
        // Cut to the largest frame it would be damaged: it leaves whole.
        TL_WriteLog(4, tnLogModule().c_str(), L"H.264 frame of %u bytes is larger than the expected %u", length,
                    m_maxFrameBytes);
    }
    if (m_settings.avcIntraClass != 0) {
        try {
            if (m_firstAvcIntraFrame) {
                std::uint32_t size = 0;
                m_avcAttr.frameBufferSize(std::span<const std::uint8_t>(bytes.data(), length), size);
                m_firstAvcIntraFrame = false;
            }
            const std::uint32_t fixed = m_avcAttr.frameSize();
            if (length > fixed) {
                TL_WriteLog(3, tnLogModule().c_str(), L"AVC-Intra frame of %u bytes exceeds the class's %u", length,
                            fixed);
                return kPictureRefused;
            }
            if (bytes.size() < std::max(fixed, m_maxFrameBytes)) bytes.resize(std::max(fixed, m_maxFrameBytes));
            std::uint32_t out = 0;
            const tnResult prepared = m_avcAttr.prepareFrame(bytes.data(), length, m_maxFrameBytes, out);
            if (tnFailed(prepared)) return prepared;
            return _sendDataToOutputCache(TN_S_OK, bytes.data(), m_maxFrameBytes, out, &m_vs);
        } catch (const tnException& e) {
            TL_WriteLog(3, tnLogModule().c_str(), L"%s", e.message());
            return e.code();
        }
    }
    std::uint32_t from = 0;
    length = withFourByteStartCodes(bytes, length, m_settings.proxy);
    if (m_settings.proxy) {
        static constexpr std::uint8_t kDelimiter[] = {0, 0, 0, 1, 0x09};
        if (length >= 6 && std::equal(kDelimiter, kDelimiter + sizeof kDelimiter, bytes.begin())) from = 6;
    }
    const std::uint32_t size = length - from;
    return _sendDataToOutputCache(TN_S_OK, bytes.data() + from, std::max(m_maxFrameBytes, size), size, &m_vs);
}

tnResult CEncoderH264::Flush(int /*atEnd*/) {
    std::lock_guard hold(m_codecLock);
    return finishLocked();
}

tnResult CEncoderH264::FlushNoTrailing() {
    std::lock_guard hold(m_codecLock);
    return finishLocked();
}

tnResult CEncoderH264::finishLocked() {
    if (m_finished || !m_encoder) return TN_S_OK;
    m_finishing = true;
    m_encoder->finish([&](const AVPacket& packet) {
        m_stream->Confirm(packet.data, static_cast<std::uint32_t>(packet.size));
        m_stream->notice(H264Video::kEndOfPicture);
    });
    m_stream->done();
    m_finished = true;
    m_finishing = false;
    return TN_S_OK;
}
