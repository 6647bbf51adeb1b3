/*
 * Converts between the caller's packed 4:2:2 pictures and the codec's planar 10-bit frames. Each
 * packed format is a small struct that reads and writes one component as a 10-bit value; the
 * templates unpack and pack walk rows and pixel pairs over it, and 2vuy has a faster packer. The
 * kFormats table ties a format code to these functions. checkPixelBuffer must accept a buffer
 * before unpackPicture or packPicture sees it, since those two use the table entry without testing
 * it.
 */
#include "ProResPixels.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A packed 4:2:2 row is a run of components in the order Cb Y0 Cr Y1 per pixel
// pair. Each format says how to read and write component k of a row as a
// 10-bit value, and how many components a row of a width holds.

std::size_t pairs(int width) { return (static_cast<std::size_t>(width) + 1) / 2; }

// Reading shifts 8 bits up by two, so 235 becomes 940. Writing rounds to the nearest step and
// needs the limit: 1023 + 2 shifted down by two is 256, which would wrap to 0 in a byte.
struct Format2vuy {
    static std::size_t components(int width) { return pairs(width) * 4; }
    static std::size_t rowBytes(int width) { return components(width); }
    static int read(const std::uint8_t* row, std::size_t k) { return row[k] << 2; }
    static void write(std::uint8_t* row, std::size_t k, int value) {
        row[k] = static_cast<std::uint8_t>(std::min((value + 2) >> 2, 255));
    }
};

struct FormatV216 {
    static std::size_t components(int width) { return pairs(width) * 4; }
    static std::size_t rowBytes(int width) { return components(width) * 2; }
    static int read(const std::uint8_t* row, std::size_t k) {
        const int value = row[2 * k] | (row[2 * k + 1] << 8);
        // Rounds 16 bits to 10. The limit matters at the top: 65535 + 32 shifted down by six is
        // 1024, one more than 10 bits hold.
        return std::min((value + 32) >> 6, 1023);
    }
    static void write(std::uint8_t* row, std::size_t k, int value) {
        const int wide = value << 6;
        row[2 * k] = static_cast<std::uint8_t>(wide);
        row[2 * k + 1] = static_cast<std::uint8_t>(wide >> 8);
    }
};

