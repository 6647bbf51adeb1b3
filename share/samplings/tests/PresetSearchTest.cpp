/*
 * Checks findPreset, which takes the attributes known about a stream and returns a complete
 * sampling or throws. Helpers build a plausible description for each codec family, and with() and
 * without() change a few attributes so that a case differs from its neighbours in one respect.
 * expectBuilt compares the result with what a make function gives for the same parameters, while
 * expectRefusals and expectRefused pin the error text and, where given, the error code. The last
 * tests check that the search leaves its input unchanged and that hasPreset answers false where
 * findPreset would throw.
 */
#include <gtest/gtest.h>

#include "PresetTestSupport.h"
#include "tnVideoSampling2.h"

using namespace presetTest;
using namespace tnVideoSampling2;

namespace {

// Descriptions and expected presets share these two strings, so a scan difference in a failure
// comes from the search and not from two spellings.
const std::wstring kInterlace = keys::kScanInterlace;
const std::wstring kProgressive = keys::kScanProgressive;

// What a reader finds in a DVCPRO50 file.
tnVS dvcpro50Found() {
    // The display height is left out on purpose. The search has to supply it, and the "no height"
    // refusal below only needs to remove the stored height.
    return sampling({{keys::kFamily, L"dv"},
                     {keys::kCodec, L"dvcpro50"},
                     {keys::kScan, kInterlace},
                     {keys::kStoredWidth, 720},
                     {keys::kStoredHeight, 576},
                     {keys::kDisplayWidth, 720},
                     {keys::kBitRate, 50000000},
                     {keys::kBitDepth, 8},
                     {keys::kChromaSampling, L"422"}});
}

// Stored and display height are both set to height, so a case with hidden lines has to override
// one of them. The profile follows the chroma: "422" gives profile "422", any other chroma gives
// "main". A test that wants another pairing replaces the profile with with().
tnVS mpeg2Found(const wchar_t* chroma, std::int32_t bitRate, std::int32_t gop, std::int32_t storedWidth,
                std::int32_t displayWidth, std::int32_t height, const wchar_t* level) {
    return sampling({{keys::kFamily, L"mpeg2"},
                     {keys::kCodec, L"mpeg2"},
                     {keys::kBitDepth, 8},
                     {keys::kScan, kInterlace},
                     {keys::kStoredWidth, storedWidth},
                     {keys::kDisplayWidth, displayWidth},
                     {keys::kStoredHeight, height},
                     {keys::kDisplayHeight, height},
                     {keys::kBitRate, bitRate},
                     {keys::kChromaSampling, chroma},
                     {keys::kMpeg2Profile, std::wstring(chroma) == L"422" ? L"422" : L"main"},
                     {keys::kMpeg2Level, level},
                     {keys::kMpegMaxGopLength, gop}});
}

// Stored and display sizes are equal and the scan is progressive. No encoder preset is set, which
// matters for the XAVC cases: they have to add one before the search accepts them.
tnVS h264Found(const wchar_t* brand, std::int32_t bitRate, std::int32_t bitDepth, const wchar_t* chroma,
               std::int32_t gop, std::int32_t width, std::int32_t height) {
    return sampling({{keys::kFamily, L"mpeg4"},
                     {keys::kCodec, L"h264"},
                     {keys::kBrand, brand},
                     {keys::kScan, kProgressive},
                     {keys::kStoredWidth, width},
                     {keys::kDisplayWidth, width},
                     {keys::kStoredHeight, height},
                     {keys::kDisplayHeight, height},
                     {keys::kBitRate, bitRate},
                     {keys::kBitDepth, bitDepth},
                     {keys::kChromaSampling, chroma},
                     {keys::kMpegMaxGopLength, gop}});
}

// The brand depends on the width alone: 720 gives "prores sd", any other width "prores hd". The
// bit rate is the same for each quality, so an expected preset has to be built with 176000000 as
// well, which shows that the described rate is carried over.
tnVS proresFound(const wchar_t* quality, std::int32_t width, std::int32_t height) {
    return sampling({{keys::kFamily, L"prores"},
                     {keys::kCodec, L"prores"},
                     {keys::kProResQuality, quality},
                     {keys::kScan, kInterlace},
                     {keys::kStoredWidth, width},
                     {keys::kDisplayWidth, width},
                     {keys::kStoredHeight, height},
                     {keys::kDisplayHeight, height},
                     {keys::kBitDepth, 10},
                     {keys::kChromaSampling, L"422"},
                     {keys::kBrand, width == 720 ? L"prores sd" : L"prores hd"},
                     {keys::kBitRate, 176000000}});
}

// The low and high rates stay at 36 and 45 whatever id and bitRate are passed, also for id 1272 at
// 500000000. Only bitRate, the id and the raster vary between the cases.
tnVS dnxhdFound(std::int32_t id, std::int32_t bitRate, std::int32_t width, std::int32_t height) {
    return sampling({{keys::kFamily, L"dnxhd"},
                     {keys::kCodec, L"dnxhd"},
                     {keys::kDnxhdResolutionId, id},
                     {keys::kBitRate, bitRate},
                     {keys::kStoredWidth, width},
                     {keys::kDisplayWidth, width},
                     {keys::kStoredHeight, height},
                     {keys::kDisplayHeight, height},
                     {keys::kScan, kProgressive},
                     {keys::kBitDepth, 8},
                     {keys::kChromaSampling, L"422"},
                     {keys::kBitRateLo, 36},
                     {keys::kBitRateHi, 45}});
}

}  // namespace

