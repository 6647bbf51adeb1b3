/*
 * Turns DIF frames into UYVY pictures and pictures back into DIF frames, handling one frame in
 * each PassData. Both directions first run the shared Initialise, which takes the DIF frame size
 * from the sampling and frame rate and fails without one. The decoder settles the field order
 * once, on the first frame it is given, and then writes decoded rows straight to their final
 * lines. The encoder brings its picture to 8-bit UYVY, adapts the width, optionally moves it up a
 * line and compresses it into a buffer kept between frames. A frame that cannot be decoded comes
 * out black, whereas a picture that cannot be compressed throws.
 */
#include "CDecoderEncoderDV.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "FFmpegCodec.h"
#include "PictureRows.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnDifSense.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnVideoSampling2YUV.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;
using halvex::platform::Event;

namespace {

// Ties a codec name to its variant code, with a second code used at 25 and 50 frames a second.
// Only the dvcprohd row has two different codes: 0x404 becomes 0x444 at those rates.
struct FormatRow {
    const wchar_t* codec;
    std::uint32_t code;
    std::uint32_t fiftyHzCode;
};

constexpr FormatRow kFormats[] = {
    {L"dv25", 0x0, 0x0},
    {L"dvcpro25", 0x8, 0x8},
    {L"dvcpro50", 0x108, 0x108},
    {L"dvcprohd", 0x404, 0x444},
};

// A picture row of black UYVY.
void blackRow(std::uint8_t* row, std::uint32_t width) {
    // Four bytes cover two pixels: 128 is neutral chroma and 16 is black luma. The x + 1 test
    // keeps the loop to whole pairs, so an odd last pixel is not written.
    for (std::uint32_t x = 0; x + 1 < width; x += 2, row += 4) {
        row[0] = 128;
        row[1] = 16;
        row[2] = 128;
        row[3] = 16;
    }
}

// Rows moved by one through the whole stored picture; the row left over is black.
void shiftRows(UncompressedVideoFrame& picture, bool down) {
    const std::uint32_t height = picture.storedHeight();
    // A single row has no neighbour to move to, and it is left as it is rather than blackened.
    if (height < 2) return;
    const std::size_t rowBytes = picture.bytesPerRow();
    std::uint8_t* top = picture.pixelAddress(0, 0);
    if (down) {
        // The rows are moved as one block, bytesPerRow apart. Source and destination overlap as
        // soon as there are more than two rows, which memmove allows and memcpy does not.
        std::memmove(top + rowBytes, top, rowBytes * (height - 1));
        blackRow(top, picture.storedWidth());
    } else {
        std::memmove(top, top + rowBytes, rowBytes * (height - 1));
        blackRow(picture.pixelAddress(0, height - 1), picture.storedWidth());
    }
}

// One decoded DV row (4:1:1, or chroma at half the width) into 8-bit UYVY.
void rowToUyvy(const std::uint8_t* luma, const std::uint8_t* cb, const std::uint8_t* cr, int chromaShift, int width,
               std::uint8_t* to) {
    // With chroma at half width there is one Cb and one Cr for each luma pair, which is just what
    // UYVY holds, so the samples only need interleaving.
    if (chromaShift == 1) {
        pictureRows::planes8ToUyvy(luma, cb, cr, static_cast<std::uint32_t>(width / 2), to);
        return;
    }
    for (int x = 0; x < width; x += 2, to += 4) {
        // At a shift of 2 one chroma sample serves four pixels: x = 4 and x = 6 both read index 1,
        // so it is repeated in two neighbouring UYVY pairs. The width has to be even, because
        // luma[x + 1] is read as well.
        const int c = x >> chromaShift;
        to[0] = cb[c];
        to[1] = luma[x];
        to[2] = cr[c];
        to[3] = luma[x + 1];
    }
}

// A new picture of the blank's raster holding the decoded DV picture (4:1:1,
// 4:2:0 with its chroma per field, or 4:2:2; none: the blank alone) in its
// used rectangle, every row moved down by `down` lines (0 or 1) with black
// above: each row written once, straight where it ends up. Only rows the
// picture does not cover whole are copied from the blank first.
std::shared_ptr<UncompressedVideoFrame> placeDecoded(const AVFrame* decoded, const UncompressedVideoFrame& blank,
                                                     std::uint32_t down) {
    auto picture = std::make_shared<UncompressedVideoFrame>(blank, false);
    const int format = decoded ? decoded->format : AV_PIX_FMT_NONE;
    // Any other pixel format is treated as no picture at all, so its planes are not misread and
    // the result is the blank alone.
    if (format != AV_PIX_FMT_YUV411P && format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUV422P) decoded = nullptr;
    const int chromaShift = format == AV_PIX_FMT_YUV411P ? 2 : 1;
    const bool perField420 = format == AV_PIX_FMT_YUV420P;
    const VideoRect used = blank.usedRect();
    // Rows are written in pixel pairs, hence the even width. Without a decoded picture both sizes
    // are 0, and then no row passes the inPicture test below.
    const int width = decoded ? std::min<int>(decoded->width, static_cast<int>(used.width)) & ~1 : 0;
    const int height = decoded ? std::min<int>(decoded->height, static_cast<int>(used.height)) : 0;
    const bool wholeRows = used.x == 0 && static_cast<std::uint32_t>(width) == blank.storedWidth();
    for (std::uint32_t row = 0; row < blank.storedHeight(); ++row) {
        std::uint8_t* to = picture->pixelAddress(0, row);
        if (row < down) {
            blackRow(to, blank.storedWidth());
            continue;
        }
        const std::uint32_t from = row - down;
        const int y = static_cast<int>(from) - static_cast<int>(used.y);
        // Above the used rectangle y is negative and would pass y < height, so the first test is
        // needed to keep those rows out.
        const bool inPicture = from >= used.y && y < height;
        if (!inPicture || !wholeRows) std::memcpy(to, blank.pixelAddress(0, from), blank.bytesPerRow());
        if (!inPicture) continue;
        const int cy = perField420 ? (y / 4) * 2 + (y % 2) : y;
        rowToUyvy(decoded->data[0] + static_cast<std::ptrdiff_t>(y) * decoded->linesize[0],
                  decoded->data[1] + static_cast<std::ptrdiff_t>(cy) * decoded->linesize[1],
                  decoded->data[2] + static_cast<std::ptrdiff_t>(cy) * decoded->linesize[2], chromaShift, width,
                  picture->pixelAddress(used.x, row));
    }
    return picture;
}

}  // namespace

