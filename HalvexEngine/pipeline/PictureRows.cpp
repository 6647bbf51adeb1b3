/*
 * Turns rows of 4:2:2 pictures from their byte layouts into rows of 16-bit samples and back, and
 * works on rows in that form. A reader fills a sample row, changeDepth rescales it in place, the
 * width filters make a second row from it, and a writer stores the result. A second path skips the
 * sample row and moves 8-bit packed rows straight to and from 8-bit planes, eight pairs at a time
 * where SSE2 is compiled in, with a scalar loop for the remainder. The callers own the rows and
 * must make them large enough for the counts they pass. The one thing kept between calls is a
 * black v210 group, built at first use.
 */
#include "PictureRows.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tnBlackYUVClip.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pictureRows {

namespace {

// Four 32-bit words of three 10-bit fields hold 12 samples, which at two samples a pixel are 6
// pixels.
constexpr std::uint32_t kV210GroupBytes = 16;
constexpr std::uint32_t kV210GroupPixels = 6;
constexpr std::uint32_t kTenBits = 0x3FF;

// Put together byte by byte, so the result depends neither on the host's byte order nor on the
// alignment of p.
std::uint32_t loadLE32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void storeLE32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

void storeLE16(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

// The three samples of a v210 word, in the order the word holds them (which
// is the "uyvy" order: a group's words hold samples 0-2, 3-5, 6-8, 9-11).
std::uint32_t v210Word(const std::uint16_t* s) {
    // The masks keep a sample above 1023 from spilling into its neighbour's field. Samples 1, 2
    // and 3 give 1 + 2 * 1024 + 3 * 1048576 = 3147777, and the top two bits stay zero.
    return (s[0] & kTenBits) | (s[1] & kTenBits) << 10 | (s[2] & kTenBits) << 20;
}

// Sixteen bytes of v210 black: its 8-byte unit twice.
const std::uint8_t* v210Black() {
    // Built once, by the first caller, and kept until the program ends, so the returned pointer
    // stays valid. Doubling the unit lets writeV210 copy up to a whole group in one go.
    static const std::vector<std::uint8_t> group = [] {
        const std::vector<std::uint8_t>& unit = *tnBlackYUVClip::blackUnit(10, L"v210");
        std::vector<std::uint8_t> twice(unit);
        twice.insert(twice.end(), unit.begin(), unit.end());
        return twice;
    }();
    return group.data();
}

// Pixel i's luma, and the chroma of the pair starting at even pixel 2k.
struct UyvyIndex {
    // Pixel 3 has its luma at sample 7; it belongs to pair 1, whose Cb is sample 4 and Cr sample
    // 6.
    static std::uint32_t y(std::uint32_t pixel) { return 2 * pixel + 1; }
    static std::uint32_t cb(std::uint32_t pair) { return 4 * pair; }
    static std::uint32_t cr(std::uint32_t pair) { return 4 * pair + 2; }
};

#if defined(__SSE2__)
// Eight pairs of "uyvy" bytes (32) as the luma of their sixteen pixels, and
// their eight Cb and Cr samples in the low and high halves of one vector.
struct SplitPairs {
    __m128i luma;
    __m128i chroma;
};

// Each 16-bit lane holds a chroma byte below a luma byte, so a shift isolates the luma and a mask
// the chroma. Both are at most 255 by then, so the saturating pack changes no value.
SplitPairs splitPairs(__m128i low, __m128i high) {
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const __m128i luma = _mm_packus_epi16(_mm_srli_epi16(low, 8), _mm_srli_epi16(high, 8));
    // Cb Cr Cb Cr ... as bytes, then Cb and Cr apart.
    const __m128i both = _mm_packus_epi16(_mm_and_si128(low, lowBytes), _mm_and_si128(high, lowBytes));
    // The same split once more: Cb is now the low byte of each lane and Cr the high one. The first
    // operand of the pack lands in the low half, which is where storeChroma expects Cb.
    return {luma, _mm_packus_epi16(_mm_and_si128(both, lowBytes), _mm_srli_epi16(both, 8))};
}

// An unaligned load, since a row or a window may start at any address.
__m128i load16(const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

void storeChroma(__m128i chroma, std::uint8_t* cb, std::uint8_t* cr) {
    // Eight bytes go to each plane and no more, so a store does not run past the pairs it was made
    // from.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb), chroma);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr), _mm_srli_si128(chroma, 8));
}
constexpr std::uint32_t kVectorPairs = 8;
#endif

}  // namespace

void uyvy8ToPlanes(const std::uint8_t* row, std::uint32_t pairs, std::uint8_t* luma, std::uint8_t* cb,
                   std::uint8_t* cr) {
    // Both loops share p, so the scalar one resumes where the vectors stop: of 20 pairs, two
    // vector rounds take 16 and the scalar loop the last 4. Without SSE2 it does them all.
    std::uint32_t p = 0;
#if defined(__SSE2__)
    for (; p + kVectorPairs <= pairs; p += kVectorPairs) {
        const SplitPairs split = splitPairs(load16(row + 4 * p), load16(row + 4 * p + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + 2 * p), split.luma);
        // A null cb asks for luma alone, and cr is then not looked at. With cb given, cr must be
        // given too.
        if (cb != nullptr) storeChroma(split.chroma, cb + p, cr + p);
    }
#endif
    for (; p < pairs; ++p) {
        luma[2 * p] = row[4 * p + 1];
        luma[2 * p + 1] = row[4 * p + 3];
        if (cb == nullptr) continue;
        cb[p] = row[4 * p];
        cr[p] = row[4 * p + 2];
    }
}

void uyvy8ChromaOfTwo(const std::uint8_t* first, const std::uint8_t* second, std::uint32_t pairs, std::uint8_t* cb,
                      std::uint8_t* cr) {
    std::uint32_t p = 0;
#if defined(__SSE2__)
    for (; p + kVectorPairs <= pairs; p += kVectorPairs) {
        // The byte mean rounds up at a half, as (a + b + 1) / 2 does.
        const __m128i low = _mm_avg_epu8(load16(first + 4 * p), load16(second + 4 * p));
        const __m128i high = _mm_avg_epu8(load16(first + 4 * p + 16), load16(second + 4 * p + 16));
        // The luma bytes were averaged along with the chroma and are dropped here.
        storeChroma(splitPairs(low, high).chroma, cb + p, cr + p);
    }
#endif
    for (; p < pairs; ++p) {
        // The sum is taken as int, so it cannot wrap: 255 and 255 give 511 / 2 = 255. Samples 10
        // and 13 give 24 / 2 = 12, the same rounding as the vector mean, so a sample does not
        // depend on which loop made it.
        cb[p] = static_cast<std::uint8_t>((first[4 * p] + second[4 * p] + 1) / 2);
        cr[p] = static_cast<std::uint8_t>((first[4 * p + 2] + second[4 * p + 2] + 1) / 2);
    }
}

void planes8ToUyvy(const std::uint8_t* luma, const std::uint8_t* cb, const std::uint8_t* cr, std::uint32_t pairs,
                   std::uint8_t* row) {
    std::uint32_t p = 0;
#if defined(__SSE2__)
    for (; p + kVectorPairs <= pairs; p += kVectorPairs) {
        // Cb Cr byte pairs, then each pair beside its two luma bytes.
        const __m128i chroma = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + p)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + p)));
        // Interleaving with chroma as the first operand puts each chroma byte before its luma
        // byte, giving Cb Y Cr Y. The low half takes the first eight luma bytes, the high half the
        // other eight.
        const __m128i y = load16(luma + 2 * p);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * p), _mm_unpacklo_epi8(chroma, y));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * p + 16), _mm_unpackhi_epi8(chroma, y));
    }
