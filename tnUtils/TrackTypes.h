#pragma once

#include "tnExport.h"

namespace tnUtils::Tracks {

// The display name of a media-core track type: "Video", "Audio"...; "Unknown"
// for a value outside the known types. Never null.
TN_EXPORT const wchar_t* typeName(int trackType);

}  // namespace tnUtils::Tracks
