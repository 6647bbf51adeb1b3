/*
 * These tests cover how an output sampling is chosen for a source, and the sampling predicates and
 * small calculations around that choice. Selection first finds the default entry for the source's
 * raster class. If that entry is a scaling one, its target leads to a second default, which
 * describes what is written; open values are then settled from the source and the frame rate.
 * Having no suitable default gives an empty sampling, while a scaling request that cannot be
 * served throws and logs the reason. The local helpers build the lists of defaults that drive
 * these paths.
 */
#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "PresetTestSupport.h"
#include "tnVideoSampling2.h"
#include "tnVideoSampling2Configs.h"
#include "tnVideoSamplingHelper.h"

using namespace presetTest;
namespace vs2 = tnVideoSampling2;
namespace helper = tnVideoSamplingHelper;

namespace {

const std::wstring kI = keys::kScanInterlace;
const std::wstring kP = keys::kScanProgressive;

// Selection ignores entries without this flag, so a list built without the helper yields an empty
// result.
tnVS asDefault(tnVS vs) { return with(std::move(vs), {{keys::kConfigDefault, 1}}); }

// Entries are added in the order given. That matters because the first default of a raster class
// wins.
tnVSList listOf(std::initializer_list<tnVS> entries) {
    tnVSList list;
    for (const auto& entry : entries) list.add(entry);
    return list;
}

// 1080 sources scale to SD, written as DV25.
tnVSList toSD() {
    // Both steps of the selection need an entry here: a scaling one for the 1080 source and DV25
    // for the SD target. The progressive scaling entry lets a progressive source get as far as the
    // scan check; without it the result would just be empty.
    return listOf({
        asDefault(vs2::configUncompressedScale(kI, 1080)),
        asDefault(vs2::configUncompressedScale(kP, 1080)),
        asDefault(vs2::configDV25()),
    });
}

// SD sources scale to 1080i, written uncompressed at the depth they come with.
tnVSList to1080i() {
    return listOf({
        asDefault(vs2::configUncompressedScale(kI, 576)),
        asDefault(with(vs2::configYUV(8, kI, 1080), {{keys::kBitDepth, W}})),
    });
}

// The rate of 20000000 gives this source no XDCAM brand, so it serves as plain Long-GOP material
// in the predicate tests as well.
tnVS mpeg2Source(const std::wstring& scan) {
    return vs2::makeMPEG2_420_LongGop(scan, 20000000, 15, 1080, 1920, 1080, 1920, L"high");
}

void expectUnsupportedScaling(const tnVS& source, EFrameRate rate, const tnVSList& outputs, const std::string& logged) {
    // The capture has to exist before the call, because the reason is logged while the selection
    // is failing.
    halvex::test::CapturedLog log;
    // The exception is the same for each unsupported case, so only the logged text shows which
    // check refused the request.
    expectRefused([&] { helper::selectOutputSampling(source, rate, outputs); }, TN_E_SCALING_UNSUPPORTED,
                  L"Unsupported Scaling Option");
    EXPECT_TRUE(log.contains(logged)) << log.text();
}

}  // namespace

TEST(OutputSampling, ScaledToSDAtTheTwoSDRates) {
    const tnVSList outputs = toSD();
    // The same interlaced source is used for both rates, so the frame rate alone decides between
    // 625-line DV at 25 and 525-line DV at 29.97. The result keeps the scaling target "SD" under
    // the upscaling key.
    const tnVS source = mpeg2Source(kI);
    EXPECT_SAMPLING(helper::selectOutputSampling(source, TN_FR_25, outputs),
                    with(vs2::makeDV25_625(kI, false), {{keys::kUpscaling, L"SD"}}));
    EXPECT_SAMPLING(helper::selectOutputSampling(source, TN_FR_29_97, outputs),
                    with(vs2::makeDV25_525(kI, false), {{keys::kUpscaling, L"SD"}}));
}