// The codec name, the rate and the raster pick the DV preset. The display width decides between
// its normal and wide form.
TEST(PresetSearch, CompletesDV) {
    expectBuilt({
        {"DVCPRO50", [] { return findPreset(dvcpro50Found()); }, makeDVCPRO50(kInterlace, false, 576)},
        {"DVCPRO50 wide",
         [] {
             // 1024 is 576 * 16 / 9, the square-pixel width of a 16:9 picture with 576 lines. The
             // stored width stays 720, so the display width alone turns the second argument of the
             // expected preset to true.
             return findPreset(with(dvcpro50Found(), {{keys::kDisplayWidth, 1024}}));
         },
         makeDVCPRO50(kInterlace, true, 576)},
        {"DV25 525 wide",
         [] {
             // Five attributes change together because 480-line DV25 differs from the base in
             // codec, rate, chroma and height. The display width of 864 is what asks for the wide
             // form here, as 1024 does with 576 lines.
             return findPreset(with(dvcpro50Found(), {{keys::kCodec, L"dv25"},
                                                      {keys::kBitRate, 25000000},
                                                      {keys::kChromaSampling, L"411"},
                                                      {keys::kStoredHeight, 480},
                                                      {keys::kDisplayWidth, 864}}));
         },
         makeDV25_525(kInterlace, true)},
        {"DVCPRO HD",
         [] {
             // The picture is stored 1440 wide and shown 1920 wide. The expected preset takes the
             // stored width, so swapping the two widths would make this case fail.
             return findPreset(with(dvcpro50Found(), {{keys::kCodec, L"dvcprohd"},
                                                      {keys::kBitRate, 100000000},
                                                      {keys::kStoredWidth, 1440},
                                                      {keys::kDisplayWidth, 1920},
                                                      {keys::kStoredHeight, 1080}}));
         },
         makeDVCPROHD(kInterlace, 1440, 1080)},
    });
    // Two kinds of refusal: nothing matched, and a candidate preset that rejected the described
    // size itself.
    expectRefusals({
        {"no DV display width 960",
         [] {
             // 960 is neither the normal 720 nor the wide 1024 that the cases above accept. The
             // width is not rounded to the nearest known one.
             findPreset(with(dvcpro50Found(), {{keys::kDisplayWidth, 960}}));
         },
         L"No matching preset"},
        {"a refused height comes through",
         [] {
             // The text names DVCPRO25 although the description says dvcpro50. The error of the
             // candidate that rejects the height reaches the caller unchanged and is not turned
             // into "No matching preset".
             findPreset(with(dvcpro50Found(), {{keys::kStoredHeight, 500}}));
         },
         L"Height 500 invalid for DVCPRO25"},
    });
}

