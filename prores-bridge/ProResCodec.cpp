/*
 * Codes and decodes single ProRes frames through FFmpeg, with planar 10-bit 4:2:2 as the form
 * between the codec and the caller's packed pixels. On the encoding side take checks the request,
 * sets the codec up if anything changed and unpacks the source into m_frame; encodeTaken then
 * sends that frame and collects one packet. On the decoding side a copy of the compressed frame is
 * sent, one picture received, converted if it is not 4:2:2 10-bit, and packed into the
 * destination. Contexts, frames and packets are kept between calls, so calls on one object must
 * not overlap.
 */
#include "ProResCodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <cstring>

#include "ProResFlavours.h"
#include "ProResPixels.h"

// The FFmpeg free functions for contexts, frames and packets take the address of a pointer and
// null it; here that is the local parameter. sws_freeContext takes the pointer itself.
void ProResCodecDeleter::operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
void ProResCodecDeleter::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void ProResCodecDeleter::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void ProResCodecDeleter::operator()(SwsContext* scaler) const { sws_freeContext(scaler); }

namespace {

// The codec works on 10-bit 4:2:2 planes.
constexpr AVPixelFormat kPlanarFormat = AV_PIX_FMT_YUV422P10;

// Slices of one frame are coded on several threads; whole-frame threading
// would hold frames back and break one-frame-in, one-frame-out. The bridge
// reports through its results only, so the codec's own messages are kept
// below every level a host would show.
void prepare(AVCodecContext& context, std::int32_t threads) {
    // FFmpeg reads 0 as choosing the count from the processors, and a negative request is mapped
    // to that too.
    context.thread_count = threads > 0 ? threads : 0;
    context.thread_type = FF_THREAD_SLICE;
    context.log_level_offset = AV_LOG_TRACE;
}

}  // namespace

// Only looks the encoder up. Its context needs flavour and size, so it is opened by the first
// take.
std::unique_ptr<ProResEncoder> ProResEncoder::open() {
    const AVCodec* codec = avcodec_find_encoder_by_name("prores_ks");
    if (!codec) return nullptr;
    return std::unique_ptr<ProResEncoder>(new ProResEncoder(codec));
}

ProResEncoder::ProResEncoder(const AVCodec* codec) : m_codec(codec), m_packet(av_packet_alloc()) {}

// Builds context and frame in locals and hands them to the members only when every step has
// worked. m_setup is emptied first: its width of 0 matches no request that take lets through, so
// after a failure the next take configures again instead of using a missing context.
int ProResEncoder::configure(const Setup& setup) {
    m_context.reset();
    m_frame.reset();
    m_setup = {};
    ProResCodecPtr<AVCodecContext> context(avcodec_alloc_context3(m_codec));
    ProResCodecPtr<AVFrame> frame(av_frame_alloc());
    // The packet comes from the constructor, which cannot report a failed allocation, so it is
    // tested here.
    if (!context || !frame || !m_packet) return AVERROR(ENOMEM);
    context->width = setup.width;
    context->height = setup.height;
    context->pix_fmt = kPlanarFormat;
    context->time_base = AVRational{1, 25};  // not coded; the encoder asks for one
    if (setup.interlaced) {
        context->flags |= AV_CODEC_FLAG_INTERLACED_DCT;
        context->field_order = AV_FIELD_TT;
    }
    prepare(*context, setup.threads);
    // The profile is a private option of the encoder and has to be set before avcodec_open2. The
    // flavour lookup cannot give null, because take has already refused unknown codes.
    int result = av_opt_set(context->priv_data, "profile", findProResFlavour(setup.fourcc)->encoderProfile, 0);
    if (result >= 0) result = avcodec_open2(context.get(), m_codec, nullptr);
    if (result < 0) return result;
    frame->format = kPlanarFormat;
    frame->width = setup.width;
    frame->height = setup.height;
    if ((result = av_frame_get_buffer(frame.get(), 0)) < 0) return result;
    m_context = std::move(context);
    m_frame = std::move(frame);
    m_setup = setup;
    return 0;
}

std::int32_t ProResEncoder::encode(const ProResEncodeParams& params, const ProResPixelBuffer& source, void* destination,
                                   std::int32_t destinationBytes, std::int32_t* bytesWritten) {
    if (bytesWritten) *bytesWritten = 0;
    // Tested before take, so a null destination costs no copy and leaves a picture taken earlier
    // still waiting.
    if (!destination) return AVERROR(EINVAL);
    if (const int result = take(params, source); result < 0) return result;
    return encodeTaken(destination, destinationBytes, bytesWritten);
}

std::int32_t ProResEncoder::take(const ProResEncodeParams& params, const ProResPixelBuffer& source) {
    // Cleared before the checks, so a failed take also discards an earlier picture that was not
    // yet coded.
    m_taken = false;
    if (!findProResFlavour(params.fourcc) || params.width <= 0 || params.height <= 0) return AVERROR(EINVAL);
    if (const int result = checkPixelBuffer(source); result < 0) return result;
    // The source may be larger than the coded size; its top left part is then used.
    if (source.width < params.width || source.height < params.height) return AVERROR(EINVAL);

    const Setup setup{params.fourcc, params.width, params.height, params.interlaced != 0, m_sliceThreads};
    // The thread count is part of the comparison, which is how a call of setSliceThreads reaches
    // the codec.
    if (!(setup == m_setup)) {
        if (const int result = configure(setup); result < 0) return result;
    }
    // The encoder may still hold a reference to the buffers of the last picture; in that case the
    // frame gets buffers of its own before it is overwritten.
    if (const int result = av_frame_make_writable(m_frame.get()); result < 0) return result;
    unpackPicture(source, params.width, params.height, *m_frame);
    m_frame->interlaced_frame = setup.interlaced;
    m_frame->top_field_first = setup.interlaced;
    m_taken = true;
    return 0;
}

