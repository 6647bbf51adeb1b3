/*
 * Decodes MPEG-2 video through an FFmpeg session into a reusable picture template, and sends a
 * copy of it to the output cache for each decoded picture. The base class's Initialise lays out
 * the template and the window of rows the decoder may write, so it has to run before the first
 * PassData. PassData picks the bytes to decode, repeating the last entry frame for an empty input,
 * and decode sends them to the library, whose callback runs deliver. Flush drains and closes the
 * session, and the next frame opens another.
 */
#include "CDecoderMPEGVideo.h"

#include <algorithm>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "PictureRows.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnVideoSampling2YUV.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;
using halvex::platform::Event;

namespace {

ffmpeg::LogRoute mpegDecoderRoute() { return {L"HalvexEngine", L"MPEG Decoder: %S"}; }

}  // namespace

CDecoderEncoderMPEGVideo::CDecoderEncoderMPEGVideo(const tnVS& sampling, EFrameRate frameRate,
                                                   IOutputFrameCache* outputCache, Event* stopEvent, Event* quitEvent,
                                                   std::wstring name)
    : CDecoderEncoder(sampling, frameRate, outputCache, stopEvent, quitEvent, std::move(name), true) {}

tnResult CDecoderEncoderMPEGVideo::Initialise() {
    const tnResult base = CDecoderEncoder::Initialise();
    if (tnFailed(base)) return base;
    const std::int32_t width = m_vs.intValue(keys::kStoredWidth);
    const std::int32_t height = m_vs.yuvStoredHeight();
    const std::int32_t depth = m_vs.intValue(keys::kBitDepth);
    const std::int32_t pictureHeight = m_frameRate == TN_FR_25 ? 576 : 480;
    std::int32_t decoderTop = 0;
    std::int32_t pictureTop = 0;
    // Only this format can have extra lines above the picture. Take 608 stored lines at 25 frames,
    // 32 more than 576. For imx the coded picture includes them: the window covers all 608 rows
    // and the used rectangle starts at row 32. Otherwise the decoder writes 576 rows from row 32
    // and the used rectangle is the whole 608.
    if (tnVideoSamplingHelper::videoFormat(m_vs) == 1) {
        if (m_vs.isEqual(keys::kBrand, L"imx")) {
            // The floor of 0 matters for a stored height below the nominal one, since a negative
            // offset would become a huge unsigned row.
            pictureTop = std::max(0, height - pictureHeight);
        } else {
            decoderTop = std::max(0, height - pictureHeight);
        }
    }
    m_window = {0, static_cast<std::uint32_t>(decoderTop), static_cast<std::uint32_t>(width),
                static_cast<std::uint32_t>(height - decoderTop)};
    tnVS picture = tnVideoSampling2::makeYUV(depth, depth == 10 ? L"v210" : L"uyvy", m_vs.stringValue(keys::kScan),
                                             width, height, m_vs.intValue(keys::kDisplayWidth));
    picture.set(keys::kUsedX, 0);
    picture.set(keys::kUsedY, pictureTop);
    picture.set(keys::kUsedWidth, width);
    picture.set(keys::kUsedHeight, height - pictureTop);
    m_codecPicture = std::make_shared<UncompressedVideoFrame>(picture);
    // Rows above the window are not written by deliver, so this fill is what keeps them black in
    // the pictures sent.
    m_codecPicture->fillRectBlack({0, 0, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)});
    m_maxFrameBytes = tnVideoSamplingHelper::maxFrameBytesOrZero(m_vs, m_frameRate);
    return m_maxFrameBytes == 0 ? TN_E_FAIL : TN_S_OK;
}

tnResult CDecoderEncoderMPEGVideo::Uninitialise() {
    m_codecPicture.reset();
    return CDecoderEncoder::Uninitialise();
}

CDecoderMPEGVideo::CDecoderMPEGVideo(const tnVS& source, EFrameRate frameRate, IOutputFrameCache* outputCache,
                                     Event* stopEvent, Event* quitEvent)
    : CDecoderEncoderMPEGVideo(source, frameRate, outputCache, stopEvent, quitEvent, L"Decode Video MPG") {}

void CDecoderMPEGVideo::openSession() {
    m_session = std::make_unique<ffmpeg::DecoderSession>("mpeg2video", mpegDecoderRoute(), [](AVCodecContext&) {});
    // Each session has to prove itself again: until one send succeeds, decode treats an error as a
    // refused stream and not as a single bad frame.
    m_headersParsed = false;
}

tnResult CDecoderMPEGVideo::Initialise() {
    if (m_session) return TN_S_OK;
    const tnResult common = CDecoderEncoderMPEGVideo::Initialise();
    if (tnFailed(common)) return common;
    try {
        openSession();
    } catch (const tnException& e) {
        TL_WriteLog(3, tnLogModule().c_str(), L"%s", e.message());
        return kCodecRefused;
    }
    return TN_S_OK;
}

tnResult CDecoderMPEGVideo::Uninitialise() {
    m_session.reset();
    // Dropped with the session, so an empty frame after a new Initialise cannot repeat a picture
    // of the earlier stream.
    m_lastEntryFrame.reset();
    return CDecoderEncoderMPEGVideo::Uninitialise();
}

// Tells whether a buffer begins with a sequence header (0xB3) or with an intra picture, judged by
// its first bytes alone.
bool CDecoderMPEGVideo::opensEntry(const std::uint8_t* bytes, std::size_t length) {
    if (length < 4 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1) return false;
    if (bytes[3] == 0xB3) return true;
    // In a picture header the coding type is bits 5 to 3 of the sixth byte, below the last two
    // bits of the temporal reference. A byte of 0x0F gives 1, an intra picture; 0x17 gives 2, a
    // predicted one.
    return bytes[3] == 0x00 && length >= 6 && ((bytes[5] >> 3) & 7) == 1;
}

