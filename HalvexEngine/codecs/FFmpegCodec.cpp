/*
 * Wraps FFmpeg's decoders and encoders in sessions, with the library loaded at run time and its
 * messages sent to the engine's log. Library calls go through api(), which throws when loading
 * failed. Both session kinds work alike: send hands over one input, receive drains what is ready
 * into the caller's sink, and finish passes a null input to bring out the delayed rest. Errors in
 * opening are thrown, those the library gives in coding come back as negative codes. m_route has
 * to stay in place while the context lives, as log messages find it through opaque.
 */
#include "FFmpegCodec.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libavutil/version.h>
}

#include <algorithm>
#include <cmath>

#include "Module.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnException.h"
#include "tnLogModule.h"

namespace ffmpeg {

namespace {

// The library's functions this adapter calls, by the library that exports
// them: libavcodec and libavutil of the major versions whose headers this was
// built with. They are loaded at the first session (or the first use of the
// message callback), not at the program's start: a job that runs no codec
// never loads them and the many libraries they bring.
#define HALVEX_FFMPEG_FUNCTIONS(X)         \
    X(codec, avcodec_get_class)            \
    X(codec, avcodec_alloc_context3)       \
    X(codec, avcodec_open2)                \
    X(codec, avcodec_free_context)         \
    X(codec, avcodec_find_decoder_by_name) \
    X(codec, avcodec_find_encoder_by_name) \
    X(codec, avcodec_receive_frame)        \
    X(codec, avcodec_send_packet)          \
    X(codec, avcodec_receive_packet)       \
    X(codec, avcodec_send_frame)           \
    X(codec, av_new_packet)                \
    X(codec, av_packet_alloc)              \
    X(codec, av_packet_free)               \
    X(codec, av_packet_unref)              \
    X(codec, av_parser_init)               \
    X(codec, av_parser_parse2)             \
    X(codec, av_parser_close)              \
    X(util, av_log_format_line2)           \
    X(util, av_log_set_callback)           \
    X(util, av_strerror)                   \
    X(util, av_frame_alloc)                \
    X(util, av_frame_free)                 \
    X(util, av_frame_unref)                \
    X(util, av_frame_copy_props)           \
    X(util, av_frame_get_buffer)           \
    X(util, av_buffer_pool_init)           \
    X(util, av_buffer_pool_get)            \
    X(util, av_buffer_pool_uninit)         \
    X(util, av_buffer_unref)               \
    X(util, av_pix_fmt_desc_get)           \
    X(util, av_channel_layout_copy)        \
    X(util, av_channel_layout_default)     \
    X(util, av_sample_fmt_is_planar)       \
    X(util, av_get_bytes_per_sample)       \
    X(util, av_freep)                      \
    X(util, av_mallocz)                    \
    X(util, av_get_packed_sample_fmt)      \
    X(util, av_opt_set)

// Each entry of the list becomes a pointer with the function's own name and the type its header
// declares. decltype names the function without needing it at link time.
struct Library {
#define HALVEX_FFMPEG_POINTER(from, name) decltype(&::name) name = nullptr;
    HALVEX_FFMPEG_FUNCTIONS(HALVEX_FFMPEG_POINTER)
#undef HALVEX_FFMPEG_POINTER
};

struct Loaded {
    Library library;
    bool ready = false;
    std::string failure;
};

// Loads both libraries on the first call; the static makes later and simultaneous callers share
// that one result. A failure is remembered too, so it is logged once and not tried again in this
// process.
const Loaded& loaded() {
    static const Loaded state = [] {
        Loaded result;
        try {
            halvex::platform::Module codec =
                halvex::platform::Module::loadSystem("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR));
            halvex::platform::Module util =
                halvex::platform::Module::loadSystem("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR));
#define HALVEX_FFMPEG_RESOLVE(from, name) result.library.name = from.function<decltype(result.library.name)>(#name);
            HALVEX_FFMPEG_FUNCTIONS(HALVEX_FFMPEG_RESOLVE)
#undef HALVEX_FFMPEG_RESOLVE
            // Sessions and the message callback live as long as the process.
            codec.keepLoaded();
            util.keepLoaded();
            // Set last: a std::system_error anywhere above leaves it false, and api() then hands
            // out no half-filled table.
            result.ready = true;
        } catch (const std::system_error& failure) {
            result.failure = failure.what();
            TL_WriteLog(3, tnLogModule().c_str(), L"FFmpeg's codec library is not available: %S", failure.what());
        }
        return result;
    }();
    return state;
}

// The library's functions; throws TN_E_ENGINE_CONFIGURATION when it could not be loaded.
const Library& api() {
    const Loaded& state = loaded();
    if (!state.ready) {
        TN_THROW(tnException, tnUtils::Strings::ToWide("FFmpeg's codec library is not available: " + state.failure),
                 TN_E_ENGINE_CONFIGURATION);
    }
    return state.library;
}

// The route of a session's messages: its codec context points at it.
const LogRoute* routeOf(void* logContext) {
    if (logContext == nullptr) return nullptr;
    // FFmpeg's loggable structures begin with a pointer to their AVClass, so the type can be read
    // before the structure is known. The comparison matters because it is codec contexts whose
    // opaque holds a LogRoute; for another structure, such as a scaler, the answer is null.
    const AVClass* type = *static_cast<const AVClass* const*>(logContext);
    if (type != api().avcodec_get_class()) return nullptr;
    return static_cast<const LogRoute*>(static_cast<AVCodecContext*>(logContext)->opaque);
}

// Messages the library gives at error level for what it has already made
// good: a rate control that could not keep a picture within the buffer
// codes it all the same. They are warnings here, so they fail no job.
constexpr std::string_view kRecoveredErrors[] = {
    "rc buffer underflow",
    "max bitrate possibly too small or try trellis with large lmax or increase qmax",
};

bool recovered(const char* format) {
    // The format string is compared by its beginning, before its arguments are filled in, so
    // changing numbers in a message cannot hide a match.
    const std::string_view text(format);
    return std::any_of(std::begin(kRecoveredErrors), std::end(kRecoveredErrors),
                       [&](std::string_view known) { return text.substr(0, known.size()) == known; });
}

void logMessage(void* logContext, int level, const char* format, va_list arguments) {
    int engineLevel = logLevelOf(level);
    if (engineLevel == 3 && format != nullptr && recovered(format)) engineLevel = 4;
    if (engineLevel < 0 || format == nullptr || *format == '\0') return;
    if (!TL_WouldLog(static_cast<char>(engineLevel))) return;
    char text[3072];
    const LogRoute* route = routeOf(logContext);
    if (route != nullptr) {
        // The argument list can be read once, so a single branch formats it. Text past 3071
        // characters is cut off.
        std::vsnprintf(text, sizeof text, format, arguments);
    } else {
        // Named by the part of the library that spoke ("[swscaler @ 0x...]").
        int printPrefix = 1;
        api().av_log_format_line2(logContext, level, format, arguments, text, sizeof text, &printPrefix);
    }
    std::string_view message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
    if (message.empty()) return;
    const std::wstring wide = tnUtils::Strings::ToWide(message);
    if (route != nullptr) {
        TL_WriteLog(static_cast<char>(engineLevel), route->module.c_str(), route->form.c_str(), wide);
    } else {
        TL_WriteLog(static_cast<char>(engineLevel), tnLogModule().c_str(), L"%s", wide);
    }
}

[[noreturn]] void refuse(const char* codecName, const char* what, int error,
                         const tn::ThrowSite& site = tn::ThrowSite::here()) {
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    api().av_strerror(error, reason, sizeof reason);
    TN_THROW_FROM(site, tnException,
                  tnUtils::Strings::ToWide(std::string("FFmpeg ") + what + " " + codecName + " refused: " + reason),
                  TN_E_ENGINE_CONFIGURATION);
}

// A context of the named codec, configured, opened, with the route's messages.
AVCodecContext* openContext(const AVCodec* codec, const char* codecName, const char* what, LogRoute& route,
                            const Configure& configure) {
    // The callback is in place before the context exists, so what the library says while opening
    // is already routed.
    routeLog();
    if (codec == nullptr) refuse(codecName, what, AVERROR_DECODER_NOT_FOUND);
    AVCodecContext* context = api().avcodec_alloc_context3(codec);
    if (context == nullptr) refuse(codecName, what, AVERROR(ENOMEM));
    // Set before configure and avcodec_open2, so messages of the opening itself find their route.
    // The context keeps the bare address, which is why the sessions pass their own member and not
    // a temporary.
    context->opaque = &route;
    if (configure) configure(*context);
    const int opened = api().avcodec_open2(context, codec, nullptr);
    if (opened < 0) {
        // The session's destructor will not run when its constructor throws, so the context is
        // freed here, before refuse.
        api().avcodec_free_context(&context);
        refuse(codecName, what, opened);
    }
    return context;
}

}  // namespace

// FFmpeg's levels grow with detail, so each test catches what the ones before left: AV_LOG_INFO
// lies under AV_LOG_VERBOSE and gives 6. Beyond AV_LOG_DEBUG the answer is -1, which logMessage
// drops.
int logLevelOf(int ffmpegLevel) {
    if (ffmpegLevel <= AV_LOG_ERROR) return 3;
    if (ffmpegLevel <= AV_LOG_WARNING) return 4;
    if (ffmpegLevel <= AV_LOG_VERBOSE) return 6;
    if (ffmpegLevel <= AV_LOG_DEBUG) return 7;
    return -1;
}

void routeLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        // ready is tested first because api() would throw here; without the library there is
        // nothing to send messages.
        if (loaded().ready) api().av_log_set_callback(&logMessage);
    });
}