// Chroma, GOP length, bit rate and raster together choose the MPEG-2 preset. A GOP length of 1
// leads to the I-frame presets, 12 or 15 to the Long-GOP ones.
TEST(PresetSearch, CompletesMPEG2) {
    // At 4:2:0 and 35 Mb/s the raster decides: 1440 stored samples give XDCAM HD, while 1920
    // samples or 720 lines give XDCAM EX. At 4:2:2 the rate decides: 50 Mb/s is XDCAM, and 30 Mb/s
    // gives the general preset without its brand, because the description names none.
    expectBuilt({
        {"4:2:2 50 Mb/s HD is XDCAM",
         [] { return findPreset(mpeg2Found(L"422", 50000000, 12, 1920, 1920, 1080, L"high")); },
         makeXDCAM_HD422_50(kInterlace, 12, 1080)},
        {"other 4:2:2 Long-GOP carries no brand",
         [] { return findPreset(mpeg2Found(L"422", 30000000, 12, 1920, 1920, 1080, L"high")); },
         without(makeMPEG2_422_LongGop(kInterlace, 30000000, 12, 1080, 1920, 1080, 1920, L"high"), {keys::kBrand})},
        {"4:2:2 of another profile keeps the described profile",
         [] {
             // Chroma 4:2:2 would normally come with profile "422". The described "high" has to
             // survive in the result, so the expected preset is altered in the same way.
             return findPreset(
                 with(mpeg2Found(L"422", 30000000, 12, 1920, 1920, 1080, L"high"), {{keys::kMpeg2Profile, L"high"}}));
         },
         with(makeMPEG2_422_LongGop(kInterlace, 30000000, 12, 1080, 1920, 1080, 1920, L"high"),
              {{keys::kMpeg2Profile, L"high"}})},
        {"4:2:0 35 Mb/s at 1440 is XDCAM HD",
         [] { return findPreset(mpeg2Found(L"420", 35000000, 12, 1440, 1920, 1080, L"high")); },
         makeXDCAM_HD420_35(kInterlace, 12)},
        {"4:2:0 35 Mb/s at 1920 is XDCAM EX",
         [] { return findPreset(mpeg2Found(L"420", 35000000, 12, 1920, 1920, 1080, L"high")); },
         makeXDCAM_EX_35(kInterlace, 1080, 12)},
        {"4:2:0 35 Mb/s at 720 lines is XDCAM EX",
         [] { return findPreset(mpeg2Found(L"420", 35000000, 12, 1280, 1280, 720, L"high")); },
         makeXDCAM_EX_35(kInterlace, 720, 12)},
        {"4:2:0 25 Mb/s is XDCAM HD",
         [] { return findPreset(mpeg2Found(L"420", 25000000, 15, 1440, 1920, 1080, L"high1440")); },
         makeXDCAM_HD420_25(kInterlace, 1080, 15)},
        {"4:2:0 without a profile",
         [] {
             // A profile missing from the description stays missing in the result. It is not
             // filled in from the preset, so both it and the brand are removed from the expected
             // value.
             return findPreset(without(mpeg2Found(L"420", 8000000, 15, 720, 720, 576, L"main"), {keys::kMpeg2Profile}));
         },
         without(makeMPEG2_420_LongGop_SD(8000000, 15, 576, 576, L"main"), {keys::kBrand, keys::kMpeg2Profile})},
        {"I-frame without a bit depth",
         [] {
             // The bit depth is not needed to find this preset, and the result is compared with
             // the preset exactly as built.
             return findPreset(without(mpeg2Found(L"422", 100000000, 1, 1920, 1920, 1080, L"high"), {keys::kBitDepth}));
         },
         makeMPEG2_422_IFrame(kInterlace, 100000000, 1080, 1920, 1080, 1920, L"high")},
        {"4:2:0 I-frame", [] { return findPreset(mpeg2Found(L"420", 50000000, 1, 1440, 1920, 1080, L"high")); },
         makeMPEG2_420_IFrame(kInterlace, 50000000, 1080, 1920, 1080, 1440, L"high")},
        {"IMX",
         [] {
             // mpeg2Found sets both heights to 608, so the display height has to be put back to
             // 576. IMX stores 32 lines more than it shows, and the preset takes the two heights
             // separately.
             return findPreset(with(mpeg2Found(L"422", 50000000, 1, 720, 720, 608, L"main"),
                                    {{keys::kBrand, L"imx"}, {keys::kDisplayHeight, 576}}));
         },
         makeMPEG2_IMX(50000000, 576, 608)},
    });
    // The three texts show how far the search got: no candidate at all, a rate that belongs to
    // XDCAM with a raster that does not, and a raster rejected by the Long-GOP preset. The last
    // one names MPEG2_422_LongGop although 50 Mb/s at 4:2:2 would end as XDCAM.
    expectRefusals({
        {"no level, no candidate",
         [] { findPreset(without(mpeg2Found(L"422", 50000000, 12, 1920, 1920, 1080, L"high"), {keys::kMpeg2Level})); },
         L"No matching preset"},
        {"XDCAM 35 rate in SD", [] { findPreset(mpeg2Found(L"420", 35000000, 12, 720, 720, 576, L"main")); },
         L"No matching XDCAM35 preset"},
        {"a refused raster comes through",
         [] { findPreset(mpeg2Found(L"422", 50000000, 12, 1920, 1920, 1000, L"high")); },
         L"Height 1000 invalid for MPEG2_422_LongGop"},
    });
}

