/*
 * Converts between libavutil's planar YUV frames and packed 4:2:2 pictures, and has the codec
 * wrapper look up its largest frame size at Initialise. toPicture packs a decoded frame into a
 * picture. Planes goes the other way: allocate fixes the geometry, fill writes into plane memory
 * supplied by the caller, and describe gives an AVFrame the matching format and strides, so
 * allocate has to come first. Rows normally pass through 16-bit samples in Cb Y Cr Y order, where
 * the depth is changed; 8-bit UYVY with planes whose chroma is half width skips that step.
 */
#include "CDecoderEncoderH264.h"

#include <algorithm>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "PictureRows.h"
#include "tnVideoSamplingHelper.h"

using halvex::platform::Event;

CDecoderEncoderH264::CDecoderEncoderH264(const tnVS& sampling, EFrameRate frameRate, IOutputFrameCache* outputCache,
                                         Event* stopEvent, Event* quitEvent, std::wstring name, bool makePicture)
    : CDecoderEncoder(sampling, frameRate, outputCache, stopEvent, quitEvent, std::move(name), makePicture) {}

tnResult CDecoderEncoderH264::Initialise() {
    const tnResult base = CDecoderEncoder::Initialise();
    if (tnFailed(base)) return base;
    // Zero means that no size is known for this sampling and rate, and Initialise then fails
    // instead of leaving the wrapper with an empty limit.
    m_maxFrameBytes = tnVideoSamplingHelper::maxFrameBytesOrZero(m_vs, m_frameRate);
    return m_maxFrameBytes == 0 ? TN_E_FAIL : TN_S_OK;
}

