#pragma once

#include <cstdint>
#include <memory>

#include "ProResBridge.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// The codec library's objects, freed by their own functions.
struct ProResCodecDeleter {
    void operator()(AVCodecContext* context) const;
    void operator()(AVFrame* frame) const;
    void operator()(AVPacket* packet) const;
    void operator()(SwsContext* scaler) const;
};
template <class T>
using ProResCodecPtr = std::unique_ptr<T, ProResCodecDeleter>;

// One ProRes encoder. The codec is set up for the flavour, size and scan of the
// first frame and set up again whenever these change.
class ProResEncoder {
public:
    // Null when the codec library has no ProRes encoder.
    static std::unique_ptr<ProResEncoder> open();

    std::int32_t encode(const ProResEncodeParams& params, const ProResPixelBuffer& source, void* destination,
                        std::int32_t destinationBytes, std::int32_t* bytesWritten);
    // encode in two steps: the source copied into the encoder's own picture,
    // then that picture coded (once).
    std::int32_t take(const ProResEncodeParams& params, const ProResPixelBuffer& source);
    std::int32_t encodeTaken(void* destination, std::int32_t destinationBytes, std::int32_t* bytesWritten);
    // 0: as many as the processors; the codec is set up again for a change.
    void setSliceThreads(std::int32_t threads) { m_sliceThreads = threads; }

private:
    struct Setup {
        std::uint32_t fourcc = 0;
        int width = 0;
        int height = 0;
        bool interlaced = false;
        std::int32_t threads = 0;
        bool operator==(const Setup&) const = default;
    };

    explicit ProResEncoder(const AVCodec* codec);
    int configure(const Setup& setup);

    const AVCodec* m_codec;
    ProResCodecPtr<AVCodecContext> m_context;
    ProResCodecPtr<AVFrame> m_frame;
    ProResCodecPtr<AVPacket> m_packet;
    Setup m_setup;
    std::int32_t m_sliceThreads = 0;
    std::int64_t m_frameCount = 0;
    // A picture taken and not yet coded.
    bool m_taken = false;
};

// One ProRes decoder: any ProRes frame to the caller's 4:2:2 formats.
class ProResDecoder {
public:
    // Null when the codec library has no ProRes decoder or it cannot be opened.
    static std::unique_ptr<ProResDecoder> open();

    std::int32_t decode(const void* frame, std::int32_t frameBytes, const ProResPixelBuffer& destination);
    // 0: as many as the processors; the decoder is opened again for a change.
    void setSliceThreads(std::int32_t threads);

private:
    ProResDecoder() = default;
    int openContext();
    // The decoded frame as planar 10-bit 4:2:2; null on failure.
    const AVFrame* asPlanar422();

    const AVCodec* m_codec = nullptr;
    std::int32_t m_sliceThreads = 0;
    ProResCodecPtr<AVCodecContext> m_context;
    ProResCodecPtr<AVPacket> m_packet;
    ProResCodecPtr<AVFrame> m_decoded;
    ProResCodecPtr<AVFrame> m_converted;
    ProResCodecPtr<SwsContext> m_scaler;
};
