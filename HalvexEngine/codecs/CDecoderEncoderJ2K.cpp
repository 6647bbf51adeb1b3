/*
 * Decodes JPEG 2000 code-streams into "uyvy" or "v210" pictures and encodes such pictures into
 * code-streams, through OpenJPEG. Each PassData wraps its frame in a job of its own; code() runs
 * the job at once or submits it to the pool, and the job's handOver later sends the result to the
 * output cache. A job carries its own buffers, error logger and stored exception, so run leaves
 * the codec object alone and only handOver uses it, with PassData or Flush holding m_codecLock.
 * Start makes the pool; without one, pictures are coded in the caller's thread. An interlaced
 * frame is two code-streams, one after the other, each holding every second row.
 */
#include "CDecoderEncoderJ2K.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "CodecProcessors.h"
#include "StringUtilities.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnVideoSampling2J2K.h"

namespace keys = tnAttributeKeys;
using halvex::platform::Event;

namespace {

// One logger takes the warnings of all codecs, made at the first warning. It is kept apart from a
// picture's m_errors, which the encoder's handOver reads to fail a picture, so a warning alone
// does not lose one.
j2k::kdu_to_mw_logger& warningLogger() {
    static j2k::kdu_to_mw_logger logger(4);
    return logger;
}

// The error handler speaks to the picture's own logger: pictures code at once.
void onError(const char* text, void* errors) { static_cast<j2k::kdu_to_mw_logger*>(errors)->message(text); }
void onWarning(const char* text, void*) { warningLogger().message(text); }

// A single-threaded codec of the library with the engine's handlers, its
// errors told to the picture's logger; freed with it.
struct Codec {
    // Owned from construction on. The library keeps the address of the errors logger, so the
    // logger must outlive this object; the jobs hold it as a member for that reason.
    opj_codec_t* codec;
    Codec(opj_codec_t* made, j2k::kdu_to_mw_logger& errors) : codec(made) {
        opj_set_error_handler(codec, onError, &errors);
        opj_set_warning_handler(codec, onWarning, nullptr);
        opj_set_info_handler(codec, nullptr, nullptr);
    }
    ~Codec() { opj_destroy_codec(codec); }
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;
};

// An OpenJPEG stream, freed with this object. The user data is set with a null free function, so
// the source or output behind the stream stays with its owner.
struct Stream {
    opj_stream_t* stream;
    explicit Stream(bool input) : stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, input ? OPJ_TRUE : OPJ_FALSE)) {}
    ~Stream() { opj_stream_destroy(stream); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
};

// Owns the picture's planes in the library's form. It starts null because the decoder lets
// opj_read_header fill it in, possibly not at all on failure, while the encoder assigns what
// opj_image_create returns.
struct Image {
    opj_image_t* image = nullptr;
    ~Image() {
        if (image != nullptr) opj_image_destroy(image);
    }
};

// The library's stream calls over the memory streams.
OPJ_SIZE_T readSource(void* to, OPJ_SIZE_T n, void* user) {
    // The library takes (OPJ_SIZE_T)-1, not 0, as the end of the stream, so an empty read is
    // turned into that.
    const std::size_t count = static_cast<j2k::source_stream*>(user)->read(static_cast<std::uint8_t*>(to), n);
    return count == 0 ? static_cast<OPJ_SIZE_T>(-1) : count;
}
OPJ_OFF_T skipSource(OPJ_OFF_T n, void* user) {
    auto* source = static_cast<j2k::source_stream*>(user);
    // A skip is held within the source and the distance really moved is returned: at position 90
    // of 100 bytes, a skip of 20 stops at 100 and returns 10. Negative skips stop at 0 in the same
    // way.
    const auto to = std::clamp<OPJ_OFF_T>(static_cast<OPJ_OFF_T>(source->position()) + n, 0,
                                          static_cast<OPJ_OFF_T>(source->size()));
    const OPJ_OFF_T moved = to - static_cast<OPJ_OFF_T>(source->position());
    source->seek(static_cast<std::size_t>(to));
    return moved;
}
OPJ_BOOL seekSource(OPJ_OFF_T to, void* user) {
    // A negative offset is refused before the cast, which would otherwise make it a huge unsigned
    // position.
    return to >= 0 && static_cast<j2k::source_stream*>(user)->seek(static_cast<std::size_t>(to));
}
OPJ_SIZE_T writeOutput(void* from, OPJ_SIZE_T n, void* user) {
    static_cast<j2k::j2c_output*>(user)->write(static_cast<const std::uint8_t*>(from), n);
    return n;
}
OPJ_OFF_T skipOutput(OPJ_OFF_T n, void* user) {
    auto* output = static_cast<j2k::j2c_output*>(user);
    const OPJ_OFF_T to = static_cast<OPJ_OFF_T>(output->position()) + n;
    if (to < 0) return -1;
    // A skip beyond the end fills the gap with zeros, so the output has no undefined bytes: with
    // 100 bytes written and the position at 100, a skip of 20 appends 20 zeros. A skip that stays
    // inside what is written only moves the position.
    if (static_cast<std::size_t>(to) > output->length()) {
        const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(to) - output->length());
        output->seek(output->length());
        output->write(zeros.data(), zeros.size());
    } else {
        output->seek(static_cast<std::size_t>(to));
    }
    return n;
}
OPJ_BOOL seekOutput(OPJ_OFF_T to, void* user) {
    return to >= 0 && static_cast<j2k::j2c_output*>(user)->seek(static_cast<std::size_t>(to));
}