DecoderSession::DecoderSession(const char* codecName, LogRoute route, const Configure& configure)
    : m_route(std::move(route)) {
    m_context = openContext(api().avcodec_find_decoder_by_name(codecName), codecName, "decoder", m_route, configure);
    m_packet = api().av_packet_alloc();
    m_frame = api().av_frame_alloc();
    if (m_packet == nullptr || m_frame == nullptr) {
        // A constructor that throws gets no destructor call, so the parts are freed by hand. The
        // free functions accept a null pointer, so it does not matter which of the two allocations
        // failed.
        api().av_packet_free(&m_packet);
        api().av_frame_free(&m_frame);
        api().avcodec_free_context(&m_context);
        refuse(codecName, "decoder", AVERROR(ENOMEM));
    }
}

DecoderSession::~DecoderSession() {
    if (m_parser != nullptr) api().av_parser_close(m_parser);
    api().av_frame_free(&m_frame);
    api().av_packet_free(&m_packet);
    api().avcodec_free_context(&m_context);
}

// Gives the sink each picture the decoder has ready. Wanting more input and having reached the end
// both answer 0. The frame is emptied right after the sink, so a sink that needs the picture later
// must take its own reference or copy.
int DecoderSession::receive(const PictureSink& sink) {
    for (;;) {
        const int received = api().avcodec_receive_frame(m_context, m_frame);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return 0;
        if (received < 0) return received;
        sink(*m_frame);
        api().av_frame_unref(m_frame);
    }
}