#endif
    for (; p < pairs; ++p) {
        row[4 * p] = cb[p];
        row[4 * p + 1] = luma[2 * p];
        row[4 * p + 2] = cr[p];
        row[4 * p + 3] = luma[2 * p + 1];
    }
}

// Interlaced rows go in fours that share two chroma rows, one a field, and the row's parity picks
// the field: luma rows 0 to 7 use chroma rows 0, 1, 0, 1, 2, 3, 2, 3. Progressive rows simply go
// in twos.
int chroma420Row(int lumaRow, bool interlaced) {
    if (!interlaced) return lumaRow / 2;
    return (lumaRow / 4) * 2 + (lumaRow & 1);
}

// The inverse of chroma420Row. Interlaced chroma row 3 comes from luma rows 5 and 7, two apart
// because the row between belongs to the other field. In a progressive picture of 5 rows, chroma
// row 2 would need rows 4 and 5, and the limit makes that 4 and 4.
LumaRowPair lumaRowsOfChroma420(int chromaRow, int rows, bool interlaced) {
    const int first = interlaced ? (chromaRow / 2) * 4 + (chromaRow & 1) : 2 * chromaRow;
    const int second = interlaced ? first + 2 : first + 1;
    return {std::min(first, rows - 1), std::min(second, rows - 1)};
}

