/*
 * These tests pin the attribute sets that the MPEG-2 preset builders produce and the messages with
 * which they refuse bad arguments. Each table row holds a lambda, so the builder runs only when
 * the table helper calls it, together with the sampling or refusal text expected from it. Expected
 * samplings come from a local helper that spells out every key, with the brand laid over it where
 * one is due. A change to a preset's derived level, brand, width or coded height therefore shows
 * up as a difference in one named row.
 */
#include <gtest/gtest.h>

#include "PresetTestSupport.h"
#include "tnVideoSampling2.h"

using namespace presetTest;
using namespace tnVideoSampling2;

namespace {

const std::wstring kInterlace = keys::kScanInterlace;
const std::wstring kProgressive = keys::kScanProgressive;
// Passed in place of a real level, this asks the builder to choose one from the raster: the rows
// below expect "high" for HD and "main" for SD.
const std::wstring kDefaultLevel = L"resolutiondefault";

// The geometry order here is stored width, display width, stored height, display height. The
// Long-GOP and I-frame builders take display height, display width, stored height, stored width
// instead, so a row's numbers cannot be copied across in order. For example, builder arguments
// 1088, 1920, 1088, 1440 become 1440, 1920, 1080, 1080 here, with the coded 1088 lines reduced to
// 1080.
tnVS mpeg2(const wchar_t* chroma, std::int32_t bitRate, std::int32_t gop, const std::wstring& scan,
           const wchar_t* level, std::int32_t storedWidth, std::int32_t displayWidth, std::int32_t storedHeight,
           std::int32_t displayHeight) {
    // The profile follows from the chroma: "422" gives profile "422", and anything else gives
    // "main". Wrapping the pointer in a wstring makes the comparison one of text; comparing the
    // bare pointers would compare addresses. No brand key is set, so a row without an overlay
    // expects the builder to add none.
    return sampling({{keys::kFamily, L"mpeg2"},
                     {keys::kCodec, L"mpeg2"},
                     {keys::kBitDepth, 8},
                     {keys::kMpegMaxGopLength, gop},
                     {keys::kChromaSampling, chroma},
                     {keys::kMpeg2Profile, std::wstring(chroma) == L"422" ? L"422" : L"main"},
                     {keys::kBitRate, bitRate},
                     {keys::kMpeg2Level, level},
                     {keys::kScan, scan},
                     {keys::kStoredWidth, storedWidth},
                     {keys::kDisplayWidth, displayWidth},
                     {keys::kStoredHeight, storedHeight},
                     {keys::kDisplayHeight, displayHeight}});
}

// The brand is kept out of the base helper because the same codec settings occur with and without
// it, depending on bit rate and GOP length.
tnVS xdcam(tnVS vs) { return with(vs, {{keys::kBrand, L"xdcam"}}); }

}  // namespace