// Written byte by byte, so v210 words come out little-endian whatever the host's byte order or the
// address's alignment.
void putLe32(std::uint8_t* at, std::uint32_t word) {
    at[0] = static_cast<std::uint8_t>(word);
    at[1] = static_cast<std::uint8_t>(word >> 8);
    at[2] = static_cast<std::uint8_t>(word >> 16);
    at[3] = static_cast<std::uint8_t>(word >> 24);
}

std::uint32_t le32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// A sample of the given precision brought to another.
std::int32_t toPrecision(std::int32_t value, int from, int to) {
    // Going down drops the low bits without rounding (10 to 8 bits: 1023 becomes 255); going up
    // shifts zeros in (8 to 10 bits: 200 becomes 800). The clamp brings back values the decoder
    // leaves outside the range, negative ones included.
    const std::int32_t scaled = from > to ? value >> (from - to) : value << (to - from);
    return std::clamp(scaled, 0, (1 << to) - 1);
}

}  // namespace

CDecoderEncoderJ2K::CDecoderEncoderJ2K(const tnVS& sampling, EFrameRate frameRate, IOutputFrameCache* outputCache,
                                       Event* stopEvent, Event* quitEvent, std::wstring name, bool makePicture)
    : CDecoderEncoder(sampling, frameRate, outputCache, stopEvent, quitEvent, std::move(name), makePicture) {}

CDecoderEncoderJ2K::~CDecoderEncoderJ2K() = default;

void CDecoderEncoderJ2K::Start() { startWorkers(codecProcessors()); }

void CDecoderEncoderJ2K::startWorkers(std::uint32_t processors) {
    // The earlier pool goes before the new one is made, so a second Start does not leave two sets
    // of threads running.
    m_workers.reset();
    const std::uint32_t count = Workers::workersFor(processors);
    TL_WriteLog(7, tnLogModule().c_str(), L"Initializing %d Kakadu threads", static_cast<int>(count));
    // A pool of one would gain nothing over the caller's thread. m_workers then stays null, and
    // code, Flush and workers all take that to mean that pictures are coded in place.
    if (count < 2) return;
    std::vector<std::shared_ptr<Worker>> own;
    for (std::uint32_t n = 0; n < count; ++n) own.push_back(std::make_shared<Worker>());
    m_workers = std::make_unique<Workers>(std::move(own));
}

// Only code and Flush hand pictures over; nothing here does. Pictures still in the pool have to be
// flushed first if they are to reach the output cache.
void CDecoderEncoderJ2K::Stop() {
    if (m_workers) TL_WriteLog(7, tnLogModule().c_str(), L"Deleting Kakadu threads");
    m_workers.reset();
}

tnResult CDecoderEncoderJ2K::Uninitialise() {
    m_workers.reset();
    return CDecoderEncoder::Uninitialise();
}

// Reckoned from the processors and not from m_workers, so the answer is the same before Start as
// after it. It is the same sum handOverDone uses as its limit.
std::uint32_t CDecoderEncoderJ2K::framesHeld() const {
    return Workers::workersFor(codecProcessors()) + static_cast<std::uint32_t>(kSparePictures);
}

std::size_t CDecoderEncoderJ2K::workers() const { return m_workers ? m_workers->workers() : 0; }

// Any scan other than interlaced counts as one field, a missing one included.
int CDecoderEncoderJ2K::fields() const { return m_vs.isEqual(keys::kScan, keys::kScanInterlace) ? 2 : 1; }

