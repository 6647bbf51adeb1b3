/*
 * Checks how uncompressed 4:2:2 pictures are repacked between depths and layouts, changed in width
 * and scaled down. Most tests fill a picture with a computed pattern, pass it through the static
 * conversions of UncompressedVideoFrame, and compare the result with arithmetic done here, with
 * the input after a round trip, or with what ffmpeg or a Python script makes of the same bytes.
 * The row routines of pictureRows are also called directly, on short arrays where every sample can
 * be checked. Conversions return a transfer buffer, so a test that needs rows, geometry or
 * sampling wraps it with fromTransferBuffer first. Refused requests must throw a tnException, and
 * its code, often also its text, is part of what is checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "PictureRows.h"
#include "ProxyCtxt.h"
#include "TestSupport.h"
#include "UncompressedVideoFrame.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVideoSampling2YUV.h"

namespace keys = tnAttributeKeys;
namespace fs = std::filesystem;
using halvex::test::freshDir;

namespace {

using Picture = std::shared_ptr<UncompressedVideoFrame>;

Picture makePicture(std::int32_t depth, const wchar_t* type, std::int32_t width, std::int32_t height,
                    const wchar_t* scan = L"progressive") {
    return std::make_shared<UncompressedVideoFrame>(tnVideoSampling2::makeYUV(depth, type, scan, width, height, width));
}

// An 8-bit picture whose sample i of row y is sample(y, i).
Picture eightBitPicture(std::int32_t width, std::int32_t height,
                        const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& sample,
                        const wchar_t* scan = L"progressive") {
    // A uyvy row holds Cb, Y, Cr, Y for each two pixels, so i counts bytes: even ones are chroma
    // and odd ones luma, two for every pixel.
    Picture picture = makePicture(8, L"uyvy", width, height, scan);
    for (std::uint32_t y = 0; y < picture->storedHeight(); ++y) {
        std::uint8_t* row = picture->pixelAddress(0, y);
        for (std::uint32_t i = 0; i < 2 * picture->storedWidth(); ++i) row[i] = sample(y, i);
    }
    return picture;
}

// The value wraps at 256. Neighbouring samples differ by 13 and neighbouring rows by 7, so a
// sample or row that lands one place off shows up. Sample 0 of row 5 is 35 + 5 = 40.
std::uint8_t pattern(std::uint32_t y, std::uint32_t i) { return static_cast<std::uint8_t>(y * 7 + i * 13 + 5); }

// Reads the word as little-endian byte by byte, so neither the host's byte order nor the alignment
// of p matters. The bytes 00 02 01 20 give 0x20010200.
std::uint32_t wordAt(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// A v210 word holds three 10-bit samples, the first in the lowest bits, and leaves the top two
// bits zero. Arguments must stay below 1024 or they run into the next sample. packed(512, 64, 512)
// is 0x20010200.
std::uint32_t packed(std::uint32_t a, std::uint32_t b, std::uint32_t c) { return a | b << 10 | c << 20; }

// Copies the full length of the buffer, padding at the row ends included, so comparing two results
// also compares their padding.
std::vector<std::uint8_t> contents(const TransferBuffer& buffer) {
    return {buffer.data(), buffer.data() + buffer.length()};
}

// Converting char to an unsigned byte wraps modulo 256, so bytes of 0x80 and above come out right
// even where char is signed.
std::vector<std::uint8_t> fileBytes(const fs::path& file) {
    const std::string text = halvex::test::readFile(file);
    return {text.begin(), text.end()};
}

// Passes only if the call throws a tnException with exactly this code and text. An exception of
// another type isn't caught here and leaves the helper.
void expectRefused(const std::function<void()>& call, tnResult code, const std::wstring& text) {
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const tnException& e) {
        EXPECT_EQ(e.code(), code);
        EXPECT_EQ(e.message(), text);
    }
}

}  // namespace

// 1280 is not a multiple of the 6 pixels in a v210 group: 213 groups take 1278 pixels and leave 2,
// so one row shows full groups, a partly filled group and padding.
TEST(PictureConversion, AnEightBitRowOf1280PixelsPacksIntoWholeGroupsAPartialGroupAndBlack) {
    const Picture eight = eightBitPicture(1280, 720, pattern);
    // Number and status are set to recognisable values before the conversion, because the new
    // picture has to take them over from the old one.
    eight->setFrameNumber(41);
    eight->setFrameStatus(TN_S_POSTCHARGE);
    const auto v210 =
        UncompressedVideoFrame::fromTransferBuffer(UncompressedVideoFrame::convertDepth(10, L"v210", eight));
    // Rows are padded to blocks of 128 bytes, which hold 48 pixels. 1280 / 48 rounds up to 27
    // blocks, and 27 * 128 = 3456.
    ASSERT_EQ(v210->bytesPerRow(), 3456u);
    EXPECT_EQ(v210->frameNumber(), 41u);
    EXPECT_EQ(v210->frameStatus(), TN_S_POSTCHARGE);
    // A row other than the first also depends on the stride being right: row 5 starts 5 * 3456
    // bytes into the picture.
    const std::uint32_t y = 5;
    const std::uint8_t* row = v210->pixelAddress(0, y);
    // Going from 8 to 10 bits is a shift by two with nothing added below: 40 becomes 160.
    auto s = [&](std::uint32_t i) { return std::uint32_t{pattern(y, i)} << 2; };
    // 213 whole groups: 1278 pixels.
    for (std::uint32_t g = 0; g < 213; ++g) {
        for (std::uint32_t w = 0; w < 4; ++w) {
            // A group carries 12 samples, three to a word, in the same Cb, Y, Cr, Y order as uyvy.
            // Word 2 of group 1 therefore starts at sample 12 + 6 = 18.
            const std::uint32_t first = 12 * g + 3 * w;
            ASSERT_EQ(wordAt(row + 16 * g + 4 * w), packed(s(first), s(first + 1), s(first + 2))) << g << "/" << w;
        }
    }
    // The last 2 pixels over black, then 32 bytes of black.
    const std::uint8_t* partial = row + 213 * 16;
    // Samples 2556 to 2559 are Cb, Y, Cr, Y of the last two pixels. Three fill this word, and the
    // fourth shares the next one with black chroma (512) and black luma (64).
    EXPECT_EQ(wordAt(partial), packed(s(2556), s(2557), s(2558)));
    EXPECT_EQ(wordAt(partial + 4), packed(s(2559), 512, 64));
    // The rest of the group is black in the sample order of its words: chroma, luma, chroma here
    // (512, 64, 512), then luma, chroma, luma (64, 512, 64), which makes 0x04080040.
    EXPECT_EQ(wordAt(partial + 8), 0x20010200u);
    EXPECT_EQ(wordAt(partial + 12), 0x04080040u);
    // The partial group ends at 214 * 16 = 3424. The 32 bytes left of the row repeat the two black
    // words, so the padding has a defined content too.
    for (std::uint32_t at = 3424; at < 3456; at += 8) {
        EXPECT_EQ(wordAt(row + at), 0x20010200u) << at;
        EXPECT_EQ(wordAt(row + at + 4), 0x04080040u) << at;
    }

    // Back to 8 bits: 2560 bytes a row, the last 4 from the partial group.
    const auto back = UncompressedVideoFrame::convertDepth(8, L"uyvy", v210);
    // The round trip is exact, since an 8-bit v becomes 4v and (4v + 2) / 4 is v again. The
    // padding of the v210 rows must be gone for the lengths to agree.
    EXPECT_EQ(contents(*back), contents(*eight));
}

// In the refused rows that ask for v210 the message names the depth of the input; in the others it
// names the depth asked for. Type counts as well as depth: 8-bit 2vuy is refused where 8-bit uyvy
// converts.
TEST(PictureConversion, TheDepthTableConvertsRefusesOrAnswersTheInputItself) {
    const struct {
        std::int32_t fromDepth;
        const wchar_t* fromType;
        std::int32_t toDepth;
        const wchar_t* toType;
        bool same;
        const wchar_t* refusal;
    } cases[] = {
        {8, L"uyvy", 8, L"uyvy", true, nullptr},
        {10, L"v210", 10, L"v210", true, nullptr},
        // Not the input itself: a 16-bit picture is only ever a step between
        // the others.
        {16, L"uyvy", 16, L"uyvy", false, L"New depth 16 not supported by UncompressedVideoFrame::convertDepth"},
        {8, L"uyvy", 16, L"uyvy", false, L"New depth 16 not supported by UncompressedVideoFrame::convertDepth"},
        {16, L"uyvy", 8, L"uyvy", false, L"New depth 8 not supported by UncompressedVideoFrame::convertDepth"},
        {8, L"uyvy", 16, L"planar", false, L"New depth 16 not supported by UncompressedVideoFrame::convertDepth"},
        {16, L"planar", 10, L"v210", false, L"Current depth 16 not supported by UncompressedVideoFrame::convertDepth"},
        {8, L"2vuy", 10, L"v210", false, L"Current depth 8 not supported by UncompressedVideoFrame::convertDepth"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fromDepth << " to " << c.toDepth);
        const std::shared_ptr<TransferBuffer> input = makePicture(c.fromDepth, c.fromType, 1920, 1080);
        // A row without a refusal text expects the very same object back. Comparing shared
        // pointers compares addresses, so an equal copy would fail.
        if (c.refusal == nullptr) {
            EXPECT_EQ(UncompressedVideoFrame::convertDepth(c.toDepth, c.toType, input), input);
        } else {
            expectRefused([&] { UncompressedVideoFrame::convertDepth(c.toDepth, c.toType, input); },
                          TN_E_INVALID_PARAMETERS, c.refusal);
        }
    }
    // 16 bits reach 8 in two steps, through v210, which keeps every bit of 10.
    const Picture eight = eightBitPicture(1920, 1080, pattern);
    // Starts from 8 bits because the table has no direct way between 8 and 16; v210 is the step in
    // both directions.
    const auto v210 = UncompressedVideoFrame::convertDepth(10, L"v210", eight);
    const auto sixteen = UncompressedVideoFrame::convertDepth(16, L"uyvy", v210);
    // A 10-bit value v becomes v * 64 in 16 bits. Its low six bits are zero, so rounding on the
    // way down has nothing to change and the v210 bytes must match, padding included.
    EXPECT_EQ(contents(*UncompressedVideoFrame::convertDepth(10, L"v210", sixteen)), contents(*v210));
    const auto eightAgain =
        UncompressedVideoFrame::convertDepth(8, L"uyvy", UncompressedVideoFrame::convertDepth(10, L"v210", sixteen));
    EXPECT_EQ(contents(*eightAgain), contents(*eight));
}

// Samples going down in depth are rounded, not cut: every 10-bit value to the
// nearest 8-bit one (1022 and 1023 to 255), and 16 to 10 bits the same way.
TEST(PictureConversion, SamplesGoingDownInDepthAreRoundedToTheNearest) {
    // Only rows 0 and 1 are written and compared. One row has 3840 samples, enough to run through
    // all 1024 values more than three times.
    const Picture sixteen = makePicture(16, L"uyvy", 1920, 1080);
    // Row 0: every 10-bit value in turn; row 1: the same 33 sixteenths of a
    // 10-bit step higher, which round up.
    for (std::uint32_t y = 0; y < 2; ++y) {
        std::uint8_t* row = sixteen->pixelAddress(0, y);
        for (std::uint32_t i = 0; i < 2 * 1920; ++i) {
            // One 10-bit step is 64 in 16 bits, so adding 33 lands just above the half of 32. For
            // 5 the sample is 5 * 64 + 33 = 353, which is nearer to 6 * 64 = 384 than to 320. The
            // largest, 1023 * 64 + 33 = 65505, still fits 16 bits.
            const std::uint32_t value = (i % 1024) << 6 | (y == 1 ? 33 : 0);
            row[2 * i] = static_cast<std::uint8_t>(value);
            row[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
        }
    }
    const auto v210 = UncompressedVideoFrame::convertDepth(10, L"v210", sixteen);
    const auto eight =
        UncompressedVideoFrame::fromTransferBuffer(UncompressedVideoFrame::convertDepth(8, L"uyvy", v210));
    // Taking the v210 picture back up to 16 bits shows its 10-bit values without unpacking the
    // words here.
    const auto tenAgain =
        UncompressedVideoFrame::fromTransferBuffer(UncompressedVideoFrame::convertDepth(16, L"uyvy", v210));
    for (std::uint32_t y = 0; y < 2; ++y) {
        const std::uint8_t* row8 = eight->pixelAddress(0, y);
        const std::uint8_t* row16 = tenAgain->pixelAddress(0, y);
        for (std::uint32_t i = 0; i < 2 * 1920; ++i) {
            // In row 1 each value has gone up by one, except 1023, which has no room above it and
            // stays.
            const std::uint32_t ten = std::min(i % 1024 + y, 1023u);
            ASSERT_EQ(row16[2 * i] | row16[2 * i + 1] << 8, ten << 6) << "row " << y << " sample " << i;
            // Adding 2 before dividing by 4 rounds to the nearest. 1021 gives 1023 / 4 = 255,
            // while 1022 gives 1024 / 4 = 256 and has to be held at 255 or it would wrap to 0.
            ASSERT_EQ(row8[i], std::min((ten + 2) / 4, 255u)) << "row " << y << " sample " << i;
        }
    }
}

// The 32 rows above the used rectangle stay in the stored picture, as 32 + 480 = 512. Only top and
// height are set, so left and width must come out as the full row. convertWidth differs: it drops
// the rectangle.
TEST(PictureConversion, ANewLayoutKeepsTheUsedRectangle) {
    tnVS sampling = tnVideoSampling2::makeYUV(8, L"uyvy", L"interlace", 720, 512, 720);
    sampling.set(keys::kUsedY, 32);
    sampling.set(keys::kUsedHeight, 480);
    const auto input = std::make_shared<UncompressedVideoFrame>(sampling);
    const auto v210 =
        UncompressedVideoFrame::fromTransferBuffer(UncompressedVideoFrame::convertDepth(10, L"v210", input));
    const VideoRect used = v210->usedRect();
    EXPECT_EQ(used.x, 0u);
    EXPECT_EQ(used.y, 32u);
    EXPECT_EQ(used.width, 720u);
    EXPECT_EQ(used.height, 480u);
    EXPECT_EQ(v210->sampling().getString(keys::kScan, L""), L"interlace");
    EXPECT_EQ(v210->storedHeight(), 512u);
}

// Cb and Cr get different values so that swapped chroma planes would be noticed.
TEST(PictureConversion, V210ToPlanarPutsTheCrPlaneAfterTheLumaAndTheCbPlaneAfterThat) {
    // Every pixel Cb 60, Y 50, Cr 70, Y 50.
    const Picture eight = eightBitPicture(1920, 1080, [](std::uint32_t, std::uint32_t i) {
        const std::uint8_t values[] = {60, 50, 70, 50};
        return values[i % 4];
    });
    const auto v210 = UncompressedVideoFrame::convertDepth(10, L"v210", eight);
    const auto planar = UncompressedVideoFrame::convertDepth(16, L"planar", v210);
    // Each pixel takes 4 bytes: a 16-bit luma sample and, on average, one 16-bit chroma sample.
    // The chroma planes are 960 wide but keep all 1080 rows.
    ASSERT_EQ(planar->length(), 1920u * 1080 * 4);
    auto sampleAt = [&](std::size_t index) {
        return static_cast<std::uint16_t>(planar->data()[2 * index] | planar->data()[2 * index + 1] << 8);
    };
    const std::size_t cr = 1920 * 1080;
    const std::size_t cb = cr + 960 * 1080;
    // Checking the first and last sample of each plane pins its borders. The values passed through
    // 10 bits: 50 * 4 = 200, then 200 * 64 = 12800, which is 50 << 8.
    for (const std::size_t at : {std::size_t{0}, cr - 1}) EXPECT_EQ(sampleAt(at), 50 << 8) << at;
    for (const std::size_t at : {cr, cb - 1}) EXPECT_EQ(sampleAt(at), 70 << 8) << at;
    for (const std::size_t at : {cb, cb + 960 * 1080 - 1}) EXPECT_EQ(sampleAt(at), 60 << 8) << at;
}

// The straight 8-bit moves into planes give each sample where the 16-bit
// rows put it, and two rows' chroma its rounded mean, at every pair count
// around the sixteen pixels moved at once, writing nothing past the rows.
TEST(PictureConversion, EightBitRowsIntoPlanesKeepEverySampleAtAnyLength) {
    // One pair of pixels is four bytes, so 160 bytes serve the largest count of 40 pairs.
    std::vector<std::uint8_t> first(4 * 40);
    std::vector<std::uint8_t> second(first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<std::uint8_t>(i * 37 + 11);
        second[i] = static_cast<std::uint8_t>(255 - i * 13);
    }
    // Eight pairs are the sixteen pixels of one block. The counts give no pixels at all, less than
    // a block, exactly one or two, and blocks with a rest: 23 is two blocks and 7 pairs.
    for (std::uint32_t pairs : {0u, 1u, 7u, 8u, 9u, 16u, 23u, 40u}) {
        SCOPED_TRACE(pairs);
        std::vector<std::uint16_t> a(4 * pairs + 1);
        std::vector<std::uint16_t> b(a.size());
        // readUyvy8 counts pixels, not pairs, and widens each byte to 16 bits without scaling it.
        // Its output is the reference for the plane routines.
        pictureRows::readUyvy8(first.data(), 2 * pairs, a.data());
        pictureRows::readUyvy8(second.data(), 2 * pairs, b.data());
        // Each output has one guard byte of 0xEE behind its last sample, which also keeps the
        // vectors from being empty at zero pairs.
        std::vector<std::uint8_t> luma(2 * pairs + 1, 0xEE), cb(pairs + 1, 0xEE), cr(pairs + 1, 0xEE);
        pictureRows::uyvy8ToPlanes(first.data(), pairs, luma.data(), cb.data(), cr.data());
        std::vector<std::uint8_t> meanCb(pairs + 1, 0xEE), meanCr(pairs + 1, 0xEE);
        pictureRows::uyvy8ChromaOfTwo(first.data(), second.data(), pairs, meanCb.data(), meanCr.data());
        for (std::uint32_t p = 0; p < pairs; ++p) {
            EXPECT_EQ(luma[2 * p], a[4 * p + 1]);
            EXPECT_EQ(luma[2 * p + 1], a[4 * p + 3]);
            EXPECT_EQ(cb[p], a[4 * p]);
            EXPECT_EQ(cr[p], a[4 * p + 2]);
            // The added 1 rounds halves up. In the first pair Cb is 11 and 255, giving (11 + 255 +
            // 1) / 2 = 133; the sum is taken wider than 8 bits, so it can't wrap.
            EXPECT_EQ(meanCb[p], (a[4 * p] + b[4 * p] + 1) / 2);
            EXPECT_EQ(meanCr[p], (a[4 * p + 2] + b[4 * p + 2] + 1) / 2);
        }
        // The guards must be untouched. At zero pairs they are the only bytes, so this is then the
        // whole check.
        for (const auto* written : {&luma, &cb, &cr, &meanCb, &meanCr}) EXPECT_EQ(written->back(), 0xEE);
    }
}

// And back: planes into a row put each sample where the 16-bit rows have
// it, at every pair count around the sixteen pixels moved at once.
TEST(PictureConversion, EightBitPlanesIntoRowsKeepEverySampleAtAnyLength) {
    // Forty pairs need 80 luma samples but only 40 of each chroma. Every count reads from the
    // start of the same planes.
    std::vector<std::uint8_t> luma(80), cb(40), cr(40);
    for (std::size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<std::uint8_t>(i * 29 + 3);
    for (std::size_t i = 0; i < cb.size(); ++i) {
        cb[i] = static_cast<std::uint8_t>(200 - i * 7);
        cr[i] = static_cast<std::uint8_t>(i * 11 + 40);
    }
    for (std::uint32_t pairs : {0u, 1u, 7u, 8u, 9u, 16u, 23u, 40u}) {
        SCOPED_TRACE(pairs);
        std::vector<std::uint8_t> row(4 * pairs + 1, 0xEE);
        pictureRows::planes8ToUyvy(luma.data(), cb.data(), cr.data(), pairs, row.data());
        // The row is read back with readUyvy8, so the expected places follow from the sample order
        // Cb, Y, Cr, Y. The guard byte of the row is not part of what is read.
        std::vector<std::uint16_t> samples(4 * pairs + 1);
        pictureRows::readUyvy8(row.data(), 2 * pairs, samples.data());
        for (std::uint32_t p = 0; p < pairs; ++p) {
            EXPECT_EQ(samples[4 * p], cb[p]);
            EXPECT_EQ(samples[4 * p + 1], luma[2 * p]);
            EXPECT_EQ(samples[4 * p + 2], cr[p]);
            EXPECT_EQ(samples[4 * p + 3], luma[2 * p + 1]);
        }
        EXPECT_EQ(row.back(), 0xEE);
    }
}

// Each 4:2:0 chroma row is made of the two luma rows it serves, of one field
// when the picture is interlaced; past the last row the last stands in.
TEST(PictureConversion, AChroma420RowIsMadeOfTheLumaRowsItServes) {
    for (const bool interlaced : {true, false}) {
        SCOPED_TRACE(interlaced);
        // 576 luma rows have 288 chroma rows. Mapping both luma rows back to c checks the two
        // functions against each other, so a change to one has to be made in the other.
        for (int c = 0; c < 288; ++c) {
            const auto [first, second] = pictureRows::lumaRowsOfChroma420(c, 576, interlaced);
            EXPECT_EQ(pictureRows::chroma420Row(first, interlaced), c) << first;
            EXPECT_EQ(pictureRows::chroma420Row(second, interlaced), c) << second;
            // Fields alternate line by line, so two neighbouring rows of one field are 2 apart; in
            // a progressive picture they are 1 apart.
            EXPECT_EQ(second - first, interlaced ? 2 : 1) << c;
        }
        // Five rows: the last chroma row has luma row 4 alone (for the
        // second field, not even that one).
        const auto last = pictureRows::lumaRowsOfChroma420(interlaced ? 3 : 2, 5, interlaced);
        EXPECT_EQ(last.first, 4);
        EXPECT_EQ(last.second, 4);
    }
}

TEST(PictureConversion, WidthFiltersFollowTheirFormulas) {
    // Luma in, luma out; chroma pairs in, chroma pairs out (Cb, Cr).
    const struct {
        const char* name;
        void (*filter)(const std::uint16_t*, std::uint32_t, std::uint16_t*);
        std::vector<std::uint16_t> luma;
        std::vector<std::uint16_t> chroma;
        // The expected values fit these weights, cut down to whole numbers. 8 to 6 mixes
        // neighbours 3:1, 1:1 and 1:3: (3 * 10 + 20) / 4 = 12, (20 + 30) / 2 = 25, (30 + 3 * 40) /
        // 4 = 37. 6 to 8 keeps the ends of each three and mixes 1:2 and 2:1 between: (10 + 2 * 20)
        // / 3 = 16, (2 * 20 + 30) / 3 = 23.
        std::vector<std::uint16_t> lumaOut;
        std::vector<std::uint16_t> chromaOut;
    } cases[] = {
        {"4 to 6",
         &pictureRows::filter4To6,
         {10, 20, 30, 40},
         {100, 200, 110, 210},
         {10, 20, 20, 30, 30, 40},
         {100, 200, 105, 205, 110, 210}},
        {"8 to 6",
         &pictureRows::filter8To6,
         {10, 20, 30, 40, 50, 60, 70, 80},
         {100, 200, 104, 204, 108, 208, 112, 212},
         {12, 25, 37, 52, 65, 77},
         {101, 201, 106, 206, 111, 211}},
        {"6 to 8",
         &pictureRows::filter6To8,
         {10, 20, 30, 40, 50, 60},
         {100, 200, 106, 206, 112, 212},
         {10, 16, 23, 30, 40, 46, 53, 60},
         {100, 200, 104, 204, 108, 208, 112, 212}},
    };
    for (const auto& c : cases) {
        // The filters work on interleaved rows, two samples a pixel: luma at the odd places, Cb at
        // 4k and Cr at 4k + 2.
        std::vector<std::uint16_t> in(2 * c.luma.size());
        for (std::size_t p = 0; p < c.luma.size(); ++p) in[2 * p + 1] = c.luma[p];
        for (std::size_t k = 0; k < c.chroma.size() / 2; ++k) {
            in[4 * k] = c.chroma[2 * k];
            in[4 * k + 2] = c.chroma[2 * k + 1];
        }
        std::vector<std::uint16_t> out(2 * c.lumaOut.size());
        // The count is in pixels of the input; the output size follows from the filter's ratio, so
        // out must already be large enough.
        c.filter(in.data(), static_cast<std::uint32_t>(c.luma.size()), out.data());
        for (std::size_t p = 0; p < c.lumaOut.size(); ++p)
            EXPECT_EQ(out[2 * p + 1], c.lumaOut[p]) << c.name << " Y" << p;
        for (std::size_t k = 0; k < c.chromaOut.size() / 2; ++k) {
            EXPECT_EQ(out[4 * k], c.chromaOut[2 * k]) << c.name << " Cb" << 2 * k;
            EXPECT_EQ(out[4 * k + 2], c.chromaOut[2 * k + 1]) << c.name << " Cr" << 2 * k;
        }
    }
}

TEST(PictureConversion, WidthChangesFollowTheTableThroughEveryLayoutTheyTake) {
    const struct {
        std::int32_t from;
        std::int32_t to;
        // The width the picture is shown at, which the conversion has to record: 1440 stored
        // stands for 1920 shown, and 960 for 1280. That is why 1280 to 1440 ends at 1920.
        std::int32_t displayWidth;
    } table[] = {{1920, 1440, 1920}, {1280, 960, 1280},  {1440, 1920, 1920},
                 {960, 1280, 1280},  {1280, 1920, 1920}, {1280, 1440, 1920}};
    for (const auto& row : table) {
        for (const auto& [depth, type] : {std::pair{8, L"uyvy"}, std::pair{10, L"v210"}, std::pair{16, L"uyvy"}}) {
            SCOPED_TRACE(testing::Message() << row.from << " to " << row.to << " at " << depth << " bits");
            tnVS sampling = tnVideoSampling2::makeYUV(depth, type, L"interlace", row.from, 1080, row.from);
            // Sets a used rectangle only so that its removal can be seen below.
            sampling.set(keys::kUsedY, 8);
            auto input = std::make_shared<UncompressedVideoFrame>(sampling);
            // Gives every byte a defined value. This loop checks geometry and attributes, not
            // samples.
            std::memset(input->data(), 0x22, input->length());
            input->setFrameNumber(9);
            const auto output =
                UncompressedVideoFrame::fromTransferBuffer(UncompressedVideoFrame::convertWidth(row.to, input));
            EXPECT_EQ(output->storedWidth(), static_cast<std::uint32_t>(row.to));
            EXPECT_EQ(output->sampling().getInt(keys::kDisplayWidth, 0), row.displayWidth);
            EXPECT_EQ(output->bitDepth(), depth);
            EXPECT_EQ(output->yuvType(), type);
            EXPECT_FALSE(output->sampling().hasAttribute(keys::kUsedY)) << "the whole picture is used";
            EXPECT_EQ(output->frameNumber(), 9u);
            // A picture that already has the width is handed back as the same object, as
            // convertDepth does for an unchanged layout.
            EXPECT_EQ(UncompressedVideoFrame::convertWidth(row.to, output), output);
        }
    }
    // 1280 to 1440 is 1280 to 1920, then 1920 to 1440.
    for (const auto& [depth, type] : {std::pair{8, L"uyvy"}, std::pair{10, L"v210"}}) {
        const auto eight = eightBitPicture(1280, 720, pattern);
        const auto input = UncompressedVideoFrame::convertDepth(depth, type, eight);
        const auto direct = UncompressedVideoFrame::convertWidth(1440, input);
        const auto stepped =
            UncompressedVideoFrame::convertWidth(1440, UncompressedVideoFrame::convertWidth(1920, input));
        // Each filter step cuts fractions off, so going another way than through 1920 could differ
        // in single samples. Comparing all bytes holds the direct call to the same two steps.
        EXPECT_EQ(contents(*direct), contents(*stepped)) << depth << " bits";
    }
    // The table has 1280 to 1920 but not the reverse, so the way down must be refused by name.
    expectRefused([] { UncompressedVideoFrame::convertWidth(1280, makePicture(8, L"uyvy", 1920, 1080)); },
                  TN_E_INVALID_PARAMETERS,
                  L"Width change from 1920 to 1280 not supported by UncompressedVideoFrame::convertWidth");
}

TEST(PictureConversion, AFrameShorterThanItsGeometryIsRefusedNotReadPastItsEnd) {
    const tnVS sampling = tnVideoSampling2::makeYUV(10, L"v210", L"interlace", 1920, 1080, 1920);
    // A 1920 pixel v210 row alone takes 40 * 128 = 5120 bytes, so 1000 bytes don't even hold the
    // first row of the geometry claimed. Both conversions have to compare length and geometry
    // before touching samples.
    const auto truncated = std::make_shared<VideoTransferBuffer>(1000, 1000, sampling);
    for (const auto& convert : std::vector<std::function<void()>>{
             [&] { UncompressedVideoFrame::convertDepth(8, L"uyvy", truncated); },
             [&] { UncompressedVideoFrame::convertWidth(1440, truncated); },
         }) {
        try {
            convert();
            ADD_FAILURE() << "no exception";
        } catch (const tnException& e) {
            EXPECT_EQ(e.code(), TN_E_INVALID_PARAMETERS);
        }
    }
}

TEST(PictureConversion, RescalingAnInterlacedPictureReadsOnlyItsFirstField) {
    // First-field lines light, second-field lines dark.
    auto twoFields = [](std::uint32_t y, std::uint32_t i) -> std::uint8_t {
        if (i % 2 == 0) return 128;
        return y % 2 == 0 ? 200 : 40;
    };
    // Starts empty and is handed to every call by reference. The first rescale fills it, and the
    // later calls, for the other depth and for the progressive picture, get the converter left by
    // the one before.
    std::shared_ptr<ProxyCtxt> converter;
    for (const auto& [depth, type] : {std::pair{8, L"uyvy"}, std::pair{10, L"v210"}}) {
        SCOPED_TRACE(testing::Message() << depth << " bits");
        const auto input =
            UncompressedVideoFrame::convertDepth(depth, type, eightBitPicture(1920, 1080, twoFields, L"interlace"));
        input->setFrameNumber(77);
        input->setFrameStatus(TN_S_POSTCHARGE);
        const auto output =
            UncompressedVideoFrame::fromTransferBuffer(UncompressedVideoFrame::rescale(input, 480, 270, converter));
        ASSERT_NE(converter, nullptr);
        EXPECT_EQ(output->storedWidth(), 480u);
        EXPECT_EQ(output->storedHeight(), 270u);
        // The result is 8-bit uyvy even when the input was v210, and it is progressive because a
        // single field is left.
        EXPECT_EQ(output->layout(), UncompressedVideoFrame::Layout::Uyvy8);
        EXPECT_EQ(output->sampling().getString(keys::kScan, L""), L"progressive");
        EXPECT_EQ(output->sampling().getInt(keys::kDisplayWidth, 0), 480);
        EXPECT_EQ(output->frameNumber(), 77u);
        EXPECT_EQ(output->frameStatus(), TN_S_POSTCHARGE);
        int far = 0;
        for (std::uint32_t y = 0; y < 270; ++y) {
            for (std::uint32_t x = 0; x < 480; ++x) {
                // Luma is the second byte of every pixel in uyvy. A tolerance of 2 allows for
                // rounding in the scaler, while any real share of the dark field pulls 200 well
                // below that: an even mix gives 120.
                if (std::abs(output->pixelAddress(x, y)[1] - 200) > 2) ++far;
            }
        }
        // Misses are counted and reported once, instead of up to 129600 times.
        EXPECT_EQ(far, 0) << "luma of the second field reached the picture";
    }
    // The same lines taken as progressive mix both fields.
    const auto progressive = eightBitPicture(1920, 1080, twoFields, L"progressive");
    const auto mixed =
        UncompressedVideoFrame::fromTransferBuffer(UncompressedVideoFrame::rescale(progressive, 480, 270, converter));
    // This shows that the check above can tell the difference: with the same lines marked
    // progressive, the dark ones pull the luma down.
    EXPECT_LT(mixed->pixelAddress(240, 135)[1], 180);
}

TEST(PictureConversion, RescalingRefusesWhatItCannotScaleAndReportsAFailedConversion) {
    std::shared_ptr<ProxyCtxt> converter;
    // The layout is still ordinary 8-bit uyvy; the chroma attribute alone has to cause the
    // refusal.
    tnVS fourTwoZero = tnVideoSampling2::makeYUV(8, L"uyvy", L"progressive", 1280, 720, 1280);
    fourTwoZero.set(keys::kChromaSampling, L"420");
    const struct {
        const char* what;
        std::shared_ptr<TransferBuffer> input;
        std::int32_t width;
        tnResult code;
        const wchar_t* text;
    } cases[] = {
        {"16 bits", makePicture(16, L"uyvy", 1280, 720), 640, TN_E_VIDEO_TYPE_UNSUPPORTED,
         L"Re-scaling non 8 bit YUV not yet supported"},
        {"4:2:0", std::make_shared<UncompressedVideoFrame>(fourTwoZero), 640, TN_E_VIDEO_TYPE_UNSUPPORTED,
         L"Re-scaling non 4:2:2 YUV not yet supported"},
        {"no size", makePicture(8, L"uyvy", 1280, 720), 0, TN_E_CODEC_START,
         L"Failed to create Universal Colour Converter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The width serves as the height too, so the last case asks for 0 by 0. It passes the
        // checks on the input and fails only when the converter is created, hence its different
        // code.
        expectRefused([&] { UncompressedVideoFrame::rescale(c.input, c.width, c.width, converter); }, c.code, c.text);
    }
}

// Lets a reader outside this code judge the packing. A mistake made alike in packing and unpacking
// would cancel out in the round trips above, but not here.
TEST(PictureConversion, FfmpegReadsOurV210AsTheEightBitSamplesShiftedLeftByTwo) {
    HALVEX_NEED_TOOLS("ffmpeg");
    const fs::path dir = freshDir("v210");
    const auto eightBit =
        fileBytes(halvex::test::ffmpegMake({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-frames:v", "1",
                                            "-pix_fmt", "uyvy422", "-f", "rawvideo"},
                                           dir / "picture.uyvy"));
    ASSERT_EQ(eightBit.size(), 1280u * 720 * 2);
    const auto input = std::make_shared<UncompressedVideoFrame>(
        eightBit.data(), static_cast<std::uint32_t>(eightBit.size()), static_cast<std::uint32_t>(eightBit.size()),
        tnVideoSampling2::makeYUV(8, L"uyvy", L"progressive", 1280, 720, 1280));
    const auto ours = UncompressedVideoFrame::convertDepth(10, L"v210", input);
    const std::vector<std::uint8_t> v210 = contents(*ours);
    halvex::test::writeFile(dir / "ours.v210", std::string(v210.begin(), v210.end()));
    const auto decoded = halvex::test::run({"ffmpeg", "-v", "error", "-y", "-f", "v210", "-s", "1280x720", "-i",
                                            (dir / "ours.v210").string(), "-f", "rawvideo", "-pix_fmt", "yuv422p10le",
                                            (dir / "decoded.yuv").string()});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    const auto planes = fileBytes(dir / "decoded.yuv");
    // yuv422p10le stores each sample in two bytes, low byte first, with as many chroma samples as
    // luma samples: 4 bytes a pixel.
    ASSERT_EQ(planes.size(), 1280u * 720 * 4);
    auto planeSample = [&](std::size_t index) { return planes[2 * index] | planes[2 * index + 1] << 8; };
    // ffmpeg puts Cb before Cr, the other way round from the engine's planar layout tested above.
    // Each chroma plane is 640 wide with all 720 rows.
    const std::size_t cbPlane = 1280 * 720;
    const std::size_t crPlane = cbPlane + 640 * 720;
    int differ = 0;
    for (std::size_t y = 0; y < 720; ++y) {
        for (std::size_t p = 0; p < 1280; ++p) {
            // For an even p the four bytes from here are Cb, Y, Cr, Y, so pixel[2] is the Cr
            // shared with the next pixel. For an odd p only the luma at pixel[1] is used.
            const std::uint8_t* pixel = &eightBit[y * 2560 + 2 * p];
            differ += planeSample(y * 1280 + p) != pixel[1] << 2;
            if (p % 2 == 0) {
                differ += planeSample(cbPlane + y * 640 + p / 2) != pixel[0] << 2;
                differ += planeSample(crPlane + y * 640 + p / 2) != pixel[2] << 2;
            }
        }
    }
    EXPECT_EQ(differ, 0);
}

// The opposite direction: ffmpeg packs the v210 and the engine unpacks it, with a separate script
// as the reference.
TEST(PictureConversion, OurEightBitOfFfmpegV210EqualsAConversionWrittenFromTheLayout) {
    HALVEX_NEED_TOOLS("ffmpeg", "python3");
    const fs::path dir = freshDir("v210");
    const fs::path made = halvex::test::ffmpegMake(
        {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-frames:v", "1", "-c:v", "v210", "-f", "rawvideo"},
        dir / "picture.v210");
    const auto v210 = fileBytes(made);
    // Confirms that ffmpeg pads its rows to 3456 bytes as well, which the geometry given to the
    // input frame relies on.
    ASSERT_EQ(v210.size(), 3456u * 720);
    const auto input = std::make_shared<UncompressedVideoFrame>(
        v210.data(), static_cast<std::uint32_t>(v210.size()), static_cast<std::uint32_t>(v210.size()),
        tnVideoSampling2::makeYUV(10, L"v210", L"progressive", 1280, 720, 1280));
    const auto ours = UncompressedVideoFrame::convertDepth(8, L"uyvy", input);
    const auto script = halvex::test::run({"python3", (halvex::test::buildBin() / "v210_to_uyvy.py").string(),
                                           made.string(), "1280", "720", (dir / "python.uyvy").string()});
    ASSERT_EQ(script.exitCode, 0) << script.err;
    // The file must match in length too: 2560 bytes a row with the v210 padding left out.
    EXPECT_EQ(contents(*ours), fileBytes(dir / "python.uyvy"));
}
