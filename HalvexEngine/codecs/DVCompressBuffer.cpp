/*
 * Turns a packed UYVY picture into a DIF frame: the format code and raster give a Shape, the
 * encoder is opened or kept for that Shape, the picture is split into planes, and the coded frame
 * has its header bits set in the caller's buffer. The Session in DVEncoderLibrary carries the open
 * encoder, the scratch memory and the picture counter from call to call, so a run of pictures of
 * one shape needs one opening. Nothing here locks, so a library object serves one call at a time.
 */
#include "DVCompressBuffer.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "FFmpegCodec.h"
#include "tnDifSense.h"
#include "tnException.h"

namespace {

constexpr std::size_t kDifBlock = 80;

// What the encoder is opened with; a picture asking for another reopens it.
struct Shape {
    int width = 0;
    int height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    AVRational timeBase{0, 1};
    AVRational aspect{0, 1};
    // The rationals are compared by value through av_cmp_q, so 1/25 and 2/50 count as the same
    // shape and do not reopen the encoder.
    bool operator==(const Shape& other) const {
        return width == other.width && height == other.height && format == other.format &&
               av_cmp_q(timeBase, other.timeBase) == 0 && av_cmp_q(aspect, other.aspect) == 0;
    }
};

// Works out the encoder settings, and answers false for a code and raster that do not go together.
// Width is checked at SD alone, where it must be 720; an HD picture may have another, since the
// caller resamples it to shape.width.
bool shapeOf(std::uint32_t code, std::int32_t width, std::int32_t height, Shape& shape) {
    const bool wide = (code & dv_codec::kAspectWide) != 0;
    if ((code & dv_codec::kHD) != 0) {
        const bool fifty = (code & dv_codec::kFiftyHz) != 0;
        if (height == 1080) {
            shape = {fifty ? 1440 : 1280, 1080, AV_PIX_FMT_YUV422P,
                     fifty ? AVRational{1, 25} : AVRational{1001, 30000}};
        } else if (height == 720) {
            shape = {960, 720, AV_PIX_FMT_YUV422P, fifty ? AVRational{1, 50} : AVRational{1001, 60000}};
        } else {
            return false;
        }
        // These pixel aspects stretch the stored width back to 16:9: 1440 * 4/3 and 1280 * 3/2
        // both give 1920, and 960 * 4/3 gives 1280.
        shape.aspect = height == 1080 ? AVRational{fifty ? 4 : 3, fifty ? 3 : 2} : AVRational{4, 3};
        return true;
    }
    if (width != 720 || (height != 576 && height != 480)) return false;
    const bool pal = height == 576;
    // Aspect and frame parity do not choose the sampling, so they are masked off first: 0x10C
    // becomes 0x108 and is coded 4:2:2. What stays at the 4:1:1 default is 0x8 at both heights and
    // 0 at 480 lines.
    const std::uint32_t variant = code & ~(dv_codec::kAspectWide | dv_codec::kOddFrame);
    AVPixelFormat format = AV_PIX_FMT_YUV411P;
    if (variant == 0x108) {
        format = AV_PIX_FMT_YUV422P;
    } else if (variant == 0 && pal) {
        format = AV_PIX_FMT_YUV420P;
    } else if (variant != 0 && variant != 0x8) {
        return false;
    }
    shape = {720, height, format, pal ? AVRational{1, 25} : AVRational{1001, 30000}};
    if (pal) {
        shape.aspect = wide ? AVRational{64, 45} : AVRational{16, 15};
    } else {
        shape.aspect = wide ? AVRational{32, 27} : AVRational{8, 9};
    }
    return true;
}

// One row of 8-bit UYVY resampled to another width (linear, luma and each
// chroma on its own grid).
void resampleRow(const std::uint8_t* from, int fromWidth, std::uint8_t* to, int toWidth) {
    // Maps the centre of an output sample onto the input grid and blends its two neighbours. From
    // 1920 to 1440 pixels, index 0 falls at 0.5 * 1920 / 1440 - 0.5 = 0.167, so it takes five
    // sixths of sample 0 and one sixth of sample 1.
    auto take = [&](int plane, int count, int fromCount, int index) {
        // plane 0 luma (every pixel), 1 Cb, 2 Cr (every second pixel)
        const double at = (index + 0.5) * fromCount / count - 0.5;
        // When a row is widened the position can fall outside the input; the clamps here and on
        // the weight then repeat the edge sample.
        const int left = std::clamp(static_cast<int>(at), 0, fromCount - 1);
        const int right = std::min(left + 1, fromCount - 1);
        const double weight = std::clamp(at - left, 0.0, 1.0);
        auto sample = [&](int i) { return plane == 0 ? from[2 * i + 1] : from[4 * i + (plane == 1 ? 0 : 2)]; };
        return static_cast<std::uint8_t>(sample(left) * (1 - weight) + sample(right) * weight + 0.5);
    };
    for (int x = 0; x < toWidth; ++x) to[2 * x + 1] = take(0, toWidth, fromWidth, x);
    for (int x = 0; x < toWidth / 2; ++x) {
        to[4 * x] = take(1, toWidth / 2, fromWidth / 2, x);
        to[4 * x + 2] = take(2, toWidth / 2, fromWidth / 2, x);
    }
}

// The chroma row of a picture row: 4:2:0 DV keeps its chroma per field.
int chromaRow(int row, bool halfHeight) { return halfHeight ? (row / 4) * 2 + (row % 2) : row; }

// Sets the application ids of every header block (DV25 against DVCPRO25 at
// 525 lines).
void setApplicationIds(std::uint8_t* frame, std::size_t bytes, std::uint8_t id) {
    for (const std::size_t at : difSequenceHeaders({frame, bytes})) {
        std::uint8_t* header = frame + at;
        header[4] = static_cast<std::uint8_t>((header[4] & ~7) | id);
        for (int i = 5; i <= 7; ++i) header[i] = static_cast<std::uint8_t>((header[i] & ~7) | id);
    }
}

// The FSP bit of every block: clear in the odd frame of a 720-line pair.
void setFramePair(std::uint8_t* frame, std::size_t bytes, bool odd) {
    for (std::size_t at = 0; at + kDifBlock <= bytes; at += kDifBlock) {
        frame[at + 1] = static_cast<std::uint8_t>(odd ? frame[at + 1] & ~0x04 : frame[at + 1] | 0x04);
    }
}

}  // namespace