// Three components per little-endian 32-bit word, rows in groups of six pixels.
struct FormatV210 {
    // Counts whole groups: a width of 7 takes two groups, so 24 components in 32 bytes.
    static std::size_t components(int width) { return (static_cast<std::size_t>(width) + 5) / 6 * 12; }
    static std::size_t rowBytes(int width) { return components(width) / 3 * 4; }
    static int read(const std::uint8_t* row, std::size_t k) {
        // Component 7, for example, is in the third word, at byte 8, and 10 bits up from its
        // lowest bit.
        const std::uint8_t* word = row + k / 3 * 4;
        const std::uint32_t bits = word[0] | (word[1] << 8) | (word[2] << 16) | (std::uint32_t(word[3]) << 24);
        return static_cast<int>((bits >> (10 * (k % 3))) & 0x3FF);
    }
    static void write(std::uint8_t* row, std::size_t k, int value) {
        std::uint8_t* word = row + k / 3 * 4;
        std::uint32_t bits = 0;
        // The first component of a word starts from zero and so wipes what the destination held;
        // the next two are merged into it. Components therefore have to be written in rising
        // order, and once each.
        if (k % 3 != 0) bits = word[0] | (word[1] << 8) | (word[2] << 16) | (std::uint32_t(word[3]) << 24);
        bits |= static_cast<std::uint32_t>(value & 0x3FF) << (10 * (k % 3));
        for (int i = 0; i < 4; ++i) word[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
};

struct Planes {
    std::uint16_t* y;
    std::uint16_t* cb;
    std::uint16_t* cr;
};

Planes planesOfRow(const AVFrame& frame, int row) {
    // linesize counts bytes, so the row offset is added before the cast to 16-bit samples.
    auto plane = [&](int index) {
        return reinterpret_cast<std::uint16_t*>(frame.data[index] +
                                                static_cast<std::ptrdiff_t>(row) * frame.linesize[index]);
    };
    return {plane(0), plane(1), plane(2)};
}

std::uint8_t* rowOf(const ProResPixelBuffer& buffer, int row) {
    // The product is formed in ptrdiff_t, so on 64-bit platforms a large picture does not overflow
    // 32 bits.
    return static_cast<std::uint8_t*>(buffer.baseAddr) + static_cast<std::ptrdiff_t>(row) * buffer.rowBytes;
}

template <class Format>
void unpack(const ProResPixelBuffer& source, int width, int height, AVFrame& planar) {
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* in = rowOf(source, row);
        const Planes out = planesOfRow(planar, row);
        for (std::size_t pair = 0; pair < pairs(width); ++pair) {
            const std::size_t k = pair * 4;
            out.cb[pair] = static_cast<std::uint16_t>(Format::read(in, k));
            out.y[2 * pair] = static_cast<std::uint16_t>(Format::read(in, k + 1));
            out.cr[pair] = static_cast<std::uint16_t>(Format::read(in, k + 2));
            // With an odd width the last pair has no second pixel: at width 5, pair 2 fills y[4]
            // and leaves out y[5], which lies outside the picture.
            if (2 * pair + 1 < static_cast<std::size_t>(width))
                out.y[2 * pair + 1] = static_cast<std::uint16_t>(Format::read(in, k + 3));
        }
    }
}

// A row's pixel pairs from the first given on.
template <class Format>
void packPairs(const Planes& in, int width, std::size_t first, std::uint8_t* out) {
    // An odd width repeats its last luma to fill the pair: at width 5, pair 2 writes y[4] twice.
    const std::size_t lastLuma = static_cast<std::size_t>(width) - 1;
    for (std::size_t pair = first; pair < pairs(width); ++pair) {
        const std::size_t k = pair * 4;
        Format::write(out, k, in.cb[pair]);
        Format::write(out, k + 1, in.y[2 * pair]);
        Format::write(out, k + 2, in.cr[pair]);
        Format::write(out, k + 3, in.y[std::min(2 * pair + 1, lastLuma)]);
    }
}

template <class Format>
void pack(const AVFrame& planar, const ProResPixelBuffer& destination) {
    // Width and height come from the destination, so the planar picture must be at least that
    // large. At width 8 a v210 row has 16 real components of 24, and 16 to 23 are zeroed after the
    // pairs, which keeps the rising order that FormatV210::write needs.
    const int width = destination.width;
    for (int row = 0; row < destination.height; ++row) {
        std::uint8_t* out = rowOf(destination, row);
        packPairs<Format>(planesOfRow(planar, row), width, 0, out);
        // The unused end of a v210 group.
        for (std::size_t k = pairs(width) * 4; k < Format::components(width); ++k) Format::write(out, k, 0);
    }
}

#if defined(__SSE2__)
// Eight 10-bit samples to 8 bits, as Format2vuy::write rounds them (the add
// saturates, so no sample wraps to black).
__m128i rounded8(const std::uint16_t* samples) {
    // The unaligned load is needed because rows and steps of eight samples promise no 16-byte
    // alignment. After the shift values are at most 16383, so the signed input of packus reads
    // them correctly.
    const __m128i wide = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples));
    return _mm_srli_epi16(_mm_adds_epu16(wide, _mm_set1_epi16(2)), 2);
}
#endif