// Both PassData methods call this with m_codecLock held. Without a pool the picture is run and
// handed over before returning, so the result is this picture's own.
tnResult CDecoderEncoderJ2K::code(std::shared_ptr<Picture> picture) {
    if (!m_workers) {
        Worker here;
        picture->run(here);
        return picture->handOver(*this);
    }
    // With a pool the result tells of whichever pictures were handed over in this call, which may
    // be earlier ones; a failure, or an exception rethrown by handOver, can therefore surface
    // several frames after the one that caused it.
    m_workers->submit(std::move(picture));
    return handOverDone(false);
}

tnResult CDecoderEncoderJ2K::handOverDone(bool draining) {
    // The limit on pictures left waiting: none when draining, otherwise one for each worker and a
    // few spare, which bounds the memory held when input comes faster than the coding. m_workers
    // must not be null here.
    const std::size_t held = draining ? 0 : m_workers->workers() + kSparePictures;
    // The cast holds because code submits nothing but Picture objects to this pool.
    return m_workers->takeDone(held,
                               [this](Workers::Job& done) { return static_cast<Picture&>(done).handOver(*this); });
}

tnResult CDecoderEncoderJ2K::Flush(int) {
    // The same lock as PassData takes, so no new picture can enter the pool while it is drained.
    std::lock_guard hold(m_codecLock);
    // Without a pool, code has already handed over every picture it was given, so nothing can be
    // waiting.
    if (!m_workers) return TN_S_OK;
    return flushInFlight(*m_workers, [this] { return handOverDone(true); });
}

// ---------------------------------------------------------------- decoder

CDecoderJ2K::CDecoderJ2K(const tnVS& source, EFrameRate frameRate, IOutputFrameCache* outputCache, Event* stopEvent,
                         Event* quitEvent)
    : CDecoderEncoderJ2K(source, frameRate, outputCache, stopEvent, quitEvent, L"Decode Video J2K", true) {}

tnResult CDecoderJ2K::Initialise() {
    const tnResult base = CDecoderEncoderJ2K::Initialise();
    if (tnFailed(base)) return base;
    TL_WriteLog(7, tnLogModule().c_str(), L"Initializing J2K Decoder using Kakadu Codec");
    return TN_S_OK;
}

// A frame's fields decoded into a picture of its own.
class CDecoderJ2K::Decoded final : public Picture {
public:
    Decoded(std::shared_ptr<TransferBuffer> coded, std::shared_ptr<UncompressedVideoFrame> into, int fieldCount)
        : m_frame(std::move(coded)), m_picture(std::move(into)), m_fields(fieldCount) {}

    // May run on a worker's thread, where an exception must not escape. It is stored and thrown
    // again by handOver, in the thread that called PassData or Flush.
    void run(Worker&) noexcept override {
        try {
            decode();
        } catch (...) {
            m_failure = std::current_exception();
        }
        // The code-streams are not needed past here; their memory goes back now.
        m_frame.reset();
    }

    // To be called once, after run: the picture is moved out to the output cache. A stored
    // exception comes first, since m_yuv is still true when decoding stopped on an error.
    tnResult handOver(CDecoderEncoderJ2K& codec) override {
        if (m_failure) std::rethrow_exception(m_failure);
        if (!m_yuv) return TN_E_FAIL;
        return static_cast<CDecoderJ2K&>(codec)._sendToOutputCache(TN_S_OK, std::move(m_picture));
    }

private:
    void decode();

    std::shared_ptr<TransferBuffer> m_frame;
    std::shared_ptr<UncompressedVideoFrame> m_picture;
    int m_fields;
    // Cleared only when a code-stream does not have three components; library errors go through
    // m_failure instead.
    bool m_yuv = true;
    // One logger for each picture, so the text put in the exception cannot come from another
    // picture being decoded at the same time.
    j2k::kdu_to_mw_logger m_errors{3};
    std::exception_ptr m_failure;
};

