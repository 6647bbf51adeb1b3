/*
 * Codes and decodes VC-3 frames through FFmpeg libraries loaded at run time, behind a C-style
 * interface of handles and result codes. DNX_Initialize has to succeed before an instance can be
 * created; creation checks the caller's records into a Shape and opens a codec Context, and both
 * stay with the handle until it is deleted. Each frame call then moves one picture between the
 * caller's packed rows and FFmpeg's planes, straight across for matching 8-bit layouts and
 * otherwise through one row of 10-bit samples. The loaded function table and the call counts are
 * shared by the process; the counts sit behind a lock.
 */
#include "DnxCodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/macros.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

#include "DnxPixels.h"
#include "Module.h"

using halvex::platform::dnx::PackedLayout;
using halvex::platform::dnx::Row10;

namespace {

// FFmpeg's functions this stand-in calls. It loads them itself rather than
// through the engine's codec adapter: the platform layer builds on nothing
// above it. Loaded at the first DNX_Initialize and kept for the process.
#define HALVEX_DNX_FUNCTIONS(X)            \
    X(codec, avcodec_version)              \
    X(codec, avcodec_find_decoder_by_name) \
    X(codec, avcodec_find_encoder_by_name) \
    X(codec, avcodec_alloc_context3)       \
    X(codec, avcodec_open2)                \
    X(codec, avcodec_free_context)         \
    X(codec, avcodec_send_packet)          \
    X(codec, avcodec_receive_frame)        \
    X(codec, avcodec_send_frame)           \
    X(codec, avcodec_receive_packet)       \
    X(codec, av_new_packet)                \
    X(codec, av_packet_alloc)              \
    X(codec, av_packet_free)               \
    X(codec, av_packet_unref)              \
    X(util, av_frame_alloc)                \
    X(util, av_frame_free)                 \
    X(util, av_frame_unref)                \
    X(util, av_frame_get_buffer)           \
    X(util, av_frame_make_writable)        \
    X(util, av_opt_set)

struct Library {
// Each pointer takes its type from FFmpeg's own declaration, so a call through the table is
// checked like a direct one, yet nothing here links against FFmpeg.
#define HALVEX_DNX_POINTER(from, name) decltype(&::name) name = nullptr;
    HALVEX_DNX_FUNCTIONS(HALVEX_DNX_POINTER)
#undef HALVEX_DNX_POINTER
    bool loaded = false;
};

// The static is built once, even when several threads arrive together, and a failed load is kept
// as well: later calls get the same empty table and do not try again.
const Library& library() {
    static const Library loaded = [] {
        Library result;
        try {
            // The major version comes from the headers this was compiled with. It has to match,
            // because the code reads and writes fields of AVCodecContext, AVFrame and AVPacket
            // directly, and their layout may change between majors.
            halvex::platform::Module codec =
                halvex::platform::Module::loadSystem("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR));
            halvex::platform::Module util =
                halvex::platform::Module::loadSystem("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR));
#define HALVEX_DNX_RESOLVE(from, name) result.name = from.function<decltype(result.name)>(#name);
            HALVEX_DNX_FUNCTIONS(HALVEX_DNX_RESOLVE)
#undef HALVEX_DNX_RESOLVE
            codec.keepLoaded();
            util.keepLoaded();
            result.loaded = true;
        } catch (const std::system_error&) {
            // Some pointers may already be set when a later name fails; starting afresh leaves
            // them all null and loaded false.
            result = Library{};
        }
        return result;
    }();
    return loaded;
}

// The lock guards the counts and the ready flag. FFmpeg's table needs no lock, since it does not
// change once built.
struct LibraryState {
    std::mutex lock;
    halvex::platform::dnx::LibraryCalls calls;
};

LibraryState& state() {
    static LibraryState one;
    return one;
}

// Ready implies that the library loaded, so a caller that gets true may use the pointers of
// library().
bool ready() {
    LibraryState& s = state();
    std::lock_guard guard(s.lock);
    return s.calls.ready;
}

// One compression id: the raster and depth it codes (0 x 0: any raster, the
// DNxHR ids), whether it codes fields, and what makes FFmpeg's encoder pick it
// (a DNxHD id by its bit rate, the first of the raster's ids that has that
// rate; a DNxHR id by its profile).
struct Compression {
    std::uint32_t id;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bitDepth;
    bool fields;
    std::int64_t megabits;
    const char* profile;
    bool chroma444;
};

// A width of 0 marks an id that takes its raster from the caller. Rows with a profile leave the
// megabits at 0, and DNX_CreateEncoder uses one or the other, never both.
constexpr std::array<Compression, 15> kCompressions{{
    {1235, 1920, 1080, 10, false, 175, nullptr, false},
    {1237, 1920, 1080, 8, false, 120, nullptr, false},
    {1238, 1920, 1080, 8, false, 175, nullptr, false},
    {1241, 1920, 1080, 10, true, 185, nullptr, false},
    {1242, 1920, 1080, 8, true, 120, nullptr, false},
    {1243, 1920, 1080, 8, true, 185, nullptr, false},
    {1250, 1280, 720, 10, false, 90, nullptr, false},
    {1251, 1280, 720, 8, false, 90, nullptr, false},
    {1252, 1280, 720, 8, false, 60, nullptr, false},
    {1253, 1920, 1080, 8, false, 36, nullptr, false},
    {1270, 0, 0, 10, false, 0, "dnxhr_444", true},
    {1271, 0, 0, 10, false, 0, "dnxhr_hqx", false},
    {1272, 0, 0, 8, false, 0, "dnxhr_hq", false},
    {1273, 0, 0, 8, false, 0, "dnxhr_sq", false},
    {1274, 0, 0, 8, false, 0, "dnxhr_lb", false},
}};

// The smallest raster FFmpeg's encoder takes, and the largest a frame header holds.
constexpr std::uint32_t kMinWidth = 256;
constexpr std::uint32_t kMinHeight = 120;
constexpr std::uint32_t kMaxDimension = 65535;

// The values shapeOf accepts in the uncompressed record: the component type picks the packed
// layout, the colour format has to be 4:2:2, and the frame layout has to be one of the two given
// here.
constexpr std::uint32_t kComponent8 = 1;
constexpr std::uint32_t kComponent10 = 1024;
constexpr std::uint32_t kColorFormat422 = 2;
constexpr std::uint32_t kLayoutFields = 1;
constexpr std::uint32_t kLayoutFrame = 64;
constexpr std::uint32_t kMaxThreads = 16;

// The pointer goes into the constant table, so it stays valid for the life of the process and
// nobody frees it. Null means an unknown id.
const Compression* compressionOf(std::uint32_t id) {
    for (const Compression& c : kCompressions) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

// What both kinds of instance take from the three records.
struct Shape {
    const Compression* compression = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PackedLayout layout = PackedLayout::Uyvy8;
    std::uint32_t rowBytes = 0;
};

// Fills the shape from the caller's records and returns 0, or the code of the first check that
// fails. After a refusal the shape may be half filled, so callers drop it.
int shapeOf(const DnxCompressionParams* compression, const DnxUncompressedParams* uncompressed, Shape& shape) {
    if (compression == nullptr || uncompressed == nullptr) return kDnxBadParams;
    // Longer records pass, as the known fields come first; a shorter one would have fields read
    // past its end.
    if (compression->structSize < sizeof(DnxCompressionParams) ||
        uncompressed->structSize < sizeof(DnxUncompressedParams)) {
        return kDnxBadParams;
    }
    shape.compression = compressionOf(compression->compressionId);
    if (shape.compression == nullptr) return kDnxUnknownCompression;
    shape.width = compression->width;
    shape.height = compression->height;
    // An id with a raster of its own takes no other: 1237 with 1280 x 720 is refused, while 1272
    // takes that size because it lies within the limits below.
    if (shape.compression->width != 0) {
        if (shape.width != shape.compression->width || shape.height != shape.compression->height) {
            return kDnxRasterNotOfCompression;
        }
    } else if (shape.width < kMinWidth || shape.height < kMinHeight || shape.width > kMaxDimension ||
               shape.height > kMaxDimension) {
        return kDnxRasterNotOfCompression;
    }
    if (uncompressed->componentType == kComponent8) {
        shape.layout = PackedLayout::Uyvy8;
    } else if (uncompressed->componentType == kComponent10) {
        shape.layout = PackedLayout::V210;
    } else {
        return kDnxUnsupportedPixels;
    }
    if (uncompressed->colorFormat != kColorFormat422) return kDnxUnsupportedPixels;
    if (uncompressed->frameLayout != kLayoutFields && uncompressed->frameLayout != kLayoutFrame) return kDnxBadParams;
    shape.rowBytes = uncompressed->rowBytes;
    // Rows may be longer than their pixels need, which leaves room for padding, but not shorter.
    // Later code divides by rowBytes and steps from row to row with it.
    if (shape.rowBytes < halvex::platform::dnx::packedRowBytes(shape.layout, shape.width)) return kDnxBadParams;
    return 0;
}

// Asking for 0 threads gives 1, and asking for 40 gives 16.
int threadsOf(std::uint32_t asked) { return static_cast<int>(std::clamp<std::uint32_t>(asked, 1, kMaxThreads)); }

// One row of 10-bit samples, reused from row to row.
struct RowStore {
    std::vector<std::uint16_t> luma;
    std::vector<std::uint16_t> cb;
    std::vector<std::uint16_t> cr;

    // The extra element leaves room for the last chroma sample of an odd width: 1281 pixels need
    // 641 of each, and 1281 / 2 + 1 is 641. For an even width it is one to spare, so users cut the
    // spans to the true count.
    explicit RowStore(std::uint32_t width) : luma(width + 1), cb(width / 2 + 1), cr(width / 2 + 1) {}
    // The row refers to these vectors and holds no samples itself: what is written through it is
    // read back from the store, which has to outlive it.
    Row10 row() { return {luma, cb, cr}; }
};

// A codec context of the library, freed with its owner.
struct Context {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;

    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    // Also cleans up after a creation that stopped half way, since FFmpeg's free functions accept
    // pointers that are still null. Without the library nothing can have been allocated, and there
    // is nothing to call.
    ~Context() {
        const Library& api = library();
        if (!api.loaded) return;
        api.av_frame_free(&frame);
        api.av_packet_free(&packet);
        api.avcodec_free_context(&context);
    }
};

}  // namespace

// What a decoder handle points to. The shape is fixed at creation, and the codec's packet and
// frame are reused by each call, with no lock: two threads must not decode on one handle at once.
struct DnxDecoderInstance {
    Shape shape;
    Context codec;
};

struct DnxEncoderInstance {
    Shape shape;
    Context codec;
};

namespace {

// Brings line y of the three planes to 10-bit samples. The row ends up 4:2:2 whatever the source:
// a 4:4:4 line has a chroma sample for each pixel, so it is read with a step of 2 where a 4:2:2
// line has 1. A width of 1920 gives 960 samples of each chroma either way.
void decodedRow(const AVFrame& frame, int depth, bool chroma444, std::uint32_t y, std::uint32_t width, Row10 row) {
    const auto line = [&](int plane) {
        return frame.data[plane] + static_cast<std::ptrdiff_t>(y) * frame.linesize[plane];
    };
    const std::uint32_t chromaCount = (width + 1) / 2;
    halvex::platform::dnx::planeToRow10(line(0), depth, width, 1, row.luma);
    halvex::platform::dnx::planeToRow10(line(1), depth, chromaCount, chroma444 ? 2 : 1, row.cb);
    halvex::platform::dnx::planeToRow10(line(2), depth, chromaCount, chroma444 ? 2 : 1, row.cr);
}

// The decoded picture's sample depth and chroma width; false for a layout
// this stand-in does not turn into 4:2:2 (RGB).
bool decodedFormat(int format, int& depth, bool& chroma444) {
    struct FormatRow {
        AVPixelFormat format;
        int depth;
        bool chroma444;
    };
    // The depth comes from the frame itself and not from the compression table, which is why
    // 12-bit formats are listed although the table's ids go no higher than 10.
    static constexpr FormatRow kFormats[] = {
        {AV_PIX_FMT_YUV422P, 8, false},     {AV_PIX_FMT_YUV422P10LE, 10, false}, {AV_PIX_FMT_YUV422P12LE, 12, false},
        {AV_PIX_FMT_YUV444P10LE, 10, true}, {AV_PIX_FMT_YUV444P12LE, 12, true},
    };
    for (const FormatRow& row : kFormats) {
        if (row.format == format) {
            depth = row.depth;
            chroma444 = row.chroma444;
            return true;
        }
    }
    return false;
}

// Writes the decoded frame into the caller's rows and returns 0 or the refusal. Size differences
// are not errors: the smaller of frame and shape counts in each direction.
int copyDecoded(const AVFrame& frame, const Shape& shape, std::uint8_t* picture, std::uint32_t pictureBytes) {
    int depth = 0;
    bool chroma444 = false;
    if (!decodedFormat(frame.format, depth, chroma444)) return kDnxUnsupportedPixels;
    if (frame.width <= 0 || frame.height <= 0) return kDnxBadFrame;
    const std::uint32_t width = std::min(shape.width, static_cast<std::uint32_t>(frame.width));
    // Limiting by whole rows keeps the writing within pictureBytes: 1000000 bytes at 3840 a row
    // hold 260 rows.
    const std::uint32_t rows =
        std::min({shape.height, static_cast<std::uint32_t>(frame.height), pictureBytes / shape.rowBytes});
    // A narrower frame fills the left of each row: the packer writes whole rows.
    const std::uint32_t packedWidth = shape.width;
    // Samples that are already 8-bit 4:2:2 need only interleaving, so the trip through 10 bits is
    // skipped. A narrower frame cannot come this way, because its rows have to be filled up first.
    if (depth == 8 && !chroma444 && shape.layout == PackedLayout::Uyvy8 && width == packedWidth) {
        for (std::uint32_t y = 0; y < rows; ++y) {
            const auto line = [&](int plane) {
                return frame.data[plane] + static_cast<std::ptrdiff_t>(y) * frame.linesize[plane];
            };
            halvex::platform::dnx::packUyvyFromPlanes(line(0), line(1), line(2), width,
                                                      picture + static_cast<std::size_t>(y) * shape.rowBytes);
        }
        return 0;
    }
    RowStore store(packedWidth);
    for (std::uint32_t y = 0; y < rows; ++y) {
        Row10 row = store.row();
        decodedRow(frame, depth, chroma444, y, width, row);
        if (width < packedWidth) {
            // Luma 64 and chroma 512 are black in 10-bit video levels; zeros would show as a
            // colour. With 1000 decoded pixels in a row of 1920, luma is filled from 1000 and
            // chroma from 500. Rounding up keeps the chroma sample that belongs to the last pixel
            // of an odd width.
            std::fill(store.luma.begin() + width, store.luma.end(), std::uint16_t{64});
            std::fill(store.cb.begin() + (width + 1) / 2, store.cb.end(), std::uint16_t{512});
            std::fill(store.cr.begin() + (width + 1) / 2, store.cr.end(), std::uint16_t{512});
        }
        halvex::platform::dnx::packRow(shape.layout, row, packedWidth,
                                       picture + static_cast<std::size_t>(y) * shape.rowBytes);
    }
    return 0;
}

// Two 4:2:2 formats are enough here, since DNX_CreateEncoder refuses the 4:4:4 id before it asks.
AVPixelFormat encodedFormat(const Compression& compression) {
    return compression.bitDepth == 10 ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUV422P;
}

// The picture in the frame into the codec and its one packet into output.
int sendPicture(const Library& api, Context& c, void* output, std::uint32_t outputCapacity, std::uint32_t* written) {
    // One picture has to give its packet at once. A codec that asks for more input first counts as
    // failed, as there is no later call to collect the packet.
    if (api.avcodec_send_frame(c.context, c.frame) < 0) return kDnxEncodeFailed;
    if (api.avcodec_receive_packet(c.context, c.packet) < 0) return kDnxEncodeFailed;
    int result = 0;
    if (c.packet->size <= 0) {
        result = kDnxEncodeFailed;
    } else if (static_cast<std::uint32_t>(c.packet->size) > outputCapacity) {
        // The packet is dropped below, so the caller has to encode the picture again with a larger
        // buffer. Nothing is copied and written keeps its 0.
        result = kDnxOutputTooSmall;
    } else {
        std::memcpy(output, c.packet->data, static_cast<std::size_t>(c.packet->size));
        *written = static_cast<std::uint32_t>(c.packet->size);
    }
    api.av_packet_unref(c.packet);
    return result;
}

}  // namespace

// Loading comes before the lock, so a slow first load does not hold up other users of the counts.
// A failed attempt is counted too and leaves ready false.
int DNX_Initialize() {
    const bool loaded = library().loaded;
    LibraryState& s = state();
    std::lock_guard guard(s.lock);
    ++s.calls.initializes;
    s.calls.ready = loaded;
    return loaded ? 0 : kDnxCodecUnavailable;
}

// One call clears ready, however many initialisations came before. FFmpeg stays loaded and
// existing instances go on working, because the frame and delete calls do not ask for ready.
int DNX_Finalize() {
    LibraryState& s = state();
    std::lock_guard guard(s.lock);
    ++s.calls.finalizes;
    s.calls.ready = false;
    return 0;
}

// Works without DNX_Initialize and may itself be what loads FFmpeg. When that fails the version
// reads 0.0.0 and the result is still 0. The release type is a single character with no
// terminator.
int DNX_GetVersion(int* major, int* minor, int* micro, int* build, char* releaseType) {
    if (major == nullptr || minor == nullptr || micro == nullptr || build == nullptr || releaseType == nullptr) {
        return kDnxBadParams;
    }
    const Library& api = library();
    const unsigned version = api.loaded ? api.avcodec_version() : 0;
    *major = static_cast<int>(AV_VERSION_MAJOR(version));
    *minor = static_cast<int>(AV_VERSION_MINOR(version));
    *micro = static_cast<int>(AV_VERSION_MICRO(version));
    *build = 0;
    *releaseType = 'F';
    return 0;
}

// Opens a decoder for the given records. Once the handle pointer has passed its check it is set to
// null, so a later refusal leaves no stale handle behind.
int DNX_CreateDecoder(const DnxCompressionParams* compression, const DnxUncompressedParams* uncompressed,
                      const DnxDecodeOperationParams* operation, DNX_Decoder* decoder) {
    if (decoder == nullptr || operation == nullptr || operation->structSize < sizeof(DnxDecodeOperationParams)) {
        return kDnxBadParams;
    }
    *decoder = nullptr;
    if (!ready()) return kDnxNotInitialized;
    Shape shape;
    if (const int refused = shapeOf(compression, uncompressed, shape); refused != 0) return refused;
    const Library& api = library();
    const AVCodec* codec = api.avcodec_find_decoder_by_name("dnxhd");
    if (codec == nullptr) return kDnxCodecUnavailable;
    // Owned here until release hands it to the caller, so each early return below frees whatever
    // has been allocated by then.
    auto instance = std::make_unique<DnxDecoderInstance>();
    instance->shape = shape;
    Context& c = instance->codec;
    c.context = api.avcodec_alloc_context3(codec);
    c.packet = api.av_packet_alloc();
    c.frame = api.av_frame_alloc();
    if (c.context == nullptr || c.packet == nullptr || c.frame == nullptr) return kDnxCodecRefused;
    // Slices only: frame threads would hold a frame back, and each call is one frame in, one out.
    c.context->thread_type = FF_THREAD_SLICE;
    // Threading has to be settled before avcodec_open2, which sets up the workers.
    c.context->thread_count = threadsOf(operation->threads);
    if (api.avcodec_open2(c.context, codec, nullptr) < 0) return kDnxCodecRefused;
    *decoder = instance.release();
    return 0;
}

// Opens an encoder in the same order as DNX_CreateDecoder, with two more checks: the id has to be
// codable from 4:2:2, and the record's bit depth has to be the id's own, such as 10 for 1235.
int DNX_CreateEncoder(const DnxCompressionParams* compression, const DnxUncompressedParams* uncompressed,
                      const DnxEncodeOperationParams* operation, DNX_Encoder* encoder) {
    if (encoder == nullptr || operation == nullptr || operation->structSize < sizeof(DnxEncodeOperationParams)) {
        return kDnxBadParams;
    }
    *encoder = nullptr;
    if (!ready()) return kDnxNotInitialized;
    Shape shape;
    if (const int refused = shapeOf(compression, uncompressed, shape); refused != 0) return refused;
    // The packed layouts carry 4:2:2, so there is no full chroma to feed a 4:4:4 id.
    if (shape.compression->chroma444) return kDnxUnsupportedPixels;
    if (compression->bitDepth != shape.compression->bitDepth) return kDnxBadParams;
    const Library& api = library();
    const AVCodec* codec = api.avcodec_find_encoder_by_name("dnxhd");
    if (codec == nullptr) return kDnxCodecUnavailable;
    auto instance = std::make_unique<DnxEncoderInstance>();
    instance->shape = shape;
    Context& c = instance->codec;
    c.context = api.avcodec_alloc_context3(codec);
    c.packet = api.av_packet_alloc();
    c.frame = api.av_frame_alloc();
    if (c.context == nullptr || c.packet == nullptr || c.frame == nullptr) return kDnxCodecRefused;
    const Compression& chosen = *shape.compression;
    c.context->width = static_cast<int>(shape.width);
    c.context->height = static_cast<int>(shape.height);
    c.context->pix_fmt = encodedFormat(chosen);
    // The rate plays no part in the coding; the library wants one.
    c.context->time_base = AVRational{1, 25};
    c.context->thread_type = FF_THREAD_SLICE;
    c.context->thread_count = threadsOf(operation->threads);
    // FFmpeg is not told the id itself. Raster, pixel format, this flag and the rate or profile
    // together lead it there, so all of them have to be in place before avcodec_open2.
    if (chosen.fields) c.context->flags |= AV_CODEC_FLAG_INTERLACED_DCT;
    if (chosen.profile != nullptr) {
        // The profile is an option of the encoder itself, held in priv_data, which exists because
        // the context was allocated for this codec.
        if (api.av_opt_set(c.context->priv_data, "profile", chosen.profile, 0) < 0) return kDnxCodecRefused;
    } else {
        // In bits per second: id 1237 asks for 120 megabits, which is 120000000.
        c.context->bit_rate = chosen.megabits * 1000000;
    }
    if (api.avcodec_open2(c.context, codec, nullptr) < 0) return kDnxCodecRefused;
    // The buffer is sized from these three fields, so they come first. The frame is then filled
    // anew for each picture.
    c.frame->format = c.context->pix_fmt;
    c.frame->width = c.context->width;
    c.frame->height = c.context->height;
    if (api.av_frame_get_buffer(c.frame, 0) < 0) return kDnxCodecRefused;
    *encoder = instance.release();
    return 0;
}

// Decodes one compressed frame into the caller's picture, in the layout and row length given at
// creation.
int DNX_DecodeFrame(DNX_Decoder decoder, const void* compressed, void* picture, std::uint32_t compressedBytes,
                    std::uint32_t pictureBytes) {
    if (decoder == nullptr) return kDnxNoInstance;
    if (compressed == nullptr || picture == nullptr) return kDnxBadParams;
    // FFmpeg takes the size as an int and adds its padding to it, so the limit leaves room for the
    // padding below INT32_MAX.
    if (compressedBytes == 0 ||
        compressedBytes > static_cast<std::uint32_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
        return kDnxBadFrame;
    }
    const Library& api = library();
    Context& c = decoder->codec;
    // The library reads past a packet's end: the padding it wants is ours.
    if (api.av_new_packet(c.packet, static_cast<int>(compressedBytes)) < 0) return kDnxBadFrame;
    std::memcpy(c.packet->data, compressed, compressedBytes);
    const int sent = api.avcodec_send_packet(c.context, c.packet);
    // The decoder holds its own reference to the data it was sent, so the packet can be emptied at
    // once, whether or not the send worked.
    api.av_packet_unref(c.packet);
    if (sent < 0) return kDnxBadFrame;
    if (api.avcodec_receive_frame(c.context, c.frame) < 0) return kDnxBadFrame;
    const int copied = copyDecoded(*c.frame, decoder->shape, static_cast<std::uint8_t*>(picture), pictureBytes);
    // Released after a refused copy as well, which leaves the frame empty for the next call.
    api.av_frame_unref(c.frame);
    return copied;
}

// Encodes one picture from the caller's packed rows. The instance's frame and packet are shared
// between calls, so one handle serves one call at a time.
int DNX_EncodeFrame(DNX_Encoder encoder, const void* picture, void* output, std::uint32_t pictureBytes,
                    std::uint32_t outputCapacity, std::uint32_t* written) {
    if (encoder == nullptr) return kDnxNoInstance;
    if (picture == nullptr || output == nullptr || written == nullptr) return kDnxBadParams;
    *written = 0;
    const Shape& shape = encoder->shape;
    // Dividing avoids a product that could overflow 32 bits. For 1080 rows of 3840 bytes, 4147200
    // bytes pass, while one byte less gives 1079 rows and is refused.
    if (pictureBytes / shape.rowBytes < shape.height) return kDnxPictureTooSmall;
    const Library& api = library();
    Context& c = encoder->codec;
    // The encoder may still hold a reference to the previous picture's buffer; in that case the
    // frame gets a buffer of its own before it is overwritten.
    if (api.av_frame_make_writable(c.frame) < 0) return kDnxEncodeFailed;
    const int depth = static_cast<int>(shape.compression->bitDepth);
    const auto line = [&](int plane, std::uint32_t y) {
        return c.frame->data[plane] + std::ptrdiff_t{y} * c.frame->linesize[plane];
    };
    const auto* rows = static_cast<const std::uint8_t*>(picture);
    if (depth == 8 && shape.layout == PackedLayout::Uyvy8) {
        for (std::uint32_t y = 0; y < shape.height; ++y) {
            halvex::platform::dnx::unpackUyvyToPlanes(rows + std::size_t{y} * shape.rowBytes, shape.width, line(0, y),
                                                      line(1, y), line(2, y));
        }
        return sendPicture(api, c, output, outputCapacity, written);
    }
    RowStore store(shape.width);
    const std::uint32_t chromaCount = (shape.width + 1) / 2;
    for (std::uint32_t y = 0; y < shape.height; ++y) {
        Row10 row = store.row();
        // The 10-bit row lets either packed layout feed either depth: 8-bit rows can go to id 1235
        // and V210 rows to id 1237. The store may have an element to spare, so each span is cut to
        // the samples the plane takes.
        halvex::platform::dnx::unpackRow(shape.layout, rows + std::size_t{y} * shape.rowBytes, shape.width, row);
        halvex::platform::dnx::row10ToPlane(std::span(store.luma).first(shape.width), depth, line(0, y));
        halvex::platform::dnx::row10ToPlane(std::span(store.cb).first(chromaCount), depth, line(1, y));
        halvex::platform::dnx::row10ToPlane(std::span(store.cr).first(chromaCount), depth, line(2, y));
    }
    return sendPicture(api, c, output, outputCapacity, written);
}

// Frees the codec along with the instance, after which the handle must not be used again. It also
// works after DNX_Finalize.
int DNX_DeleteDecoder(DNX_Decoder decoder) {
    if (decoder == nullptr) return kDnxNoInstance;
    delete decoder;
    return 0;
}

int DNX_DeleteEncoder(DNX_Encoder encoder) {
    if (encoder == nullptr) return kDnxNoInstance;
    delete encoder;
    return 0;
}

// Writes the message for a code, cut to fit and terminated. An unknown code gets a general text
// and still returns 0.
int DNX_GetErrorString(int code, char* text, std::size_t capacity) {
    struct Message {
        int code;
        const char* text;
    };
    static constexpr Message kMessages[] = {
        {0, "No error"},
        {kDnxNotInitialized, "The codec library is not initialised"},
        {kDnxBadParams, "Invalid or inconsistent parameters"},
        {kDnxUnknownCompression, "Unknown compression id"},
        {kDnxRasterNotOfCompression, "Frame size not valid for the compression id"},
        {kDnxUnsupportedPixels, "Pixel layout not supported"},
        {kDnxCodecUnavailable, "The VC-3 codec is not available"},
        {kDnxCodecRefused, "The VC-3 codec refused the settings"},
        {kDnxBadFrame, "The compressed frame could not be decoded"},
        {kDnxPictureTooSmall, "The picture is smaller than the frame size"},
        {kDnxOutputTooSmall, "The compressed frame does not fit the output buffer"},
        {kDnxEncodeFailed, "The picture could not be encoded"},
        {kDnxNoInstance, "No codec instance"},
    };
    if (text == nullptr || capacity == 0) return kDnxBadParams;
    const char* message = "Unknown error";
    for (const Message& m : kMessages) {
        if (m.code == code) message = m.text;
    }
    // One place is kept for the terminator: a capacity of 6 turns "No error" into "No er", and a
    // capacity of 1 gives an empty string.
    const std::size_t length = std::min(std::strlen(message), capacity - 1);
    std::memcpy(text, message, length);
    text[length] = '\0';
    return 0;
}

namespace halvex::platform::dnx {

// Returns a copy taken under the lock, so the counts and the flag belong to the same moment.
LibraryCalls libraryCalls() {
    LibraryState& s = state();
    std::lock_guard guard(s.lock);
    return s.calls;
}

}  // namespace halvex::platform::dnx