// The rows vary one decision at a time: whether the brand is added, which level results, and how
// stored and display sizes are normalised. Stored width 720 switches a general builder to SD
// rules, so a display width of 1920 given with it still comes out as 720.
TEST(MPEG2Presets, LongGop) {
    // The brand depends on the rate and on a GOP longer than one frame. 4:2:2 at 50000000 with GOP
    // 12 gets it, while the same rate with GOP 1 does not; 4:2:0 gets it at 25000000 and 35000000
    // but not at 18000000. The level passed in is not always kept either: 4:2:2 HD turns "main"
    // into "high", while 4:2:0 HD keeps "high1440". An open stored height stays open as W, and the
    // generic HD preset is written out in full because it has no chroma, profile or bit rate key.
    expectBuilt({
        {"XDCAM rate at 4:2:2 HD",
         [] { return makeMPEG2_422_LongGop(kInterlace, 50000000, 12, 1080, 1920, 1080, 1920, kDefaultLevel); },
         xdcam(mpeg2(L"422", 50000000, 12, kInterlace, L"high", 1920, 1920, 1080, 1080))},
        {"intra-only never XDCAM",
         [] { return makeMPEG2_422_LongGop(kInterlace, 50000000, 1, 1080, 1920, 1080, 1920, kDefaultLevel); },
         mpeg2(L"422", 50000000, 1, kInterlace, L"high", 1920, 1920, 1080, 1080)},
        {"coded 1088 lines",
         [] { return makeMPEG2_422_LongGop(kProgressive, 30000000, 15, 1088, 1920, 1088, 1440, L"main"); },
         mpeg2(L"422", 30000000, 15, kProgressive, L"high", 1440, 1920, 1080, 1080)},
        {"open stored height", [] { return makeMPEG2_422_LongGop(L"*", 20000000, 12, 720, 1280, W, 960, L"high"); },
         mpeg2(L"422", 20000000, 12, L"*", L"high", 960, 1280, W, 720)},
        // A progressive source's frames are coded as frames: the scan is
        // kept (any other is interlace).
        {"stored width 720 ignores the widths and keeps a progressive scan",
         [] { return makeMPEG2_422_LongGop(kProgressive, 50000000, 12, 576, 1920, 608, 720, kDefaultLevel); },
         xdcam(mpeg2(L"422", 50000000, 12, kProgressive, L"main", 720, 720, 608, 576))},
        {"stored width 720 is interlaced for any other scan",
         [] { return makeMPEG2_422_LongGop(L"*", 50000000, 12, 576, 1920, 608, 720, kDefaultLevel); },
         xdcam(mpeg2(L"422", 50000000, 12, kInterlace, L"main", 720, 720, 608, 576))},
        {"4:2:0 XDCAM 25 keeps the given level",
         [] { return makeMPEG2_420_LongGop(kInterlace, 25000000, 12, 1080, 1440, 1088, 1440, L"high1440"); },
         xdcam(mpeg2(L"420", 25000000, 12, kInterlace, L"high1440", 1440, 1920, 1080, 1080))},
        {"4:2:0 default level is high in HD",
         [] { return makeMPEG2_420_LongGop(kProgressive, 8000000, 15, 720, 1280, 720, 1280, kDefaultLevel); },
         mpeg2(L"420", 8000000, 15, kProgressive, L"high", 1280, 1280, 720, 720)},
        {"4:2:0 1440 display at 1080 shows 1920",
         [] { return makeMPEG2_420_LongGop(kInterlace, 18000000, 12, 1080, 1440, 1080, 1440, L"high1440"); },
         mpeg2(L"420", 18000000, 12, kInterlace, L"high1440", 1440, 1920, 1080, 1080)},
        {"4:2:0 default level is main in SD",
         [] { return makeMPEG2_420_LongGop(kInterlace, 8000000, 15, 480, 720, 480, 720, kDefaultLevel); },
         mpeg2(L"420", 8000000, 15, kInterlace, L"main", 720, 720, 480, 480)},
        {"4:2:0 SD at an XDCAM rate keeps the brand",
         [] { return makeMPEG2_420_LongGop_SD(35000000, 12, 486, 512, L"main"); },
         xdcam(mpeg2(L"420", 35000000, 12, kInterlace, L"main", 720, 720, 512, 486))},
        {"generic HD", [] { return makeMPEG2_LongGop_HD(L"*", 1080); },
         sampling({{keys::kFamily, L"mpeg2"},
                   {keys::kCodec, L"mpeg2"},
                   {keys::kBitDepth, 8},
                   {keys::kMpegMaxGopLength, 12},
                   {keys::kBrand, L"unknown"},
                   {keys::kMpeg2Level, L"high"},
                   {keys::kScan, L"*"},
                   {keys::kStoredWidth, 1920},
                   {keys::kDisplayWidth, 1920},
                   {keys::kStoredHeight, W},
                   {keys::kDisplayHeight, 1080}})},
    });
}