// AVC-Intra, plain H.264 and XAVC share the family "mpeg4". The codec, the brand and the encoder
// preset separate them, and a few descriptions are returned nearly as they came.
TEST(PresetSearch, CompletesH264) {
    // Only the codec and the scan differ from a plain H.264 description. The brand "avc" stays, so
    // the codec name has to lead to the AVC-Intra preset.
    const tnVS avcIntra100 = with(h264Found(L"avc", 100000000, 10, L"422", 1, 1920, 1080),
                                  {{keys::kCodec, L"avc intra 100"}, {keys::kScan, kInterlace}});
    // A Long-GOP stream of no preset, described completely.
    const tnVS longGop = h264Found(L"avc", 8000000, 8, L"420", 12, 1920, 1080);
    // Has no encoder preset yet. The successful cases add one with the value 0, and the refusals
    // at the end use this description without it.
    const tnVS xavcHD = h264Found(L"XAVC", 50000000, 10, L"422", 30, 1920, 1080);
    // A GOP length of 1 makes this the intra form, in contrast to the 30 of the HD description.
    const tnVS xavcUHD = h264Found(L"XAVC", 240000000, 10, L"422", 1, 3840, 2160);
    // The lambdas capture the shared descriptions by reference and alter copies, so the order of
    // the cases does not matter.
    expectBuilt({
        {"AVC-Intra 100", [&] { return findPreset(avcIntra100); }, makeMPEG4_AVCIntra100(kInterlace, 1080)},
        {"AVC-Intra 50 at 720 lines",
         [&] {
             // At 720 lines this preset stores 960 samples and shows 1280, so both widths and both
             // heights have to be replaced. The interlaced scan comes from the AVC-Intra 100
             // description and is expected back unchanged.
             return findPreset(with(avcIntra100, {{keys::kCodec, L"avc intra 50"},
                                                  {keys::kBitRate, 50000000},
                                                  {keys::kChromaSampling, L"420"},
                                                  {keys::kStoredWidth, 960},
                                                  {keys::kDisplayWidth, 1280},
                                                  {keys::kStoredHeight, 720},
                                                  {keys::kDisplayHeight, 720}}));
         },
         makeMPEG4_AVCIntra50(kInterlace, 720)},
        {"generic H.264",
         [&] {
             // The GOP length is the only difference from longGop. With 45 the generic preset
             // matches; with 12, in the next case, none does and the description itself is
             // returned.
             return findPreset(with(longGop, {{keys::kMpegMaxGopLength, 45}}));
         },
         makeH264Generic(kProgressive, 8000000, 1080, 1920, 1080, 1920)},
        {"no preset: taken as described", [&] { return findPreset(longGop); }, longGop},
        {"4:2:2 H.264", [] { return findPreset(h264Found(L"MPEG4", 50000000, 8, L"422", 45, 1920, 1080)); },
         makeMPEG4_422(kProgressive, 50000000, 45, 1080, 1920, 1080, 1920)},
        {"XAVC HD 50",
         [&] {
             // The value 0 is repeated in the expected sampling because the search keeps the
             // attribute in its result. Leaving the key out is an error, not the same as 0.
             return findPreset(with(xavcHD, {{keys::kH264Preset, 0}}));
         },
         with(makeXAVC_HD50(kProgressive, 1920, 1080, 1920, 1080), {{keys::kH264Preset, 0}})},
        {"XAVC UHD intra",
         [&] {
             // Rate, GOP length, raster and chroma all reach the general XAVC preset. The HD case
             // above ends in a preset of its own that takes only the scan and the sizes.
             return findPreset(with(xavcUHD, {{keys::kH264Preset, 0}}));
         },
         with(makeXAVC(kProgressive, 240000000, 1, 2160, 3840, 2160, 3840, L"422"), {{keys::kH264Preset, 0}})},
        {"XAVC with an encoder preset is kept, sizes completed",
         [] {
             // With an encoder preset other than 0 the search only copies the display sizes to the
             // missing stored sizes. Codec, scan and bit rate stay absent from the result, and a
             // preset that filled them in would fail the comparison.
             return findPreset(sampling({{keys::kFamily, L"mpeg4"},
                                         {keys::kBrand, L"XAVC"},
                                         {keys::kH264Preset, 100},
                                         {keys::kDisplayWidth, 1920},
                                         {keys::kDisplayHeight, 1080}}));
         },
         sampling({{keys::kFamily, L"mpeg4"},
                   {keys::kBrand, L"XAVC"},
                   {keys::kH264Preset, 100},
                   {keys::kDisplayWidth, 1920},
                   {keys::kDisplayHeight, 1080},
                   {keys::kStoredWidth, 1920},
                   {keys::kStoredHeight, 1080}})},
    });
    // These start from longGop, which is accepted as described when complete. Each case breaks one
    // condition of that acceptance.
    expectRefusals({
        {"no preset and a wildcard",
         [&] {
             // A wildcard is no concrete value, so the description can no longer stand in for a
             // preset.
             findPreset(with(longGop, {{keys::kBitDepth, W}}));
         },
         L"No matching preset"},
        {"SD AVC refused by AVC-Intra 50",
         [&] {
             // Only the stored height changes and the display height stays 1080. The codec is
             // plain h264, yet the AVC-Intra 50 candidate is built on the way and its refusal of
             // 576 lines ends the search.
             findPreset(with(longGop, {{keys::kStoredHeight, 576}}));
         },
         L"Height 576 invalid for MPEG4_AVCIntra50"},
        {"other brand",
         [&] {
             // A brand outside those used in the successful cases is refused, even though the
             // other attributes are the ones accepted with "avc".
             findPreset(with(longGop, {{keys::kBrand, L"MPEG4_i"}}));
         },
         L"No matching preset"},
        {"no brand", [&] { findPreset(without(longGop, {keys::kBrand})); }, L"No matching preset"},
    });
    // A missing attribute that the search reads without checking first gives kNotFound and names
    // the key. That differs from the refusals above, so these cases are listed apart with the code
    // as second argument.
    expectRefusals(
        {
            {"AVC without chroma", [&] { findPreset(without(longGop, {keys::kChromaSampling})); },
             L"Attribute \"chroma sampling\" not found"},
            {"XAVC without encoder preset", [&] { findPreset(xavcHD); }, L"Attribute \"h.264 preset\" not found"},
            {"XAVC without bit rate",
             [&] {
                 // The encoder preset has to be present here. Without it the search would stop at
                 // that key, as in the case before, and would not get to the bit rate.
                 findPreset(without(with(xavcHD, {{keys::kH264Preset, 0}}), {keys::kBitRate}));
             },
             L"Attribute \"bit rate\" not found"},
        },
        kNotFound);
}

