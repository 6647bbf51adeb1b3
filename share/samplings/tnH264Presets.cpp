/*
 * Keeps two constant tables, the H.264 encoder presets and the H.264 proxy formats of MXF files,
 * and hands them out as read-only spans. A preset is found by its number, the value a sampling
 * carries, through findH264Preset. Proxy formats have no lookup here: callers walk the rows and
 * compare the fields they know. A proxy row holds its coding label as an id, which
 * codingLabelEntry turns into the dictionary's entry when asked.
 */
#include "tnH264Presets.h"

#include "TolvernLog.h"

namespace {

constexpr std::uint32_t kConstantRate = 0x800000;
// This is kXavc with the lowest bit added. The AVC Long GOP rows carry it as well as the 4K intra
// ones, so the flag alone does not prove that a preset is intra.
constexpr std::uint32_t kIntraClass = 0x20001;
constexpr std::uint32_t kXavc = 0x20000;

// The number is the key and has to stay unique; names repeat, as the same settings are listed once
// per raster: 150, 160 and 170 differ only in number and raster class. The array size must follow
// the rows, because a size too large adds zeroed rows, and a search for 0, the value used when a
// sampling has no preset, would then find one with a null name. isXAVC goes by the encoder type:
// 80 (type 84) answers true, 100 (type 91) false.
constexpr std::array<tnH264Preset, 41> kPresets{{
    {1, 1, L"Main Level 3.0", 27, 1, 77, 30, 10000000, 1500000, kConstantRate, true},
    {2, 1, L"Main Level 3.1", 27, 1, 77, 31, 14000000, 1500000, kConstantRate, true},
    {3, 1, L"Main Level 4.1", 27, 1, 77, 41, 50000000, 0, kConstantRate, true},
    {4, 1, L"High Level 4.1", 27, 3, 100, 41, 50000000, 0, kConstantRate, true},
    {5, 1, L"High422 Level 4.0", 27, 5, 122, 40, 25000000, 0, kConstantRate, true},
    {10, 2, L"Main Level 3.2", 11, 1, 77, 32, 14000000, 3000000, kConstantRate, true},
    {11, 2, L"Main Level 4.1", 11, 1, 77, 41, 50000000, 3750000, kConstantRate, true},
    {12, 2, L"High Level 4.1", 11, 3, 100, 41, 50000000, 3750000, kConstantRate, true},
    {20, 3, L"Main Level 4.0", 5, 1, 77, 40, 20000000, 3750000, kConstantRate, true},
    {21, 3, L"High Level 4.0", 5, 3, 100, 40, 20000000, 3750000, kConstantRate, true},
    {22, 3, L"High422 Level 4.0", 5, 5, 122, 40, 20000000, 3750000, kConstantRate, true},
    {30, 4, L"Main Level 4.0", 5, 1, 77, 40, 20000000, 3750000, kConstantRate, true},
    {31, 4, L"High Level 4.1", 5, 3, 100, 41, 50000000, 3750000, kConstantRate, true},
    {32, 4, L"High422 Level 4.1", 5, 5, 122, 41, 50000000, 3750000, kConstantRate, true},
    {33, 4, L"High Level 5.0", 5, 3, 100, 50, 135000000, 3750000, kConstantRate, true},
    {150, 3, L"AVC Long GOP 12", 80, 3, 100, 40, 12000000, 3750000, kIntraClass, true},
    {151, 3, L"AVC Long GOP 25", 79, 5, 122, 40, 25000000, 3750000, kIntraClass, true},
    {152, 3, L"AVC Long GOP 50", 78, 5, 122, 40, 50000000, 3750000, kIntraClass, true},
    {160, 2, L"AVC Long GOP 12", 80, 3, 100, 40, 12000000, 3750000, kIntraClass, true},
    {161, 2, L"AVC Long GOP 25", 79, 5, 122, 40, 25000000, 3750000, kIntraClass, true},
    {162, 2, L"AVC Long GOP 50", 78, 5, 122, 40, 50000000, 3750000, kIntraClass, true},
    {170, 4, L"AVC Long GOP 12", 80, 3, 100, 40, 12000000, 3750000, kIntraClass, true},
    {171, 4, L"AVC Long GOP 25", 79, 5, 122, 40, 25000000, 3750000, kIntraClass, true},
    {172, 4, L"AVC Long GOP 50", 78, 5, 122, 40, 50000000, 3750000, kIntraClass, true},
    {51, 2, L"XAVC High422 L4.1 50 MBps", 85, 5, 122, 41, 50000000, 0, kXavc, true},
    {60, 3, L"XAVC High422 L4.1 50 MBps", 85, 5, 122, 41, 50000000, 0, kXavc, true},
    {61, 3, L"XAVC High422 L4.1 35 MBps", 85, 5, 122, 41, 35000000, 0, kXavc, true},
    {62, 3, L"XAVC High422 L4.1 25 MBps", 85, 5, 122, 41, 25000000, 0, kXavc, true},
    {70, 4, L"XAVC High422 L4.2 50 MBps", 85, 5, 122, 42, 50000000, 0, kXavc, true},
    {71, 4, L"XAVC High422 L4.2 35 MBps", 85, 5, 122, 42, 35000000, 0, kXavc, true},
    {72, 4, L"XAVC High422 L4.2 25 MBps", 85, 5, 122, 42, 25000000, 0, kXavc, true},
    {80, 2, L"XAVC Main 4.1", 84, 1, 77, 40, 40000000, 0, kConstantRate, true},
    {81, 3, L"XAVC Main 4.1", 84, 1, 77, 40, 40000000, 0, kConstantRate, true},
    {82, 4, L"XAVC Main 4.1", 84, 1, 77, 40, 40000000, 0, kConstantRate, true},
    {100, 6, L"XAVC 4K Intra 300 CBG", 91, 5, 122, 52, 300000000, 0, kIntraClass, false},
    {102, 6, L"XAVC 4K Intra 480 CBG", 92, 5, 122, 52, 480000000, 0, kIntraClass, false},
    {103, 6, L"XAVC 4K Intra 300 VBR", 94, 5, 122, 52, 300000000, 0, kIntraClass, false},
    {104, 6, L"XAVC 4K Intra 480 VBR", 95, 5, 122, 52, 480000000, 0, kIntraClass, false},
    {101, 6, L"XAVC 4K High LongGOP", 83, 3, 100, 52, 300000000, 0, kXavc, true},
    {105, 6, L"XAVC 4K Hi-422 LongGOP", 83, 5, 122, 52, 300000000, 0, kXavc, true},
    {110, 6, L"4K Hi10 LongGOP", 17, 4, 110, 52, 350000000, 0, kXavc, false},
}};

// Rows for preset 0 come first and have an identifier; those for preset 1 follow with -1. Raster
// and rate do not single out a row: 720 at 50 is listed for preset 0 as 320 x 360 with 2000 kb/s
// and as 320 x 180 with 800, and the latter again for preset 1. A search therefore has to compare
// the preset and the stored size too, or it stops at the first of them.
constexpr std::array<tnH264ProxyFormat, 26> kProxyFormats{{
    {0, true, 352, 240, 1, TN_FR_29_97, 0, 30, 3491, 1500, ul::H264AVCAvidPrivate, {23, 0}, 0, 0},
    {1, true, 352, 288, 1, TN_FR_25, 0, 30, 3492, 1500, ul::H264AVCAvidPrivate, {23, 0}, 0, 0},
    {2, true, 480, 270, 2, TN_FR_25, 0, 30, 3477, 2000, ul::H264AVCAvidPrivate, {21, 0}, 0, 0},
    {2, true, 480, 270, 2, TN_FR_29_97, 0, 30, 3476, 2000, ul::H264AVCAvidPrivate, {21, 0}, 0, 0},
    {3, false, 320, 360, 2, TN_FR_50, 0, 30, 3479, 2000, ul::H264AVCAvidPrivate, {26, 0}, 0, 0},
    {3, false, 320, 360, 2, TN_FR_59_94, 0, 30, 3478, 2000, ul::H264AVCAvidPrivate, {26, 0}, 0, 0},
    {5, false, 352, 288, 1, TN_FR_24, 0, 30, 3482, 800, ul::H264AVCAvidPrivate, {23, 0}, 0, 0},
    {5, false, 352, 288, 1, TN_FR_25, 0, 30, 3483, 800, ul::H264AVCAvidPrivate, {23, 0}, 0, 0},
    {4, false, 352, 240, 1, TN_FR_23_976, 0, 30, 3480, 800, ul::H264AVCAvidPrivate, {23, 0}, 0, 0},
    {4, false, 352, 240, 1, TN_FR_24, 0, 30, 3481, 800, ul::H264AVCAvidPrivate, {23, 0}, 0, 0},
    {3, false, 320, 180, 2, TN_FR_23_976, 0, 30, 3488, 800, ul::H264AVCAvidPrivate, {26, 0}, 0, 0},
    {3, false, 320, 180, 2, TN_FR_50, 0, 30, 3489, 800, ul::H264AVCAvidPrivate, {26, 0}, 0, 0},
    {3, false, 320, 180, 2, TN_FR_59_94, 0, 30, 3490, 800, ul::H264AVCAvidPrivate, {26, 0}, 0, 0},
    {6, false, 480, 270, 2, TN_FR_23_976, 0, 30, 3484, 800, ul::H264AVCAvidPrivate, {21, 0}, 0, 0},
    {6, false, 480, 270, 2, TN_FR_24, 0, 30, 3485, 800, ul::H264AVCAvidPrivate, {21, 0}, 0, 0},
    {6, false, 480, 270, 2, TN_FR_25, 0, 30, 3486, 800, ul::H264AVCAvidPrivate, {21, 0}, 0, 0},
    {6, false, 480, 270, 2, TN_FR_29_97, 0, 30, 3487, 800, ul::H264AVCAvidPrivate, {21, 0}, 0, 0},
    {2, true, 960, 540, 2, TN_FR_25, 1, 32, -1, 1500, ul::H264AVCAvidPrivate, {21, 0}, 1, 0},
    {2, true, 960, 540, 2, TN_FR_29_97, 1, 32, -1, 1500, ul::H264AVCAvidPrivate, {21, 0}, 1, 0},
    {3, false, 320, 180, 2, TN_FR_23_976, 0, 30, -1, 800, ul::H264AVCAvidPrivate, {26, 0}, 1, 0},
    {3, false, 320, 180, 2, TN_FR_50, 0, 30, -1, 800, ul::H264AVCAvidPrivate, {26, 0}, 1, 0},
    {3, false, 320, 180, 2, TN_FR_59_94, 0, 30, -1, 800, ul::H264AVCAvidPrivate, {26, 0}, 1, 0},
    {6, false, 480, 270, 2, TN_FR_23_976, 0, 30, -1, 800, ul::H264AVCAvidPrivate, {21, 0}, 1, 0},
    {6, false, 480, 270, 2, TN_FR_24, 0, 30, -1, 800, ul::H264AVCAvidPrivate, {21, 0}, 1, 0},
    {6, false, 480, 270, 2, TN_FR_25, 0, 30, -1, 800, ul::H264AVCAvidPrivate, {21, 0}, 1, 0},
    {6, false, 480, 270, 2, TN_FR_29_97, 0, 30, -1, 800, ul::H264AVCAvidPrivate, {21, 0}, 1, 0},
}};

}  // namespace

// The span points at static storage, so it and pointers to its rows stay valid for the whole run.
std::span<const tnH264Preset> h264Presets() { return kPresets; }

// The search goes on after a hit just to notice a second row with the same number. The first row
// is returned in either case, so a duplicate shows up in the log and not in the result. The
// pointer leads into the static table: nobody frees it, and callers must test it for null.
const tnH264Preset* findH264Preset(std::int32_t number) {
    const tnH264Preset* found = nullptr;
    for (const auto& row : h264Presets()) {
        if (row.number != number) continue;
        if (found == nullptr) {
            found = &row;
        } else {
            TL_WriteLog(4, L"core", L"Ambiguous H.264 preset search");
            break;
        }
    }
    return found;
}

std::span<const tnH264ProxyFormat> h264ProxyFormats() { return kProxyFormats; }

// Storing the id alone lets the table be a compile-time constant; the full label is looked up at
// each call.
const tnUL& tnH264ProxyFormat::codingLabelEntry() const { return tnULDictionary::entry(codingLabel); }
