#include "CDecoderEncoderJ2K.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <thread>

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

j2k::kdu_to_mw_logger& errorLogger() {
    static j2k::kdu_to_mw_logger logger(3);
    return logger;
}

j2k::kdu_to_mw_logger& warningLogger() {
    static j2k::kdu_to_mw_logger logger(4);
    return logger;
}

void onError(const char* text, void*) { errorLogger().message(text); }
void onWarning(const char* text, void*) { warningLogger().message(text); }

// A codec of the library with the engine's handlers and workers; freed with it.
struct Codec {
    opj_codec_t* codec;
    explicit Codec(opj_codec_t* made, int threads) : codec(made) {
        opj_set_error_handler(codec, onError, nullptr);
        opj_set_warning_handler(codec, onWarning, nullptr);
        opj_set_info_handler(codec, nullptr, nullptr);
        if (threads > 0) opj_codec_set_threads(codec, threads);
    }
    ~Codec() { opj_destroy_codec(codec); }
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;
};

struct Stream {
    opj_stream_t* stream;
    explicit Stream(bool input) : stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, input ? OPJ_TRUE : OPJ_FALSE)) {}
    ~Stream() { opj_stream_destroy(stream); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
};

struct Image {
    opj_image_t* image = nullptr;
    ~Image() {
        if (image != nullptr) opj_image_destroy(image);
    }
};

// The library's stream calls over the memory streams.
OPJ_SIZE_T readSource(void* to, OPJ_SIZE_T n, void* user) {
    const std::size_t count = static_cast<j2k::source_stream*>(user)->read(static_cast<std::uint8_t*>(to), n);
    return count == 0 ? static_cast<OPJ_SIZE_T>(-1) : count;
}
OPJ_OFF_T skipSource(OPJ_OFF_T n, void* user) {
    auto* source = static_cast<j2k::source_stream*>(user);
    const auto to = std::clamp<OPJ_OFF_T>(static_cast<OPJ_OFF_T>(source->position()) + n, 0,
                                          static_cast<OPJ_OFF_T>(source->size()));
    const OPJ_OFF_T moved = to - static_cast<OPJ_OFF_T>(source->position());
    source->seek(static_cast<std::size_t>(to));
    return moved;
}
OPJ_BOOL seekSource(OPJ_OFF_T to, void* user) {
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
    const std::int32_t scaled = from > to ? value >> (from - to) : value << (to - from);
    return std::clamp(scaled, 0, (1 << to) - 1);
}

}  // namespace

CDecoderEncoderJ2K::CDecoderEncoderJ2K(const tnVS& sampling, EFrameRate frameRate, IOutputFrameCache* outputCache,
                                       Event* stopEvent, Event* quitEvent, std::wstring name, bool makePicture)
    : CDecoderEncoder(sampling, frameRate, outputCache, stopEvent, quitEvent, std::move(name), makePicture) {}

void CDecoderEncoderJ2K::Start() {
    m_threads = j2k::threadCount(static_cast<int>(codecProcessors()));
    TL_WriteLog(7, tnLogModule().c_str(), L"Initializing %d Kakadu threads", m_threads);
}

void CDecoderEncoderJ2K::Stop() {
    if (m_threads > 0) TL_WriteLog(7, tnLogModule().c_str(), L"Deleting Kakadu threads");
    m_threads = 0;
}

int CDecoderEncoderJ2K::fields() const { return m_vs.isEqual(keys::kScan, keys::kScanInterlace) ? 2 : 1; }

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

