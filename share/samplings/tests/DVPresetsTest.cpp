/*
 * Checks the DV presets and the value checks that presets use to refuse a raster or a scan.
 * Expected samplings are written out attribute by attribute through dvSD() and dvcproHD(), then
 * compared with what the preset functions build. Refusals are compared by their exact message,
 * which carries the rejected value and the preset name. Heights and widths may also be W, the
 * wildcard, which shows up in messages as 2147483647 and which only some presets accept.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "PresetTestSupport.h"
#include "tnVideoSampling2.h"

using namespace presetTest;
using namespace tnVideoSampling2;

namespace {

// At namespace scope these can be used in the captureless lambdas below.
const std::wstring kInterlace = keys::kScanInterlace;
const std::wstring kProgressive = keys::kScanProgressive;

// The stored width is 720 for all SD formats; a wide picture differs only in its display width,
// 1024 for 576 lines and 864 for 480 or 486. The height serves as both stored and display height.
tnVS dvSD(const wchar_t* codec, std::int32_t bitRate, const wchar_t* chroma, const std::wstring& scan,
          std::int32_t displayWidth, std::int32_t height) {
    return sampling({{keys::kFamily, L"dv"},
                     {keys::kCodec, codec},
                     {keys::kBitRate, bitRate},
                     {keys::kBitDepth, 8},
                     {keys::kChromaSampling, chroma},
                     {keys::kScan, scan},
                     {keys::kStoredWidth, 720},
                     {keys::kDisplayWidth, displayWidth},
                     {keys::kStoredHeight, height},
                     {keys::kDisplayHeight, height}});
}

// Stored and display width are separate arguments because DVCPRO HD stores fewer pixels per line
// than it shows: 960 for 1280 at 720 lines, 1280 or 1440 for 1920 at 1080.
tnVS dvcproHD(const std::wstring& scan, std::int32_t storedWidth, std::int32_t displayWidth, std::int32_t height) {
    return sampling({{keys::kFamily, L"dv"},
                     {keys::kCodec, L"dvcprohd"},
                     {keys::kBitRate, 100000000},
                     {keys::kBitDepth, 8},
                     {keys::kChromaSampling, L"422"},
                     {keys::kScan, scan},
                     {keys::kStoredWidth, storedWidth},
                     {keys::kDisplayWidth, displayWidth},
                     {keys::kStoredHeight, height},
                     {keys::kDisplayHeight, height}});
}

}  // namespace

TEST(PresetChecks, AcceptTheirValuesAndNameTheRefusedOne) {
    // The name P stands in for a preset name, so a message shows that the check passes on the name
    // it was given. An empty accepted list means that only the refusal is tested. The wildcard is
    // an ordinary wrong number to check1080Height, so presets that allow it have to test for it
    // before calling the check.
    const struct {
        const char* what;
        std::function<void(std::int32_t)> check;
        std::vector<std::int32_t> accepted;
        std::int32_t refused;
        std::wstring message;
    } cases[] = {
        {"SD height", [](std::int32_t v) { checkSDHeight(v, L"P"); }, {480, 576}, 486, L"Height 486 invalid for P"},
        {"1080 height", [](std::int32_t v) { check1080Height(v, L"P"); }, {1080}, 1088, L"Height 1088 invalid for P"},
        {"HD stored width",
         [](std::int32_t v) { checkHDStoredWidth(v, L"P"); },
         {1280, 1440, 1920},
         960,
         L"Stored width 960 invalid for P"},
        {"display width",
         [](std::int32_t v) { check1920DisplayWidth(v, L"P"); },
         {1920},
         1280,
         L"Display width 1280 invalid for P"},
        {"4K stored width",
         [](std::int32_t v) { check4KStoredWidth(v, L"P"); },
         {3840, 4096},
         2048,
         L"Stored width 2048 invalid for P"},
        {"wildcard height",
         [](std::int32_t v) { check1080Height(v, L"P"); },
         {},
         W,
         L"Height 2147483647 invalid for P"},
        {"stored width always",
         [](std::int32_t v) { failStoredWidth(v, L"P"); },
         {},
         720,
         L"Stored width 720 invalid for P"},
        {"height always", [](std::int32_t v) { failHeight(v, L"P"); }, {}, 1080, L"Height 1080 invalid for P"},
    };
    for (const auto& c : cases) {
        // Adds the case name to failures reported inside expectRefused(), which would otherwise
        // point at the same call for each case.
        SCOPED_TRACE(c.what);
        for (const auto value : c.accepted) EXPECT_NO_THROW(c.check(value)) << value;
        expectRefused([&] { c.check(c.refused); }, kPresetError, c.message);
    }
}

TEST(PresetChecks, ScanIsComparedExactlyAndAlwaysNamesTheIFramePreset) {
    // The star is the wildcard scan, and both checks let it through.
    for (const wchar_t* scan : {L"interlace", L"progressive", L"*"}) {
        EXPECT_NO_THROW(checkScan(scan));
        EXPECT_NO_THROW(checkScanUnlessWildcard(scan));
    }
    // The value goes into the message as it is, so the empty scan leaves two blanks in a row.
    // MPEG2_422_IFrame is named although the callers pass no preset name.
    expectRefusals({
        {"capital", [] { checkScan(L"Interlace"); }, L"Scan Interlace invalid for MPEG2_422_IFrame"},
        {"empty", [] { checkScanUnlessWildcard(L""); }, L"Scan  invalid for MPEG2_422_IFrame"},
        {"other", [] { checkScanUnlessWildcard(L"psf"); }, L"Scan psf invalid for MPEG2_422_IFrame"},
    });
}

TEST(PresetChecks, RefusalRecordsTheCallersPlace) {
    // The offset of two is the distance from here to the checkSDHeight() call; adding or removing
    // a line between them breaks the comparison below.
    const int line = __LINE__ + 2;
    try {
        checkSDHeight(1, L"P");
        FAIL() << "no exception";
    } catch (const tnException& e) {
        // Searches for the name because the recorded file may include a directory.
        EXPECT_NE(e.file().find(L"DVPresetsTest.cpp"), std::wstring::npos) << e.file();
        EXPECT_EQ(e.line(), line);
    }
}

// The display width follows from the wide flag and the height: DVCPRO25 gives 864 for wide at 480
// and 486 lines, but 1024 at 576. Chroma depends on the codec as well as the height: at 576 lines
// DV25 has 420 while DVCPRO25 keeps 411.
TEST(DVPresets, BuildCompleteSamplings) {
    // The DV25 base sets no chroma sampling and leaves scan and heights open, since these differ
    // between the 625 and 525 presets. For DVCPRO HD an open stored width still gives a display
    // width of 1920, because the height of 1080 alone decides it.
    expectBuilt({
        {"DV25 base leaves the raster open", [] { return makeDV25Base(); },
         sampling({{keys::kFamily, L"dv"},
                   {keys::kCodec, L"dv25"},
                   {keys::kBitRate, 25000000},
                   {keys::kBitDepth, 8},
                   {keys::kScan, L"*"},
                   {keys::kStoredWidth, 720},
                   {keys::kDisplayWidth, 720},
                   {keys::kStoredHeight, W},
                   {keys::kDisplayHeight, W}})},
        {"DV25 625", [] { return makeDV25_625(kInterlace, false); },
         dvSD(L"dv25", 25000000, L"420", kInterlace, 720, 576)},
        {"DV25 625 wide", [] { return makeDV25_625(kInterlace, true); },
         dvSD(L"dv25", 25000000, L"420", kInterlace, 1024, 576)},
        {"DV25 525 wide", [] { return makeDV25_525(kProgressive, true); },
         dvSD(L"dv25", 25000000, L"411", kProgressive, 864, 480)},
        {"DVCPRO25 486", [] { return makeDVCPRO25(kInterlace, false, 486); },
         dvSD(L"dvcpro25", 25000000, L"411", kInterlace, 720, 486)},
        {"DVCPRO25 486 wide", [] { return makeDVCPRO25(kInterlace, true, 486); },
         dvSD(L"dvcpro25", 25000000, L"411", kInterlace, 864, 486)},
        {"DVCPRO25 480 wide", [] { return makeDVCPRO25(L"*", true, 480); },
         dvSD(L"dvcpro25", 25000000, L"411", L"*", 864, 480)},
        {"DVCPRO25 576 wide", [] { return makeDVCPRO25(kInterlace, true, 576); },
         dvSD(L"dvcpro25", 25000000, L"411", kInterlace, 1024, 576)},
        {"DVCPRO50 576", [] { return makeDVCPRO50(kInterlace, false, 576); },
         dvSD(L"dvcpro50", 50000000, L"422", kInterlace, 720, 576)},
        {"DVCPRO50 480 wide", [] { return makeDVCPRO50(kInterlace, true, 480); },
         dvSD(L"dvcpro50", 50000000, L"422", kInterlace, 864, 480)},
        {"DVCPRO HD open width", [] { return makeDVCPROHDAllowingWildcards(kInterlace, W, 1080); },
         dvcproHD(kInterlace, W, 1920, 1080)},
        {"DVCPRO HD 720", [] { return makeDVCPROHD(kProgressive, 960, 720); }, dvcproHD(kProgressive, 960, 1280, 720)},
        {"DVCPRO HD 1080 at 1440", [] { return makeDVCPROHD(kInterlace, 1440, 1080); },
         dvcproHD(kInterlace, 1440, 1920, 1080)},
        {"DVCPRO HD 1080 at 1280", [] { return makeDVCPROHD(kInterlace, 1280, 1080); },
         dvcproHD(kInterlace, 1280, 1920, 1080)},
    });
}

// DVCPRO HD checks width and height as a pair: 960 belongs to 720 lines, 1280 and 1440 to 1080, so
// a width that is valid at one height is refused at the other, and the full 1920 is refused at
// 1080.
TEST(DVPresets, RefuseRastersOfOtherFormats) {
    // An open height is refused even by the variant that allows wildcards. makeDVCPROHD() tests
    // for wildcards before it tests the pair: 960 with an open height gives the wildcard message
    // there, not the pair message of the other function.
    expectRefusals({
        {"DVCPRO25 500 lines", [] { makeDVCPRO25(kInterlace, false, 500); }, L"Height 500 invalid for DVCPRO25"},
        {"DVCPRO50 720 lines", [] { makeDVCPRO50(kInterlace, true, 720); }, L"Height 720 invalid for DVCPRO50"},
        {"DVCPRO HD full width", [] { makeDVCPROHDAllowingWildcards(kInterlace, 1920, 1080); },
         L"Stored width 1920 with stored height 1080 invalid for DVCPROHD"},
        {"DVCPRO HD 720 width at 1080", [] { makeDVCPROHDAllowingWildcards(kInterlace, 960, 1080); },
         L"Stored width 960 with stored height 1080 invalid for DVCPROHD"},
        {"DVCPRO HD 1080 width at 720", [] { makeDVCPROHDAllowingWildcards(kInterlace, 1280, 720); },
         L"Stored width 1280 with stored height 720 invalid for DVCPROHD"},
        {"DVCPRO HD SD height", [] { makeDVCPROHDAllowingWildcards(kInterlace, 960, 576); },
         L"Stored width 960 with stored height 576 invalid for DVCPROHD"},
        {"DVCPRO HD open height", [] { makeDVCPROHDAllowingWildcards(kInterlace, 960, W); },
         L"Stored width 960 with stored height 2147483647 invalid for DVCPROHD"},
        {"DVCPRO HD wildcard width", [] { makeDVCPROHD(kInterlace, W, 1080); },
         L"Stored width 2147483647 or stored height 1080 cannot be wildcards for DVCPROHD"},
        {"DVCPRO HD wildcard height", [] { makeDVCPROHD(kInterlace, 960, W); },
         L"Stored width 960 or stored height 2147483647 cannot be wildcards for DVCPROHD"},
    });
}
