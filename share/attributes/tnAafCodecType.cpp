/*
 * Finds a codec number by trying four tests in a fixed order and returning at the first hit:
 * resolution identifier, compression label, frame size, then frame size together with the rate. An
 * earlier test therefore overrides a later one, and the rate decides only for two sizes.
 */
#include "tnAafCodecType.h"

namespace {

// Both ends are inclusive: 1242 lies in 1241 to 1243 and gives 10, while 1240 lies in no range.
struct IdRange {
    std::int32_t first;
    std::int32_t last;
    int codecType;
};

// Resolution identifiers of the AAF picture descriptors, by codec type.
constexpr IdRange kResolutionIds[] = {
    {75, 80, 22},     {82, 82, 22},     {110, 111, 22},   {140, 140, 2},    {142, 142, 3},    {160, 160, 7},
    {161, 161, 6},    {162, 162, 5},    {550, 564, 23},   {1235, 1235, 10}, {1237, 1238, 10}, {1241, 1243, 10},
    {1250, 1253, 10}, {1270, 1274, 27}, {3400, 3400, 13}, {3403, 3406, 13}, {3409, 3409, 13}, {3410, 3410, 14},
    {3413, 3419, 14}, {3425, 3425, 26}, {3470, 3492, 24}, {4003, 4004, 8},  {4027, 4029, 8},  {4043, 4045, 8},
    {4061, 4061, 8},  {4073, 4087, 8},
};

struct LabelType {
    tnAafAuid label;
    int codecType;
};

constexpr std::array<std::uint8_t, 8> kSmpteD = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0D};
constexpr std::array<std::uint8_t, 8> kSmpteA = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0A};

const LabelType kCompressionLabels[] = {
    {{0x04010202, 0x0131, 0x4001, kSmpteD}, 15},
    {{0x04010202, 0x0131, 0x6001, kSmpteD}, 15},
    {{0x04010202, 0x0132, 0x3001, kSmpteA}, 28},
};

// Frame sizes that name one codec whatever the rate.
struct SizeType {
    std::int32_t bytes;
    int codecType;
};

constexpr SizeType kFrameSizes[] = {
    {120000, 2}, {144000, 2},  {126976, 5},  {151552, 5},  {167936, 6},  {200704, 6},  {208896, 7},
    {253952, 7}, {303104, 10}, {458752, 10}, {606208, 10}, {917504, 10}, {480000, 12}, {576000, 12},
};

}  // namespace

int aafCodecType(std::int32_t resolutionId, std::int32_t frameBytes, const tnAafAuid& compression, EFrameRate rate) {
    // The ranges do not overlap, so their order has no effect on the result.
    for (const auto& range : kResolutionIds) {
        if (resolutionId >= range.first && resolutionId <= range.last) return range.codecType;
    }
    for (const auto& entry : kCompressionLabels) {
        if (entry.label == compression) return entry.codecType;
    }
    for (const auto& entry : kFrameSizes) {
        if (entry.bytes == frameBytes) return entry.codecType;
    }
    // DVCPRO 50 and DVCPRO HD share these sizes: the rate tells them apart.
    const std::uint32_t framesPerSecond = tnFrameRateHelper::framesPerSecond(rate);
    // 240000 bytes gives 3 at 30 frames per second and 12 at any other rate. Neither size may be
    // added to kFrameSizes, which would answer before the rate is looked at.
    if (frameBytes == 240000) return framesPerSecond == 30 ? 3 : 12;
    if (frameBytes == 288000) return framesPerSecond == 25 ? 3 : 12;
    return 0;
}
