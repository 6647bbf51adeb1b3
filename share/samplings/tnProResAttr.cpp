/*
 * Forwards ProRes bit-rate requests to tnVideoSamplingHelper; the sampling form first reads sizes
 * and quality, then joins the same path.
 */
#include "tnProResAttr.h"

#include "tnAttributeKeys.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;

std::uint32_t tnProResAttr::bitRate(std::int32_t storedWidth, std::int32_t storedHeight, const std::wstring& quality,
                                    EFrameRate rate) {
    return tnVideoSamplingHelper::proresBitRate(storedWidth, storedHeight, quality, rate);
}

std::uint32_t tnProResAttr::bitRateOf(const tnVS& sampling, EFrameRate rate) {
    // Read in order, so a sampling missing several keys names the first.
    const std::int32_t width = sampling.get(keys::kStoredWidth).asInt();
    // Separate locals fix the order; as arguments of one call, the three reads could run in any
    // order.
    const std::int32_t height = sampling.get(keys::kStoredHeight).asInt();
    return bitRate(width, height, sampling.get(keys::kProResQuality).asString(), rate);
}