int DecoderSession::send(const std::uint8_t* bytes, std::size_t length, const PictureSink& sink) {
    if (length == 0) return 0;  // an empty packet would end the stream
    // The packet size is an int and av_new_packet adds the padding to it, so a longer input would
    // overflow.
    if (length > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) return AVERROR(EINVAL);
    // The library reads past a packet's end: the padding it wants is ours.
    const int grown = api().av_new_packet(m_packet, static_cast<int>(length));
    if (grown < 0) return grown;
    std::memcpy(m_packet->data, bytes, length);
    const int sent = api().avcodec_send_packet(m_context, m_packet);
    api().av_packet_unref(m_packet);
    if (sent < 0) return sent;
    // Draining after each packet keeps the decoder from filling up and answering EAGAIN to the
    // next one.
    return receive(sink);
}

// Cuts a raw byte stream into packets with the codec's parser and sends each. Bytes may stop in
// mid-packet: the parser keeps the piece and joins it to the next call's. A null pointer, not a
// length of 0, marks the end of the stream.
int DecoderSession::sendStream(const std::uint8_t* bytes, std::size_t length, const PictureSink& sink) {
    if (m_parser == nullptr) {
        m_parser = api().av_parser_init(m_context->codec_id);
        if (m_parser == nullptr) return AVERROR(ENOSYS);
    }
    int refused = 0;
    // Once more with no bytes at the end of the stream, for the last packet.
    const bool end = bytes == nullptr;
    while (length > 0 || end) {
        std::uint8_t* packet = nullptr;
        int packetSize = 0;
        const int chunk = static_cast<int>(std::min<std::size_t>(length, INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE));
        const int used = api().av_parser_parse2(m_parser, m_context, &packet, &packetSize, bytes, chunk, AV_NOPTS_VALUE,
                                                AV_NOPTS_VALUE, 0);
        if (used < 0) return used;
        if (packetSize > 0) {
            const int sent = send(packet, static_cast<std::size_t>(packetSize), sink);
            // A refused packet does not stop the stream: the rest is still decoded, and the first
            // error is the one returned.
            if (sent < 0 && refused == 0) refused = sent;
        }
        // Nothing taken and nothing given: the parser wants no more of these bytes.
        if (end || (used == 0 && packetSize == 0)) break;
        // used can be less than the chunk when a packet ends inside it: if 4000 of 10000 bytes are
        // taken, the next round starts at byte 4000 with 6000 left.
        bytes += used;
        length -= static_cast<std::size_t>(used);
    }
    return refused;
}

