/*
 * Checks the conversions between packed video rows (v210 and 8-bit "uyvy"), separate planes and
 * rows of 10-bit samples. The tests go two ways: some compare with figures worked out by hand,
 * others feed random samples through a conversion and compare with the input or with a second
 * route to the same bytes. Buffers in the random tests carry extra bytes set to 0xAB, so a write
 * past the row shows up as a changed byte. The generators have fixed seeds, so a failure repeats
 * with the same samples.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "DnxPixels.h"

using namespace halvex::platform::dnx;

namespace dnx_pixels_test {

// Owns the three sample vectors of one row. Tests fill or read the vectors directly and hand row()
// to the functions, which write through it into these vectors. Call row() anew after assigning to
// a vector, since the assignment may move its storage.
struct Samples {
    std::vector<std::uint16_t> luma, cb, cr;
    // Chroma is halved and rounded up, so an odd last pixel still has its own Cb and Cr: width 7
    // gives 7 luma and 4 samples of each chroma.
    explicit Samples(std::uint32_t width) : luma(width), cb((width + 1) / 2), cr((width + 1) / 2) {}
    Row10 row() { return {luma, cb, cr}; }
};

}  // namespace dnx_pixels_test

using dnx_pixels_test::Samples;

// Uyvy8 takes four bytes for each pair of pixels, an odd width rounded up: 257 counts as 258, so
// 516 bytes. V210 rows grow in steps of 128 bytes for 48 pixels: 1280 needs 27 steps (26 hold only
// 1248 pixels), so 3456 bytes, and a single pixel still takes 128.
TEST(DnxPixels, RowBytesOfEachLayout) {
    const struct {
        PackedLayout layout;
        std::uint32_t width;
        std::uint32_t bytes;
    } cases[] = {
        {PackedLayout::Uyvy8, 1920, 3840}, {PackedLayout::Uyvy8, 257, 516}, {PackedLayout::V210, 1920, 5120},
        {PackedLayout::V210, 1280, 3456},  {PackedLayout::V210, 720, 1920}, {PackedLayout::V210, 7, 128},
        {PackedLayout::V210, 1, 128},
    };
    for (const auto& c : cases) EXPECT_EQ(packedRowBytes(c.layout, c.width), c.bytes) << c.width;
}

// Every sample comes back where it was, at widths that end a v210 group in
// its middle, and nothing is written past the row.
TEST(DnxPixels, V210RowsPackAndUnpackEverySample) {
    std::mt19937 random(7);
    // A v210 group holds six pixels. 1920 fills 320 groups exactly, while 1280, 7 and 10 leave 2,
    // 1 and 4 pixels in the last one.
    for (std::uint32_t width : {1920u, 1280u, 7u, 8u, 10u, 2u}) {
        SCOPED_TRACE(width);
        Samples in(width);
        for (auto* plane : {&in.luma, &in.cb, &in.cr}) {
            // The mask keeps samples within 10 bits; a larger value would not fit its field and
            // could not come back equal.
            for (auto& s : *plane) s = static_cast<std::uint16_t>(random() & 0x3FF);
        }
        const std::uint32_t bytes = packedRowBytes(PackedLayout::V210, width);
        std::vector<std::uint8_t> packed(bytes + 16, 0xAB);
        packRow(PackedLayout::V210, in.row(), width, packed.data());
        for (std::uint32_t i = bytes; i < packed.size(); ++i) ASSERT_EQ(packed[i], 0xAB);
        Samples out(width);
        unpackRow(PackedLayout::V210, packed.data(), width, out.row());
        EXPECT_EQ(out.luma, in.luma);
        EXPECT_EQ(out.cb, in.cb);
        EXPECT_EQ(out.cr, in.cr);
    }
}

TEST(DnxPixels, TheFirstV210GroupHoldsItsSamplesInTheirOrder) {
    Samples in(6);
    in.luma = {1, 2, 3, 4, 5, 6};
    in.cb = {7, 8, 9};
    in.cr = {10, 11, 12};
    std::vector<std::uint8_t> packed(128);
    packRow(PackedLayout::V210, in.row(), 6, packed.data());
    // Reads the w-th 32-bit word, least significant byte first. The top byte is widened before its
    // shift, because as a plain int it would run into the sign bit.
    auto word = [&](int w) {
        return std::uint32_t{packed[w * 4]} | packed[w * 4 + 1] << 8 | packed[w * 4 + 2] << 16 |
               std::uint32_t{packed[w * 4 + 3]} << 24;
    };
    // Each word holds three samples at bits 0, 10 and 20, and comparing whole words also requires
    // the top two bits to be zero. The distinct values show the order: 7, 1, 10 here are the first
    // Cb, luma and Cr.
    EXPECT_EQ(word(0), 7u | 1u << 10 | 10u << 20);
    EXPECT_EQ(word(1), 2u | 8u << 10 | 3u << 20);
    EXPECT_EQ(word(2), 11u | 4u << 10 | 9u << 20);
    EXPECT_EQ(word(3), 5u | 12u << 10 | 6u << 20);
}

TEST(DnxPixels, EightBitSamplesGoUpTwoBitsAndComeBackRounded) {
    Samples in(4);
    // Bytes run Cb, luma, Cr, luma, so luma sits at the odd places. Going up is a multiplication
    // by four: 16 becomes 64, and 255 becomes 1020, not 1023.
    const std::uint8_t uyvy[] = {128, 16, 129, 235, 0, 255, 1, 17};
    unpackRow(PackedLayout::Uyvy8, uyvy, 4, in.row());
    EXPECT_EQ(in.luma, (std::vector<std::uint16_t>{64, 940, 1020, 68}));
    EXPECT_EQ(in.cb, (std::vector<std::uint16_t>{512, 0}));
    // Values around the rounding points: 1 goes down to 0, 2 up to 1, and 510 (127.5) up to 128.
    // 1023 would round to 256, so it must stop at 255.
    in.luma = {1023, 1, 2, 510};
    std::uint8_t out[8] = {};
    packRow(PackedLayout::Uyvy8, in.row(), 4, out);
    EXPECT_EQ(out[1], 255);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[5], 1);
    EXPECT_EQ(out[7], 128);
}

TEST(DnxPixels, PlaneRowsOfEachDepth) {
    std::vector<std::uint16_t> row(2);
    const std::uint8_t eight[] = {16, 99, 235};
    // The last two numbers are the sample count and the step between samples. A step of 2 must
    // skip the 99, as when two chroma planes are interleaved.
    planeToRow10(eight, 8, 2, 2, row);
    EXPECT_EQ(row, (std::vector<std::uint16_t>{64, 940}));
    // Deeper samples take two bytes, low byte first. Twelve bits lose two on the way: 256 becomes
    // 64, and 4095 must end at 1023, the top of the 10-bit range.
    const std::uint8_t twelve[] = {0x00, 0x01, 0xFF, 0x0F};  // 256, 4095
    planeToRow10(twelve, 12, 2, 1, row);
    EXPECT_EQ(row, (std::vector<std::uint16_t>{64, 1023}));
    std::uint8_t plane[4] = {};
    row10ToPlane(std::vector<std::uint16_t>{0x3FF, 0x101}, 10, plane);
    EXPECT_EQ(plane[0], 0xFF);
    EXPECT_EQ(plane[1], 0x03);
    EXPECT_EQ(plane[2], 0x01);
    EXPECT_EQ(plane[3], 0x01);
}

// The straight 8-bit move gives the very bytes of the way through 10-bit
// rows, odd last pixels included, and writes nothing past the row.
TEST(DnxPixels, UyvyStraightFromPlanesEqualsTheWayThroughTenBitRows) {
    std::mt19937 random(11);
    for (std::uint32_t width : {1920u, 1440u, 7u, 2u, 1u}) {
        SCOPED_TRACE(width);
        const std::uint32_t chroma = (width + 1) / 2;
        std::vector<std::uint8_t> luma(width), cb(chroma), cr(chroma);
        for (auto* plane : {&luma, &cb, &cr}) {
            for (auto& s : *plane) s = static_cast<std::uint8_t>(random());
        }
        Samples row(width);
        planeToRow10(luma.data(), 8, width, 1, row.luma);
        planeToRow10(cb.data(), 8, chroma, 1, row.cb);
        planeToRow10(cr.data(), 8, chroma, 1, row.cr);
        // Asking for one pixel more gives room for the whole last pair: width 7 gets 16 bytes, and
        // width 2 gets 8 though its row uses only 4.
        const std::uint32_t bytes = packedRowBytes(PackedLayout::Uyvy8, width + 1);
        std::vector<std::uint8_t> through(bytes + 8, 0xAB);
        std::vector<std::uint8_t> straight(bytes + 8, 0xAB);
        packRow(PackedLayout::Uyvy8, row.row(), width, through.data());
        // The 10-bit route shifts each byte up and rounds it back without loss, so both routes
        // must agree to the byte.
        packUyvyFromPlanes(luma.data(), cb.data(), cr.data(), width, straight.data());
        EXPECT_EQ(straight, through);
        // The row's whole pairs (an odd last pixel stands for two) and no more.
        for (std::size_t i = 4 * std::size_t{chroma}; i < straight.size(); ++i) EXPECT_EQ(straight[i], 0xAB) << i;
    }
}

// And back: a "uyvy" row straight into 8-bit planes gives the bytes of the
// way through 10-bit rows, odd last pixels included, and writes nothing past
// the planes' rows.
TEST(DnxPixels, UyvyStraightIntoPlanesEqualsTheWayThroughTenBitRows) {
    std::mt19937 random(13);
    for (std::uint32_t width : {1920u, 1440u, 7u, 2u, 1u}) {
        SCOPED_TRACE(width);
        const std::uint32_t chroma = (width + 1) / 2;
        // Enough for the last whole pair at odd widths: width 7 needs four pairs of 4 bytes, which
        // is 2 * 7 + 2.
        std::vector<std::uint8_t> packed(2 * width + 2);
        for (auto& byte : packed) byte = static_cast<std::uint8_t>(random());
        Samples row(width);
        unpackRow(PackedLayout::Uyvy8, packed.data(), width, row.row());
        // One guard byte follows each plane's samples, and the buffers of the other route have the
        // same.
        std::vector<std::uint8_t> luma(width + 1, 0xAB), cb(chroma + 1, 0xAB), cr(chroma + 1, 0xAB);
        unpackUyvyToPlanes(packed.data(), width, luma.data(), cb.data(), cr.data());
        std::vector<std::uint8_t> throughLuma(width + 1, 0xAB), throughCb(chroma + 1, 0xAB),
            throughCr(chroma + 1, 0xAB);
        row10ToPlane(row.luma, 8, throughLuma.data());
        row10ToPlane(row.cb, 8, throughCb.data());
        row10ToPlane(row.cr, 8, throughCr.data());
        EXPECT_EQ(luma, throughLuma);
        EXPECT_EQ(cb, throughCb);
        EXPECT_EQ(cr, throughCr);
        // Nothing past the row's samples.
        EXPECT_EQ(luma.back(), 0xAB);
        // Needed besides the comparisons above, which would still pass if both routes overwrote
        // the guard with the same value.
        EXPECT_EQ(cb.back(), 0xAB);
        EXPECT_EQ(cr.back(), 0xAB);
    }
}
