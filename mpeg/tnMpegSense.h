#pragma once

#include <cstdint>
#include <span>

#include "tnFrameRateHelper.h"
#include "tnMpegAttr.h"

// Senses an MPEG-1/2 video stream from the first bytes of a file (an
// elementary stream, or a program or transport stream whose video headers lie
// unbroken in its packets): walks the start codes, reads the first two
// sequence headers, the sequence extension, the GOP and picture headers, and
// fills the attributes with the sampling (sizes, rate, bit rate, chroma, scan,
// profile, level, GOP length, the IMX preset for D-10 style streams), the
// frame size and the first GOP time code. Answers the frame rate found, 0 when
// the bytes hold no sequence header with a known rate. Reads nothing outside
// the buffer; headers cut short by its end are not read.
EFrameRate senseMpegVideo(tnMpegAttr& attributes, std::span<const std::uint8_t> buffer);
