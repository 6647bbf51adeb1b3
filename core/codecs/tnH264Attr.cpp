/*
 * Looks up encoder presets, proxy formats and canned AVC-Intra headers in constant tables. The
 * members defined here are static and leave no state behind; the pointers they return refer to
 * table rows that the caller does not own. Preset matching loosens its conditions step by step
 * until a row fits, while proxy formats and canned headers need an exact match and otherwise give
 * null or an empty string.
 */
#include "tnH264Attr.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;

namespace {

// What a stream shows, as search conditions. Raster class, GOP kind and the XAVC flag hold in
// every pass of search; bit rate, level and profile can be given up.
struct PresetQuery {
    int rasterClass;
    std::int32_t profileIdc;
    std::int32_t levelIdc;  // 0: any
    bool longGop;
    std::int32_t bitRate;  // 0: any
    bool xavc;
};

bool sameKind(const tnH264Preset& row, const PresetQuery& q) {
    return row.rasterClass == q.rasterClass && row.longGop == q.longGop && row.isXAVC() == q.xavc;
}

// The row of the wanted bit rate among those of the query's raster, profile,
// level and kind; failing that the nearest rate (the earlier row on a tie),
// then any level, then any profile.
const tnH264Preset* search(const PresetQuery& q) {
    const tnH264Preset* nearest = nullptr;
    std::int64_t nearestDistance = 0;
    for (const auto& row : h264Presets()) {
        if (!sameKind(row, q) || row.profileIdc != q.profileIdc) continue;
        if (q.levelIdc != 0 && row.levelIdc != q.levelIdc) continue;
        // Without a wanted bit rate the first fitting row wins, so table order decides.
        if (q.bitRate == 0 || row.bitRate == q.bitRate) return &row;
        // Widened to 64 bits so that the difference cannot overflow.
        const std::int64_t distance = std::llabs(std::int64_t{row.bitRate} - q.bitRate);
        // The strict comparison keeps the earlier row: for a wanted 60 with rows of 50 and then
        // 70, both 10 away, the row of 50 stays.
        if (nearest == nullptr || distance < nearestDistance) {
            nearest = &row;
            nearestDistance = distance;
        }
    }
    if (nearest != nullptr) return nearest;
    // Reached when no row has the wanted level. From here on the bit rate no longer counts, and
    // the first row in table order is taken.
    for (const auto& row : h264Presets()) {
        if (sameKind(row, q) && row.profileIdc == q.profileIdc) return &row;
    }
    for (const auto& row : h264Presets()) {
        if (sameKind(row, q)) return &row;
    }
    return nullptr;
}

// A level of 0 asks for any level, so any level is an exact answer to it.
bool exact(const tnH264Preset* row, const PresetQuery& q) {
    // The bit rate is left out, so a row with merely the nearest rate still counts as exact.
    return row != nullptr && row->rasterClass == q.rasterClass && row->profileIdc == q.profileIdc &&
           (q.levelIdc == 0 || row->levelIdc == q.levelIdc);
}

// Gives the number that the proxy table's rows carry as rasterIndex. The scan makes no difference
// at 720 lines, and any height not listed has no proxy raster.
std::optional<int> proxyRasterIndex(std::int32_t height, bool interlaced) {
    switch (height) {
        case 480:
        case 486:
            return interlaced ? 0 : 4;
        case 576:
            return interlaced ? 1 : 5;
        case 720:
            return 3;
        case 1080:
            return interlaced ? 2 : 6;
        default:
            return std::nullopt;
    }
}

std::wstring rateText(EFrameRate rate) {
    return rate == TN_FR_UNDEF ? std::wstring(L"undefined rate") : tnFrameRateHelper::toText(rate);
}

// The sequence parameter set padded to 250 bytes, the picture parameter set
// padded to 256 bytes, then a filler unit: 512 bytes.
std::string block(const tnAvcIntraParameterSets& sets) {
    constexpr std::size_t kSequenceRoom = 250;
    constexpr std::size_t kPictureRoom = 256;
    static constexpr char kFiller[] = {0x00, 0x00, 0x00, 0x01, 0x0C, static_cast<char>(0x80)};
    std::string bytes(sets.sequenceParameterSet.begin(), sets.sequenceParameterSet.end());
    // Pads a shorter set with zeros and would cut a longer one. A sequence set of 60 bytes gets
    // 190 zeros, so the picture set always starts at offset 250.
    bytes.resize(kSequenceRoom, '\0');
    bytes.append(sets.pictureParameterSet.begin(), sets.pictureParameterSet.end());
    // The size is that of the whole string: 250 + 256 = 506, and the six filler bytes complete the
    // 512.
    bytes.resize(kSequenceRoom + kPictureRoom, '\0');
    // The explicit length is needed because the filler begins with zero bytes, at which a plain C
    // string would end.
    bytes.append(kFiller, sizeof kFiller);
    return bytes;
}

}  // namespace

