/*
 * Finds the H.264 preset whose raster class, profile, level and XAVC long-GOP property all equal
 * the ones asked for; the first match wins, a further one is only logged, and no match gives
 * nullptr.
 */
#include <algorithm>

#include "TolvernLog.h"
#include "tnH264Attr.h"
#include "tnLogModule.h"

const tnH264Preset* tnH264Attr::findPresetByFormat(int rasterClass, std::int32_t profileIdc, std::int32_t levelIdc,
                                                   bool xavcLongGop) {
    const auto fits = [&](const tnH264Preset& row) {
        return row.rasterClass == rasterClass && row.profileIdc == profileIdc && row.levelIdc == levelIdc &&
               isXavcLongGopPreset(row) == xavcLongGop;
    };
    const auto presets = h264Presets();
    const auto first = std::find_if(presets.begin(), presets.end(), fits);
    if (first == presets.end()) return nullptr;
    if (std::any_of(first + 1, presets.end(), fits))
        TL_WriteLog(4, tnLogModule().c_str(), L"Ambiguous H.264 preset search");
    return &*first;
}
