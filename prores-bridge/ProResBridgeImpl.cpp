extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>
#include <new>

#include "ProResBridge.h"
#include "ProResCodec.h"
#include "ProResFlavours.h"
#include "tnException.h"

namespace {

// The one implementation of the bridge: an encoder in mode 2, a decoder in
// mode 3, neither in mode 1 (frame sizes only) or above.
class alignas(16) ProResBridgeImpl final : public ProResBridge {
public:
    // Throws rather than leaving a half-built object: mode 0 is refused, and modes 2 and 3 fail
    // when their codec cannot be opened. Other values, 1 or 4 for instance, give an object with
    // neither codec, which can still answer getFrameSizes.
    explicit ProResBridgeImpl(std::int32_t mode) {
        if (mode == 0) TN_THROW(tnException, L"ProRes Codec - invalid initialisation", TN_E_FAIL);
        if (mode == kEncoder && !(m_encoder = ProResEncoder::open()))
            TN_THROW(tnException, L"PROpenEncoder failed", TN_E_FAIL);
        if (mode == kDecoder && !(m_decoder = ProResDecoder::open()))
            TN_THROW(tnException, L"PROpenDecoder failed", TN_E_FAIL);
        m_mode = mode;
    }

    ~ProResBridgeImpl() override {
        m_decoder.reset();
        m_encoder.reset();
        m_mode = 0;
    }

    void getFrameSizes(std::uint32_t fourcc, std::int32_t width, std::int32_t height, std::int32_t* maxFrameBytes,
                       std::int32_t* targetFrameBytes) override {
        // An unknown flavour or an unusable size is not an error here: both outputs become 0, and
        // the caller has to test for that.
        const ProResFrameSizes sizes = proResFrameSizes(fourcc, width, height);
        if (maxFrameBytes) *maxFrameBytes = sizes.maximum;
        if (targetFrameBytes) *targetFrameBytes = sizes.target;
    }

    std::int32_t decodeFrame(const void* frame, std::int32_t frameBytes, const ProResPixelBuffer* destination,
                             std::uint32_t /*flags*/) override {
        // A wrong mode is thrown, while bad arguments and codec errors come back as negative
        // numbers. The frame pointer and its length are checked in ProResDecoder::decode.
        if (!m_decoder) TN_THROW(tnException, L"ProRes codec not initialised to decode video frame", TN_E_CODEC_START);
        if (!destination) return AVERROR(EINVAL);
        return m_decoder->decode(frame, frameBytes, *destination);
    }

    std::int32_t encodeFrame(const ProResEncodeParams* params, const ProResPixelBuffer* source, void* destination,
                             std::int32_t destinationBytes, std::int32_t* bytesWritten) override {
        if (!m_encoder) TN_THROW(tnException, L"ProRes codec not initialised to encode video frame", TN_E_CODEC_START);
        if (!params || !source) {
            // ProResEncoder::encode clears the count itself, but this early return does not reach
            // it.
            if (bytesWritten) *bytesWritten = 0;
            return AVERROR(EINVAL);
        }
        return m_encoder->encode(*params, *source, destination, destinationBytes, bytesWritten);
    }

    std::int32_t takePicture(const ProResEncodeParams* params, const ProResPixelBuffer* source) override {
        if (!m_encoder) TN_THROW(tnException, L"ProRes codec not initialised to encode video frame", TN_E_CODEC_START);
        if (!params || !source) return AVERROR(EINVAL);
        return m_encoder->take(*params, *source);
    }

    std::int32_t encodeTaken(void* destination, std::int32_t destinationBytes, std::int32_t* bytesWritten) override {
        if (!m_encoder) TN_THROW(tnException, L"ProRes codec not initialised to encode video frame", TN_E_CODEC_START);
        return m_encoder->encodeTaken(destination, destinationBytes, bytesWritten);
    }

    void setSliceThreads(std::int32_t threads) override {
        // At most one of the two exists; in sizes-only mode the call does nothing. The encoder
        // just notes the number until its next take, the decoder reopens its context at once if
        // the number changed.
        if (m_encoder) m_encoder->setSliceThreads(threads);
        if (m_decoder) m_decoder->setSliceThreads(threads);
    }

private:
    std::int32_t m_mode = 0;
    std::unique_ptr<ProResEncoder> m_encoder;
    std::unique_ptr<ProResDecoder> m_decoder;
};

}  // namespace

extern "C" TN_EXPORT ProResBridge* CreateProResBridge(std::int32_t mode) {
    // nothrow turns a failed allocation of the object into null; exceptions from the constructor
    // still leave the factory, so a caller has to be ready for both.
    return new (std::nothrow) ProResBridgeImpl(mode);
}
