/*
 * Pins what a sampling answers about itself: raster class, codec type, kind, aspect ratio and the
 * size of its uncompressed picture. Small helpers build samplings with just the attributes a query
 * reads, and tables pair them with the expected number. The raster class links several parts,
 * since the video format is derived from it and the uncompressed size refuses some classes by
 * their number. Kind queries answer false on unusable input, while codec type, aspect ratio and
 * frame size throw.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "PresetTestSupport.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnVideoSampling2.h"
#include "tnVideoSampling2Configs.h"
#include "tnVideoSampling2YUV.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;
namespace helper = tnVideoSamplingHelper;
using presetTest::with;
using tnVideoSampling2::W;

namespace {

tnVS sampling(const wchar_t* family, const wchar_t* codec) { return tnVS(family, codec); }

// The family name is used as the codec name too, so this suits only families where the two agree
// or the codec is not looked at.
tnVS withBrandAndRate(const wchar_t* family, const wchar_t* brand, std::int32_t rate) {
    tnVS vs(family, family);
    vs.set(keys::kBrand, brand);
    vs.set(keys::kBitRate, rate);
    return vs;
}

tnVS h264(const wchar_t* brand) {
    tnVS vs(L"mpeg4", L"h264");
    vs.set(keys::kBrand, brand);
    return vs;
}

// Takes the sampling by value and returns the changed copy. Only the display sizes are set, so
// queries that prefer the stored width fall back to the display width.
tnVS sized(tnVS vs, std::int32_t width, std::int32_t height) {
    vs.set(keys::kDisplayWidth, width);
    vs.set(keys::kDisplayHeight, height);
    return vs;
}

}  // namespace

// The width picks the group of classes first, then the height has to fit it. That is why 720x1080
// is class 1, while 3840x2000 and 2999x2160 are class 0.
TEST(RasterClass, WidthIsTestedBeforeHeight) {
    struct Case {
        std::int32_t width;
        std::int32_t height;
        const wchar_t* scan;
        int expected;
    };
    // From HD up the scan splits a raster into two classes: 1920x1080 is 3 interlaced and 4
    // progressive, 3840x2160 and larger is 5 or 6. A scan of "*" counts with the interlaced ones,
    // and wildcard sizes fall into the 4K group.
    const Case cases[] = {
        {720, 576, L"interlace", 1},    {352, 288, L"progressive", 1},   {288, 288, L"*", 1},
        {720, 1080, L"progressive", 1},  // 720 wide is SD whatever the height
        {1280, 720, L"progressive", 2}, {960, 720, L"interlace", 2},     {1920, 1080, L"interlace", 3},
        {1440, 1080, L"*", 3},          {1920, 1080, L"progressive", 4}, {3840, 2160, L"progressive", 6},
        {4096, 2160, L"interlace", 5},  {2999, 2160, L"progressive", 0}, {3840, 2000, L"progressive", 0},
        {W, W, L"progressive", 6},      {1024, 768, L"progressive", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(helper::rasterClass(c.width, c.height, c.scan), c.expected) << c.width << "x" << c.height;
    }
}

TEST(RasterClass, VideoFormatPrefersStoredWidthAndDisplayHeight) {
    tnVS vs = sized(sampling(L"mpeg2", L"mpeg2"), 1920, 1080);
    vs.set(keys::kStoredWidth, 720);  // SD stored, shown at HD: the stored width decides
    EXPECT_EQ(helper::videoFormat(vs), 1);

    // The opposite preference for heights: with 1088 stored and 720 shown, the 720 decides and
    // gives class 2.
    tnVS heights;
    heights.set(keys::kStoredWidth, 1280);
    heights.set(keys::kStoredHeight, 1088);
    heights.set(keys::kDisplayHeight, 720);
    EXPECT_EQ(helper::videoFormat(heights), 2);
    // Now 1280x1088 is all that is left, and that fits no class.
    heights.remove(keys::kDisplayHeight);
    EXPECT_EQ(helper::videoFormat(heights), 0) << "the stored height stands in for a missing display height";

    EXPECT_EQ(helper::videoFormat(tnVS()), 5) << "no sizes count as wildcards, no scan as any scan";
}

// A configuration can have wildcards for its sizes, so "4K" in its name is enough and the scan
// chooses between 5 and 6.
TEST(RasterClass, FourKConfigurationsAreToldByNameAndScan) {
    for (std::int32_t preset : {101, 105, 110}) {
        const tnVS config = tnVideoSampling2::configAVC4KLongGOP(preset);
        EXPECT_EQ(helper::videoFormat(config), 6);
        EXPECT_TRUE(config.is4K());
    }
    // By its raster alone this would be class 1.
    tnVS named = sized(sampling(L"mpeg4", L"h264"), 720, 576);
    named.set(keys::kConfigName, L"My 4K interlaced");
    named.set(keys::kScan, L"interlace");
    EXPECT_EQ(helper::videoFormat(named), 5) << "the name wins over an SD raster";
}

// Each family has its own deciding attribute: the codec for DV, brand and rate for MPEG-2, the id
// for DNxHD, the quality for ProRes, and codec, brand and size for MPEG-4.
TEST(CodecType, FollowsTheFamilyRules) {
    struct Case {
        const char* what;
        tnVS vs;
        int expected;
    };
    // The IMX rows probe rate bands, not exact rates: 35000001 already counts as 40 Mb/s, and a
    // missing rate gives the lowest type. For XAVC both sizes have to reach 4K, so 3840x1999 is
    // still type 26. An unknown family gives 0 and does not throw.
    const Case cases[] = {
        {"dv25", sampling(L"dv", L"dv25"), 1},
        {"dvcpro25", sampling(L"dv", L"dvcpro25"), 2},
        {"dvcpro50", sampling(L"dv", L"dvcpro50"), 3},
        {"dvcprohd", sampling(L"dv", L"dvcprohd"), 12},
        {"imx 30", withBrandAndRate(L"mpeg2", L"imx", 30000000), 5},
        {"imx just above 35", withBrandAndRate(L"mpeg2", L"imx", 35000001), 6},
        {"imx 40", withBrandAndRate(L"mpeg2", L"imx", 40000000), 6},
        {"imx 50", withBrandAndRate(L"mpeg2", L"imx", 50000000), 7},
        {"imx without rate", with(sampling(L"mpeg2", L"mpeg2"), {{keys::kBrand, L"imx"}}), 5},
        {"xdcam 35", withBrandAndRate(L"mpeg2", L"xdcam", 35000000), 21},
        {"mpeg2 other brand", withBrandAndRate(L"mpeg2", L"unknown", 8000000), 8},
        {"mpeg2 no brand", sampling(L"mpeg2", L"mpeg2"), 8},
        {"dnxhd", with(sampling(L"dnxhd", L"dnxhd"), {{keys::kDnxhdResolutionId, 1253}}), 10},
        {"dnxhd no id", sampling(L"dnxhd", L"dnxhd"), 10},
        {"dnxhr", with(sampling(L"dnxhd", L"dnxhd"), {{keys::kDnxhdResolutionId, 1274}}), 27},
        {"yuv", sampling(L"uncompressed", L"yuv"), 11},
        {"prores proxy", with(sampling(L"prores", L"prores"), {{keys::kProResQuality, L"proxy"}}), 16},
        {"prores hq", with(sampling(L"prores", L"prores"), {{keys::kProResQuality, L"hq"}}), 19},
        {"prores 4444", with(sampling(L"prores", L"prores"), {{keys::kProResQuality, L"4444"}}), 20},
        {"avc intra 50", sampling(L"mpeg4", L"avc intra 50"), 13},
        {"avc intra 100", sampling(L"mpeg4", L"avc intra 100"), 14},
        {"xavc uhd", sized(h264(L"XAVC"), 3840, 2160), 28},
        {"xavc hd", sized(h264(L"XAVC"), 1920, 1080), 26},
        {"xavc without sizes", h264(L"XAVC"), 26},
        {"xavc wide but short", sized(h264(L"XAVC"), 3840, 1999), 26},
        {"h264 proxy", with(h264(L"avc"), {{keys::kH264Proxy, 1}}), 24},
        {"h264", h264(L"avc"), 15},
        {"jfif", sampling(L"jfif", L"jfif"), 22},
        {"j2k", sampling(L"j2k", L"j2k"), 23},
        {"ffv1", sampling(L"ffmpeg", L"ffv1"), 26},
        {"unknown family", sampling(L"vp9", L"vp9"), 0},
        {"no family", tnVS(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(helper::codecType(c.vs), c.expected) << c.what;
}

// An unknown family is harmless, but a known family with a value it cannot hold throws and names
// that value.
TEST(CodecType, RefusesWhatAKnownFamilyCannotHold) {
    struct Case {
        tnVS vs;
        const wchar_t* message;
    };
    // The IMX limits 35000000, 45000000 and 55000000 belong to no band: one bit per second more
    // than the first is accepted in the table above. The ProRes quality is compared with its case,
    // and a missing one is reported as an empty text.
    const Case cases[] = {
        {sampling(L"dv", L"dv50"), L"Unexpected codec \"dv50\" for DV"},
        {withBrandAndRate(L"mpeg2", L"imx", 35000000), L"Unexpected bitrate 35000000 for MPEG2 IMX"},
        {withBrandAndRate(L"mpeg2", L"imx", 45000000), L"Unexpected bitrate 45000000 for MPEG2 IMX"},
        {withBrandAndRate(L"mpeg2", L"imx", 55000000), L"Unexpected bitrate 55000000 for MPEG2 IMX"},
        {withBrandAndRate(L"mpeg2", L"xdcam", 40000000), L"Unexpected bitrate 40000000 for XDCAM"},
        {with(sampling(L"prores", L"prores"), {{keys::kProResQuality, L"HQ"}}),
         L"Unexpected quality \"HQ\" for ProRes"},
        {sampling(L"prores", L"prores"), L"Unexpected quality \"\" for ProRes"},
        {sampling(L"mpeg4", L"mpeg2"), L"Unexpected codec \"mpeg2\" for MPEG4"},
    };
    for (const auto& c : cases) presetTest::expectRefused([&] { helper::codecType(c.vs); }, TN_E_FAIL, c.message);
}

// The codec type is the index into this table, so inserting a name in the middle would shift the
// names after it.
TEST(CodecType, NamesFollowTheNumbers) {
    EXPECT_EQ(helper::codecTypeName.size(), 30u);
    EXPECT_STREQ(helper::codecTypeName[0], L"Unknown");
    EXPECT_STREQ(helper::codecTypeName[16], L"ProRes 422 (Proxy)");
    EXPECT_STREQ(helper::codecTypeName[24], L"H.264/AVC Proxy");
    EXPECT_STREQ(helper::codecTypeName[27], L"DNxHR");
    EXPECT_STREQ(helper::codecTypeName[29], L"FFV1");
}

// The query builds the AVC-Intra preset for the sampling's own scan and height and compares
// against it. Values that the preset needs therefore have to be present.
TEST(SamplingKinds, AvcIntraIsToldByThePresetOfItsOwnScanAndHeight) {
    const tnVS avc50 = tnVideoSampling2::makeMPEG4_AVCIntra50(L"interlace", 1080);
    const tnVS avc100 = tnVideoSampling2::makeMPEG4_AVCIntra100(L"progressive", 720);
    EXPECT_TRUE(avc50.isAvcIntra50());
    EXPECT_FALSE(avc50.isAvcIntra100());
    EXPECT_TRUE(avc100.isAvcIntra100());
    EXPECT_TRUE(avc100.isAvcIntra());

    EXPECT_TRUE(with(avc50, {{keys::kBrand, L"XAVC"}}).isAvcIntra50()) << "the brand is not compared";
    tnVS noBrand = avc50;
    noBrand.remove(keys::kBrand);
    EXPECT_FALSE(noBrand.isAvcIntra50()) << "but it must be there";
    // The rate is compared exactly; one megabit per second less is no AVC-Intra 50.
    EXPECT_FALSE(with(avc50, {{keys::kBitRate, 49000000}}).isAvcIntra50());
    // Building the preset for 576 lines throws, and the query has to turn that into false.
    EXPECT_FALSE(with(avc50, {{keys::kStoredHeight, 576}}).isAvcIntra()) << "a refused height is no AVC-Intra";
    tnVS noScan = avc50;
    noScan.remove(keys::kScan);
    EXPECT_FALSE(noScan.isAvcIntra());
    EXPECT_FALSE(h264(L"avc").isAvcIntra());
}

// The codec name separates plain H.264 from AVC-Intra, and the brand marks XAVC. Long-GOP begins
// at a length of 2.
TEST(SamplingKinds, H264KindsAndRasterTests) {
    EXPECT_TRUE(h264(L"avc").isH264());
    EXPECT_FALSE(sampling(L"mpeg4", L"avc intra 100").isH264());
    EXPECT_TRUE(h264(L"XAVC").isXAVC());
    EXPECT_FALSE(h264(L"avc").isXAVC());
    EXPECT_FALSE(h264(L"avc").isLongGopH264()) << "no GOP length counts as 1";
    EXPECT_TRUE(with(h264(L"avc"), {{keys::kMpegMaxGopLength, 2}}).isLongGopH264());

    EXPECT_TRUE(sized(tnVS(), 1280, 720).isHD());
    EXPECT_FALSE(sized(tnVS(), 720, 576).isHD());
    EXPECT_FALSE(tnVS().isHD());
    EXPECT_FALSE(with(tnVS(), {{keys::kDisplayHeight, L"1080"}}).isHD()) << "a text height is no height";

    EXPECT_TRUE(with(sized(tnVS(), 3840, 2160), {{keys::kStoredWidth, 3840}}).is4K());
    EXPECT_FALSE(sized(tnVS(), 1920, 1080).is4K());
    // The name is stored as a number here, so reading it as text fails. The query catches that
    // instead of passing it on.
    EXPECT_FALSE(with(tnVS(), {{keys::kConfigName, 4}}).is4K()) << "a failing query answers false";
}

// Both sizes are divided by their greatest common divisor: for 1920x1080 it is 120, which gives 16
// and 9. The sign of the width is kept.
TEST(SamplingKinds, DisplayAspectRatioInLowestTerms) {
    struct Case {
        std::int32_t width;
        std::int32_t height;
        std::int32_t numerator;
        std::int32_t denominator;
    };
    // INT_MIN has no positive counterpart in 32 bits, so the divisor has to be found without
    // negating it as an int. With 1080 the divisor is 8, giving -268435456 and 135. Two zeros have
    // no divisor and come back as zeros.
    const Case cases[] = {{1920, 1080, 16, 9},
                          {720, 576, 5, 4},
                          {1024, 576, 16, 9},
                          {0, 0, 0, 0},
                          {4096, 2160, 256, 135},
                          // Sizes read from a damaged header: no overflow on the most negative value.
                          {INT_MIN, 1080, -268435456, 135},
                          {INT_MIN, INT_MIN, -1, -1},
                          {INT_MIN, 0, -1, 0}};
    for (const auto& c : cases) {
        // Starts at -1 so that the row of zeros shows the results are really written.
        std::int32_t n = -1;
        std::int32_t d = -1;
        sized(tnVS(), c.width, c.height).displayAspectRatio(n, d);
        EXPECT_EQ(n, c.numerator) << c.width << "x" << c.height;
        EXPECT_EQ(d, c.denominator) << c.width << "x" << c.height;
    }
    std::int32_t n = 0;
    std::int32_t d = 0;
    // Unlike the kind queries, this one throws when a size is missing.
    EXPECT_THROW(with(tnVS(), {{keys::kDisplayWidth, 1920}}).displayAspectRatio(n, d), tnException);
}

// The size is the stored rows times the row bytes of the packing. Coded families are measured as
// the uncompressed picture they decode to, 8 or 10 bits deep.
TEST(UncompressedPictures, RowsAndBytesFollowTheRasterAndThePacking) {
    // The family doubles as the codec, and stored and display sizes are equal, so a row in the
    // table needs only one raster.
    auto coded = [](const wchar_t* family, std::int32_t depth, std::int32_t width, std::int32_t height,
                    const wchar_t* scan) {
        tnVS vs(family, family);
        vs.set(keys::kBitDepth, depth);
        vs.set(keys::kStoredWidth, width);
        vs.set(keys::kDisplayWidth, width);
        vs.set(keys::kStoredHeight, height);
        vs.set(keys::kDisplayHeight, height);
        vs.set(keys::kScan, scan);
        return vs;
    };
    const std::wstring i = keys::kScanInterlace;
    const std::wstring p = keys::kScanProgressive;
    // 8-bit rows take 2 bytes per pixel: 1920 * 2 * 1080 = 4147200. 10-bit rows come in blocks of
    // 48 pixels and 128 bytes, rounded up: 1280 pixels need 27 blocks, which is 3456 bytes. The
    // MPEG-2 row keeps its 512 coded lines and is not raised to a standard height.
    const struct {
        const char* what;
        tnVS sampling;
        std::int32_t rows;
        std::uint32_t bytes;
    } cases[] = {
        {"8-bit uncompressed HD", tnVideoSampling2::makeYUV(8, L"uyvy", i, 1920, 1080, 1920), 1080, 4147200},
        {"v210 at 720 lines", tnVideoSampling2::makeYUV(10, L"v210", p, 1280, 720, 1280), 720, 3456 * 720},
        {"16-bit planar", tnVideoSampling2::makeYUV(16, L"planar", p, 1920, 1080, 1920), 1080, 1920 * 4 * 1080},
        {"MPEG-2 SD of 512 coded lines", coded(L"mpeg2", 8, 720, 512, i.c_str()), 512, 1440 * 512},
        {"10-bit DNxHD", coded(L"dnxhd", 10, 1920, 1080, p.c_str()), 1080, 5120 * 1080},
        {"progressive 4K", coded(L"prores", 10, 3840, 2160, p.c_str()), 2160, 10240 * 2160},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.sampling.yuvStoredHeight(), c.rows) << c.what;
        EXPECT_EQ(c.sampling.uncompressedFrameBytes(), c.bytes) << c.what;
    }
    // The number in each text is the raster class: 5 for interlaced 4K, and 0 for 640x480, which
    // fits none.
    const struct {
        const char* what;
        tnVS sampling;
        const wchar_t* text;
    } refused[] = {
        {"interlaced 4K", coded(L"prores", 10, 3840, 2160, i.c_str()), L"Unsupported codec res 5 for yuv"},
        {"no raster class", coded(L"mpeg4", 8, 640, 480, p.c_str()), L"Unsupported codec res 0 for yuv"},
    };
    for (const auto& r : refused) {
        // Caught by hand because the source file and line carried by the exception are checked as
        // well as its code and text.
        try {
            r.sampling.uncompressedFrameBytes();
            // Reached only when the call above did not throw.
            ADD_FAILURE() << r.what;
        } catch (const tnException& e) {
            EXPECT_EQ(e.code(), TN_E_FAIL) << r.what;
            EXPECT_EQ(e.message(), r.text) << r.what;
            EXPECT_NE(e.file().find(L"tnVSUncompressed.cpp"), std::wstring::npos) << r.what;
            EXPECT_GT(e.line(), 0) << r.what;
        }
    }
}

// The mark is kept beside the attributes and is not one of them. Copying a sampling copies it, but
// equality looks past it.
TEST(UncompressedPictures, TheChangeMarkTravelsWithCopiesButNotWithComparisons) {
    tnVS marked(L"uncompressed", L"yuv");
    marked.setChangeMark(2);
    const tnVS copy = marked;
    EXPECT_EQ(copy.changeMark(), 2);
    // The cast selects the constructor that takes a plain attribute set, so the new sampling
    // starts with mark 0.
    EXPECT_EQ(tnVS(static_cast<const tnAttributes&>(marked)).changeMark(), 0) << "an attribute set has no mark";
    // The copy still carries mark 2, and the sampling it is compared with has none.
    EXPECT_TRUE(copy == tnVS(L"uncompressed", L"yuv"));
}