void CDecoderJ2K::Decoded::decode() {
    const int fieldCount = m_fields;
    j2k::source_stream source(m_frame->data(), m_frame->length());
    UncompressedVideoFrame& picture = *m_picture;
    const bool tenBit = picture.bitDepth() == 10;
    for (int f = 0; f < fieldCount; ++f) {
        // The source is shared by both fields, while the codec, stream and image are made anew for
        // each. This call moves it on to the second field's code-stream.
        if (f > 0) source.nextCodeStream();
        Codec codec(opj_create_decompress(OPJ_CODEC_J2K), m_errors);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        Stream stream(true);
        opj_stream_set_read_function(stream.stream, readSource);
        opj_stream_set_skip_function(stream.stream, skipSource);
        opj_stream_set_seek_function(stream.stream, seekSource);
        opj_stream_set_user_data(stream.stream, &source, nullptr);
        // The length is that of the whole buffer, both fields included, and not of this field's
        // code-stream.
        opj_stream_set_user_data_length(stream.stream, source.size());
        Image image;
        // The calls must go in this order and stop at the first failure: the header creates the
        // image, and decoding fills its component data.
        if (!opj_setup_decoder(codec.codec, &parameters) ||
            !opj_read_header(stream.stream, codec.codec, &image.image) ||
            !opj_decode(codec.codec, stream.stream, image.image) || !opj_end_decompress(codec.codec, stream.stream)) {
            TN_THROW(tnException, L"J2K decoder returned error. " + m_errors.lastText(), j2k::kLibraryError);
        }
        // Returning here also leaves out any further field; handOver then answers TN_E_FAIL and
        // the picture is not sent.
        if (image.image->numcomps != 3) {
            TL_WriteLog(3, tnLogModule().c_str(), L"JPEG 2000 frame does not have 3 components, it is not YUV");
            m_yuv = false;
            return;
        }
        const opj_image_comp_t* comps = image.image->comps;
        // Only what both the code-stream and the picture have is copied. The width is rounded down
        // to even, since two pixels share one chroma pair: 1921 becomes 1920.
        const std::uint32_t width = std::min(comps[0].w, picture.storedWidth()) & ~1u;
        // The narrowest of the two chroma planes and half the luma width, so neither plane is read
        // past its row.
        const std::uint32_t chroma = std::min({comps[1].w, comps[2].w, width / 2});
        for (std::uint32_t line = 0; line < comps[0].h; ++line) {
            const std::uint32_t row = static_cast<std::uint32_t>(f) + line * fieldCount;
            // Ends at the picture's last row or at the shortest plane; rows not reached keep the
            // template's black.
            if (row >= picture.storedHeight() || line >= comps[1].h || line >= comps[2].h) break;
            const OPJ_INT32* y = comps[0].data + static_cast<std::size_t>(line) * comps[0].w;
            const OPJ_INT32* cb = comps[1].data + static_cast<std::size_t>(line) * comps[1].w;
            const OPJ_INT32* cr = comps[2].data + static_cast<std::size_t>(line) * comps[2].w;
            const int py = static_cast<int>(comps[0].prec);
            const int pc = static_cast<int>(comps[1].prec);
            std::uint8_t* to = picture.pixelAddress(0, row);
            if (!tenBit) {
                // Four bytes carry two pixels in the order Cb, Y, Cr, Y, so each turn uses one
                // chroma pair and two luma samples.
                for (std::uint32_t x = 0; x < chroma; ++x, to += 4) {
                    to[0] = static_cast<std::uint8_t>(toPrecision(cb[x], pc, 8));
                    to[1] = static_cast<std::uint8_t>(toPrecision(y[2 * x], py, 8));
                    to[2] = static_cast<std::uint8_t>(toPrecision(cr[x], pc, 8));
                    to[3] = static_cast<std::uint8_t>(toPrecision(y[2 * x + 1], py, 8));
                }
                continue;
            }
            // These give 0 beyond the row's end, so the last group can be packed like the others
            // when the width is not a multiple of 6. At 1280 pixels the last group starts at pixel
            // 1278 and has two luma samples and one chroma pair; its other samples are 0.
            auto Y = [&](std::uint32_t x) { return x < width ? toPrecision(y[x], py, 10) : 0; };
            auto B = [&](std::uint32_t x) { return x < chroma ? toPrecision(cb[x], pc, 10) : 0; };
            auto R = [&](std::uint32_t x) { return x < chroma ? toPrecision(cr[x], pc, 10) : 0; };
            // The row's padding after the last group is zero, as v210 writers leave it.
            const std::uint8_t* rowEnd = picture.pixelAddress(0, row) + picture.bytesPerRow();
            for (std::uint32_t g = 0; g * 6 < width; ++g, to += 16) {
                const std::uint32_t p = g * 6;
                const std::uint32_t c = g * 3;
                auto word = [](std::int32_t a, std::int32_t b, std::int32_t d) {
                    return static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b) << 10 |
                           static_cast<std::uint32_t>(d) << 20;
                };
                // Six pixels take 16 bytes: four words of three 10-bit samples, the first in the
                // lowest bits. encodeField unpacks the same order.
                putLe32(to, word(B(c), Y(p), R(c)));
                putLe32(to + 4, word(Y(p + 1), B(c + 1), Y(p + 2)));
                putLe32(to + 8, word(R(c + 1), Y(p + 3), B(c + 2)));
                putLe32(to + 12, word(Y(p + 4), R(c + 2), Y(p + 5)));
            }
            if (to < rowEnd) std::memset(to, 0, static_cast<std::size_t>(rowEnd - to));
        }
    }
}

