#pragma once

#include <cstdint>

#include "tnVS.h"

// What a video read says about the frame beside its bytes.
struct tnFrameInfo {
    // The sampling of the clip the frame came from.
    tnVS sampling;
    // The clip frame manager's stage mode (1 transcode, 2 pass through) on the
    // first frame of a change of mode, else 0.
    std::uint32_t mode = 0;
};
