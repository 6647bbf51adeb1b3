#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "TolvernLog.h"
#include "tnFrameRateHelper.h"
#include "tnLogModule.h"
#include "tnResult.h"
#include "tnTimecode.h"

class tnTrack;

// What the EDL plug-in's readers share: their log lines, the frames of a day
// and the tracks they make.

template <typename... Args>
void edlLog(int level, const wchar_t* format, const Args&... args) {
    TL_WriteLog(static_cast<char>(level), tnLogModule().c_str(), format, args...);
}

// A result code as log lines print it (0x%08x).
inline std::uint32_t codeBits(tnResult code) { return static_cast<std::uint32_t>(code); }

// The frames of 24:00:00:00 at the rate.
inline std::uint32_t dayFrames(EFrameRate rate) { return tnTimecode(24, 0, 0, 0, rate).toFrames(); }

// The rate a track plays an EDL's timecode rate at: 30 and 60 frames a second
// of timecode are 29.97 and 59.94 pictures.
EFrameRate edlTrackRate(EFrameRate timecodeRate);

// An empty track of the kind (3 video, 4 audio) at the rate, its audio at
// 48000 Hz.
std::shared_ptr<tnTrack> makeEdlTrack(std::uint32_t kind, EFrameRate rate);