tnResult CDecoderJ2K::PassData(std::shared_ptr<TransferBuffer> frame) {
    // A missing frame or one marked as failed is passed over without an error, and no picture is
    // sent for it.
    if (!frame || frame->frameStatus() != TN_S_OK) return TN_S_OK;
    std::lock_guard hold(m_codecLock);
    // The base sees the frame before the next statement moves it into the job.
    CDecoderEncoder::PassData(frame);
    // Each picture starts from the black template.
    return code(std::make_shared<Decoded>(std::move(frame), std::make_shared<UncompressedVideoFrame>(*m_picture, true),
                                          fields()));
}

// ---------------------------------------------------------------- encoder

CEncoderJ2K::CEncoderJ2K(const tnVS& destination, EFrameRate frameRate, IOutputFrameCache* outputCache,
                         Event* stopEvent, Event* quitEvent)
    : CDecoderEncoderJ2K(destination, frameRate, outputCache, stopEvent, quitEvent, L"Encode Video J2K ", false),
      m_profile(destination.getInt(keys::kJ2kProfile, kLosslessProfile)) {
    // A sampling without a row in the table, or with a size of 0, gets the default size, so
    // m_frameBytes does not come out of the table as 0.
    const J2kAtomRow* row = j2kFrameSizeRow(destination, frameRate);
    m_frameBytes = row != nullptr && row->frameBytes() != 0 ? row->frameBytes() : kDefaultFrameBytes;
    // 0 is let through as it stands. Only kStandardProfile is compared for when coding, and
    // everything else takes the reversible path without a length limit.
    if (m_profile != 0 && m_profile != kStandardProfile && m_profile != kLosslessProfile) {
        TL_WriteLog(4, tnLogModule().c_str(), L"Unsupported J2K profile %d, defaulting to lossless (%d)", m_profile,
                    kLosslessProfile);
        m_profile = kLosslessProfile;
    }
}

// The settings are the same for every frame: told once, at the first.
void CEncoderJ2K::logSettings(const UncompressedVideoFrame& picture, int fieldCount, bool verbose) {
    // Set whether or not anything is logged, so PassData calls this only for the first picture.
    m_configured = true;
    const auto width = static_cast<int>(picture.storedWidth());
    const auto fieldHeight = static_cast<int>(picture.storedHeight()) / fieldCount;
    const std::wstring module = tnLogModule();
    if (verbose) {
        TL_WriteLog(7, module.c_str(), L"Configured for %d fields %dw by %dh", fieldCount, width, fieldHeight);
    }
    if (m_profile != kStandardProfile) {
        if (verbose) TL_WriteLog(7, module.c_str(), L"Configured for Lossless encoding");
    } else if (m_vs.isEqual(keys::kScan, keys::kScanProgressive)) {
        if (verbose) TL_WriteLog(7, module.c_str(), L"Configured for Avid standard encoding (progressive)");
    } else {
        TL_WriteLog(7, module.c_str(), L"Configured for Avid standard encoding (interlaced)");
    }
}

// A picture's fields coded one after another, as the encoder's settings ask.
class CEncoderJ2K::Coded final : public Picture {
public:
    // fieldBytes: the standard profile's length of one field's code-stream.
    Coded(std::shared_ptr<UncompressedVideoFrame> from, int fieldCount, std::int32_t profile, bool progressive,
          std::uint32_t fieldBytes)
        : m_picture(std::move(from)),
          m_fields(fieldCount),
          m_profile(profile),
          m_progressive(progressive),
          m_fieldBytes(fieldBytes) {}

    void run(Worker&) noexcept override {
        try {
            // Fields are appended to m_output in order, and the first that fails ends the loop, so
            // no later field is put behind an incomplete one.
            for (int f = 0; f < m_fields && m_coded; ++f) m_coded = encodeWithinLength(*m_picture, f, m_fields);
        } catch (...) {
            m_failure = std::current_exception();
        }
        // The input is not needed past here; its memory goes back now.
        m_picture.reset();
    }