TEST(OutputSampling, ScalingToSDItCannotServe) {
    const tnVSList outputs = toSD();
    // 30 Hz is not treated as 29.97, so it is refused along with 50 Hz and an undefined rate.
    expectUnsupportedScaling(mpeg2Source(kI), TN_FR_30, outputs, "Unsupported scaling framerate [30 Hz] for SD");
    expectUnsupportedScaling(mpeg2Source(kI), TN_FR_UNDEF, outputs,
                             "Unsupported scaling framerate [undefined rate] for SD");
    expectUnsupportedScaling(mpeg2Source(kI), TN_FR_50, outputs, "Unsupported scaling framerate [50 Hz] for SD");
    // The rate is unsupported here too, yet the log must name the scan.
    expectUnsupportedScaling(mpeg2Source(kP), TN_FR_30, outputs, "Unsupported scaling scan [progressive] for SD");
    expectUnsupportedScaling(without(mpeg2Source(kI), {keys::kScan}), TN_FR_25, outputs,
                             "Unsupported scaling scan [undefined] for SD");
    const tnVSList to720p =
        listOf({asDefault(with(vs2::configUncompressedScale(kI, 1080), {{keys::kUpscaling, L"720p"}}))});
    // This list holds no output entry for any target, but the unknown target must be reported as
    // an error and not end in an empty sampling.
    expectUnsupportedScaling(mpeg2Source(kI), TN_FR_25, to720p, "Invalid scaling target [720p]");
}

TEST(OutputSampling, ScaledTo1080AtTheSourcesDepthAndScan) {
    // The output entry leaves its bit depth open, so the depth comes from the source: 8-bit DV
    // becomes uyvy, and 10-bit v210 stays v210.
    const tnVSList outputs = to1080i();
    EXPECT_SAMPLING(helper::selectOutputSampling(vs2::makeDV25_625(kI, false), TN_FR_25, outputs),
                    with(vs2::makeYUV(8, L"uyvy", kI, 1920, 1080, 1920), {{keys::kUpscaling, L"1080i"}}));
    EXPECT_SAMPLING(helper::selectOutputSampling(vs2::makeYUV(10, L"v210", kI, 720, 486, 720), TN_FR_29_97, outputs),
                    with(vs2::makeYUV(10, L"v210", kI, 1920, 1080, 1920), {{keys::kUpscaling, L"1080i"}}))
        << "the depth of the source";

    // The scan stays the source's, for "1080p" too.
    const tnVSList to1080p = listOf({
        asDefault(with(vs2::configUncompressedScale(kP, 2160), {{keys::kScan, L"*"}})),
        asDefault(vs2::configYUV(10, kP, 1080)),
        asDefault(vs2::configYUV(10, kI, 1080)),
    });
    // The scaling entry's open scan lets it match this interlaced source. The output list holds
    // both a progressive and an interlaced 1080 entry, and the result must be interlaced even
    // though the target is called "1080p".
    const tnVS uhd = vs2::makeYUV(10, L"v210", kI, 3840, 2160, 3840);
    const tnVS down = helper::selectOutputSampling(uhd, TN_FR_25, to1080p);
    EXPECT_SAMPLING(down, with(vs2::makeYUV(10, L"v210", kI, 1920, 1080, 1920), {{keys::kUpscaling, L"1080p"}}));
}

TEST(OutputSampling, WithoutScaling) {
    // Rate and chroma are opened so that they have to be filled from the source, here 20000000 and
    // 4:2:0.
    const tnVSList outputs =
        listOf({asDefault(with(vs2::configMPEG2(kI, 1080), {{keys::kBitRate, W}, {keys::kChromaSampling, L"*"}}))});
    const tnVS source = mpeg2Source(kI);
    EXPECT_SAMPLING(helper::selectOutputSampling(source, TN_FR_29_97, outputs),
                    vs2::makeMPEG2_420_LongGop(kI, 20000000, 15, 1080, 1920, 1080, 1920, L"resolutiondefault"));
    const tnVS at25 = helper::selectOutputSampling(source, TN_FR_25, outputs);
    // The GOP length follows the frame rate, not the source: it is 15 at 29.97 and 12 at 25,
    // although the source says 15 both times.
    EXPECT_EQ(at25.getInt(keys::kMpegMaxGopLength, 0), 12);
    EXPECT_FALSE(at25.hasAttribute(keys::kUpscaling));
}