namespace h264Planes {

namespace {

// Each row holds the pixel format, the horizontal and vertical chroma shifts and the depth. The
// full-range J formats are treated by geometry alone, like their plain counterparts: their values
// are not rescaled.
constexpr Format kFormats[] = {
    {AV_PIX_FMT_YUV420P, 1, 1, 8},      {AV_PIX_FMT_YUVJ420P, 1, 1, 8},     {AV_PIX_FMT_YUV422P, 1, 0, 8},
    {AV_PIX_FMT_YUVJ422P, 1, 0, 8},     {AV_PIX_FMT_YUV444P, 0, 0, 8},      {AV_PIX_FMT_YUVJ444P, 0, 0, 8},
    {AV_PIX_FMT_YUV420P10LE, 1, 1, 10}, {AV_PIX_FMT_YUV422P10LE, 1, 0, 10}, {AV_PIX_FMT_YUV444P10LE, 0, 0, 10},
};

// The index counts samples, not bytes. Wide samples are stored low byte first and put together
// byte by byte, so alignment and host byte order do not matter: 0x40, 0x03 gives 0x340, or 832.
std::uint16_t sampleAt(const std::uint8_t* row, int index, bool wide) {
    if (!wide) return row[index];
    const std::uint8_t* at = row + 2 * static_cast<std::ptrdiff_t>(index);
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

// The inverse of sampleAt. A narrow sample keeps just the low 8 bits, so the value must already be
// at the target depth; 256 would be stored as 0.
void putSample(std::uint8_t* row, int index, bool wide, std::uint16_t value) {
    if (!wide) {
        row[index] = static_cast<std::uint8_t>(value);
        return;
    }
    std::uint8_t* at = row + 2 * static_cast<std::ptrdiff_t>(index);
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

// Writes two samples for each pixel, so the buffer must hold 2 * pixels entries. A layout other
// than V210 and Uyvy16 is read as 8-bit UYVY.
void readRow(const UncompressedVideoFrame& picture, std::uint32_t row, std::uint32_t x, std::uint32_t pixels,
             std::uint16_t* samples) {
    const std::uint8_t* at = picture.pixelAddress(x, row);
    switch (picture.layout()) {
        case UncompressedVideoFrame::Layout::V210:
            pictureRows::readV210(at, pixels, samples);
            break;
        case UncompressedVideoFrame::Layout::Uyvy16:
            pictureRows::readUyvy16(at, pixels, samples);
            break;
        default:
            pictureRows::readUyvy8(at, pixels, samples);
            break;
    }
}

void writeRow(UncompressedVideoFrame& picture, std::uint32_t row, std::uint32_t pixels, const std::uint16_t* samples) {
    std::uint8_t* at = picture.pixelAddress(0, row);
    switch (picture.layout()) {
        case UncompressedVideoFrame::Layout::V210:
            pictureRows::writeV210(samples, pixels, at, picture.bytesPerRow());
            break;
        case UncompressedVideoFrame::Layout::Uyvy16:
            pictureRows::writeUyvy16(samples, pixels, at);
            break;
        default:
            pictureRows::writeUyvy8(samples, pixels, at);
            break;
    }
}

// Samples to another depth: up by shifting, down rounded to the nearest
// value (dropping the low bits would darken every picture by half a step).
void changeDepthRounded(std::uint16_t* samples, std::uint32_t count, int fromDepth, int toDepth) {
    // Equal depths must leave here too, because the rounding below shifts by shift - 1 and so
    // needs a difference of at least one bit.
    if (toDepth >= fromDepth) {
        pictureRows::changeDepth(samples, count, fromDepth, toDepth);
        return;
    }
    const int shift = fromDepth - toDepth;
    const unsigned top = (1u << toDepth) - 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Half a step is added before the shift. From 10 to 8 bits, 514 becomes 516 >> 2 = 129;
        // 1023 would become 256, which no longer fits 8 bits, so it is held at 255.
        samples[i] = static_cast<std::uint16_t>(std::min(top, (samples[i] + (1u << (shift - 1))) >> shift));
    }
}

// The cases must agree with those of readRow and writeRow, as this depth decides how far their
// samples are scaled.
int depthOf(const UncompressedVideoFrame& picture) {
    switch (picture.layout()) {
        case UncompressedVideoFrame::Layout::V210:
            return 10;
        case UncompressedVideoFrame::Layout::Uyvy16:
            return 16;
        default:
            return 8;
    }
}

}  // namespace

const Format* formatOf(int pixelFormat) {
    for (const Format& format : kFormats) {
        if (format.pixelFormat == pixelFormat) return &format;
    }
    return nullptr;
}

int pixelFormatFor(bool chroma420, int depth) {
    // Every depth above 8 selects a 10-bit format, so Planes should be allocated with a depth of 8
    // or 10 for its samples to match what describe announces.
    if (depth > 8) return chroma420 ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV422P10LE;
    return chroma420 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV422P;
}

// Returns false for a format missing from the table, before the picture is touched. Rows below the
// decoded height and pixels right of the decoded width keep what they held, and firstRow plus the
// rows written must stay within the picture.
bool toPicture(const AVFrame& decoded, UncompressedVideoFrame& picture, std::uint32_t firstRow, std::uint32_t rows) {
    const Format* format = formatOf(decoded.format);
    if (format == nullptr) return false;
    const bool wide = format->depth > 8;
    const bool interlaced = decoded.interlaced_frame != 0;
    const int toDepth = depthOf(picture);
    const auto pixels = static_cast<std::uint32_t>(std::min<std::int64_t>(decoded.width, picture.storedWidth())) & ~1u;
    const auto height = static_cast<std::uint32_t>(std::max(decoded.height, 0));
    // Rounds up for 4:2:0, so 1080 lines have 540 chroma rows and 1081 have 541. The result bounds
    // the chroma row chosen for each line.
    const int chromaRows = (static_cast<int>(height) + format->chromaShiftY) >> format->chromaShiftY;
    // 8-bit 4:2:0 or 4:2:2 into an 8-bit picture: the bytes moved as they are.
    const bool straight =
        !wide && format->chromaShiftX == 1 && toDepth == 8 && picture.layout() == UncompressedVideoFrame::Layout::Uyvy8;
    std::vector<std::uint16_t> samples(straight ? 0 : 2 * static_cast<std::size_t>(pixels));
    for (std::uint32_t row = 0; row < std::min(rows, height); ++row) {
        const int r = static_cast<int>(row);
        // For 4:2:0 the chroma row depends on whether the frame is interlaced, since each field
        // then has chroma of its own. The cap keeps the last lines inside the chroma planes.
        const int c =
            std::min(format->chromaShiftY == 1 ? pictureRows::chroma420Row(r, interlaced) : r, chromaRows - 1);
        const std::uint8_t* y = decoded.data[0] + static_cast<std::ptrdiff_t>(r) * decoded.linesize[0];
        const std::uint8_t* cb = decoded.data[1] + static_cast<std::ptrdiff_t>(c) * decoded.linesize[1];
        const std::uint8_t* cr = decoded.data[2] + static_cast<std::ptrdiff_t>(c) * decoded.linesize[2];
        if (straight) {
            pictureRows::planes8ToUyvy(y, cb, cr, pixels / 2, picture.pixelAddress(0, firstRow + row));
            continue;
        }
        // 4:4:4 has chroma for every pixel but UYVY only for every pair, so the even pixel's
        // sample is taken: pair 3 reads chroma 6 with luma 6 and 7.
        const int step = format->chromaShiftX == 1 ? 1 : 2;
        std::uint16_t* out = samples.data();
        for (std::uint32_t p = 0; p < pixels / 2; ++p) {
            const int i = static_cast<int>(p);
            *out++ = sampleAt(cb, i * step, wide);
            *out++ = sampleAt(y, 2 * i, wide);
            *out++ = sampleAt(cr, i * step, wide);
            *out++ = sampleAt(y, 2 * i + 1, wide);
        }
        if (format->depth != toDepth) {
            changeDepthRounded(samples.data(), 2 * pixels, format->depth, toDepth);
        }
        writeRow(picture, firstRow + row, pixels, samples.data());
    }
    return true;
}

// Works out sizes and row buffers only; no plane memory is allocated. For 1920 by 1080 in 10-bit
// 4:2:0 the luma plane takes 4147200 bytes and each chroma plane 1036800. An odd width loses its
// last pixel.
void Planes::allocate(int width, int height, bool chroma420, int depth) {
    m_width = width & ~1;
    m_height = height;
    m_chroma420 = chroma420;
    m_depth = depth;
    const std::size_t bytes = depth > 8 ? 2 : 1;
    const std::size_t chromaRows = static_cast<std::size_t>(chroma420 ? (height + 1) / 2 : height);
    m_planeBytes[0] = static_cast<std::size_t>(m_width) * height * bytes;
    m_planeBytes[1] = m_planeBytes[2] = static_cast<std::size_t>(m_width / 2) * chromaRows * bytes;
    m_row.assign(2 * static_cast<std::size_t>(m_width), 0);
    m_nextRow.assign(m_row.size(), 0);
}

void Planes::fill(const UncompressedVideoFrame& picture, const VideoRect& rect, bool interlaced,
                  std::uint8_t* const planes[3]) {
    const bool wide = m_depth > 8;
    const int fromDepth = depthOf(picture);
    const auto pixels = std::min<std::uint32_t>(rect.width, static_cast<std::uint32_t>(m_width)) & ~1u;
    const int rows = static_cast<int>(std::min<std::uint32_t>(rect.height, static_cast<std::uint32_t>(m_height)));
    // The planes are packed without padding between rows. These strides must equal the line sizes
    // that describe sets, or the encoder would read the rows skewed.
    const int lumaStride = m_width * (wide ? 2 : 1);
    const int chromaStride = m_width / 2 * (wide ? 2 : 1);
    // A picture smaller than the planes would leave old data at the edges, so they are filled with
    // black first: 16 and 128 at 8 bits, 64 and 512 at 10. A picture that covers everything skips
    // this pass.
    if (rows < m_height || static_cast<int>(pixels) < m_width) {
        const auto black = static_cast<std::uint16_t>(16 << (m_depth - 8));
        const auto grey = static_cast<std::uint16_t>(128 << (m_depth - 8));
        for (int i = 0; i < static_cast<int>(m_planeBytes[0] >> (wide ? 1 : 0)); ++i) {
            putSample(planes[0], i, wide, black);
        }
        for (int plane = 1; plane < 3; ++plane) {
            for (int i = 0; i < static_cast<int>(m_planeBytes[plane] >> (wide ? 1 : 0)); ++i) {
                putSample(planes[plane], i, wide, grey);
            }
        }
    }
    if (!wide && picture.layout() == UncompressedVideoFrame::Layout::Uyvy8) {
        fillUyvy8(picture, rect, pixels, rows, interlaced, planes);
        return;
    }
    auto read = [&](int row, std::vector<std::uint16_t>& into) {
        readRow(picture, rect.y + static_cast<std::uint32_t>(row), rect.x, pixels, into.data());
        // The depth is changed as the row is read, so the chroma averages further down are formed
        // at the target depth.
        if (fromDepth != m_depth) changeDepthRounded(into.data(), 2 * pixels, fromDepth, m_depth);
    };
    for (int row = 0; row < rows; ++row) {
        read(row, m_row);
        std::uint8_t* y = planes[0] + static_cast<std::ptrdiff_t>(row) * lumaStride;
        for (std::uint32_t p = 0; p < pixels / 2; ++p) {
            const int i = static_cast<int>(p);
            // Each pair takes four entries, Cb Y Cr Y, so its luma lies at offsets 1 and 3 and its
            // chroma at 0 and 2.
            putSample(y, 2 * i, wide, m_row[4 * p + 1]);
            putSample(y, 2 * i + 1, wide, m_row[4 * p + 3]);
        }
        if (m_chroma420) continue;
        std::uint8_t* cb = planes[1] + static_cast<std::ptrdiff_t>(row) * chromaStride;
        std::uint8_t* cr = planes[2] + static_cast<std::ptrdiff_t>(row) * chromaStride;
        for (std::uint32_t p = 0; p < pixels / 2; ++p) {
            putSample(cb, static_cast<int>(p), wide, m_row[4 * p]);
            putSample(cr, static_cast<int>(p), wide, m_row[4 * p + 2]);
        }
    }
    if (!m_chroma420) return;
    // Chroma for 4:2:0 needs a second pass, because each row is made from two picture lines.
    // Rounding up gives an odd last line a chroma row too: 5 lines make 3.
    for (int c = 0; c < (rows + 1) / 2; ++c) {
        const auto [first, second] = pictureRows::lumaRowsOfChroma420(c, rows, interlaced);
        read(first, m_row);
        read(second, m_nextRow);
        std::uint8_t* cb = planes[1] + static_cast<std::ptrdiff_t>(c) * chromaStride;
        std::uint8_t* cr = planes[2] + static_cast<std::ptrdiff_t>(c) * chromaStride;
        for (std::uint32_t p = 0; p < pixels / 2; ++p) {
            const int i = static_cast<int>(p);
            // The added 1 rounds halves up: 100 and 103 give 204 / 2 = 102.
            putSample(cb, i, wide, static_cast<std::uint16_t>((m_row[4 * p] + m_nextRow[4 * p] + 1) / 2));
            putSample(cr, i, wide, static_cast<std::uint16_t>((m_row[4 * p + 2] + m_nextRow[4 * p + 2] + 1) / 2));
        }
    }
}

void Planes::fillUyvy8(const UncompressedVideoFrame& picture, const VideoRect& rect, std::uint32_t pixels, int rows,
                       bool interlaced, std::uint8_t* const planes[3]) {
    const auto line = [&](int row) { return picture.pixelAddress(rect.x, rect.y + static_cast<std::uint32_t>(row)); };
    const std::uint32_t pairs = pixels / 2;
    const std::ptrdiff_t chromaStride = m_width / 2;
    for (int row = 0; row < rows; ++row) {
        std::uint8_t* y = planes[0] + static_cast<std::ptrdiff_t>(row) * m_width;
        // In 4:2:0 this pass has no chroma target; the second loop makes each chroma row from two
        // picture lines. One byte per sample lets m_width and m_width / 2 serve directly as
        // strides.
        std::uint8_t* cb = m_chroma420 ? nullptr : planes[1] + row * chromaStride;
        std::uint8_t* cr = m_chroma420 ? nullptr : planes[2] + row * chromaStride;
        pictureRows::uyvy8ToPlanes(line(row), pairs, y, cb, cr);
    }
    if (!m_chroma420) return;
    for (int c = 0; c < (rows + 1) / 2; ++c) {
        const auto [first, second] = pictureRows::lumaRowsOfChroma420(c, rows, interlaced);
        pictureRows::uyvy8ChromaOfTwo(line(first), line(second), pairs, planes[1] + c * chromaStride,
                                      planes[2] + c * chromaStride);
    }
}

// Sets the format, size and strides but not the data pointers, which the caller has to point at
// the planes given to fill.
void Planes::describe(AVFrame& frame) const {
    const int bytes = m_depth > 8 ? 2 : 1;
    frame.format = pixelFormatFor(m_chroma420, m_depth);
    frame.width = m_width;
    frame.height = m_height;
    frame.linesize[0] = m_width * bytes;
    frame.linesize[1] = frame.linesize[2] = m_width / 2 * bytes;
}

}  // namespace h264Planes