// Values keep their 8-bit scale; bringing them to another depth is left to changeDepth.
void readUyvy8(const std::uint8_t* row, std::uint32_t pixels, std::uint16_t* samples) {
    for (std::uint32_t i = 0; i < 2 * pixels; ++i) samples[i] = row[i];
}

void readUyvy16(const std::uint8_t* row, std::uint32_t pixels, std::uint16_t* samples) {
    for (std::uint32_t i = 0; i < 2 * pixels; ++i) {
        samples[i] = static_cast<std::uint16_t>(row[2 * i] | row[2 * i + 1] << 8);
    }
}

void readV210(const std::uint8_t* row, std::uint32_t pixels, std::uint16_t* samples) {
    for (std::uint32_t i = 0; i < 2 * pixels; ++i) {
        // Sample i sits in word i / 3, field i % 3: sample 7 is bits 10 to 19 of word 2. Just the
        // words that hold wanted samples are read, so 2 pixels touch 8 bytes and 4 pixels touch
        // 12.
        const std::uint32_t word = loadLE32(row + 4 * (i / 3));
        samples[i] = static_cast<std::uint16_t>(word >> (10 * (i % 3)) & kTenBits);
    }
}

// Keeps the low byte alone, so the samples must already be at 8 bits: a 10-bit 512 would be stored
// as 0.
void writeUyvy8(const std::uint16_t* samples, std::uint32_t pixels, std::uint8_t* row) {
    for (std::uint32_t i = 0; i < 2 * pixels; ++i) row[i] = static_cast<std::uint8_t>(samples[i]);
}

void writeUyvy16(const std::uint16_t* samples, std::uint32_t pixels, std::uint8_t* row) {
    for (std::uint32_t i = 0; i < 2 * pixels; ++i) storeLE16(row + 2 * i, samples[i]);
}