int DecoderSession::finish(const PictureSink& sink) {
    // The parser may still hold the last packet, having seen no start of a following one, so it
    // must be emptied before the null packet ends decoding.
    if (m_parser != nullptr) sendStream(nullptr, 0, sink);
    const int sent = api().avcodec_send_packet(m_context, nullptr);
    // EOF says the stream was already ended, so a second finish goes on to receive, which then
    // answers 0.
    if (sent < 0 && sent != AVERROR_EOF) return sent;
    return receive(sink);
}

EncoderSession::EncoderSession(const char* codecName, LogRoute route, const Configure& configure)
    : m_route(std::move(route)) {
    m_context = openContext(api().avcodec_find_encoder_by_name(codecName), codecName, "encoder", m_route, configure);
    m_packet = api().av_packet_alloc();
    if (m_packet == nullptr) {
        api().avcodec_free_context(&m_context);
        refuse(codecName, "encoder", AVERROR(ENOMEM));
    }
}

EncoderSession::~EncoderSession() {
    // Buffers the library still holds keep their pool until they come back.
    for (AVBufferPool*& pool : m_planePools) api().av_buffer_pool_uninit(&pool);
    api().av_frame_free(&m_samples);
    api().av_packet_free(&m_packet);
    api().avcodec_free_context(&m_context);
}

// The encoder's twin of the decoder's receive: a packet's bytes are good for the length of the
// sink call alone.
int EncoderSession::receive(const PacketSink& sink) {
    for (;;) {
        const int received = api().avcodec_receive_packet(m_context, m_packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return 0;
        if (received < 0) return received;
        sink(*m_packet);
        api().av_packet_unref(m_packet);
    }
}

EncoderSession::LentPicture::LentPicture() : m_frame(api().av_frame_alloc()) {
    if (m_frame == nullptr) throw std::bad_alloc();
}

EncoderSession::LentPicture::~LentPicture() { api().av_frame_free(&m_frame); }

// Gives the picture planes from the session's pools. The caller first sets format, height and a
// linesize for each plane; buf, data and extended_data are filled here, the samples are left to
// the caller. A linesize of 0 ends the planes.
int EncoderSession::lend(LentPicture& lent) {
    AVFrame& picture = lent.frame();
    const AVPixFmtDescriptor* format = api().av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture.format));
    if (format == nullptr) return AVERROR(EINVAL);
    if (picture.linesize[0] <= 0) return AVERROR(EINVAL);
    for (int plane = 0; plane < kPlanePools && picture.linesize[plane] > 0; ++plane) {
        // Planes 1 and 2 are chroma and may have fewer rows, the others have the full height. An
        // odd height rounds up: 1081 rows at a shift of 1 give (1081 + 1) >> 1 = 541.
        const int shift = plane == 1 || plane == 2 ? format->log2_chroma_h : 0;
        const int rows = (picture.height + (1 << shift) - 1) >> shift;
        if (rows <= 0) return AVERROR(EINVAL);
        const std::size_t bytes = static_cast<std::size_t>(picture.linesize[plane]) * static_cast<std::size_t>(rows);
        // A pool serves one buffer size. While the size stays, buffers are reused; another size
        // replaces the pool, and buffers of the old one still held elsewhere stay valid until
        // released.
        if (m_planePools[plane] == nullptr || m_planeBytes[plane] != bytes) {
            api().av_buffer_pool_uninit(&m_planePools[plane]);
            m_planePools[plane] = api().av_buffer_pool_init(bytes, nullptr);
            m_planeBytes[plane] = m_planePools[plane] == nullptr ? 0 : bytes;
        }
        api().av_buffer_unref(&picture.buf[plane]);
        picture.buf[plane] = m_planePools[plane] == nullptr ? nullptr : api().av_buffer_pool_get(m_planePools[plane]);
        if (picture.buf[plane] == nullptr) return AVERROR(ENOMEM);
        picture.data[plane] = picture.buf[plane]->data;
    }
    picture.extended_data = picture.data;
    return 0;
}