const tnH264Preset* tnH264Attr::findPreset(std::int32_t number) { return findH264Preset(number); }

const tnH264Preset* tnH264Attr::matchPreset(int rasterClass, std::int32_t profileIdc, std::int32_t levelIdc,
                                            bool longGop, std::int32_t bitRate) {
    PresetQuery query{rasterClass, profileIdc, levelIdc, longGop, bitRate, true};
    const tnH264Preset* xavc = search(query);
    if (exact(xavc, query)) return xavc;
    query.xavc = false;
    const tnH264Preset* plain = search(query);
    // An exact plain row beats an inexact XAVC row: if XAVC has the profile only at another level
    // and a plain row has both, the plain row is returned. When neither is exact, the XAVC row is
    // kept.
    if (plain != nullptr && (xavc == nullptr || exact(plain, query))) return plain;
    return xavc;
}

const tnH264ProxyFormat* tnH264Attr::GetProxyFormat(const tnVS& sampling, EFrameRate rate) {
    const std::int32_t height = sampling.getInt(keys::kDisplayHeight, 0);
    // A sampling whose scan is not marked interlaced, or is missing, is looked up as progressive.
    const auto raster = proxyRasterIndex(height, sampling.isEqual(keys::kScan, keys::kScanInterlace));
    if (!raster) {
        TL_WriteLog(7, L"core", L"tnH264Attr::GetProxyFormat failing [height:%d]", height);
        return nullptr;
    }
    // A missing or negative preset number becomes 0 and then matches only rows with presetNumber
    // 0.
    const std::int32_t preset = std::max(sampling.getInt(keys::kH264Preset, 0), 0);
    for (const auto& row : h264ProxyFormats()) {
        if (row.rasterIndex == *raster && row.frameRate == rate && row.presetNumber == preset) return &row;
    }
    TL_WriteLog(7, L"core", L"tnH264Attr::GetProxyFormat failing [height:%d][frameRate:%s]", height, rateText(rate));
    return nullptr;
}

std::string tnH264Attr::cannedParameterSets(const tnVS& sampling, EFrameRate rate) {
    int avcClass = 0;
    if (sampling.isAvcIntra50()) {
        avcClass = 50;
    } else if (sampling.isAvcIntra100()) {
        avcClass = 100;
    } else {
        TL_WriteLog(3, L"core", L"Getting Canned SPS+PPS for unknown AVC-I class");
        return {};
    }
    const std::int32_t height = sampling.getInt(keys::kDisplayHeight, 0);
    if (height != 720 && height != 1080) {
        TL_WriteLog(3, L"core", L"Getting Canned SPS+PPS for unknown AVC-I frame height [%d]", height);
        return {};
    }
    const bool progressive = sampling.isEqual(keys::kScan, keys::kScanProgressive);
    // Raster numbers of the canned table: 720 lines give 2 whatever the scan, 1080 progressive
    // gives 1, and 1080 with any other scan gives 0.
    const int raster = height == 720 ? 2 : progressive ? 1 : 0;
    for (const auto& sets : avcIntraParameterSets()) {
        if (sets.avcClass == avcClass && sets.raster == raster && sets.frameRate == rate) return block(sets);
    }
    TL_WriteLog(3, L"core", L"Failed Getting Canned SPS+PPS for AVC-I class %d %d%c", avcClass, height,
                progressive ? L'p' : L'i');
    return {};
}