void writeV210(const std::uint16_t* samples, std::uint32_t pixels, std::uint8_t* row, std::uint32_t rowBytes) {
    // Neither count passes its limit in the steps below, so the unsigned differences cannot wrap.
    // For 1280 pixels in 3456 bytes, 213 whole groups take 1278 pixels and 3408 bytes, a partial
    // group takes the last 2 pixels, and two black groups fill the remaining 32 bytes.
    std::uint32_t written = 0;
    std::uint32_t pixel = 0;
    while (rowBytes - written >= kV210GroupBytes && pixels - pixel >= kV210GroupPixels) {
        const std::uint16_t* s = samples + 2 * pixel;
        for (std::uint32_t w = 0; w < 4; ++w) storeLE32(row + written + 4 * w, v210Word(s + 3 * w));
        written += kV210GroupBytes;
        pixel += kV210GroupPixels;
    }
    if (rowBytes - written >= 8 && pixels - pixel >= 2) {
        // A partial group: its pixels over black, the fields past them black.
        std::uint8_t* group = row + written;
        // With 8 to 15 bytes left, the black copy stops at the end of the row.
        const std::uint32_t bytes = std::min(kV210GroupBytes, rowBytes - written);
        std::memcpy(group, v210Black(), bytes);
        const std::uint16_t* s = samples + 2 * pixel;
        storeLE32(group, v210Word(s));
        if (rowBytes - written >= 12 && pixels - pixel >= 4) {
            storeLE32(group + 4, v210Word(s + 3));
            // Four pixels are samples 0 to 7, so the third word takes samples 6 and 7 in its low
            // 20 bits and keeps black in its last field.
            storeLE32(group + 8, (loadLE32(group + 8) & ~0xFFFFFu) | (s[6] & kTenBits) | (s[7] & kTenBits) << 10);
        } else {
            // Two pixels are four samples: three fill the first word, and the fourth goes into the
            // low field of the second, whose other two fields stay black.
            storeLE32(group + 4, (loadLE32(group + 4) & ~kTenBits) | (s[3] & kTenBits));
        }
        written += bytes;
    }
    // A tail shorter than 16 bytes is left as it was.
    for (; rowBytes - written >= kV210GroupBytes; written += kV210GroupBytes) {
        std::memcpy(row + written, v210Black(), kV210GroupBytes);
    }
}

// Cr comes before Cb in these parameters, the reverse of the 8-bit plane functions. Both are byte
// pointers, so the compiler does not notice a swap.
void writePlanar(const std::uint16_t* samples, std::uint32_t pixels, std::uint8_t* luma, std::uint8_t* cr,
                 std::uint8_t* cb) {
    for (std::uint32_t i = 0; i < pixels; ++i) storeLE16(luma + 2 * i, samples[UyvyIndex::y(i)]);
    for (std::uint32_t k = 0; k < pixels / 2; ++k) {
        storeLE16(cr + 2 * k, samples[UyvyIndex::cr(k)]);
        storeLE16(cb + 2 * k, samples[UyvyIndex::cb(k)]);
    }
}

void changeDepth(std::uint16_t* samples, std::uint32_t count, std::int32_t fromDepth, std::int32_t toDepth) {
    if (toDepth > fromDepth) {
        // The new low bits are zero, so 8-bit 255 becomes 1020 at 10 bits, not 1023. Equal depths
        // take neither branch and leave the row unchanged.
        const int shift = toDepth - fromDepth;
        for (std::uint32_t i = 0; i < count; ++i) samples[i] = static_cast<std::uint16_t>(samples[i] << shift);
    } else if (toDepth < fromDepth) {
        const int shift = fromDepth - toDepth;
        // From 10 bits to 8 the shift is 2 and half is 2: 513 gives 515 >> 2 = 128, 514 gives 129,
        // and 1023 would give 256, which top holds at 255.
        const std::uint32_t half = 1u << (shift - 1);
        const std::uint32_t top = (1u << toDepth) - 1;
        for (std::uint32_t i = 0; i < count; ++i) {
            samples[i] = static_cast<std::uint16_t>(std::min(top, (samples[i] + half) >> shift));
        }
    }
}