tnResult CDecoderJ2K::PassData(std::shared_ptr<TransferBuffer> frame) {
    if (!frame || frame->frameStatus() != TN_S_OK) return TN_S_OK;
    CDecoderEncoder::PassData(frame);
    const int fieldCount = fields();
    j2k::source_stream source(frame->data(), frame->length());
    UncompressedVideoFrame& picture = *m_picture;
    const bool tenBit = picture.bitDepth() == 10;
    for (int f = 0; f < fieldCount; ++f) {
        if (f > 0) source.nextCodeStream();
        Codec codec(opj_create_decompress(OPJ_CODEC_J2K), m_threads);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        Stream stream(true);
        opj_stream_set_read_function(stream.stream, readSource);
        opj_stream_set_skip_function(stream.stream, skipSource);
        opj_stream_set_seek_function(stream.stream, seekSource);
        opj_stream_set_user_data(stream.stream, &source, nullptr);
        opj_stream_set_user_data_length(stream.stream, source.size());
        Image image;
        errorLogger().clearSeen();
        if (!opj_setup_decoder(codec.codec, &parameters) ||
            !opj_read_header(stream.stream, codec.codec, &image.image) ||
            !opj_decode(codec.codec, stream.stream, image.image) || !opj_end_decompress(codec.codec, stream.stream)) {
            TN_THROW(tnException, L"J2K decoder returned error. " + errorLogger().lastText(), j2k::kLibraryError);
        }
        if (image.image->numcomps != 3) {
            TL_WriteLog(3, tnLogModule().c_str(), L"JPEG 2000 frame does not have 3 components, it is not YUV");
            return TN_E_FAIL;
        }
        const opj_image_comp_t* comps = image.image->comps;
        const std::uint32_t width = std::min(comps[0].w, picture.storedWidth()) & ~1u;
        const std::uint32_t chroma = std::min({comps[1].w, comps[2].w, width / 2});
        for (std::uint32_t line = 0; line < comps[0].h; ++line) {
            const std::uint32_t row = static_cast<std::uint32_t>(f) + line * fieldCount;
            if (row >= picture.storedHeight() || line >= comps[1].h || line >= comps[2].h) break;
            const OPJ_INT32* y = comps[0].data + static_cast<std::size_t>(line) * comps[0].w;
            const OPJ_INT32* cb = comps[1].data + static_cast<std::size_t>(line) * comps[1].w;
            const OPJ_INT32* cr = comps[2].data + static_cast<std::size_t>(line) * comps[2].w;
            const int py = static_cast<int>(comps[0].prec);
            const int pc = static_cast<int>(comps[1].prec);
            std::uint8_t* to = picture.pixelAddress(0, row);
            if (!tenBit) {
                for (std::uint32_t x = 0; x < chroma; ++x, to += 4) {
                    to[0] = static_cast<std::uint8_t>(toPrecision(cb[x], pc, 8));
                    to[1] = static_cast<std::uint8_t>(toPrecision(y[2 * x], py, 8));
                    to[2] = static_cast<std::uint8_t>(toPrecision(cr[x], pc, 8));
                    to[3] = static_cast<std::uint8_t>(toPrecision(y[2 * x + 1], py, 8));
                }
                continue;
            }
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
                putLe32(to, word(B(c), Y(p), R(c)));
                putLe32(to + 4, word(Y(p + 1), B(c + 1), Y(p + 2)));
                putLe32(to + 8, word(R(c + 1), Y(p + 3), B(c + 2)));
                putLe32(to + 12, word(Y(p + 4), R(c + 2), Y(p + 5)));
            }
            if (to < rowEnd) std::memset(to, 0, static_cast<std::size_t>(rowEnd - to));
        }
    }
    return _sendToOutputCache(frame->frameStatus(), std::make_shared<UncompressedVideoFrame>(picture, true));
}

// ---------------------------------------------------------------- encoder

CEncoderJ2K::CEncoderJ2K(const tnVS& destination, EFrameRate frameRate, IOutputFrameCache* outputCache,
                         Event* stopEvent, Event* quitEvent)
    : CDecoderEncoderJ2K(destination, frameRate, outputCache, stopEvent, quitEvent, L"Encode Video J2K ", false),
      m_profile(destination.getInt(keys::kJ2kProfile, kLosslessProfile)) {
    const J2kAtomRow* row = j2kFrameSizeRow(destination, frameRate);
    m_frameBytes = row != nullptr && row->frameBytes() != 0 ? row->frameBytes() : kDefaultFrameBytes;
    if (m_profile != 0 && m_profile != kStandardProfile && m_profile != kLosslessProfile) {
        TL_WriteLog(4, tnLogModule().c_str(), L"Unsupported J2K profile %d, defaulting to lossless (%d)", m_profile,
                    kLosslessProfile);
        m_profile = kLosslessProfile;
    }
}