std::int32_t ProResEncoder::encodeTaken(void* destination, std::int32_t destinationBytes, std::int32_t* bytesWritten) {
    if (bytesWritten) *bytesWritten = 0;
    if (!destination || !m_taken) return AVERROR(EINVAL);
    // Given up before coding starts, so a failure below, even a destination that is too small,
    // calls for a new take before another try.
    m_taken = false;
    m_frame->pts = m_frameCount++;
    int result = avcodec_send_frame(m_context.get(), m_frame.get());
    if (result < 0) return result;
    if ((result = avcodec_receive_packet(m_context.get(), m_packet.get())) < 0) return result;
    // Nothing is copied and the count stays 0 when the packet does not fit; the packet is released
    // on both paths.
    if (m_packet->size > destinationBytes) {
        result = AVERROR_BUFFER_TOO_SMALL;
    } else {
        std::memcpy(destination, m_packet->data, static_cast<std::size_t>(m_packet->size));
        if (bytesWritten) *bytesWritten = m_packet->size;
    }
    av_packet_unref(m_packet.get());
    return result;
}

std::unique_ptr<ProResDecoder> ProResDecoder::open() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PRORES);
    if (!codec) return nullptr;
    std::unique_ptr<ProResDecoder> decoder(new ProResDecoder);
    decoder->m_codec = codec;
    decoder->m_packet.reset(av_packet_alloc());
    decoder->m_decoded.reset(av_frame_alloc());
    decoder->m_converted.reset(av_frame_alloc());
    if (!decoder->m_packet || !decoder->m_decoded || !decoder->m_converted) return nullptr;
    if (decoder->openContext() < 0) return nullptr;
    return decoder;
}

// The old context goes first, so a failure leaves none and decode then answers with ENOMEM.
int ProResDecoder::openContext() {
    m_context.reset();
    ProResCodecPtr<AVCodecContext> context(avcodec_alloc_context3(m_codec));
    if (!context) return AVERROR(ENOMEM);
    prepare(*context, m_sliceThreads);
    if (const int result = avcodec_open2(context.get(), m_codec, nullptr); result < 0) return result;
    m_context = std::move(context);
    return 0;
}

void ProResDecoder::setSliceThreads(std::int32_t threads) {
    // Without a context even an unchanged number goes on to openContext, which gives a way to
    // recover from a failed opening.
    if (threads == m_sliceThreads && m_context) return;
    m_sliceThreads = threads;
    // Without a context the next decode fails; the old one is gone either way.
    openContext();
}

std::int32_t ProResDecoder::decode(const void* frame, std::int32_t frameBytes, const ProResPixelBuffer& destination) {
    if (!frame || frameBytes <= 0) return AVERROR(EINVAL);
    if (!m_context) return AVERROR(ENOMEM);
    if (const int result = checkPixelBuffer(destination); result < 0) return result;
    // FFmpeg's readers may run past the end of the data, so the input needs zeroed padding.
    // av_new_packet provides it; the caller's memory need not have it, hence the copy.
    int result = av_new_packet(m_packet.get(), frameBytes);
    if (result < 0) return result;
    std::memcpy(m_packet->data, frame, static_cast<std::size_t>(frameBytes));
    result = avcodec_send_packet(m_context.get(), m_packet.get());
    av_packet_unref(m_packet.get());
    if (result < 0) return result;
    if ((result = avcodec_receive_frame(m_context.get(), m_decoded.get())) < 0) return result;

    if (destination.width > m_decoded->width || destination.height > m_decoded->height) {
        result = AVERROR(EINVAL);
    } else if (const AVFrame* planar = asPlanar422()) {
        packPicture(*planar, destination);
    } else {
        result = AVERROR(ENOMEM);
    }
    av_frame_unref(m_decoded.get());
    return result;
}

// release hands the old scaler to sws_getCachedContext, which returns it if size and format still
// match, or frees it and makes another. The result points into m_decoded or m_converted and holds
// until the next decode.
const AVFrame* ProResDecoder::asPlanar422() {
    const AVFrame& decoded = *m_decoded;
    if (decoded.format == kPlanarFormat) return &decoded;
    // 4:4:4 sources, with or without alpha, and other depths.
    m_scaler.reset(sws_getCachedContext(m_scaler.release(), decoded.width, decoded.height,
                                        static_cast<AVPixelFormat>(decoded.format), decoded.width, decoded.height,
                                        kPlanarFormat, SWS_BICUBIC, nullptr, nullptr, nullptr));
    AVFrame& converted = *m_converted;
    // The converted picture is reused while the size stays the same. A failed allocation resets
    // the frame, so the next call tries again.
    if (converted.width != decoded.width || converted.height != decoded.height) {
        av_frame_unref(&converted);
        converted.format = kPlanarFormat;
        converted.width = decoded.width;
        converted.height = decoded.height;
        if (av_frame_get_buffer(&converted, 0) < 0) {
            av_frame_unref(&converted);
            return nullptr;
        }
    }
    if (!m_scaler) return nullptr;
    if (sws_scale(m_scaler.get(), decoded.data, decoded.linesize, 0, decoded.height, converted.data,
                  converted.linesize) != decoded.height)
        return nullptr;
    return &converted;
}