// I-frame builders take no GOP argument, and the expected maximum GOP length is 1. At stored width
// 720 the progressive argument gives way to interlace, unlike the Long-GOP builder, which keeps
// it.
TEST(MPEG2Presets, IFrameAndIMX) {
    // IMX takes rate, display height and stored height, so 50000000, 576, 608 means 576 visible
    // lines inside 608 stored ones. It carries its own brand at a rate that would earn the XDCAM
    // one with a longer GOP.
    expectBuilt({
        {"4:2:2 HD", [] { return makeMPEG2_422_IFrame(kInterlace, 100000000, 1080, 1920, 1088, 1440, L"main"); },
         mpeg2(L"422", 100000000, 1, kInterlace, L"high", 1440, 1920, 1080, 1080)},
        {"4:2:0 at stored width 720 is SD",
         [] { return makeMPEG2_420_IFrame(kProgressive, 25000000, 576, 1920, 576, 720, kDefaultLevel); },
         mpeg2(L"420", 25000000, 1, kInterlace, L"main", 720, 720, 576, 576)},
        {"generic HD 720", [] { return makeMPEG2_IFrame_HD(kProgressive, 720); },
         sampling({{keys::kFamily, L"mpeg2"},
                   {keys::kCodec, L"mpeg2"},
                   {keys::kBitDepth, 8},
                   {keys::kMpegMaxGopLength, 1},
                   {keys::kBrand, L"unknown"},
                   {keys::kMpeg2Level, L"high"},
                   {keys::kScan, kProgressive},
                   {keys::kStoredWidth, 1280},
                   {keys::kDisplayWidth, 1280},
                   {keys::kStoredHeight, W},
                   {keys::kDisplayHeight, 720}})},
        {"IMX 50", [] { return makeMPEG2_IMX(50000000, 576, 608); },
         with(mpeg2(L"422", 50000000, 1, kInterlace, L"main", 720, 720, 608, 576), {{keys::kBrand, L"imx"}})},
        {"IMX 30 at 486 lines", [] { return makeMPEG2_IMX(30000000, 486, 512); },
         with(mpeg2(L"422", 30000000, 1, kInterlace, L"main", 720, 720, 512, 486), {{keys::kBrand, L"imx"}})},
    });
}

// Check the argument order when adding a row: HD422 50 takes GOP before height, while HD420 25 and
// EX 35 take height before GOP. Both are integers, so a swap still compiles.
TEST(MPEG2Presets, XDCAM) {
    // At 1080 lines the HD420 presets store 1440 samples for a 1920 display, whereas HD422 and EX
    // store the full 1920. At 720 lines the stored and display widths are both 1280.
    expectBuilt({
        {"HD422 50 at coded 1088", [] { return makeXDCAM_HD422_50(kInterlace, 12, 1088); },
         xdcam(mpeg2(L"422", 50000000, 12, kInterlace, L"high", 1920, 1920, 1080, 1080))},
        {"HD422 50 at 720", [] { return makeXDCAM_HD422_50(kProgressive, 12, 720); },
         xdcam(mpeg2(L"422", 50000000, 12, kProgressive, L"high", 1280, 1280, 720, 720))},
        {"HD420 25", [] { return makeXDCAM_HD420_25(kInterlace, 1080, 15); },
         xdcam(mpeg2(L"420", 25000000, 15, kInterlace, L"high1440", 1440, 1920, 1080, 1080))},
        {"HD420 25 at 720", [] { return makeXDCAM_HD420_25(kProgressive, 720, 12); },
         xdcam(mpeg2(L"420", 25000000, 12, kProgressive, L"high1440", 1280, 1280, 720, 720))},
        {"HD420 35", [] { return makeXDCAM_HD420_35(kInterlace, 12); },
         xdcam(mpeg2(L"420", 35000000, 12, kInterlace, L"high", 1440, 1920, 1080, 1080))},
        {"EX 35 at 720", [] { return makeXDCAM_EX_35(kProgressive, 720, 12); },
         xdcam(mpeg2(L"420", 35000000, 12, kProgressive, L"high", 1280, 1280, 720, 720))},
        {"EX 35 at 1080", [] { return makeXDCAM_EX_35(kInterlace, 1080, 12); },
         xdcam(mpeg2(L"420", 35000000, 12, kInterlace, L"high", 1920, 1920, 1080, 1080))},
    });
}

