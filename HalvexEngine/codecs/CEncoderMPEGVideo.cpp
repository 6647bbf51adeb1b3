/*
 * Turns uncompressed pictures into an MPEG-2 elementary stream through a library encoder session.
 * Initialise derives profile, level, GOP and rate control from the destination sampling and opens
 * the session; it has to succeed before a picture can be coded. PassData then either codes a
 * picture at once or, for long GOP, puts it in the delay queue and codes an older one. encode
 * converts the picture, writes it into lent planes and sends it, and emit passes each finished
 * packet to the output cache. Flush empties the queue, pads and drains the session. PassData and
 * Flush hold the codec lock, because encode takes none itself.
 */
#include "CEncoderMPEGVideo.h"

#include <algorithm>
#include <array>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "PictureRows.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnBlackYUVClip.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnVideoSampling2MPEG2.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;
using halvex::platform::Event;

namespace {

// Rates are exact fractions, 29.97 being 30000/1001. Initialise gives the library the fraction as
// frame rate and its inverse as time base, so one step of pts is one picture.
struct MpegRate {
    EFrameRate rate;
    int code;
    int numerator;
    int denominator;
};

// A rate without a row here makes Initialise return kCodecRefused before any session is made.
constexpr MpegRate kMpegRates[] = {
    {TN_FR_23_976, 1, 24000, 1001}, {TN_FR_24, 2, 24, 1}, {TN_FR_25, 3, 25, 1},          {TN_FR_29_97, 4, 30000, 1001},
    {TN_FR_30, 5, 30, 1},           {TN_FR_50, 6, 50, 1}, {TN_FR_59_94, 7, 60000, 1001}, {TN_FR_60, 8, 60, 1},
};

constexpr std::array<std::uint16_t, 64> kImxIntra{
    8,  16, 19, 21, 24, 25, 26, 30, 16, 16, 21, 22, 25, 26, 30, 33, 19, 21, 24, 25, 26, 30,
    30, 34, 21, 21, 24, 25, 26, 30, 33, 35, 21, 24, 25, 26, 29, 31, 35, 42, 24, 25, 26, 29,
    31, 35, 42, 50, 24, 25, 26, 30, 34, 40, 48, 58, 25, 26, 31, 34, 40, 48, 58, 70,
};

// The library's matrices are in zigzag order; the table above is row by row.
constexpr std::array<std::uint8_t, 64> kZigzag{
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// MPEG-2 codes of profile and level, as the library takes them.
constexpr int kProfileMain = 4;
// The levels below are numbered as for Main profile. With this profile Initialise translates them
// just before the library gets them: main level becomes 5, anything else 2.
constexpr int kProfile422 = 0;
constexpr int kLevelHigh = 4;
constexpr int kLevelHigh1440 = 6;
constexpr int kLevelMain = 8;

// The largest VBV buffer each profile and level allows, in bits.
int vbvBits(int profile, int level) {
    if (profile == kProfile422) return level == kLevelMain ? 9437184 : 47185920;
    if (level == kLevelMain) return 1835008;
    return level == kLevelHigh1440 ? 7340032 : 9781248;
}

// Two B pictures between references (a reference distance of 3). The
// library ends a closed GOP on a reference picture and cuts one that does not
// fit the pattern short (10 for 12): a closed GOP's I pictures are asked for
// picture by picture instead, at its exact length, the library's own GOP
// never reached.
constexpr int kBFrames = 2;
constexpr int kNeverReached = 1 << 20;

ffmpeg::LogRoute mpegEncoderRoute() { return {L"HalvexEngine", L"MPEG Encoder: %S"}; }

// The bounds test comes first, so a position with fewer than four bytes left gives false instead
// of reading past the end.
bool startsWithCode(const std::uint8_t* bytes, std::size_t length, std::size_t at, std::uint8_t code) {
    return at + 3 < length && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 && bytes[at + 3] == code;
}

}  // namespace

// No library session exists until Initialise, which reads the aspect, open-GOP and user-data
// settings. Changing one of them afterwards has no effect on a session that is already open.
CEncoderMPEGVideo::CEncoderMPEGVideo(const tnVS& destination, EFrameRate frameRate, IOutputFrameCache* outputCache,
                                     Event* stopEvent, Event* quitEvent)
    : CDecoderEncoderMPEGVideo(destination, frameRate, outputCache, stopEvent, quitEvent, L"Encode Video MPG") {}

std::int32_t CEncoderMPEGVideo::gopLength(std::int32_t frameRateIndex) {
    // 25, 30, 29.97, 24, 23.976, 50, 60, 59.94.
    static constexpr std::array<std::int32_t, 8> kGopByRate{12, 15, 15, 12, 15, 12, 15, 15};
    // The range is tested before the cast to an unsigned index. A frame-rate value of 0 arrives
    // here as -1 and gets 12.
    if (frameRateIndex < 0 || frameRateIndex >= static_cast<std::int32_t>(kGopByRate.size())) return 12;
    return kGopByRate[static_cast<std::size_t>(frameRateIndex)];
}

// Built once, on first use, and shared by every encoder; the reference stays valid. The size is 7
// bytes of header, 20 groups of 3 and 1 closing byte, 68 in all. The low five bits of 0xD4 are 20,
// the number of groups, so the loop count and that byte must change together.
const std::vector<std::uint8_t>& CEncoderMPEGVideo::ga94Record() {
    static const std::vector<std::uint8_t> record = [] {
        std::vector<std::uint8_t> bytes{'G', 'A', '9', '4', 0x03, 0xD4, 0xFF};
        for (int n = 0; n < 20; ++n) {
            bytes.push_back(n == 0 ? 0xF8 : n == 1 ? 0xF9 : 0xFA);
            bytes.push_back(0x80);
            bytes.push_back(0x80);
        }
        bytes.push_back(0xFF);
        return bytes;
    }();
    return record;
}

bool CEncoderMPEGVideo::isIntraOnly() const {
    // A sampling without a GOP length reads as 0 and so counts as intra only. The flag is set just
    // around the Initialise call that Flush makes for leftover frames.
    return m_restartIntraOnly || m_vs.getInt(keys::kMpegMaxGopLength, 0) < 2;
}

tnResult CEncoderMPEGVideo::Initialise() {
    // An open session makes this a no-op, so new settings need Uninitialise first. Flush relies on
    // that order when it changes to an I-frame-only stream.
    if (m_session) return TN_S_OK;
    const tnResult common = CDecoderEncoderMPEGVideo::Initialise();
    if (tnFailed(common)) return common;
    const MpegRate* rate = nullptr;
    for (const MpegRate& row : kMpegRates) {
        if (row.rate == m_frameRate) rate = &row;
    }
    if (rate == nullptr) return kCodecRefused;

    const bool imx = m_vs.isEqual(keys::kBrand, L"imx");
    const std::int32_t gop = m_vs.getInt(keys::kMpegMaxGopLength, 0);
    const bool intraOnly = imx || isIntraOnly();
    const std::int32_t bitRate = m_vs.getInt(keys::kBitRate, 0);
    const std::wstring scan = m_vs.getString(keys::kScan, L"");
    const std::int32_t width = m_vs.intValue(keys::kStoredWidth);
    const std::int32_t height = m_vs.yuvStoredHeight();
    int profile = kProfile422;
    int level = kLevelMain;
    bool chroma420 = false;
    bool variableRate = false;
    int gopFrames = intraOnly ? 1 : gop;
    bool xdcam = true;
    if (!imx) {
        const std::int32_t displayHeight = m_vs.getInt(keys::kDisplayHeight, 0);
        // This looks at the sampling's GOP and not at intraOnly. When Flush restarts the encoder
        // intra only, the same preset still matches, so the second stream keeps the profile, level
        // and chroma format of the first.
        const bool longGop = gop > 1;
        // A preset maker refuses a raster it has no form for: no match.
        auto matches = [&](auto make) {
            if (!longGop || width <= 720) return false;
            try {
                return m_vs.matches(make());
            } catch (const tnException&) {
                return false;
            }
        };
        if (matches([&] { return tnVideoSampling2::makeXDCAM_HD420_25(scan, displayHeight, gop); })) {
            profile = kProfileMain, level = kLevelHigh1440, chroma420 = true;
        } else if (matches([&] { return tnVideoSampling2::makeXDCAM_HD420_35(scan, gop); }) ||
                   matches([&] { return tnVideoSampling2::makeXDCAM_EX_35(scan, displayHeight, gop); })) {
            profile = kProfileMain, level = kLevelHigh, chroma420 = true, variableRate = true;
        } else if (matches([&] { return tnVideoSampling2::makeXDCAM_HD422_50(scan, gop, height); })) {
            profile = kProfile422, level = kLevelHigh;
        } else {
            xdcam = false;
            // A named profile wins over the chroma format: "422" with 4:2:0 sampling still codes
            // as 4:2:2. The chroma format decides only when the profile is neither "main" nor
            // "422".
            const bool main =
                m_vs.isEqual(keys::kMpeg2Profile, L"main") ||
                (!m_vs.isEqual(keys::kMpeg2Profile, L"422") && m_vs.isEqual(keys::kChromaSampling, L"420"));
            profile = main ? kProfileMain : kProfile422;
            chroma420 = main;
            if (m_vs.isEqual(keys::kMpeg2Level, L"main")) {
                level = kLevelMain;
            } else if (m_vs.isEqual(keys::kMpeg2Level, L"high")) {
                level = kLevelHigh;
            } else {
                level = tnVideoSamplingHelper::videoFormat(m_vs) == 1 ? kLevelMain : kLevelHigh;
            }
        }
        // A preset with 720 display lines is coded in GOPs of 12, whatever length the sampling
        // gives. The intraOnly test keeps a restarted stream at 1.
        if (xdcam && !intraOnly && displayHeight == 720) gopFrames = 12;
    }
    m_chroma420 = chroma420;
    // A sampling with no scan entry reads as an empty string and is therefore coded as interlaced.
    m_interlaced = scan != L"progressive";
    // 525-line SD is coded bottom field first, everything else top first.
    m_topFieldFirst = !(tnVideoSamplingHelper::videoFormat(m_vs) == 1 && height < 576);
    m_withUserData = width > 720 && !m_suppressUserData;
    m_codedWidth = width;
    m_codedHeight = height;

    try {
        m_session = std::make_unique<ffmpeg::EncoderSession>("mpeg2video", mpegEncoderRoute(), [&](AVCodecContext& c) {
            c.width = width;
            c.height = height;
            c.pix_fmt = chroma420 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV422P;
            c.time_base = {rate->denominator, rate->numerator};
            c.framerate = {rate->numerator, rate->denominator};
            c.profile = profile;
            // The 4:2:2 profile's levels are coded in its own escape range.
            c.level = profile == kProfile422 ? (level == kLevelMain ? 5 : 2) : level;
            c.gop_size = gopFrames > 1 && !m_openGop ? kNeverReached : gopFrames;
            c.max_b_frames = gopFrames > 1 ? kBFrames : 0;
            if (gopFrames > 1 && !m_openGop) c.flags |= static_cast<int>(AV_CODEC_FLAG_CLOSED_GOP);
            if (gopFrames > 1 && !imx) {
                // Intra DC in 10 bits, the non-linear quantiser and the
                // intra VLC table, as long-GOP 4:2:2 and HD encoders code.
                c.intra_dc_precision = 2;
                // The library's non-linear scale stops at its code 28.
                c.qmax = std::min(c.qmax, 28);
                ffmpeg::setOption(c, "non_linear_quant", "1");
                ffmpeg::setOption(c, "intra_vlc", "1");
            }
            if (m_interlaced) c.flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
            c.bit_rate = bitRate;
            c.rc_max_rate = bitRate;
            // Minimum, maximum and average all equal give a constant rate. The variable-rate
            // presets leave the minimum unset, so simple pictures may take less.
            if (!variableRate) c.rc_min_rate = bitRate;
            // The buffer holds at most one second of stream. At 50000000 bits per second, 4:2:2
            // high level is held to 47185920 bits; at 25000000, Main profile at high-1440 is held
            // to 7340032.
            c.rc_buffer_size = std::min(bitRate, vbvBits(profile, level));
            c.rc_initial_buffer_occupancy = c.rc_buffer_size;
            c.thread_count = 0;
            // The sample shape that makes the coded raster 16:9: 1920x1080 gives 17280:17280, or
            // square, and 720x576 gives 9216:6480, or 64:45. Other aspect values leave the
            // library's default.
            if (m_aspect == 2) c.sample_aspect_ratio = {16 * height, 9 * width};
            if (width > 720) {
                c.color_primaries = AVCOL_PRI_BT709;
                c.color_trc = AVCOL_TRC_BT709;
                c.colorspace = AVCOL_SPC_BT709;
                const std::int32_t format = m_vs.getInt(keys::kSeqDispExtVidFormat, 0);
                ffmpeg::setOption(c, "video_format", std::to_string(format).c_str());
            }
            // The GOP is the sampling's, never cut short at a scene change.
            ffmpeg::setOption(c, "sc_threshold", "1000000000");
            if (imx) {
                std::array<std::uint16_t, 64> intra{};
                std::array<std::uint16_t, 64> nonIntra{};
                for (std::size_t i = 0; i < 64; ++i) {
                    // kZigzag[i] is the row-by-row position of the i-th entry in scan order. For i
                    // = 2 it is 8, so the entry is kImxIntra[8] = 16 and not kImxIntra[2] = 19.
                    intra[i] = kImxIntra[kZigzag[i]];
                    nonIntra[i] = 16;
                }
                ffmpeg::setMatrices(c, intra, nonIntra);
            }
        });
    } catch (const tnException& e) {
        // The throw comes before the assignment, so m_session stays null and a later Initialise
        // tries again.
        TL_WriteLog(3, tnLogModule().c_str(), L"Error creating MPEG Video Encoder");
        TL_WriteLog(3, tnLogModule().c_str(), L"%s", e.message());
        return kCodecRefused;
    }
    // Zero for intra-only and open-GOP streams, which stops encode from forcing picture types.
    // m_pts is not reset here, so timestamps carry on across the restart in Flush.
    m_closedGopFrames = gopFrames > 1 && !m_openGop ? gopFrames : 0;
    if (gopFrames > 1) m_delayQueue = std::make_shared<tnTransferBufferCache>();
    m_streamFinished = false;
    return TN_S_OK;
}

// Pictures still in the queue or inside the library are dropped, not coded. Flush has to run
// first, and it takes its leftover frames out of the queue before calling this.
tnResult CEncoderMPEGVideo::Uninitialise() {
    m_session.reset();
    m_delayQueue.reset();
    return CDecoderEncoderMPEGVideo::Uninitialise();
}

// With a queue, the frame coded here is an earlier one than the frame passed in, so a returned
// error belongs to that earlier frame. A call that only fills the queue returns TN_S_OK.
tnResult CEncoderMPEGVideo::PassData(std::shared_ptr<TransferBuffer> frame) {
    std::lock_guard hold(m_codecLock);
    if (!m_delayQueue) return encode(std::move(frame));
    m_delayQueue->append(std::move(frame));
    const auto oldest = m_delayQueue->take(tnTransferBufferCache::kTakeWhenThree);
    return oldest ? encode(oldest) : TN_S_OK;
}

void CEncoderMPEGVideo::toPlanes(const UncompressedVideoFrame& picture, std::uint32_t top,
                                 std::uint8_t* const planes[3]) {
    const int width = m_codedWidth;
    // Rows past the coded raster are cut off at the bottom. If the picture ends above the raster's
    // last row, the rows below are not touched here; encode has already filled them with black.
    const int height =
        static_cast<int>(std::min(top + picture.storedHeight(), static_cast<std::uint32_t>(m_codedHeight)));
    // The row is built when a picture first needs black above it, then kept. It takes 2 bytes a
    // pixel, 1440 for a width of 720, and is filled with whole units, so it may end up slightly
    // longer.
    if (top > 0 && m_blackRow.size() < 2 * static_cast<std::size_t>(width)) {
        const std::vector<std::uint8_t>& unit = *tnBlackYUVClip::blackUnit(8, L"uyvy");
        m_blackRow.clear();
        while (m_blackRow.size() < 2 * static_cast<std::size_t>(width))
            m_blackRow.insert(m_blackRow.end(), unit.begin(), unit.end());
    }
    const auto line = [&](int row) {
        const auto at = static_cast<std::uint32_t>(row);
        return at < top ? m_blackRow.data() : picture.pixelAddress(0, at - top);
    };
    const auto pairs = static_cast<std::uint32_t>(width / 2);
    for (int row = 0; row < height; ++row) {
        std::uint8_t* y = planes[0] + static_cast<std::size_t>(row) * width;
        // In 4:2:0 a chroma row needs two picture rows, so no chroma pointers are passed in this
        // pass and the second loop writes those planes.
        std::uint8_t* cb = m_chroma420 ? nullptr : planes[1] + static_cast<std::size_t>(row) * (width / 2);
        std::uint8_t* cr = m_chroma420 ? nullptr : planes[2] + static_cast<std::size_t>(row) * (width / 2);
        pictureRows::uyvy8ToPlanes(line(row), pairs, y, cb, cr);
    }
    if (!m_chroma420) return;
    for (int c = 0; c < height / 2; ++c) {
        // The scan matters because in interlaced 4:2:0 each chroma row belongs to one field, so
        // its two source rows have to be picked accordingly.
        const auto [first, second] = pictureRows::lumaRowsOfChroma420(c, height, m_interlaced);
        pictureRows::uyvy8ChromaOfTwo(line(first), line(second), pairs,
                                      planes[1] + static_cast<std::size_t>(c) * (width / 2),
                                      planes[2] + static_cast<std::size_t>(c) * (width / 2));
    }
}

tnResult CEncoderMPEGVideo::encode(std::shared_ptr<TransferBuffer> frame) {
    CDecoderEncoder::PassData(frame);
    // Depth and packing come first, since toPlanes reads 8-bit "uyvy" rows of the coded width. The
    // width is converted only where it differs.
    auto converted = UncompressedVideoFrame::convertDepth(8, L"uyvy", frame);
    if (UncompressedVideoFrame::fromTransferBuffer(converted)->storedWidth() !=
        static_cast<std::uint32_t>(m_codedWidth)) {
        converted = UncompressedVideoFrame::convertWidth(m_codedWidth, converted);
    }
    auto picture = UncompressedVideoFrame::fromTransferBuffer(converted);
    // A 480-line picture into a 512-line raster goes to the bottom, black
    // above: placed as its rows go into the planes, not copied first.
    const std::uint32_t templateHeight = m_picture->storedHeight();
    // A 480-line picture against a 512-line template gives 32. The comparison keeps the unsigned
    // subtraction from wrapping when the picture is as tall or taller.
    const std::uint32_t top = picture->storedHeight() < templateHeight ? templateHeight - picture->storedHeight() : 0;
    // Kept for internalFlush, which repeats the last picture as padding.
    m_lastFrame = picture;
    // The whole coded raster always goes to the library: a used rectangle
    // smaller than it keeps its black around the picture.
    // The planes are written straight into buffers the library then holds
    // by reference: no copy of them on this serial stage of the transcode.
    ffmpeg::EncoderSession::LentPicture lent;
    AVFrame& input = lent.frame();
    input.format = m_chroma420 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV422P;
    input.width = m_codedWidth;
    input.height = m_codedHeight;
    // The strides must equal the plane widths exactly, because toPlanes finds each row by
    // multiplying with the width and does not read linesize.
    input.linesize[0] = m_codedWidth;
    input.linesize[1] = input.linesize[2] = m_codedWidth / 2;
    if (m_session->lend(lent) < 0) {
        TL_WriteLog(3, tnLogModule().c_str(), L"MPEG frame [%d] could not be encoded", m_frameNumber);
        return kCodecRefused;
    }
    // Needed only when the picture stops short of the raster's last row, and done before toPlanes
    // so that the picture lands on top. For 720x512, luma is 368640 bytes and each chroma plane
    // 184320 in 4:2:2 or 92160 in 4:2:0. 16 and 128 are black in 8-bit video range.
    if (top + picture->storedHeight() < static_cast<std::uint32_t>(m_codedHeight)) {
        const std::size_t lumaBytes = static_cast<std::size_t>(m_codedWidth) * m_codedHeight;
        const std::size_t chromaBytes = lumaBytes / 2 / (m_chroma420 ? 2 : 1);
        std::fill_n(input.data[0], lumaBytes, 16);
        std::fill_n(input.data[1], chromaBytes, 128);
        std::fill_n(input.data[2], chromaBytes, 128);
    }
    toPlanes(*picture, top, input.data);
    if (m_closedGopFrames != 0 && m_pts % m_closedGopFrames == 0) input.pict_type = AV_PICTURE_TYPE_I;
    input.pts = m_pts++;
    input.interlaced_frame = m_interlaced ? 1 : 0;
    input.top_field_first = m_topFieldFirst ? 1 : 0;
    input.sample_aspect_ratio = m_session->context().sample_aspect_ratio;
    input.color_primaries = m_session->context().color_primaries;
    input.color_trc = m_session->context().color_trc;
    input.colorspace = m_session->context().colorspace;
    input.key_frame = 0;
    tnResult result = TN_S_OK;
    // The callback may run no times or several for one picture, as the library holds pictures back
    // to reorder B pictures. The first failure is the one returned, but later packets are still
    // emitted.
    const int sent = m_session->send(lent, [&](const AVPacket& packet) {
        const tnResult emitted = emit(packet.data, static_cast<std::size_t>(packet.size));
        if (tnSucceeded(result)) result = emitted;
    });
    if (sent < 0) {
        TL_WriteLog(3, tnLogModule().c_str(), L"MPEG frame [%d] could not be encoded", m_frameNumber);
        return kCodecRefused;
    }
    return result;
}

tnResult CEncoderMPEGVideo::emit(const std::uint8_t* bytes, std::size_t length) {
    // The sequence end code is never written: a stream may go on in a later file.
    if (length >= 4 && startsWithCode(bytes, length, length - 4, 0xB7)) length -= 4;
    if (m_withUserData) {
        m_out.assign(bytes, bytes + length);
        // The caption record goes in front of the first slice, after the
        // picture header and its extensions.
        for (std::size_t i = 0; i + 3 < m_out.size(); ++i) {
            // Slice start codes run from 0x01 to 0xAF, so the first match is the top of the
            // picture data. The start code and record add 72 bytes there, and the break keeps it
            // to one record a packet. A packet without a slice is passed on unchanged.
            if (m_out[i] == 0 && m_out[i + 1] == 0 && m_out[i + 2] == 1 && m_out[i + 3] >= 0x01 &&
                m_out[i + 3] <= 0xAF) {
                std::vector<std::uint8_t> userData{0, 0, 1, 0xB2};
                const auto& record = ga94Record();
                userData.insert(userData.end(), record.begin(), record.end());
                m_out.insert(m_out.begin() + static_cast<std::ptrdiff_t>(i), userData.begin(), userData.end());
                break;
            }
        }
        bytes = m_out.data();
        length = m_out.size();
    }
    // A picture above the sampling's largest frame still leaves whole. Without
    // a record the library's bytes go straight into the frame, copied once.
    const auto size = static_cast<std::uint32_t>(length);
    return _sendDataToOutputCache(TN_S_OK, bytes, std::max(m_maxFrameBytes, size), size, &m_vs);
}

tnResult CEncoderMPEGVideo::Flush(int atEnd) {
    std::lock_guard hold(m_codecLock);
    if (m_delayQueue) {
        while (auto frame = m_delayQueue->take(tnTransferBufferCache::kTakeToGroupOfThree)) encode(frame);
        if (m_delayQueue->size() > 0) {
            // The leftovers are moved out first because Uninitialise discards the queue. Finishing
            // the long-GOP stream before the restart puts its last pictures in the output ahead of
            // these.
            std::vector<std::shared_ptr<TransferBuffer>> rest;
            while (auto frame = m_delayQueue->take(tnTransferBufferCache::kTakeAny)) rest.push_back(frame);
            internalFlush(1);
            m_restartIntraOnly = true;
            Uninitialise();
            const tnResult restarted = Initialise();
            // Cleared before the result is checked, so a failed restart does not leave the encoder
            // intra only. The restarted session has no delay queue, and the leftovers go straight
            // to encode.
            m_restartIntraOnly = false;
            if (tnFailed(restarted)) return restarted;
            for (auto& frame : rest) encode(frame);
        }
    }
    return internalFlush(atEnd);
}

tnResult CEncoderMPEGVideo::internalFlush(int atEnd) {
    // Makes a second flush harmless: once the stream is finished nothing is padded or drained
    // until Initialise opens a new session.
    if (m_streamFinished || !m_session) return TN_S_OK;
    m_finishing = true;
    const std::int32_t configured = m_vs.getInt(keys::kMpegMaxGopLength, 0);
    if (configured > 1) {
        std::shared_ptr<TransferBuffer> padding = m_lastFrame;
        // No picture has been coded yet, so a black one made from the template picture stands in.
        if (!padding) {
            auto blank = std::make_shared<UncompressedVideoFrame>(*m_picture, false);
            blank->fillRectBlack({0, 0, blank->storedWidth(), blank->storedHeight()});
            padding = blank;
        }
        auto repeat =
            std::make_shared<UncompressedVideoFrame>(*UncompressedVideoFrame::fromTransferBuffer(padding), true);
        repeat->setFrameNumber(m_framesIn);
        repeat->setFrameStatus(atEnd != 0 ? TN_S_POSTCHARGE : TN_S_OK);
        const std::uint32_t g = static_cast<std::uint32_t>(configured);
        // Rounds the frame count up to a whole GOP, with a minimum of 6. With a GOP of 12, 13
        // frames become 24, 12 stay 12, and 0 become 6. The loop below depends on encode moving
        // m_framesIn on.
        const std::uint32_t target = std::max<std::uint32_t>(6, (m_framesIn + g - 1) / g * g);
        while (m_framesIn < target) encode(repeat);
    }
    TL_WriteLog(7, tnLogModule().c_str(), L"CEncoderMPEGVideo::Flush about to call FlushNoTrailing");
    FlushNoTrailing();
    m_finishing = false;
    return TN_S_OK;
}

// Drains the pictures the library still holds, without any padding. A drained encoder takes no
// more pictures, so coding again needs Uninitialise and then Initialise.
tnResult CEncoderMPEGVideo::FlushNoTrailing() {
    if (m_streamFinished || !m_session) return TN_S_OK;
    m_session->finish([this](const AVPacket& packet) { emit(packet.data, static_cast<std::size_t>(packet.size)); });
    m_streamFinished = true;
    return TN_S_OK;
}