TEST(OutputSampling, NoDefaultForTheRasterGivesAnEmptySampling) {
    const tnVS source = mpeg2Source(kI);
    // Callers must test for an empty result, since none of the cases below throws.
    EXPECT_TRUE(helper::selectOutputSampling(source, TN_FR_25, tnVSList()).empty());
    EXPECT_TRUE(helper::selectOutputSampling(source, TN_FR_25, listOf({vs2::configMPEG2(kI, 1080)})).empty())
        << "an entry that is no default";
    EXPECT_TRUE(helper::selectOutputSampling(source, TN_FR_25, listOf({asDefault(vs2::configMPEG2(kP, 1080))})).empty())
        << "a default of another raster class";
    // The scaling entry is found, but there is no default for SD to follow it, so the second step
    // comes up empty.
    const tnVSList scaleOnly = listOf({asDefault(vs2::configUncompressedScale(kI, 1080))});
    EXPECT_TRUE(helper::selectOutputSampling(source, TN_FR_25, scaleOnly).empty()) << "no default for the target";
}

TEST(OutputSampling, DefaultsByRasterClassInListOrder) {
    // Two SD entries are flagged as default, at positions 1 and 2, and an unflagged one stands at
    // 0. Looking up class 1 must skip the unflagged entry and return position 1, the first flagged
    // one.
    const tnVSList outputs = listOf({vs2::configDV25(), asDefault(vs2::configDVCPRO25()), asDefault(vs2::configDV25()),
                                     asDefault(vs2::configMPEG2(kI, 1080))});
    const helper::IsDefaultForFormat sd(vs2::makeDV25_525(kI, false));
    EXPECT_FALSE(sd(outputs.at(0)));
    EXPECT_TRUE(sd(outputs.at(1)));
    EXPECT_FALSE(sd(outputs.at(3)));
    // Raw pointers are compared, so the lookup has to return the entry held in the list.
    EXPECT_EQ(outputs.findConfigDefault(1), outputs.at(1).get());
    EXPECT_EQ(outputs.findConfigDefault(3), outputs.at(3).get());
    EXPECT_EQ(outputs.findConfigDefault(4), nullptr);
}

TEST(SamplingTests, XDCAMFormatsCoverTheirOwnPreset) {
    // Each preset may satisfy only its own predicate. Removing the brand or the GOP length, or
    // setting the GOP to 1, must make all four false, so these values are needed in addition to
    // the matching geometry.
    const struct {
        const char* what;
        tnVS vs;
        bool hd422, hd420_25, hd420_35, ex35;
    } cases[] = {
        {"HD422 50", vs2::makeXDCAM_HD422_50(kI, 12, 1080), true, false, false, false},
        {"HD420 25 at 720", vs2::makeXDCAM_HD420_25(kP, 720, 12), false, true, false, false},
        {"HD420 35", vs2::makeXDCAM_HD420_35(kI, 15), false, false, true, false},
        {"EX 35 at 720", vs2::makeXDCAM_EX_35(kP, 720, 12), false, false, false, true},
        {"HD422 50 without its brand", without(vs2::makeXDCAM_HD422_50(kI, 12, 1080), {keys::kBrand}), false, false,
         false, false},
        {"intra-only", with(vs2::makeXDCAM_HD422_50(kI, 12, 1080), {{keys::kMpegMaxGopLength, 1}}), false, false, false,
         false},
        {"no GOP length", without(vs2::makeXDCAM_HD420_35(kI, 15), {keys::kMpegMaxGopLength}), false, false, false,
         false},
        {"plain Long-GOP", mpeg2Source(kI), false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.vs.isXDCAM_HD422_50(), c.hd422);
        EXPECT_EQ(c.vs.isXDCAM_HD420_25(), c.hd420_25);
        EXPECT_EQ(c.vs.isXDCAM_HD420_35(), c.hd420_35);
        EXPECT_EQ(c.vs.isXDCAM_EX_35(), c.ex35);
        // The general predicate must agree with the four specific ones in each row.
        EXPECT_EQ(c.vs.isXDCAM(), c.hd422 || c.hd420_25 || c.hd420_35 || c.ex35);
        EXPECT_EQ(c.vs.isXdcamAvcIntraOrJfif(), c.vs.isXDCAM());
    }
    // A GOP length held as text is a type error and throws, whereas a missing one merely answers
    // false.
    const tnVS textGop = with(vs2::makeXDCAM_HD420_35(kI, 15), {{keys::kMpegMaxGopLength, L"15"}});
    EXPECT_THROW(textGop.isXDCAM(), tnException);
    // The outcome depends on which predicate reads the text height: HD422 50 answers false, while
    // HD420 25 lets the exception through. Callers cannot count on every predicate being free of
    // exceptions.
    const tnVS textHeight = with(vs2::makeXDCAM_HD422_50(kI, 12, 1080), {{keys::kStoredHeight, L"1080"}});
    EXPECT_FALSE(textHeight.isXDCAM_HD422_50()) << "its own reads answer false";
    EXPECT_THROW(textHeight.isXDCAM_HD420_25(), tnException);
}

