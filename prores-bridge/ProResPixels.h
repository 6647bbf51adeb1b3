#pragma once

#include "ProResBridge.h"

struct AVFrame;

// Moves pictures between the caller's packed 4:2:2 formats and the codec's
// planar 10-bit 4:2:2 frames (native-endian 16-bit samples).

// 0 when the record describes a usable picture (known format, positive size,
// rows long enough for the width), else a negative codec error.
int checkPixelBuffer(const ProResPixelBuffer& buffer);

// width x height pixels of the caller's picture into the frame's top left.
void unpackPicture(const ProResPixelBuffer& source, int width, int height, AVFrame& planar);

// The frame's top left part, the size of the caller's picture, into it.
void packPicture(const AVFrame& planar, const ProResPixelBuffer& destination);
