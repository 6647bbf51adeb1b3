/*
 * Checks the H.264-family presets by comparing each sampling a make function returns with one
 * spelled out attribute by attribute, and by matching the exact text of each refusal. A table row
 * pairs a lambda holding the preset call with its expectation, so the call runs when the helper
 * invokes it and not while the table is being built. The cases share no changing state and can run
 * in any order.
 */
#include <gtest/gtest.h>

#include "PresetTestSupport.h"
#include "tnVideoSampling2.h"

using namespace presetTest;
using namespace tnVideoSampling2;

namespace {

// These have static storage, so the captureless lambdas in the tables can name them; a local
// string would have to be captured.
const std::wstring kInterlace = keys::kScanInterlace;
const std::wstring kProgressive = keys::kScanProgressive;

// Here the order is stored before display and width before height, which differs from several of
// the make functions. All sizes are plain 32-bit integers, so a swapped pair still compiles.
tnVS h264(const wchar_t* codec, const wchar_t* brand, std::int32_t bitRate, std::int32_t bitDepth,
          const wchar_t* chroma, std::int32_t gop, const std::wstring& scan, std::int32_t storedWidth,
          std::int32_t displayWidth, std::int32_t storedHeight, std::int32_t displayHeight) {
    return sampling({{keys::kFamily, L"mpeg4"},
                     {keys::kCodec, codec},
                     {keys::kBrand, brand},
                     {keys::kBitRate, bitRate},
                     {keys::kBitDepth, bitDepth},
                     {keys::kChromaSampling, chroma},
                     {keys::kMpegMaxGopLength, gop},
                     {keys::kScan, scan},
                     {keys::kStoredWidth, storedWidth},
                     {keys::kDisplayWidth, displayWidth},
                     {keys::kStoredHeight, storedHeight},
                     {keys::kDisplayHeight, displayHeight}});
}

}  // namespace

TEST(H264Presets, BuildCompleteSamplings) {
    // A coded height of 1088 is treated differently per preset. AVC-Intra 50 turns it into 1080
    // for both heights, the generic preset changes the stored height but leaves a display height
    // of 1088, and XAVC keeps it as stored height. The generic call passes display height, display
    // width, stored height, stored width, so 1440 then 1444 means display 1440, stored 1444.
    expectBuilt({
        {"AVC-Intra 50 at coded 1088", [] { return makeMPEG4_AVCIntra50(kInterlace, 1088); },
         h264(L"avc intra 50", L"avc", 50000000, 10, L"420", 1, kInterlace, 1440, 1920, 1080, 1080)},
        {"AVC-Intra 50 at 720", [] { return makeMPEG4_AVCIntra50(L"*", 720); },
         h264(L"avc intra 50", L"avc", 50000000, 10, L"420", 1, L"*", 960, 1280, 720, 720)},
        {"AVC-Intra 100 at 720", [] { return makeMPEG4_AVCIntra100(kProgressive, 720); },
         h264(L"avc intra 100", L"avc", 100000000, 10, L"422", 1, kProgressive, 1280, 1280, 720, 720)},
        {"AVC-Intra 100 at 1080", [] { return makeMPEG4_AVCIntra100(kInterlace, 1080); },
         h264(L"avc intra 100", L"avc", 100000000, 10, L"422", 1, kInterlace, 1920, 1920, 1080, 1080)},
        {"generic, any raster", [] { return makeH264Generic(kProgressive, 8000000, 1088, 1440, 1088, 1444); },
         h264(L"h264", L"avc", 8000000, 8, L"420", 45, kProgressive, 1444, 1440, 1080, 1088)},
        {"4:2:2", [] { return makeMPEG4_422(kInterlace, 50000000, 12, 1080, 1920, 1080, 1920); },
         h264(L"h264", L"MPEG4", 50000000, 8, L"422", 12, kInterlace, 1920, 1920, 1080, 1080)},
        {"XAVC keeps coded 1088", [] { return makeXAVC(L"psf", 240000000, 1, 2160, 3840, 1088, 4096, L"420"); },
         h264(L"h264", L"XAVC", 240000000, 10, L"420", 1, L"psf", 4096, 3840, 1088, 2160)},
        {"XAVC HD 50 reads 1088 as 1080", [] { return makeXAVC_HD50(kInterlace, 1920, 1080, 1440, 1088); },
         h264(L"h264", L"XAVC", 50000000, 10, L"422", 30, kInterlace, 1440, 1920, 1080, 1080)},
    });
}

TEST(H264Presets, BitRateRange) {
    // Both limits are inclusive: 100000 and 1000000000 pass, and the refusals below sit one step
    // outside them.
    for (const std::int32_t rate : {100000, 1000000000}) EXPECT_NO_THROW(makeH264Base(rate)) << rate;
    expectRefusals({
        {"below", [] { makeH264Base(99999); }, L"Bit rate 99999 invalid for MPEG4_H264"},
        {"above", [] { makeH264Base(1000000001); }, L"Bit rate 1000000001 invalid for MPEG4_H264"},
        {"negative", [] { makeH264Base(-1); }, L"Bit rate -1 invalid for MPEG4_H264"},
        {"every H.264 preset checks it", [] { makeXAVC(kProgressive, W, 1, 2160, 3840, 2160, 3840, L"422"); },
         L"Bit rate 2147483647 invalid for MPEG4_H264"},
    });
}

TEST(H264Presets, RefuseWhatAVCIntraHasNot) {
    // A scan refusal names MPEG2_422_IFrame whichever preset raised it, while a height refusal
    // names the preset itself.
    expectRefusals({
        {"SD", [] { makeMPEG4_AVCIntra100(kInterlace, 576); }, L"Height 576 invalid for MPEG4_AVCIntra100"},
        {"SD 50", [] { makeMPEG4_AVCIntra50(kInterlace, 480); }, L"Height 480 invalid for MPEG4_AVCIntra50"},
        {"scan", [] { makeMPEG4_AVCIntra50(L"Interlace", 1080); }, L"Scan Interlace invalid for MPEG2_422_IFrame"},
        {"generic scan", [] { makeH264Generic(L"", 8000000, 1080, 1920, 1080, 1920); },
         L"Scan  invalid for MPEG2_422_IFrame"},
    });
}