TEST(SamplingTests, LongGopSDJfifAndIntraFormats) {
    EXPECT_TRUE(mpeg2Source(kI).isLongGop());
    EXPECT_FALSE(vs2::makeMPEG4_AVCIntra50(kI, 1080).isLongGop());
    EXPECT_FALSE(vs2::makeDV25_625(kI, false).isLongGop());

    EXPECT_TRUE(vs2::makeDV25_525(kI, false).isSD());
    EXPECT_FALSE(mpeg2Source(kI).isSD());
    // Without a display height, or with one stored as text, the answer is false and nothing is
    // thrown.
    EXPECT_FALSE(tnVS().isSD());
    EXPECT_FALSE(sampling({{keys::kDisplayHeight, L"576"}}).isSD());

    const tnVS jfif = tnVideoSampling::JFIF(720, 288, 2);
    EXPECT_TRUE(jfif.isJFIF());
    EXPECT_TRUE(jfif.isXdcamAvcIntraOrJfif());
    EXPECT_TRUE(vs2::makeMPEG4_AVCIntra100(kP, 720).isXdcamAvcIntraOrJfif());
    EXPECT_FALSE(vs2::makeDVCPRO50(kI, false, 576).isXdcamAvcIntraOrJfif());
}

TEST(SamplingTests, StreamKind) {
    EXPECT_EQ(helper::streamKind(with(mpeg2Source(kI), {{keys::kMpegStreamType, L"transport"}})), 2);
    EXPECT_EQ(helper::streamKind(mpeg2Source(kI)), 0);
    // The brand has to match in full: "MPEG4_i" gives 3, while "MPEG4" gives 0, the same answer as
    // an empty sampling.
    EXPECT_EQ(helper::streamKind(sampling({{keys::kFamily, L"mpeg4"}, {keys::kBrand, L"MPEG4_i"}})), 3);
    EXPECT_EQ(helper::streamKind(sampling({{keys::kFamily, L"mpeg4"}, {keys::kBrand, L"MPEG4"}})), 0);
    EXPECT_EQ(helper::streamKind(tnVS()), 0);
}

TEST(SamplingTests, FrameAndLineBytes) {
    // The figures fit a count of frames per minute: 50000000 * 60 / 8 is 375000000 bytes, and
    // dividing by 1500 frames gives 250000. At 29.97 the divisor is 1798, which gives 208565 after
    // dropping the fraction. At 100000000 the product with 60 is above the 32-bit range, so it
    // needs wider arithmetic.
    const tnVS fifty = sampling({{keys::kBitRate, 50000000}});
    EXPECT_EQ(fifty.bitRateFrameBytes(TN_FR_25), 250000u);
    EXPECT_EQ(fifty.bitRateFrameBytes(TN_FR_29_97), 208565u);
    EXPECT_EQ(helper::bitRateFrameBytes(sampling({{keys::kBitRate, 100000000}}), TN_FR_25), 500000u)
        << "the product 6000000000 does not wrap";
    // An undefined frame rate gives 0 and no division by zero, but a missing bit rate throws.
    EXPECT_EQ(fifty.bitRateFrameBytes(TN_FR_UNDEF), 0u);
    EXPECT_THROW(tnVS().bitRateFrameBytes(TN_FR_25), tnException);

    // v210 packs six pixels into 16 bytes, so 1920 pixels need 1920 / 6 * 16 = 5120 bytes. A
    // stated row length counts only when it is larger: 4000 is raised to 5120, while 6000 is kept
    // as padding.
    const tnVS v210 = vs2::makeYUV(10, L"v210", kI, 1920, 1080, 1920);
    EXPECT_EQ(helper::yuvLineBytes(with(v210, {{keys::kUncompressedBytesPerRow, 4000}})), 5120);
    EXPECT_EQ(helper::yuvLineBytes(with(v210, {{keys::kUncompressedBytesPerRow, 6000}})), 6000);
    EXPECT_EQ(helper::yuvLineBytes(without(v210, {keys::kUncompressedBytesPerRow})), 5120);
    EXPECT_THROW(helper::yuvLineBytes(without(v210, {keys::kYuvType})), tnException);
}