// Hands a lent picture to the encoder and empties it, whether accepted or not: format, sizes and
// lend are due again before the same object can carry another picture.
int EncoderSession::send(LentPicture& lent, const PacketSink& sink) {
    const int sent = api().avcodec_send_frame(m_context, &lent.frame());
    // The library holds its own references to the planes it keeps.
    api().av_frame_unref(&lent.frame());
    if (sent < 0) return sent;
    return receive(sink);
}

int EncoderSession::send(const AVFrame& picture, const PacketSink& sink) {
    if (picture.buf[0] != nullptr) {
        const int sent = api().avcodec_send_frame(m_context, &picture);
        if (sent < 0) return sent;
        return receive(sink);
    }
    // The library copies a picture it holds no reference to into memory it
    // allocates for every picture: fresh pages the kernel zeroes each time
    // (a tenth of an HD transcode's processor time). The planes go into
    // buffers of pools kept for the session instead, which the library then
    // holds by reference and gives back once it has taken the picture.
    LentPicture lent;
    AVFrame& pooled = lent.frame();
    // Brings over pts, aspect and field flags but not the format or size, which are set by hand
    // next because lend works its plane sizes out of them.
    if (const int copied = api().av_frame_copy_props(&pooled, &picture); copied < 0) return copied;
    pooled.format = picture.format;
    pooled.width = picture.width;
    pooled.height = picture.height;
    for (int plane = 0; plane < kPlanePools && picture.data[plane] != nullptr; ++plane) {
        // A plane is copied below as one block of linesize * rows, which a negative (bottom-up) or
        // zero linesize would spoil.
        if (picture.linesize[plane] <= 0) return AVERROR(EINVAL);
        pooled.linesize[plane] = picture.linesize[plane];
    }
    if (const int lentPlanes = lend(lent); lentPlanes < 0) return lentPlanes;
    for (int plane = 0; plane < kPlanePools && picture.data[plane] != nullptr; ++plane) {
        // Written by lend just now. Both sides share the linesize, so one copy per plane does, row
        // padding included.
        const std::size_t bytes = m_planeBytes[plane];
        std::memcpy(pooled.data[plane], picture.data[plane], bytes);
    }
    return send(lent, sink);
}

// Sends one block of audio in the encoder's own sample format. planes holds one pointer per
// channel when that format is planar, or a single pointer when it is interleaved.
int EncoderSession::sendSamples(const std::uint8_t* const* planes, int samples, const PacketSink& sink) {
    if (m_samples == nullptr && (m_samples = api().av_frame_alloc()) == nullptr) return AVERROR(ENOMEM);
    // The encoder may still hold the last block's buffer, so the frame lets go of it and gets a
    // new one below instead of writing over it.
    api().av_frame_unref(m_samples);
    m_samples->format = m_context->sample_fmt;
    m_samples->nb_samples = samples;
    m_samples->sample_rate = m_context->sample_rate;
    if (const int copied = api().av_channel_layout_copy(&m_samples->ch_layout, &m_context->ch_layout); copied < 0) {
        return copied;
    }
    if (const int made = api().av_frame_get_buffer(m_samples, 0); made < 0) return made;
    const auto format = static_cast<AVSampleFormat>(m_context->sample_fmt);
    const int channels = m_context->ch_layout.nb_channels;
    const bool planar = api().av_sample_fmt_is_planar(format) != 0;
    // Stereo 16-bit, 1024 samples: interleaved gives 1024 * 2 * 2 = 4096 bytes in one plane,
    // planar 1024 * 2 * 1 = 2048 bytes in each of two.
    const std::size_t planeBytes =
        static_cast<std::size_t>(samples) * api().av_get_bytes_per_sample(format) * (planar ? 1 : channels);
    for (int plane = 0; plane < (planar ? channels : 1); ++plane) {
        std::memcpy(m_samples->extended_data[plane], planes[plane], planeBytes);
    }
    // Time is counted in samples: after a block of 1024 starting at 0 the next one starts at 1024.
    m_samples->pts = m_nextSample;
    m_nextSample += samples;
    const int sent = api().avcodec_send_frame(m_context, m_samples);
    if (sent < 0) return sent;
    return receive(sink);
}