void filter8To6(const std::uint16_t* in, std::uint32_t inputPixels, std::uint16_t* out) {
    using I = UyvyIndex;
    // A step reads 16 samples and writes 12. Pixels past the last whole step produce no output.
    for (std::uint32_t step = 0; step + 8 <= inputPixels; step += 8) {
        const std::uint16_t* s = in + 2 * step;
        std::uint16_t* d = out + 2 * (step / 8 * 6);
        // The two weights add up to 4, so the shift keeps a flat area at its level. Samples 100
        // and 200 at 3 to 1 give 500 >> 2 = 125; fractions are dropped.
        auto mix = [](std::uint32_t a, std::uint32_t wa, std::uint32_t b, std::uint32_t wb) {
            return static_cast<std::uint16_t>((wa * a + wb * b) >> 2);
        };
        for (std::uint32_t half = 0; half < 2; ++half) {
            const std::uint32_t p = 4 * half;  // input pixels 0-3, then 4-7
            const std::uint32_t q = 3 * half;  // output pixels 0-2, then 3-5
            d[I::y(q)] = mix(s[I::y(p)], 3, s[I::y(p + 1)], 1);
            d[I::y(q + 1)] = mix(s[I::y(p + 1)], 2, s[I::y(p + 2)], 2);
            d[I::y(q + 2)] = mix(s[I::y(p + 2)], 1, s[I::y(p + 3)], 3);
        }
        // Eight pixels carry four samples of each chroma, so one pass of the same weights covers
        // the step where luma needs two. The loop variable is the index function for Cb, then for
        // Cr.
        for (const auto at : {&I::cb, &I::cr}) {
            d[at(0)] = mix(s[at(0)], 3, s[at(1)], 1);
            d[at(1)] = mix(s[at(1)], 2, s[at(2)], 2);
            d[at(2)] = mix(s[at(2)], 1, s[at(3)], 3);
        }
    }
}

void filter6To8(const std::uint16_t* in, std::uint32_t inputPixels, std::uint16_t* out) {
    using I = UyvyIndex;
    // The second argument counts double: 0 and 30 give 20. Equal inputs come back unchanged.
    auto third = [](std::uint32_t a, std::uint32_t b) { return static_cast<std::uint16_t>((a + 2 * b) / 3); };
    for (std::uint32_t step = 0; step + 6 <= inputPixels; step += 6) {
        const std::uint16_t* s = in + 2 * step;
        // Output runs ahead of input, 16 samples written for 12 read, so out must be a different
        // row from in.
        std::uint16_t* d = out + 2 * (step / 6 * 8);
        for (std::uint32_t half = 0; half < 2; ++half) {
            const std::uint32_t p = 3 * half;  // input pixels 0-2, then 3-5
            const std::uint32_t q = 4 * half;  // output pixels 0-3, then 4-7
            d[I::y(q)] = s[I::y(p)];
            d[I::y(q + 1)] = third(s[I::y(p)], s[I::y(p + 1)]);
            // The middle input is passed second here as well, so both inner outputs lean towards
            // it and the result is symmetric, with the outer inputs copied as they are.
            d[I::y(q + 2)] = third(s[I::y(p + 2)], s[I::y(p + 1)]);
            d[I::y(q + 3)] = s[I::y(p + 2)];
        }
        for (const auto at : {&I::cb, &I::cr}) {
            d[at(0)] = s[at(0)];
            d[at(1)] = third(s[at(0)], s[at(1)]);
            d[at(2)] = third(s[at(2)], s[at(1)]);
            d[at(3)] = s[at(2)];
        }
    }
}

void filter4To6(const std::uint16_t* in, std::uint32_t inputPixels, std::uint16_t* out) {
    for (std::uint32_t step = 0; step + 4 <= inputPixels; step += 4) {
        const std::uint16_t* s = in + 2 * step;
        std::uint16_t* d = out + 2 * (step / 4 * 6);
        // i runs over the Cb Y Cr Y of a pair, so each sample is averaged with its own kind in the
        // next pair, four places on. The mean rounds down: 10 and 13 give 11.
        for (std::uint32_t i = 0; i < 4; ++i) {
            d[i] = s[i];
            d[4 + i] = static_cast<std::uint16_t>((s[i] + s[4 + i]) >> 1);
            d[8 + i] = s[4 + i];
        }
    }
}

}  // namespace pictureRows