// These families are found by a quality, a resolution id or a YUV type. The raster and the rate
// have to agree with it or are taken over from the description.
TEST(PresetSearch, CompletesProResDNxHDAndUncompressed) {
    // DNxHD 1253 is built from rate and id, with the raster belonging to the id. Id 1272 takes its
    // raster and rate from the description, hence the sized preset with the rate set on top.
    expectBuilt({
        {"ProRes hq", [] { return findPreset(proresFound(L"hq", 1920, 1080)); },
         makeProResWithBitRate(L"hq", kInterlace, 1080, 1920, 1080, 1920, 176000000)},
        {"ProRes SD proxy", [] { return findPreset(proresFound(L"proxy", 720, 486)); },
         makeProResWithBitRate(L"proxy", kInterlace, 486, 720, 486, 720, 176000000)},
        {"DNxHD", [] { return findPreset(dnxhdFound(1253, 36000000, 1920, 1080)); },
         makeDNxHDWithBitRate(36000000, 1253)},
        {"DNxHR takes the described raster and rate",
         [] { return findPreset(dnxhdFound(1272, 500000000, 3840, 2160)); },
         with(makeDNxHDSized(1272, 3840, 2160), {{keys::kBitRate, 500000000}})},
        {"uncompressed",
         [] {
             // The described row size of 5120 bytes is right for v210, which packs 6 pixels into
             // 16 bytes: 1920 / 6 * 16 = 5120. The result still has to lack it, so the key is
             // removed from the expected preset. The display width is missing from the description
             // and is completed from the stored one.
             return findPreset(sampling({{keys::kFamily, L"uncompressed"},
                                         {keys::kCodec, L"yuv"},
                                         {keys::kYuvType, L"v210"},
                                         {keys::kBitDepth, 10},
                                         {keys::kScan, kInterlace},
                                         {keys::kStoredWidth, 1920},
                                         {keys::kStoredHeight, 1080},
                                         {keys::kChromaSampling, L"422"},
                                         {keys::kUncompressedBytesPerRow, 5120}}));
         },
         without(makeYUV(10, L"v210", kInterlace, 1920, 1080, 1920), {keys::kUncompressedBytesPerRow})},
    });
    // The ProRes quality is compared with its case: "HQ" is not taken for "hq" and at SD ends in
    // the refusal worded for 4444. For DNxHD id 1253 a wrong raster finds nothing, while a wrong
    // rate with the right raster is reported with its value.
    expectRefusals({
        {"ProRes without bit rate", [] { findPreset(without(proresFound(L"hq", 1920, 1080), {keys::kBitRate})); },
         L"No matching preset"},
        {"ProRes quality in capitals at SD", [] { findPreset(proresFound(L"HQ", 720, 576)); },
         L"Prores quality 4444 not supported at SD"},
        {"DNxHD without id",
         [] { findPreset(without(dnxhdFound(1253, 36000000, 1920, 1080), {keys::kDnxhdResolutionId})); },
         L"No matching preset"},
        {"DNxHD of another raster", [] { findPreset(dnxhdFound(1253, 36000000, 1280, 720)); }, L"No matching preset"},
        {"DNxHD rate", [] { findPreset(dnxhdFound(1253, 37000000, 1920, 1080)); },
         L"Bit rate 37000000 invalid for DNxHD"},
    });
    // Checked on its own because it expects kNotFound, unlike the list above.
    expectRefused(
        [] {
            // Codec, bit depth, scan and chroma are missing as well, so the text also pins that
            // the YUV type is the first missing key to be reported.
            findPreset(
                sampling({{keys::kFamily, L"uncompressed"}, {keys::kStoredWidth, 720}, {keys::kStoredHeight, 576}}));
        },
        kNotFound, L"Attribute \"yuv type\" not found");
}