tnResult CDecoderMPEGVideo::PassData(std::shared_ptr<TransferBuffer> frame) {
    std::lock_guard hold(m_codecLock);
    // This comes before the base class is given the frame: when the oldest output still due is
    // post-charge too, the frame is neither passed on nor decoded.
    if (frame && isPostCharge(frame->frameStatus()) && oldestIsPostCharge()) return TN_S_DECODER_OUTPUT_COMPLETE;
    CDecoderEncoder::PassData(frame);
    std::shared_ptr<TransferBuffer> coded = frame;
    if (coded && coded->length() > 0) {
        // Only frames that open an entry are kept, as a predicted frame could not be repeated by
        // itself. After an intra frame and two predicted ones, an empty frame therefore decodes
        // the intra frame again.
        if (opensEntry(coded->data(), coded->length())) m_lastEntryFrame = coded;
    } else {
        coded = m_lastEntryFrame;
    }
    if (!coded) {
        // Nothing seen yet to repeat: the frame's place is kept with black.
        return _sendToOutputCache(TN_S_OK, std::make_shared<UncompressedVideoFrame>(*m_codecPicture, true));
    }
    if (!m_session) {
        try {
            openSession();
        } catch (const tnException& e) {
            TL_WriteLog(3, tnLogModule().c_str(), L"%s", e.message());
            return kCodecRefused;
        }
    }
    return decode(coded->data(), coded->length());
}

tnResult CDecoderMPEGVideo::decode(const std::uint8_t* bytes, std::size_t length) {
    m_deliverResult = TN_S_OK;
    const int sent = m_session->send(bytes, length, [this](const AVFrame& picture) {
        // A success code other than TN_S_OK does not stop delivery; only a failure makes the
        // callback skip the remaining pictures of this call.
        if (tnSucceeded(m_deliverResult)) m_deliverResult = deliver(picture);
    });
    if (sent < 0) {
        // No output is sent in this case: the caller gets the refusal as the return value only.
        if (!m_headersParsed) return kHeaderRefused;
        // The frame's output still goes out, so later frames keep their numbers.
        TL_WriteLog(4, tnLogModule().c_str(), L"MPEG frame [%d] could not be decoded", m_frameNumber);
        return _sendToOutputCache(kDecoderFailed, std::make_shared<TransferBuffer>(nullptr, 0, 0));
    }
    m_headersParsed = true;
    return m_deliverResult;
}

tnResult CDecoderMPEGVideo::deliver(const AVFrame& picture) {
    if ((picture.flags & AV_FRAME_FLAG_CORRUPT) != 0 || picture.decode_error_flags != 0) {
        TL_WriteLog(4, tnLogModule().c_str(), L"MPEG frame [%d] decoded with errors", m_frameNumber);
    }
    const bool chroma420 = picture.format == AV_PIX_FMT_YUV420P;
    if (!chroma420 && picture.format != AV_PIX_FMT_YUV422P) {
        TL_WriteLog(3, tnLogModule().c_str(), L"MPEG frame [%d] decoded to an unknown pixel format %d", m_frameNumber,
                    picture.format);
        return _sendToOutputCache(kDecoderFailed, std::make_shared<TransferBuffer>(nullptr, 0, 0));
    }
    // A coded picture larger than the window (1088 coded lines for 1080) is
    // cut to it, never written past the picture.
    const int rows = std::min(picture.height, static_cast<int>(m_window.height));
    // A uyvy group holds two pixels that share their chroma, so the width is counted in pairs: 720
    // pixels make 360.
    const int pairs = std::min(picture.width, static_cast<int>(m_window.width)) / 2;
    for (int row = 0; row < rows; ++row) {
        // 4:2:0 has one chroma row for two luma rows, and in interlaced pictures these pair up
        // within a field, so the picture's flag decides the row. 4:2:2 has a chroma row for each
        // luma row.
        const int c = chroma420 ? pictureRows::chroma420Row(row, picture.interlaced_frame != 0) : row;
        const std::uint8_t* y = picture.data[0] + static_cast<std::ptrdiff_t>(row) * picture.linesize[0];
        const std::uint8_t* cb = picture.data[1] + static_cast<std::ptrdiff_t>(c) * picture.linesize[1];
        const std::uint8_t* cr = picture.data[2] + static_cast<std::ptrdiff_t>(c) * picture.linesize[2];
        pictureRows::planes8ToUyvy(y, cb, cr, static_cast<std::uint32_t>(pairs),
                                   m_codecPicture->pixelAddress(0, m_window.y + static_cast<std::uint32_t>(row)));
    }
    return _sendToOutputCache(TN_S_OK, std::make_shared<UncompressedVideoFrame>(*m_codecPicture, true));
}

tnResult CDecoderMPEGVideo::Flush(int /*atEnd*/) {
    std::lock_guard hold(m_codecLock);
    // Without one successful send in this session there are no pictures to drain, and the session
    // stays open for the next frame.
    if (!m_session || !m_headersParsed) return TN_S_OK;
    m_deliverResult = TN_S_OK;
    m_session->finish([this](const AVFrame& picture) {
        if (tnSucceeded(m_deliverResult)) m_deliverResult = deliver(picture);
    });
    // The library takes nothing after its end: the next frame opens a new one.
    m_session.reset();
    // The completion code is meant for PassData's caller; a flush that reaches it has simply
    // succeeded.
    return m_deliverResult == TN_S_DECODER_OUTPUT_COMPLETE ? TN_S_OK : m_deliverResult;
}
