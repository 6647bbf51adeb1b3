#pragma once

#include "tnResult.h"

// Statuses of a video frame read, by their names in the result-code table
// (information codes, so reads still succeed): TN_S_OK for a frame read as it
// is. Frames read only to feed a long-GOP decoder around a cut carry
// TN_S_PRECHARGE (read and decoded only, before a transcoded run),
// TN_S_POSTCHARGE (read and decoded only, after one), TN_S_POSTCHARGE_NOT_READ
// (not read at all: an empty frame that flushes the decoder) or
// TN_S_PRECHARGE_H264 (read and decoded only, before a frame-accurate H.264 cut).
namespace tnFrameStatus {

// "Normal", "Pre-charge", "Post-charge", "Post-charge(no essence)", else "Unknown".
const wchar_t* name(tnResult status);

}  // namespace tnFrameStatus