// These families have no closed list of rasters and rates to search, apart from JFIF: the sampling
// is built from the described values, with defaults for what is left out.
TEST(PresetSearch, BuildsJfifJ2kAndFfv1FromTheDescription) {
    // Has neither a family nor stored sizes. Each case adds its family, and the builders have to
    // manage with the display sizes.
    const tnVS picture = sampling({{keys::kScan, kProgressive},
                                   {keys::kDisplayWidth, 1920},
                                   {keys::kDisplayHeight, 1080},
                                   {keys::kBitRate, 150000000}});
    // For J2K the bit depth supplies the chroma when none is described: 10 bits give 4:2:2 and 8
    // bits give 4:2:0.
    expectBuilt({
        {"JFIF",
         [] {
             // The expected value is built by tnVideoSampling::JFIF and not by a make function of
             // tnVideoSampling2. Both sizes and the ratio have to fit, as the last refusal of this
             // test shows.
             return findPreset(sampling({{keys::kFamily, L"jfif"},
                                         {keys::kDisplayWidth, 352},
                                         {keys::kDisplayHeight, 288},
                                         {keys::kJfifCompressionRatio, 15}}));
         },
         tnVideoSampling::JFIF(352, 288, 15)},
        {"J2K 10-bit is 4:2:2",
         [&] {
             // No profile is described, so the expected preset is built with profile 0.
             return findPreset(with(picture, {{keys::kFamily, L"j2k"}, {keys::kBitDepth, 10}}));
         },
         with(makeJ2K(kProgressive, 1920, 1080, 1920, 1080, 0, 150000000),
              {{keys::kBitDepth, 10}, {keys::kChromaSampling, L"422"}})},
        {"J2K 8-bit is 4:2:0",
         [&] {
             // Same picture as the case before. The depth alone changes the chroma from 4:2:2 to
             // 4:2:0.
             return findPreset(with(picture, {{keys::kFamily, L"j2k"}, {keys::kBitDepth, 8}}));
         },
         with(makeJ2K(kProgressive, 1920, 1080, 1920, 1080, 0, 150000000),
              {{keys::kBitDepth, 8}, {keys::kChromaSampling, L"420"}})},
        {"J2K keeps a described chroma and profile",
         [&] {
             // The depth of 8 would give 4:2:0, but a described chroma wins over that default. In
             // the same way the profile 2 replaces the default 0.
             return findPreset(with(picture, {{keys::kFamily, L"j2k"},
                                              {keys::kBitDepth, 8},
                                              {keys::kChromaSampling, L"444"},
                                              {keys::kJ2kProfile, 2}}));
         },
         with(makeJ2K(kProgressive, 1920, 1080, 1920, 1080, 2, 150000000),
              {{keys::kBitDepth, 8}, {keys::kChromaSampling, L"444"}})},
        {"FFV1",
         [&] {
             // The family is enough and no codec is described. The bit rate of the picture is not
             // passed to the expected preset.
             return findPreset(with(picture, {{keys::kFamily, L"ffmpeg"}}));
         },
         makeFFV1Sized(1920, 1080, kProgressive)},
    });
    expectRefusals({
        {"JFIF without ratio",
         [&] {
             // The ratio is checked before the JFIF type is looked up, so this gives the general
             // refusal and not the JFIF error below.
             findPreset(with(picture, {{keys::kFamily, L"jfif"}}));
         },
         L"No matching preset"},
    });
    // The lookup of the JFIF type reports its own code, kJfifError, so this case cannot join the
    // list above.
    expectRefusals({{"JFIF of an HD raster",
                     [&] {
                         // With a ratio present the lookup runs and finds nothing for 1920x1080.
                         // The text repeats all three values, the ratio as "2:1".
                         findPreset(with(picture, {{keys::kFamily, L"jfif"}, {keys::kJfifCompressionRatio, 2}}));
                     },
                     L"Unable to match JFIF type given display width of 1920, display height of 1080 and compression "
                     L"of 2:1"}},
                   JfifType::kJfifError);
}