CDecoderEncoderDV::CDecoderEncoderDV(const tnVS& sampling, EFrameRate frameRate, IOutputFrameCache* outputCache,
                                     Event* stopEvent, Event* quitEvent, std::wstring name, bool makePicture)
    : CDecoderEncoder(sampling, frameRate, outputCache, stopEvent, quitEvent, std::move(name), makePicture) {}

tnResult CDecoderEncoderDV::Initialise() {
    const tnResult base = CDecoderEncoder::Initialise();
    if (tnFailed(base)) return base;
    // The encoder sizes its output buffer by this value and checks each compressed frame against
    // it, so a zero has to stop Initialise here.
    m_difFrameBytes = tnVideoSamplingHelper::dvFrameBytes(m_vs, m_frameRate);
    if (m_difFrameBytes == 0) {
        TL_WriteLog(3, tnLogModule().c_str(), L"%s: no DIF frame size for this sampling at %s", m_name,
                    tnFrameRateHelper::toText(m_frameRate));
        return TN_E_FAIL;
    }
    return TN_S_OK;
}

// ---------------------------------------------------------------- decoder

CDecoderDV::CDecoderDV(const tnVS& source, EFrameRate frameRate, IOutputFrameCache* outputCache, Event* stopEvent,
                       Event* quitEvent, bool notToDV)
    : CDecoderEncoderDV(source, frameRate, outputCache, stopEvent, quitEvent, L"Decode Video DV ", true),
      m_notToDV(notToDV) {}

// Defined here because the header only forward-declares ffmpeg::DecoderSession, and the unique_ptr
// needs the complete type to delete it.
CDecoderDV::~CDecoderDV() = default;

tnResult CDecoderDV::Initialise() {
    const tnResult common = CDecoderEncoderDV::Initialise();
    if (tnFailed(common)) return common;
    try {
        m_decoder =
            std::make_unique<ffmpeg::DecoderSession>("dvvideo", ffmpeg::LogRoute{L"HalvexEngine", L"DV Decoder: %S"});
    } catch (const tnException& e) {
        TL_WriteLog(3, tnLogModule().c_str(), L"%s", e.message());
        return TN_E_FAIL;
    }
    // The library gives 8-bit pictures; a 10-bit sampling's are converted after.
    if (m_picture->bitDepth() != 8) {
        // m_picture is the blank whose rows placeDecoded copies around the decoded area. Those
        // rows must have the same 8-bit UYVY layout as the decoded ones; PassData converts the
        // finished picture to the sampling's depth.
        m_picture =
            UncompressedVideoFrame::fromTransferBuffer(UncompressedVideoFrame::convertDepth(8, L"uyvy", m_picture));
    }
    // Resetting both lets a wrapper that is initialised again take the field order from the first
    // frame of its new stream.
    m_infoRead = false;
    m_shiftDown = false;
    return TN_S_OK;
}

