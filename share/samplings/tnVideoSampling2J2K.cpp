/*
 * Describes JPEG 2000 samplings and matches them to a table of fixed formats. makeJ2K builds the
 * description; j2kFrameSizeRow reads scan and display size back from one and finds the row for a
 * frame rate. From that row come the format id and, through frameBytes, the size of a coded frame.
 */
#include "tnVideoSampling2J2K.h"

#include "tnAttributeKeys.h"
#include "tnVideoSampling2Checks.h"

namespace tnVideoSampling2 {

namespace keys = tnAttributeKeys;

namespace {

// Applied to width and height separately, so one may be given and the other taken from the display
// size.
std::int32_t storedOrDisplay(std::int32_t stored, std::int32_t display) {
    return stored == 0 || stored == W ? display : stored;
}

}  // namespace

tnVS makeJ2K(const std::wstring& scan, std::int32_t displayWidth, std::int32_t displayHeight, std::int32_t storedWidth,
             std::int32_t storedHeight, std::int32_t profile, std::int32_t bitRate) {
    tnVS vs(L"j2k", L"j2k");
    vs.set(keys::kScan, scan);
    vs.set(keys::kDisplayWidth, displayWidth);
    vs.set(keys::kDisplayHeight, displayHeight);
    vs.set(keys::kStoredWidth, storedOrDisplay(storedWidth, displayWidth));
    vs.set(keys::kStoredHeight, storedOrDisplay(storedHeight, displayHeight));
    vs.set(keys::kJ2kProfile, profile);
    // For a lossless profile the rate passed in is dropped and the attribute stays unset.
    if (profile != kJ2kLossless) vs.set(keys::kBitRate, bitRate);
    vs.set(keys::kBitDepth, W);
    return vs;
}

}  // namespace tnVideoSampling2

namespace {

namespace keys = tnAttributeKeys;

// The first match wins, so a new row must not repeat the scan, height and rate of an earlier one.
const J2kAtomRow kJ2kAtomRows[] = {
    {1920, 1080, true, TN_FR_29_97, 550}, {1920, 1080, true, TN_FR_25, 557},     {1920, 1080, false, TN_FR_29_97, 558},
    {1920, 1080, false, TN_FR_25, 559},   {1920, 1080, false, TN_FR_24, 560},    {1920, 1080, false, TN_FR_23_976, 551},
    {1280, 720, false, TN_FR_59_94, 552}, {1280, 720, false, TN_FR_50, 561},     {1280, 720, false, TN_FR_29_97, 562},
    {1280, 720, false, TN_FR_25, 563},    {1280, 720, false, TN_FR_23_976, 564}, {720, 525, true, TN_FR_29_97, 553},
    {720, 625, true, TN_FR_25, 555},      {720, 525, false, TN_FR_29_97, 554},   {720, 625, false, TN_FR_25, 556},
};

}  // namespace

std::uint32_t J2kAtomRow::frameBytes() const {
    constexpr std::uint64_t kBytesPerSecond = 200000000 / 8;
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(rate, numerator, denominator);
    // Multiplied in 64 bits before dividing: at 30000/1001 the product is 25025000000, too big for
    // 32 bits, and the result is 834166, rounded down. A rate with numerator 0 gives 0 instead of
    // a division by zero.
    return numerator == 0 ? 0 : static_cast<std::uint32_t>(kBytesPerSecond * denominator / numerator);
}

const J2kAtomRow* j2kFrameSizeRow(const tnVS& sampling, EFrameRate rate) {
    // A scan that does not equal interlace is looked up as progressive.
    const bool interlaced = sampling.isEqual(keys::kScan, keys::kScanInterlace);
    const std::int32_t height = sampling.getInt(keys::kDisplayHeight, 0);
    for (const J2kAtomRow& row : kJ2kAtomRows) {
        if (row.interlaced == interlaced && row.height == height && row.rate == rate) return &row;
    }
    // The SD rows carry 525 or 625 lines, so a 720 x 576 picture finds nothing above. Here the
    // height is ignored: interlaced at 25 frames/s it gets the row with id 555.
    if (sampling.getInt(keys::kDisplayWidth, 720) <= 720) {
        for (const J2kAtomRow& row : kJ2kAtomRows) {
            if (row.width == 720 && row.interlaced == interlaced && row.rate == rate) return &row;
        }
    }
    return nullptr;
}

std::int32_t findJ2kAtomFormat(const tnVS& sampling, EFrameRate rate) {
    const J2kAtomRow* row = j2kFrameSizeRow(sampling, rate);
    return row ? row->id : 0;
}