// Family, width and height are the least a description needs. Without one of them the search gives
// the general refusal and no missing-key error.
TEST(PresetSearch, RefusesWhatDescribesNoRaster) {
    expectRefusals({
        {"no family", [] { findPreset(without(dvcpro50Found(), {keys::kFamily})); }, L"No matching preset"},
        {"unknown family",
         [] {
             // The rest is a valid DVCPRO50 description, so the codec name cannot make up for an
             // unknown family.
             findPreset(with(dvcpro50Found(), {{keys::kFamily, L"avi"}}));
         },
         L"No matching preset"},
        {"no width",
         [] {
             // Both widths have to go, because a stored width alone is enough: the next test finds
             // a preset without a display width.
             findPreset(without(dvcpro50Found(), {keys::kStoredWidth, keys::kDisplayWidth}));
         },
         L"No matching preset"},
        {"zero display width",
         [] {
             // Zero does not count as missing. The stored width of 720 is present but does not
             // replace it.
             findPreset(with(dvcpro50Found(), {{keys::kDisplayWidth, 0}}));
         },
         L"No matching preset"},
        {"no height", [] { findPreset(without(dvcpro50Found(), {keys::kStoredHeight})); }, L"No matching preset"},
    });
}

// The search fills in missing values while it works, so it has to do that on a copy.
TEST(PresetSearch, LeavesTheDescriptionAlone) {
    // Without a display width the search has a value to fill in. A description that was already
    // complete could not reveal a write to the input.
    const tnVS described = without(dvcpro50Found(), {keys::kDisplayWidth});
    // Taken before the search, to compare with afterwards.
    const tnVS before = described;
    // The stored width of 720 stands in for the missing display width, which gives the normal and
    // not the wide form.
    EXPECT_SAMPLING(findPreset(described), makeDVCPRO50(kInterlace, false, 576));
    EXPECT_SAMPLING(described, before);
}