int EncoderSession::finish(const PacketSink& sink) {
    const int sent = api().avcodec_send_frame(m_context, nullptr);
    if (sent < 0 && sent != AVERROR_EOF) return sent;
    return receive(sink);
}

void setChannels(AVCodecContext& context, int channels) {
    api().av_channel_layout_default(&context.ch_layout, channels);
}

void setExtradata(AVCodecContext& context, std::span<const std::uint8_t> bytes) {
    api().av_freep(&context.extradata);
    context.extradata_size = 0;
    // The context frees this with the library's allocator. The zeroed padding lets the library
    // read past the end, and extradata_size leaves it out.
    auto* copy = static_cast<std::uint8_t*>(api().av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (copy == nullptr) return;
    std::copy(bytes.begin(), bytes.end(), copy);
    context.extradata = copy;
    context.extradata_size = static_cast<int>(bytes.size());
}

bool setOption(AVCodecContext& context, const char* name, const char* value) {
    // The search covers the codec's private options besides the context's own. false means the
    // name is unknown or the value was not accepted.
    return api().av_opt_set(&context, name, value, AV_OPT_SEARCH_CHILDREN) >= 0;
}

void setMatrices(AVCodecContext& context, std::span<const std::uint16_t, 64> intra,
                 std::span<const std::uint16_t, 64> nonIntra) {
    // The context frees them with itself: they come from the library's allocator.
    auto copy = [](std::span<const std::uint16_t, 64> values) {
        auto* matrix = static_cast<std::uint16_t*>(api().av_mallocz(64 * sizeof(std::uint16_t)));
        if (matrix != nullptr) std::memcpy(matrix, values.data(), 64 * sizeof(std::uint16_t));
        return matrix;
    };
    context.intra_matrix = copy(intra);
    context.inter_matrix = copy(nonIntra);
}

// Appends the frame to out as interleaved 16-bit samples and answers the count per channel. An
// empty frame or a format with no case below adds nothing and answers 0.
int samplesAs16(const AVFrame& frame, int channels, std::vector<std::int16_t>& out) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const int have = frame.ch_layout.nb_channels;
    const int samples = frame.nb_samples;
    if (have <= 0 || samples <= 0 || channels <= 0) return 0;
    const bool planar = api().av_sample_fmt_is_planar(format) != 0;
    const std::size_t base = out.size();
    out.resize(base + static_cast<std::size_t>(samples) * static_cast<std::size_t>(channels));
    // Every sample of the frame through one conversion.
    auto convert = [&](auto type, auto to16) {
        using T = decltype(type);
        std::int16_t* to = out.data() + base;
        for (int s = 0; s < samples; ++s) {
            for (int c = 0; c < channels; ++c) {
                // Missing channels repeat the last one and surplus ones are dropped: mono to 2
                // channels reads 0 and 0, 6 channels to 2 read 0 and 1.
                const int from = std::min(c, have - 1);
                const auto* plane = reinterpret_cast<const T*>(frame.extended_data[planar ? from : 0]);
                *to++ = to16(plane[planar ? s : s * have + from]);
            }
        }
        return samples;
    };
    auto fromFloat = [](double x) {
        // Clamping lets a NaN through, and converting it to an integer is undefined, so it becomes
        // silence.
        if (std::isnan(x)) return std::int16_t{0};
        // 0.5 gives 16384 and -1.0 gives -32768; 1.0 would give 32768, one too many, and is held
        // at 32767.
        return static_cast<std::int16_t>(std::clamp(std::nearbyint(x * 32768.0), -32768.0, 32767.0));
    };
    // Planar formats are folded onto their interleaved twins, so four cases serve eight formats;
    // planar still steers the reads in convert.
    switch (api().av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_S16:
            return convert(std::int16_t{}, [](std::int16_t x) { return x; });
        case AV_SAMPLE_FMT_S32:
            // Keeps the upper half without rounding: 0x12345678 gives 0x1234.
            return convert(std::int32_t{}, [](std::int32_t x) { return static_cast<std::int16_t>(x >> 16); });
        case AV_SAMPLE_FMT_FLT:
            return convert(float{}, fromFloat);
        case AV_SAMPLE_FMT_DBL:
            return convert(double{}, fromFloat);
        default:
            out.resize(base);
            return 0;
    }
}

}  // namespace ffmpeg
