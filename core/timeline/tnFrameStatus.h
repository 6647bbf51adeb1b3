#pragma once

#include "tnResult.h"

// Statuses of a video frame read (information codes, so reads still succeed):
// frames read only to feed a long-GOP decoder around a cut carry them.
namespace tnFrameStatus {

constexpr tnResult kNormal = 0;
// Read and decoded only, before a transcoded run.
constexpr tnResult kPreCharge = tnCode(0x00E08012);
// Read and decoded only, after a transcoded run.
constexpr tnResult kPostCharge = tnCode(0x00E08017);
// Not read at all: an empty frame that flushes the decoder.
constexpr tnResult kPostChargeNoEssence = tnCode(0x00E0801C);
// Read and decoded only, before a frame-accurate H.264 cut.
constexpr tnResult kPreChargeH264 = tnCode(0x00E08021);

// "Normal", "Pre-charge", "Post-charge", "Post-charge(no essence)", else "Unknown".
const wchar_t* name(tnResult status);

}  // namespace tnFrameStatus