// Each row gives one refused call and its exact message. The name in the message may be that of a
// builder further down the chain: XDCAM EX at 576 lines is refused under MPEG2_420_LongGop, and a
// 4:2:2 call with stored width 720 under its SD variant.
TEST(MPEG2Presets, RefuseWhatNoMPEG2FormatHas) {
    // An open display height is refused even though an open stored height is accepted, and W then
    // prints as 2147483647. Display height 1088 is refused for 4:2:0 but accepted for 4:2:2 above.
    // The IMX row with both arguments bad fixes the order of the checks, since height 512 must be
    // reported before rate 45000000.
    expectRefusals({
        {"chroma", [] { makeMPEG2Chroma(L"444", 12); }, L"Chroma 444 invalid for MPEG2_LongGop"},
        {"4:2:0 takes no coded display height",
         [] { makeMPEG2_420_LongGop(kInterlace, 8000000, 12, 1088, 1920, 1088, 1920, L"high"); },
         L"Height 1088 invalid for MPEG2_420_LongGop"},
        {"open display height", [] { makeMPEG2_422_LongGop(kInterlace, 8000000, 12, W, 1920, 1080, 1920, L"high"); },
         L"Height 2147483647 invalid for MPEG2_422_LongGop"},
        {"stored height", [] { makeMPEG2_422_LongGop(kInterlace, 8000000, 12, 1080, 1920, 1000, 1920, L"high"); },
         L"Height 1000 invalid for MPEG2_422_LongGop"},
        {"stored width", [] { makeMPEG2_422_LongGop(kInterlace, 8000000, 12, 1080, 1920, 1080, 1000, L"high"); },
         L"Stored width 1000 invalid for MPEG2_422_LongGop"},
        {"display width", [] { makeMPEG2_422_LongGop(kInterlace, 8000000, 12, 1080, 1440, 1080, 1440, L"high"); },
         L"Display width 1440 invalid for MPEG2_422_LongGop"},
        {"scan", [] { makeMPEG2_420_LongGop(L"Progressive", 8000000, 12, 720, 1280, 720, 1280, L"high"); },
         L"Scan Progressive invalid for MPEG2_422_IFrame"},
        {"SD height", [] { makeMPEG2_422_LongGop(kInterlace, 8000000, 12, 720, 720, 720, 720, L"main"); },
         L"Height 720 invalid for MPEG2_422_LongGop_SD"},
        {"SD I-frame height", [] { makeMPEG2_420_IFrame(kInterlace, 8000000, 1080, 720, 1080, 720, L"main"); },
         L"Height 1080 invalid for MPEG2_420_IFrame_SD"},
        {"HD I-frame height", [] { makeMPEG2_422_IFrame(kInterlace, 8000000, 576, 1920, 576, 1920, L"main"); },
         L"Height 576 invalid for MPEG2_422_IFrame"},
        {"generic HD I-frame", [] { makeMPEG2_IFrame_HD(kInterlace, 576); }, L"Height 576 invalid for MPEG2_IFrame_HD"},
        {"generic HD scan", [] { makeMPEG2_LongGop_HD(L"", 1080); }, L"Scan  invalid for MPEG2_422_IFrame"},
        {"IMX rate", [] { makeMPEG2_IMX(45000000, 576, 608); }, L"Bit rate 45000000 invalid for MPEG2_IMX"},
        {"IMX height before rate", [] { makeMPEG2_IMX(45000000, 512, 512); }, L"Height 512 invalid for MPEG2_IMX"},
        {"XDCAM EX at SD", [] { makeXDCAM_EX_35(kInterlace, 576, 12); }, L"Height 576 invalid for MPEG2_420_LongGop"},
    });
}