TEST(SamplingTests, GreatestCommonDivisor) {
    EXPECT_EQ(helper::gcd(1920, 1080), 120u);
    EXPECT_EQ(helper::gcd(1080, 1920), 120u);
    // With one zero the other number is the result, and two zeros give 0, so a caller that divides
    // by the result must rule out that case.
    EXPECT_EQ(helper::gcd(7, 0), 7u);
    EXPECT_EQ(helper::gcd(0, 7), 7u);
    EXPECT_EQ(helper::gcd(0, 0), 0u);
    // 4294967295 is 65535 * 65537. The value does not fit a signed 32-bit integer, so the
    // arithmetic has to be unsigned or wider.
    EXPECT_EQ(helper::gcd(4294967295u, 65535u), 65535u);
}

// The scan an SD output takes: DV at 50 and 60 fields a second is coded in
// fields whatever the picture, so its sampling says interlace (a progressive
// 576-line DV sampling has no geometry in MXF); SD MPEG-2, whose presets say
// interlace, keeps a progressive source's scan where the destination leaves
// the scan open, so its frames are coded as frames.
TEST(OutputSampling, AnSDOutputTakesTheScanItsCodingHas) {
    const tnVS progressive576 = vs2::makeYUV(8, L"uyvy", kP, 720, 576, 720);
    const tnVS interlaced576 = vs2::makeYUV(8, L"uyvy", kI, 720, 576, 720);
    // The rate is set to a definite value, as the uncompressed sources used here are not built
    // with a compressed bit rate in mind.
    const tnVS mpeg2Sd = with(vs2::configMPEG2SD(), {{keys::kBitRate, 8000000}});
    const struct {
        const char* what;
        tnVS source;
        EFrameRate rate;
        tnVS output;
        // A reference is enough because each row names kI or kP, which outlive the table.
        const std::wstring& scan;
    } cases[] = {
        {"DV from progressive 576 at 25", progressive576, TN_FR_25, vs2::configDV25(), kI},
        {"DV from progressive 480 at 29.97", vs2::makeYUV(8, L"uyvy", kP, 720, 480, 720), TN_FR_29_97,
         vs2::configDV25(), kI},
        {"DV at 24 frames a second keeps its frames", progressive576, TN_FR_24, vs2::configDV25(), kP},
        {"SD MPEG-2 from progressive", progressive576, TN_FR_25, mpeg2Sd, kP},
        {"SD MPEG-2 from interlaced", interlaced576, TN_FR_25, mpeg2Sd, kI},
        {"SD MPEG-2 whose destination says interlace", progressive576, TN_FR_25, with(mpeg2Sd, {{keys::kScan, kI}}),
         kI},
        {"IMX is interlaced", progressive576, TN_FR_25, vs2::configMPEG2IMX(50000000), kI},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The list holds the output as its only default and no scaling entry, so the scan is
        // decided by the output format and the frame rate alone.
        const tnVS output = helper::selectOutputSampling(c.source, c.rate, listOf({asDefault(c.output)}));
        EXPECT_EQ(output.getString(keys::kScan, L""), c.scan);
        // The chosen sampling must be fully settled, with no open value left over; the XML text
        // shows which key was missed.
        EXPECT_FALSE(output.hasWildcards()) << tnUtils::Strings::ToUtf8(output.toXmlText());
    }
}