    tnResult handOver(CDecoderEncoderJ2K& codec) override {
        if (m_failure) std::rethrow_exception(m_failure);
        // The library can report an error through the handler as well as by its return values;
        // either one drops the picture.
        if (!m_coded || m_errors.seen()) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Encoder error compressing J2K frame");
            return TN_E_FAIL;
        }
        if (m_output.length() == 0) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Empty output frame from J2K encoder");
            return TN_E_FAIL;
        }
        auto& encoder = static_cast<CEncoderJ2K&>(codec);
        const auto length = static_cast<std::uint32_t>(m_output.length());
        // The bytes are still owned by this job's m_output, which lives until the call has
        // returned.
        return encoder._sendDataToOutputCache(TN_S_OK, m_output.data(), length, length, &encoder.m_vs);
    }

private:
    // A field's code-stream after those before it; the standard profile's
    // within its length.
    bool encodeWithinLength(const UncompressedVideoFrame& picture, int field, int fieldCount);
    // bytes: the code-stream's length in the standard profile.
    bool encodeField(const UncompressedVideoFrame& picture, int field, int fieldCount, std::uint32_t bytes);

    std::shared_ptr<UncompressedVideoFrame> m_picture;
    int m_fields;
    std::int32_t m_profile;
    bool m_progressive;
    std::uint32_t m_fieldBytes;
    // Starts true because it is also the condition that lets run's loop begin.
    bool m_coded = true;
    // Holds all of the picture's code-streams, one straight after another.
    j2k::j2c_output m_output;
    j2k::kdu_to_mw_logger m_errors{3};
    std::exception_ptr m_failure;
};

bool CEncoderJ2K::Coded::encodeWithinLength(const UncompressedVideoFrame& picture, int field, int fieldCount) {
    // Where this field begins. Lengths are measured from here and a retry cuts back to here, which
    // keeps the field before it.
    const std::size_t start = m_output.length();
    m_output.truncate(start);
    // The other profiles are coded without loss, so their size follows from the picture and the 0
    // is not used.
    if (m_profile != kStandardProfile) return encodeField(picture, field, fieldCount, 0);
    // The library's allocation leaves out the packet and tile-part length
    // markers it writes after it (some hundred bytes a code-stream), so it is
    // given a thousandth less than the length; a field that still comes out
    // over is coded again for that much less.
    constexpr int kAttempts = 3;
    const std::uint32_t length = m_fieldBytes;
    // For a length of 500000 the first target is 499500.
    std::uint32_t target = length - length / 1000;
    for (int attempt = 1;; ++attempt) {
        if (attempt > 1) m_output.truncate(start);
        if (!encodeField(picture, field, fieldCount, target)) return false;
        const std::size_t coded = m_output.length() - start;
        if (coded <= length) return true;
        // After the last attempt the longer field is kept and only logged; it does not fail the
        // picture, so a code-stream can exceed m_fieldBytes.
        if (attempt == kAttempts) {
            TL_WriteLog(4, tnLogModule().c_str(), L"J2K field of %u bytes is over its %u bytes",
                        static_cast<std::uint32_t>(coded), length);
            return true;
        }
        // The excess plus another thousandth comes off the target: 501000 bytes coded for a length
        // of 500000 take off 1000 + 500, so 499500 becomes 498000.
        const std::size_t less = coded - length + length / 1000;
        // The target is unsigned, so a reduction larger than the target would wrap round to a huge
        // one; it stops at 1 instead.
        target = target > less ? static_cast<std::uint32_t>(target - less) : 1;
    }
}