tnResult CDecoderDV::Uninitialise() {
    m_decoder.reset();
    return CDecoderEncoderDV::Uninitialise();
}

void CDecoderDV::readStreamInfo(const TransferBuffer& frame) {
    // Set before the headers are read, so the decision is made once even if they prove unreadable,
    // and the picture cannot jump by a line in mid-stream.
    m_infoRead = true;
    tnEssenceAttr sensed;
    sensed.m_FrameRate = m_frameRate;
    tnDifFlags flags;
    // DVCPRO HD is never bottom field first, whatever a damaged frame says.
    const bool sd = m_vs.getInt(keys::kStoredHeight, 0) < 720;
    // The field-order flag counts only when senseDif recognises a frame rate. A sampling without a
    // stored height reads as 0 and is therefore taken as SD.
    if (senseDif(sensed, flags, {frame.data(), frame.length()}) != TN_FR_UNDEF) {
        m_shiftDown = sd && flags.bottomFieldFirst;
        return;
    }
    // Without a readable first frame the sampling decides: SD DV is coded
    // bottom field first in both systems.
    m_shiftDown = sd;
    TL_WriteLog(4, tnLogModule().c_str(), L"%s: first frame holds no DIF headers, taken as %s field first", m_name,
                m_shiftDown ? L"bottom" : L"top");
}

std::shared_ptr<UncompressedVideoFrame> CDecoderDV::decode(const TransferBuffer* frame) {
    // A bottom-field-first stream: its first field is the picture's second line.
    if (frame != nullptr && !m_infoRead) readStreamInfo(*frame);
    const std::uint32_t down = m_notToDV && m_shiftDown ? 1 : 0;
    std::shared_ptr<UncompressedVideoFrame> picture;
    // A null frame does not reach readStreamInfo, so the next frame with data still decides the
    // field order. Until then the shift is 0.
    if (frame == nullptr) return placeDecoded(nullptr, *m_picture, down);
    // The lambda refers to locals of this call and picture is tested straight afterwards, so only
    // a frame delivered during send counts. The value of sent is used for the log alone.
    const int sent = m_decoder->send(frame->data(), frame->length(),
                                     [&](const AVFrame& out) { picture = placeDecoded(&out, *m_picture, down); });
    if (picture) return picture;
    // A frame the library cannot read stays black, as a damaged frame on tape would.
    TL_WriteLog(4, tnLogModule().c_str(), L"%s: frame %u of %u bytes not decoded (%d)", m_name, frame->frameNumber(),
                frame->length(), sent);
    return placeDecoded(nullptr, *m_picture, down);
}

tnResult CDecoderDV::PassData(std::shared_ptr<TransferBuffer> frame) {
    CDecoderEncoder::PassData(frame);
    auto picture = decode(frame.get());
    const std::int32_t depth = m_vs.intValue(keys::kBitDepth);
    std::shared_ptr<TransferBuffer> out = picture;
    if (depth != 8) out = UncompressedVideoFrame::convertDepth(depth, m_vs.uncompressedYuvType(), out);
    return _sendToOutputCache(TN_S_OK, std::move(out));
}

// ---------------------------------------------------------------- encoder

CEncoderDV::CEncoderDV(const tnVS& destination, EFrameRate frameRate, IOutputFrameCache* outputCache, Event* stopEvent,
                       Event* quitEvent)
    : CDecoderEncoderDV(destination, frameRate, outputCache, stopEvent, quitEvent, L"Encode Video DV ", false) {
    // 16:9 unless the transcode set-up says otherwise: a display width well
    // over the stored height's 4:3.
    const std::int32_t display = destination.getInt(keys::kDisplayWidth, 0);
    const std::int32_t height = destination.getInt(keys::kStoredHeight, 0);
    // The limit is a ratio of 1.6, between 4:3 and 16:9. For 576 lines, a display width of 768
    // gives 7680 against 9216 and class 1, while 1024 gives 10240 and class 2.
    m_aspect = display * 10 > height * 16 ? 2 : 1;
}