// hasPreset answers with a plain true or false. It is stricter than a search that succeeds,
// because the described sampling also has to be complete.
TEST(PresetSearch, HasPreset) {
    // Used twice: in the table, where hasPreset has to say false, and below, where the search
    // itself has to succeed.
    const tnVS mpeg2NoDepth = without(mpeg2Found(L"422", 30000000, 12, 1920, 1920, 1080, L"high"), {keys::kBitDepth});
    // dvcpro50Found has no display height, so the first row adds 576 to be complete. The rows
    // after it fail for different reasons: a size refused by a candidate, no match at all, an
    // incomplete sampling and a key missing inside the search.
    const struct {
        const char* what;
        tnVS described;
        bool known;
    } cases[] = {
        {"complete DVCPRO50", with(dvcpro50Found(), {{keys::kDisplayHeight, 576}}), true},
        {"search refuses", with(dvcpro50Found(), {{keys::kDisplayHeight, 500}}), false},
        {"no preset", with(dvcpro50Found(), {{keys::kDisplayHeight, 576}, {keys::kDisplayWidth, 960}}), false},
        // The search completes it, but a complete sampling has a bit depth.
        {"no bit depth", mpeg2NoDepth, false},
        {"ProRes without bit rate", without(proresFound(L"hq", 1920, 1080), {keys::kBitRate}), false},
        {"a missing key inside the search",
         without(h264Found(L"avc", 8000000, 8, L"420", 12, 1920, 1080), {keys::kChromaSampling}), false},
    };
    // Proves that the false for this description comes from the check for completeness and not
    // from a failed search.
    ASSERT_NO_THROW(findPreset(mpeg2NoDepth));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A throwing call would fail the test too. So the rows whose search throws also check that
        // hasPreset turns the exception into false, whichever code it carries.
        EXPECT_EQ(hasPreset(c.described), c.known);
    }
}