bool CEncoderJ2K::Coded::encodeField(const UncompressedVideoFrame& picture, int field, int fieldCount,
                                     std::uint32_t bytes) {
    const std::uint32_t width = picture.storedWidth();
    // The rows of one field: 1080 stored rows with two fields give 540.
    const std::uint32_t height = picture.storedHeight() / static_cast<std::uint32_t>(fieldCount);
    opj_image_cmptparm_t parts[3] = {};
    for (int c = 0; c < 3; ++c) {
        // 4:2:2 sampling: chroma has half the luma's columns but all of its rows.
        parts[c].dx = c == 0 ? 1 : 2;
        parts[c].dy = 1;
        parts[c].w = c == 0 ? width : width / 2;
        parts[c].h = height;
        // 10 bits for 8-bit pictures too; their samples are scaled up below to match.
        parts[c].prec = 10;
        parts[c].sgnd = 0;
    }
    Image image;
    image.image = opj_image_create(3, parts, OPJ_CLRSPC_UNSPECIFIED);
    if (image.image == nullptr) return false;
    // opj_image_create does not set the image's area, so it is given here, in luma samples.
    image.image->x0 = 0;
    image.image->y0 = 0;
    image.image->x1 = width;
    image.image->y1 = height;
    OPJ_INT32* y = image.image->comps[0].data;
    OPJ_INT32* cb = image.image->comps[1].data;
    OPJ_INT32* cr = image.image->comps[2].data;
    // PassData lets only two layouts through, so whatever is not V210 is Uyvy8.
    const bool tenBit = picture.layout() == UncompressedVideoFrame::Layout::V210;
    for (std::uint32_t line = 0; line < height; ++line) {
        // Steps over the other field's rows, the reverse of the decoder's row reckoning.
        const std::uint8_t* from = picture.pixelAddress(0, static_cast<std::uint32_t>(field) + line * fieldCount);
        OPJ_INT32* ly = y + static_cast<std::size_t>(line) * width;
        OPJ_INT32* lb = cb + static_cast<std::size_t>(line) * (width / 2);
        OPJ_INT32* lr = cr + static_cast<std::size_t>(line) * (width / 2);
        if (!tenBit) {
            // 8-bit samples are coded at the code-stream's 10 bits.
            for (std::uint32_t x = 0; x < width / 2; ++x, from += 4) {
                // Multiplied by 4, which toPrecision undoes exactly when decoding to 8 bits: 235
                // becomes 940 and then 235 again.
                lb[x] = from[0] << 2;
                ly[2 * x] = from[1] << 2;
                lr[x] = from[2] << 2;
                ly[2 * x + 1] = from[3] << 2;
            }
            continue;
        }
        for (std::uint32_t p = 0, c = 0; p < width; p += 6, c += 3, from += 16) {
            std::int32_t s[12];
            for (int w = 0; w < 4; ++w) {
                const std::uint32_t word = le32(from + 4 * w);
                for (int k = 0; k < 3; ++k) s[3 * w + k] = static_cast<std::int32_t>((word >> (10 * k)) & 0x3FF);
            }
            // Cb0 Y0 Cr0 Y1 Cb1 Y2 Cr1 Y3 Cb2 Y4 Cr2 Y5
            const std::int32_t ys[6] = {s[1], s[3], s[5], s[7], s[9], s[11]};
            const std::int32_t bs[3] = {s[0], s[4], s[8]};
            const std::int32_t rs[3] = {s[2], s[6], s[10]};
            // A group is always unpacked whole, but only samples inside the row are stored. At
            // 1280 pixels the last group gives two luma samples and one chroma pair; without the
            // limits the rest would run into the next line or past the plane.
            for (std::uint32_t k = 0; k < 6 && p + k < width; ++k) ly[p + k] = ys[k];
            for (std::uint32_t k = 0; k < 3 && c + k < width / 2; ++k) {
                lb[c + k] = bs[k];
                lr[c + k] = rs[k];
            }
        }
    }

    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    // No component transform: the samples are already luma and chroma, and the transform needs
    // three components of equal size, which 4:2:2 does not have.
    parameters.tcp_mct = 0;
    // Six resolutions are five levels of wavelet decomposition.
    parameters.numresolution = 6;
    parameters.cp_disto_alloc = 1;
    // A rate of 0 sets no limit on the single layer, which together with the reversible transform
    // below makes the coding lossless. The standard profile replaces it.
    parameters.tcp_rates[0] = 0;
    parameters.prog_order = OPJ_LRCP;
    std::vector<const char*> options;
    if (m_profile == kStandardProfile) {
        // The library has no visual weights per sub-band and no base step to
        // set: it derives each band's step from the band's gain and the
        // samples' precision, and its rate allocation (by squared error) cuts
        // every code-stream to the length asked for. That length, the
        // irreversible transform, levels, order, blocks, precincts, tile-parts
        // and markers are the profile's own; the weights and step are not
        // carried over, so its pictures at a length are close to, not the
        // same as, the profile's visually weighted ones.
        const int block = m_progressive ? 64 : 32;
        parameters.irreversible = 1;
        parameters.prog_order = OPJ_CPRL;
        parameters.cblockw_init = block;
        parameters.cblockh_init = block;
        // Without this bit the library ignores the precinct sizes below.
        parameters.csty |= 0x01;
        // Must go with numresolution, so that each resolution has its own precinct size. The
        // library counts these from the highest resolution down, so the 128 at index 5 is for the
        // lowest.
        parameters.res_spec = 6;
        for (int r = 0; r < 6; ++r) {
            parameters.prcw_init[r] = r < 5 ? 256 : 128;
            parameters.prch_init[r] = r < 5 ? 256 : 128;
        }
        // Starts a new tile-part at each component. CPRL order puts all of a component's packets
        // together, so a code-stream has three tile-parts.
        parameters.tp_on = 1;
        parameters.tp_flag = 'C';
        // The library's rate is a ratio to a size it reckons as every
        // component at full resolution (three 10-bit samples a pixel), not
        // the 4:2:2 samples' own: reckoned on those, frames came out half as
        // long again as their length.
        const double raw = (static_cast<double>(width) * height * 3) * 10 / 8;
        // For a 1920 by 540 field, raw is 3888000 bytes, and a target of 499500 gives a rate of
        // about 7.78. The inner limit avoids dividing by 0; the outer one keeps the ratio from
        // falling below 1 when the target is larger than raw.
        parameters.tcp_rates[0] = static_cast<float>(std::max(1.0, raw / std::max<std::uint32_t>(bytes, 1)));
        // Asks for the packet length and tile-part length markers. The library reads the list up
        // to the null pointer, so that must stay last.
        options = {"PLT=YES", "TLM=YES", nullptr};
    } else {
        // The reversible transform works in whole numbers, so the 10-bit samples come back
        // exactly.
        parameters.irreversible = 0;
    }
    Codec codec(opj_create_compress(OPJ_CODEC_J2K), m_errors);
    if (!opj_setup_encoder(codec.codec, &parameters, image.image)) return false;
    // The list is empty outside the standard profile and has no closing null then, so it must not
    // be passed.
    if (!options.empty() && !opj_encoder_set_extra_options(codec.codec, options.data())) return false;
    Stream stream(false);
    opj_stream_set_write_function(stream.stream, writeOutput);
    opj_stream_set_skip_function(stream.stream, skipOutput);
    opj_stream_set_seek_function(stream.stream, seekOutput);
    opj_stream_set_user_data(stream.stream, &m_output, nullptr);
    // Start writes the main header, encode the tile and end closes the code-stream; a failure in
    // one skips the rest and makes the field fail.
    return opj_start_compress(codec.codec, image.image, stream.stream) && opj_encode(codec.codec, stream.stream) &&
           opj_end_compress(codec.codec, stream.stream);
}