// 8-bit pictures are what an 8-bit encoder after the decoder takes: packed
// straight from the planes, sixteen pixels at a time, on the decoding thread.
void pack2vuy(const AVFrame& planar, const ProResPixelBuffer& destination) {
    const int width = destination.width;
    for (int row = 0; row < destination.height; ++row) {
        std::uint8_t* out = rowOf(destination, row);
        const Planes in = planesOfRow(planar, row);
        std::size_t pair = 0;
#if defined(__SSE2__)
        constexpr std::size_t kPairs = 8;
        // Runs only while sixteen whole pixels remain. At width 40 it handles pairs 0 to 15 and
        // leaves pairs 16 to 19 to packPairs.
        for (; (pair + kPairs) * 2 <= static_cast<std::size_t>(width); pair += kPairs) {
            // packus saturates at 255, the top step, as the scalar write does.
            const __m128i luma = _mm_packus_epi16(rounded8(in.y + 2 * pair), rounded8(in.y + 2 * pair + kPairs));
            // Eight Cb bytes land in the low half and eight Cr in the high half. Interleaving the
            // halves gives Cb Cr pairs, and interleaving those with luma gives Cb Y0 Cr Y1, eight
            // pixels per store.
            const __m128i chroma = _mm_packus_epi16(rounded8(in.cb + pair), rounded8(in.cr + pair));
            const __m128i cbcr = _mm_unpacklo_epi8(chroma, _mm_srli_si128(chroma, 8));
            auto* at = reinterpret_cast<__m128i*>(out + 4 * pair);
            _mm_storeu_si128(at, _mm_unpacklo_epi8(cbcr, luma));
            _mm_storeu_si128(at + 1, _mm_unpackhi_epi8(cbcr, luma));
        }
#endif
        // Finishes the row, including the repeated luma of an odd width; without SSE2 it packs the
        // whole row.
        packPairs<Format2vuy>(in, width, pair, out);
    }
}

struct PixelFormat {
    std::uint32_t fourcc;
    std::size_t (*rowBytes)(int width);
    void (*unpack)(const ProResPixelBuffer&, int, int, AVFrame&);
    void (*pack)(const AVFrame&, const ProResPixelBuffer&);
};

template <class Format>
constexpr PixelFormat entry(std::uint32_t fourcc, void (*packing)(const AVFrame&, const ProResPixelBuffer&) = nullptr) {
    // A format without a packer of its own gets the generic pack.
    return {fourcc, &Format::rowBytes, &unpack<Format>, packing ? packing : &pack<Format>};
}

constexpr PixelFormat kFormats[] = {
    entry<Format2vuy>(kPixel2vuy, &pack2vuy),
    entry<FormatV210>(kPixelV210),
    entry<FormatV216>(kPixelV216),
};

const PixelFormat* findFormat(std::uint32_t fourcc) {
    for (const auto& format : kFormats) {
        if (format.fourcc == fourcc) return &format;
    }
    return nullptr;
}

}  // namespace

// Accepts a known format with a base address, positive sizes and a pitch that holds one row. For
// v210 that means whole groups: a width of 1280 needs 214 groups, or 3424 bytes.
int checkPixelBuffer(const ProResPixelBuffer& buffer) {
    const PixelFormat* format = findFormat(buffer.format);
    if (!format) return AVERROR(EINVAL);
    if (!buffer.baseAddr || buffer.width <= 0 || buffer.height <= 0 || buffer.rowBytes <= 0) return AVERROR(EINVAL);
    // The cast to an unsigned type relies on the test above having refused negative pitches.
    if (static_cast<std::size_t>(buffer.rowBytes) < format->rowBytes(buffer.width)) return AVERROR(EINVAL);
    return 0;
}

// Width and height are the part to copy and may be smaller than the source; ProResEncoder::take
// makes sure they are not larger.
void unpackPicture(const ProResPixelBuffer& source, int width, int height, AVFrame& planar) {
    findFormat(source.format)->unpack(source, width, height, planar);
}

// ProResDecoder::decode has compared the destination with the decoded size before this call; no
// bounds are tested here.
void packPicture(const AVFrame& planar, const ProResPixelBuffer& destination) {
    findFormat(destination.format)->pack(planar, destination);
}
