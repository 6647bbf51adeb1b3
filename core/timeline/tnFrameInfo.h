#pragma once

#include <cstdint>

#include "tnFrameSourceRange.h"
#include "tnVS.h"

// What a video read says about the frame beside its bytes.
struct tnFrameInfo {
    // The sampling of the clip the frame came from.
    tnVS sampling;
    // The clip frame manager's stage mode (1 transcode, 2 pass through) on the
    // first frame of a change of mode, else 0.
    std::uint32_t mode = 0;

    // Asked by the caller: the frame's bytes may be left unread where they lie
    // unchanged, in one piece, in a local file (tnFrameRangeRequest).
    bool rangeWanted = false;
    // The frame's first bytes read all the same, even where the rest is not.
    std::uint32_t rangeHeadBytes = 0;
    // Where they were: a descriptor of that file, the reader's, open until
    // the next frame read at least (the caller takes one of its own,
    // tnFrameSourceFiles, once per file it tells by rangeFile), and the place
    // in it of the bytes after the head (which the buffer holds); -1 when the
    // bytes were read.
    int rangeDescriptor = -1;
    tnFrameSourceFile::Identity rangeFile;
    std::uint64_t rangeOffset = 0;
    std::uint32_t rangeLength = 0;
};