tnResult CEncoderJ2K::PassData(std::shared_ptr<TransferBuffer> frame) {
    std::lock_guard hold(m_codecLock);
    CDecoderEncoder::PassData(frame);
    auto picture = UncompressedVideoFrame::fromTransferBuffer(frame);
    const std::int32_t display = m_vs.getInt(keys::kDisplayWidth, 0);
    // Pictures stored at three quarters of their display width are widened before coding: 1440 to
    // 1920 and 960 to 1280. Other widths are coded as stored.
    if ((picture->storedWidth() == 1440 && display == 1920) || (picture->storedWidth() == 960 && display == 1280)) {
        picture = UncompressedVideoFrame::fromTransferBuffer(UncompressedVideoFrame::convertWidth(display, picture));
    }
    const bool verbose = m_verboseFrames > 0;
    if (verbose) {
        --m_verboseFrames;
        TL_WriteLog(7, tnLogModule().c_str(), L"Encoding Frame with Kakadu Codec");
    }
    const auto layout = picture->layout();
    // encodeField can unpack only these two layouts, so others are refused before a job is made.
    if (layout != UncompressedVideoFrame::Layout::Uyvy8 && layout != UncompressedVideoFrame::Layout::V210) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Empty output frame from J2K encoder");
        return TN_E_FAIL;
    }
    const int fieldCount = fields();
    if (!m_configured) logSettings(*picture, fieldCount, verbose);
    const bool progressive = m_vs.isEqual(keys::kScan, keys::kScanProgressive);
    // A progressive picture is one field and gets the whole m_frameBytes; otherwise each field has
    // a fixed length and the table's size is not used. Only the standard profile keeps to either.
    const std::uint32_t fieldBytes =
        progressive ? m_frameBytes / static_cast<std::uint32_t>(fieldCount) : kInterlacedFieldBytes;
    // The job takes the picture and copies of the settings, so it need not read the encoder's
    // members while it runs.
    return code(std::make_shared<Coded>(std::move(picture), fieldCount, m_profile, progressive, fieldBytes));
}