// The settings are the same for every frame: told once, at the first.
void CEncoderJ2K::logSettings(const UncompressedVideoFrame& picture, int fieldCount, bool verbose) {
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

std::uint32_t CEncoderJ2K::fieldBytes(int fieldCount) const {
    if (!m_vs.isEqual(keys::kScan, keys::kScanProgressive)) return kInterlacedFieldBytes;
    return m_frameBytes / static_cast<std::uint32_t>(fieldCount);
}

bool CEncoderJ2K::encodeWithinLength(const UncompressedVideoFrame& picture, int field, int fieldCount) {
    const std::size_t start = m_output.length();
    m_output.truncate(start);
    if (m_profile != kStandardProfile) return encodeField(picture, field, fieldCount, 0);
    // The library's allocation leaves out the packet and tile-part length
    // markers it writes after it (some hundred bytes a code-stream), so it is
    // given a thousandth less than the length; a field that still comes out
    // over is coded again for that much less.
    constexpr int kAttempts = 3;
    const std::uint32_t length = fieldBytes(fieldCount);
    std::uint32_t target = length - length / 1000;
    for (int attempt = 1;; ++attempt) {
        if (attempt > 1) m_output.truncate(start);
        if (!encodeField(picture, field, fieldCount, target)) return false;
        const std::size_t coded = m_output.length() - start;
        if (coded <= length) return true;
        if (attempt == kAttempts) {
            TL_WriteLog(4, tnLogModule().c_str(), L"J2K field of %u bytes is over its %u bytes",
                        static_cast<std::uint32_t>(coded), length);
            return true;
        }
        const std::size_t less = coded - length + length / 1000;
        target = target > less ? static_cast<std::uint32_t>(target - less) : 1;
    }
}

bool CEncoderJ2K::encodeField(const UncompressedVideoFrame& picture, int field, int fieldCount, std::uint32_t bytes) {
    const std::uint32_t width = picture.storedWidth();
    const std::uint32_t height = picture.storedHeight() / static_cast<std::uint32_t>(fieldCount);
    opj_image_cmptparm_t parts[3] = {};
    for (int c = 0; c < 3; ++c) {
        parts[c].dx = c == 0 ? 1 : 2;
        parts[c].dy = 1;
        parts[c].w = c == 0 ? width : width / 2;
        parts[c].h = height;
        parts[c].prec = 10;
        parts[c].sgnd = 0;
    }
    Image image;
    image.image = opj_image_create(3, parts, OPJ_CLRSPC_UNSPECIFIED);
    if (image.image == nullptr) return false;
    image.image->x0 = 0;
    image.image->y0 = 0;
    image.image->x1 = width;
    image.image->y1 = height;
    OPJ_INT32* y = image.image->comps[0].data;
    OPJ_INT32* cb = image.image->comps[1].data;
    OPJ_INT32* cr = image.image->comps[2].data;
    const bool tenBit = picture.layout() == UncompressedVideoFrame::Layout::V210;
    for (std::uint32_t line = 0; line < height; ++line) {
        const std::uint8_t* from = picture.pixelAddress(0, static_cast<std::uint32_t>(field) + line * fieldCount);
        OPJ_INT32* ly = y + static_cast<std::size_t>(line) * width;
        OPJ_INT32* lb = cb + static_cast<std::size_t>(line) * (width / 2);
        OPJ_INT32* lr = cr + static_cast<std::size_t>(line) * (width / 2);
        if (!tenBit) {
            // 8-bit samples are coded at the code-stream's 10 bits.
            for (std::uint32_t x = 0; x < width / 2; ++x, from += 4) {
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
    parameters.tcp_mct = 0;
    parameters.numresolution = 6;
    parameters.cp_disto_alloc = 1;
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
        const bool progressive = m_vs.isEqual(keys::kScan, keys::kScanProgressive);
        const int block = progressive ? 64 : 32;
        parameters.irreversible = 1;
        parameters.prog_order = OPJ_CPRL;
        parameters.cblockw_init = block;
        parameters.cblockh_init = block;
        parameters.csty |= 0x01;
        parameters.res_spec = 6;
        for (int r = 0; r < 6; ++r) {
            parameters.prcw_init[r] = r < 5 ? 256 : 128;
            parameters.prch_init[r] = r < 5 ? 256 : 128;
        }
        parameters.tp_on = 1;
        parameters.tp_flag = 'C';
        // The library's rate is a ratio to a size it reckons as every
        // component at full resolution (three 10-bit samples a pixel), not
        // the 4:2:2 samples' own: reckoned on those, frames came out half as
        // long again as their length.
        const double raw = (static_cast<double>(width) * height * 3) * 10 / 8;
        parameters.tcp_rates[0] = static_cast<float>(std::max(1.0, raw / std::max<std::uint32_t>(bytes, 1)));
        options = {"PLT=YES", "TLM=YES", nullptr};
    } else {
        parameters.irreversible = 0;
    }
    Codec codec(opj_create_compress(OPJ_CODEC_J2K), m_threads);
    if (!opj_setup_encoder(codec.codec, &parameters, image.image)) return false;
    if (!options.empty() && !opj_encoder_set_extra_options(codec.codec, options.data())) return false;
    Stream stream(false);
    opj_stream_set_write_function(stream.stream, writeOutput);
    opj_stream_set_skip_function(stream.stream, skipOutput);
    opj_stream_set_seek_function(stream.stream, seekOutput);
    opj_stream_set_user_data(stream.stream, &m_output, nullptr);
    return opj_start_compress(codec.codec, image.image, stream.stream) && opj_encode(codec.codec, stream.stream) &&
           opj_end_compress(codec.codec, stream.stream);
}

tnResult CEncoderJ2K::PassData(std::shared_ptr<TransferBuffer> frame) {
    std::unique_lock hold(m_outputLock);
    CDecoderEncoder::PassData(frame);
    auto picture = UncompressedVideoFrame::fromTransferBuffer(frame);
    const std::int32_t display = m_vs.getInt(keys::kDisplayWidth, 0);
    if ((picture->storedWidth() == 1440 && display == 1920) || (picture->storedWidth() == 960 && display == 1280)) {
        picture = UncompressedVideoFrame::fromTransferBuffer(UncompressedVideoFrame::convertWidth(display, picture));
    }
    const bool verbose = m_verboseFrames > 0;
    if (verbose) {
        --m_verboseFrames;
        TL_WriteLog(7, tnLogModule().c_str(), L"Encoding Frame with Kakadu Codec");
    }
    const auto layout = picture->layout();
    if (layout != UncompressedVideoFrame::Layout::Uyvy8 && layout != UncompressedVideoFrame::Layout::V210) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Empty output frame from J2K encoder");
        return TN_E_FAIL;
    }
    errorLogger().clearSeen();
    m_output.clear();
    const int fieldCount = fields();
    if (!m_configured) logSettings(*picture, fieldCount, verbose);
    bool coded = true;
    for (int f = 0; f < fieldCount && coded; ++f) coded = encodeWithinLength(*picture, f, fieldCount);
    if (!coded || errorLogger().seen()) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Encoder error compressing J2K frame");
        return TN_E_FAIL;
    }
    if (m_output.length() == 0) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Empty output frame from J2K encoder");
        return TN_E_FAIL;
    }
    const auto length = static_cast<std::uint32_t>(m_output.length());
    return _sendDataToOutputCache(TN_S_OK, m_output.data(), length, length, &m_vs);
}