// What outlasts a single call. shape is the one the encoder was opened with, the vectors keep
// their memory between pictures, and pts starts again at 0 with each new session.
struct DVEncoderLibrary::Session {
    Shape shape;
    std::unique_ptr<ffmpeg::EncoderSession> encoder;
    std::vector<std::uint8_t> planes;
    std::vector<std::uint8_t> row;
    std::int64_t pts = 0;
};

DVEncoderLibrary::DVEncoderLibrary() = default;
DVEncoderLibrary::~DVEncoderLibrary() = default;
void DVEncoderLibrary::reset() { m_session.reset(); }

int DVCompressBuffer(DVEncoderLibrary& library, const std::uint8_t* pixels, std::int32_t stride, std::int32_t width,
                     std::int32_t height, std::uint8_t* out, std::uint32_t outCapacity, std::uint32_t formatCode) {
    Shape shape;
    // UYVY takes two bytes a pixel, so a shorter stride would make rows overlap; the test also
    // turns away the negative stride of a bottom-up picture.
    if (pixels == nullptr || width <= 0 || stride < 2 * width || !shapeOf(formatCode, width, height, shape)) return -1;
    // Codes that differ by the odd-frame bit, or 0 and 0x8 at 480 lines, give equal shapes and
    // share a session; the header pass at the end tells them apart.
    if (!library.m_session || !(library.m_session->shape == shape)) {
        auto session = std::make_unique<DVEncoderLibrary::Session>();
        session->shape = shape;
        try {
            session->encoder = std::make_unique<ffmpeg::EncoderSession>(
                "dvvideo", ffmpeg::LogRoute{L"HalvexEngine", L"DV Encoder: %S"}, [&](AVCodecContext& context) {
                    context.width = shape.width;
                    context.height = shape.height;
                    context.pix_fmt = shape.format;
                    context.time_base = shape.timeBase;
                    context.sample_aspect_ratio = shape.aspect;
                });
        } catch (const tnException&) {
            return -2;
        }
        // Stored once the encoder is open, so a failed opening leaves the earlier session as it
        // was.
        library.m_session = std::move(session);
    }
    DVEncoderLibrary::Session& session = *library.m_session;

    const int chromaShift = shape.format == AV_PIX_FMT_YUV411P ? 2 : 1;
    const bool halfHeight = shape.format == AV_PIX_FMT_YUV420P;
    const int chromaWidth = shape.width >> chromaShift;
    const int chromaHeight = halfHeight ? shape.height / 2 : shape.height;
    const std::size_t lumaBytes = static_cast<std::size_t>(shape.width) * shape.height;
    const std::size_t chromaBytes = static_cast<std::size_t>(chromaWidth) * chromaHeight;
    session.planes.resize(lumaBytes + 2 * chromaBytes);
    std::uint8_t* luma = session.planes.data();
    std::uint8_t* cb = luma + lumaBytes;
    std::uint8_t* cr = cb + chromaBytes;
    session.row.resize(static_cast<std::size_t>(shape.width) * 2);
    for (int y = 0; y < shape.height; ++y) {
        const std::uint8_t* source = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        if (width != shape.width) {
            resampleRow(source, width, session.row.data(), shape.width);
            source = session.row.data();
        }
        for (int x = 0; x < shape.width; ++x) luma[static_cast<std::size_t>(y) * shape.width + x] = source[2 * x + 1];
        // 4:2:0 takes the chroma of the first row of each field's pair.
        const bool keepsChroma = !halfHeight || (y % 4) < 2;
        if (!keepsChroma) continue;
        // Rows 0 and 1 of each four get this far: picture rows 4 and 5 fill chroma rows 2 and 3,
        // so the fields stay interleaved.
        const int cy = chromaRow(y, halfHeight);
        for (int x = 0; x < chromaWidth; ++x) {
            // At 4:1:1 the shift is 2 and each second chroma pair is skipped: x = 3 reads from
            // byte 24, where 4:2:2 and 4:2:0 read from byte 12.
            const std::uint8_t* pair = source + 4 * (x << (chromaShift - 1));
            cb[static_cast<std::size_t>(cy) * chromaWidth + x] = pair[0];
            cr[static_cast<std::size_t>(cy) * chromaWidth + x] = pair[2];
        }
    }

    // A frame on the stack with no buffer references: send copies its planes into buffers of its
    // own, so session.planes can be filled again for the next picture.
    AVFrame picture{};
    picture.format = shape.format;
    picture.width = shape.width;
    picture.height = shape.height;
    picture.data[0] = luma;
    picture.data[1] = cb;
    picture.data[2] = cr;
    picture.linesize[0] = shape.width;
    picture.linesize[1] = chromaWidth;
    picture.linesize[2] = chromaWidth;
    picture.extended_data = picture.data;
    picture.sample_aspect_ratio = shape.aspect;
    // SD is bottom field first. At 1080 lines the library writes the field
    // flag of a top-field-first stream for a picture it is told is not: that
    // is how its own DVCPRO HD files and every reader of them have it.
    picture.interlaced_frame = shape.height != 720;
    picture.top_field_first = 0;
    picture.pts = session.pts++;

    int written = -3;
    const int sent = session.encoder->send(picture, [&](const AVPacket& packet) {
        // A frame of another size than the caller's is answered, not copied.
        written = packet.size;
        if (packet.size > 0 && static_cast<std::uint32_t>(packet.size) <= outCapacity) {
            std::memcpy(out, packet.data, static_cast<std::size_t>(packet.size));
        }
    });
    if (sent < 0) return sent;
    // Without a whole frame in out there are no headers to edit; a size above outCapacity goes
    // back so the caller can tell.
    if (written <= 0 || static_cast<std::uint32_t>(written) > outCapacity) return written;
    const std::uint32_t variant = formatCode & ~(dv_codec::kAspectWide | dv_codec::kOddFrame);
    if (shape.height == 480) setApplicationIds(out, static_cast<std::size_t>(written), variant == 0 ? 0 : 1);
    if (shape.height == 720)
        setFramePair(out, static_cast<std::size_t>(written), (formatCode & dv_codec::kOddFrame) != 0);
    return written;
}
