/*
 * Checks how aafCodecType turns a resolution id, a frame size in bytes, a label and a frame rate
 * into a codec type number. One table drives the test: its rows go from resolution ids through
 * labels to frame sizes, so the results show which input wins. A last check alters one byte of a
 * known label and expects 0, the result for input that nothing matches.
 */
#include <gtest/gtest.h>

#include "tnAafCodecType.h"

namespace {

constexpr std::array<std::uint8_t, 8> kSmpteD = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0D};
constexpr std::array<std::uint8_t, 8> kSmpteA = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0A};
const tnAafAuid kH264{0x04010202, 0x0131, 0x4001, kSmpteD};
// Differs from kH264 only in the third field, 0x6001 against 0x4001, yet both must give 15.
const tnAafAuid kH264Other{0x04010202, 0x0131, 0x6001, kSmpteD};
const tnAafAuid kXavcUhd{0x04010202, 0x0132, 0x3001, kSmpteA};
const tnAafAuid kNone{};

}  // namespace

TEST(AafCodecType, ResolutionThenLabelThenFrameSize) {
    // Frame size alone is ambiguous, so some sizes are tried at two rates: 240000 bytes give 3 at
    // 29.97 but 12 at 25, and 288000 bytes give 3 at 25 but 12 at 30.
    const struct {
        std::int32_t resolutionId;
        std::int32_t frameBytes;
        tnAafAuid label;
        EFrameRate rate;
        int want;
    } cases[] = {
        {1237, 120000, kH264, TN_FR_25, 10},  // the resolution decides whatever else
        {75, 0, kNone, TN_FR_UNDEF, 22},     {80, 0, kNone, TN_FR_25, 22},     {81, 0, kNone, TN_FR_25, 0},
        {111, 0, kNone, TN_FR_25, 22},       {140, 0, kNone, TN_FR_25, 2},     {142, 0, kNone, TN_FR_25, 3},
        {160, 0, kNone, TN_FR_25, 7},        {161, 0, kNone, TN_FR_25, 6},     {162, 0, kNone, TN_FR_25, 5},
        {564, 0, kNone, TN_FR_25, 23},       {1236, 0, kNone, TN_FR_25, 0},    {1253, 0, kNone, TN_FR_25, 10},
        {1274, 0, kNone, TN_FR_25, 27},      {3401, 0, kNone, TN_FR_25, 0},    {3409, 0, kNone, TN_FR_25, 13},
        {3410, 0, kNone, TN_FR_25, 14},      {3412, 0, kNone, TN_FR_25, 0},    {3425, 0, kNone, TN_FR_25, 26},
        {3492, 0, kNone, TN_FR_25, 24},      {4061, 0, kNone, TN_FR_25, 8},    {4087, 0, kNone, TN_FR_25, 8},
        {0, 120000, kH264, TN_FR_25, 15},    {0, 0, kH264Other, TN_FR_25, 15}, {0, 0, kXavcUhd, TN_FR_25, 28},
        {0, 120000, kNone, TN_FR_25, 2},     {0, 151552, kNone, TN_FR_25, 5},  {0, 200704, kNone, TN_FR_25, 6},
        {0, 253952, kNone, TN_FR_25, 7},     {0, 917504, kNone, TN_FR_25, 10}, {0, 576000, kNone, TN_FR_25, 12},
        {0, 240000, kNone, TN_FR_29_97, 3},  {0, 240000, kNone, TN_FR_25, 12}, {0, 288000, kNone, TN_FR_25, 3},
        {0, 288000, kNone, TN_FR_30, 12},    {0, 100000, kNone, TN_FR_25, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(aafCodecType(c.resolutionId, c.frameBytes, c.label, c.rate), c.want)
            << c.resolutionId << " " << c.frameBytes;
    }
    // A label that differs in one byte of Data4 is another label.
    tnAafAuid near = kXavcUhd;
    // Resolution id and frame size stay 0 here, so a loose label match would be the one way to get
    // 28.
    near.data4[7] = 0x0D;
    EXPECT_EQ(aafCodecType(0, 0, near, TN_FR_25), 0);
}
