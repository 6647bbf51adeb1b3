#pragma once

#include <cstdint>
#include <string>

// The name of a part of a movie dragged with a mark-in and a duration: the
// name, "_", the timecode of offset plus mark-in, "_", the timecode of the
// duration, each as "hhmmssff" at the timecode standard (an EFrameRate).
// The name alone when the mark-in or the duration is -1 (the whole movie).
std::wstring MakeSubClipName(const std::wstring& name, std::int64_t offset, std::int64_t markIn, std::int64_t duration,
                             std::int32_t timecodeStandard);