tnResult CEncoderDV::Initialise() {
    const tnResult common = CDecoderEncoderDV::Initialise();
    if (tnFailed(common)) return common;
    const std::wstring codec = m_vs.getString(keys::kCodec, L"");
    const auto row =
        std::find_if(std::begin(kFormats), std::end(kFormats), [&](const FormatRow& r) { return codec == r.codec; });
    if (row == std::end(kFormats)) {
        TL_WriteLog(3, tnLogModule().c_str(), L"%s: no DV format for codec %s", m_name, codec);
        return TN_E_FAIL;
    }
    const bool fiftyHz = m_frameRate == TN_FR_25 || m_frameRate == TN_FR_50;
    m_formatCode = fiftyHz ? row->fiftyHzCode : row->code;
    // Only 960 by 720 progressive dvcprohd has its pictures marked in pairs; the flag makes
    // pictureCode add the odd-frame bit to every second one.
    m_progressive720 = codec == L"dvcprohd" && m_vs.isEqual(keys::kScan, keys::kScanProgressive) &&
                       m_vs.getInt(keys::kStoredWidth, 0) == 960 && m_vs.getInt(keys::kStoredHeight, 0) == 720;
    m_output.assign(m_difFrameBytes, 0);
    return TN_S_OK;
}

tnResult CEncoderDV::Uninitialise() {
    m_output.clear();
    m_output.shrink_to_fit();
    m_library.reset();
    return CDecoderEncoderDV::Uninitialise();
}

// The flags are added afresh for each picture, so a setAspect between frames takes effect on the
// next one. Outside progressive 720 the oddFrame argument has no effect.
std::uint32_t CEncoderDV::pictureCode(bool oddFrame) const {
    std::uint32_t code = m_formatCode;
    if (m_aspect == 2) code |= dv_codec::kAspectWide;
    if (m_progressive720 && oddFrame) code |= dv_codec::kOddFrame;
    return code;
}

tnResult CEncoderDV::PassData(std::shared_ptr<TransferBuffer> frame) {
    // The depth is changed first, so that the width conversion, the line shift and the compressor
    // all work on 8-bit UYVY.
    auto picture = UncompressedVideoFrame::fromTransferBuffer(UncompressedVideoFrame::convertDepth(8, L"uyvy", frame));
    const auto storedWidth = static_cast<std::uint32_t>(m_vs.intValue(keys::kStoredWidth));
    if (picture->storedWidth() != storedWidth) {
        const std::uint32_t height = picture->storedHeight();
        // A differing width is accepted only for HD heights. A picture of 576 lines with the wrong
        // width throws kWrongHeight.
        if (height != 1080 && height != 720) {
            TN_THROW(tnException,
                     L"Expected YUV source buffer to be 1080 or 720 lines, actual value " + std::to_wstring(height),
                     kWrongHeight);
        }
        picture = UncompressedVideoFrame::fromTransferBuffer(
            UncompressedVideoFrame::convertWidth(height == 1080 ? 1920 : 1280, picture));
    }
    // Read before the base PassData is called. A count of 0 or 2 makes this the even picture of
    // its pair, 1 or 3 the odd one.
    const bool odd = (m_framesIn & 1) != 0;
    CDecoderEncoder::PassData(frame);
    if (m_shiftUp) {
        // The caller's picture stays as it was.
        picture = std::make_shared<UncompressedVideoFrame>(*picture, true);
        shiftRows(*picture, false);
    }
    const VideoRect used = picture->usedRect();
    const auto storedHeight = static_cast<std::uint32_t>(m_vs.intValue(keys::kStoredHeight));
    // A taller used rectangle loses lines at its bottom: with 486 lines against a stored height of
    // 480, its first 480 are coded.
    const std::uint32_t height = used.height < storedHeight ? used.height : storedHeight;
    const int written =
        DVCompressBuffer(m_library, picture->pixelAddress(used.x, used.y),
                         static_cast<std::int32_t>(picture->bytesPerRow()), static_cast<std::int32_t>(used.width),
                         static_cast<std::int32_t>(height), m_output.data(), m_difFrameBytes, pictureCode(odd));
    // A frame of any other length is a failure too, since the output cache is given exactly
    // m_difFrameBytes. The negative case is tested before the cast, which would turn it into a
    // large positive number.
    if (written < 0 || static_cast<std::uint32_t>(written) != m_difFrameBytes) {
        TN_THROW(tnException, L"DVCompressBuffer failed (returned " + std::to_wstring(written) + L")", kCompressFailed);
    }
    return _sendDataToOutputCache(TN_S_OK, m_output.data(), m_difFrameBytes, m_difFrameBytes, &m_vs);
}
