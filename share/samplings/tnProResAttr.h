#pragma once

#include <cstdint>
#include <string>

#include "tnEssenceAttr.h"
#include "tnFrameRateHelper.h"
#include "tnVS.h"

// What the media core knows of ProRes essence, and the bit rate a ProRes
// preset declares: the bridge's target frame size at the whole frames per
// second of the rate (30 at 29.97), in bits. An undefined rate gives 0; a
// quality the bridge does not know, or no bridge, throws as
// tnVideoSamplingHelper::proresTargetFrameBytes does.
class tnProResAttr : public tnEssenceAttr {
public:
    static std::uint32_t bitRate(std::int32_t storedWidth, std::int32_t storedHeight, const std::wstring& quality,
                                 EFrameRate rate);
    // Of the sampling's required "stored width", "stored height" and "prores quality".
    static std::uint32_t bitRateOf(const tnVS& sampling, EFrameRate rate);
};
