/*
 * Names a part of a movie by adding its start and length as eight-digit timecodes.
 */
#include "SubClipName.h"

#include "tnFormat.h"
#include "tnTimecode.h"

namespace {

std::wstring timecodeDigits(std::int64_t frames, std::int32_t timecodeStandard) {
    const tnTimecode timecode(static_cast<std::uint32_t>(frames), static_cast<EFrameRate>(timecodeStandard));
    return tn::wformat(L"%02d%02d%02d%02d", timecode.hours(), timecode.minutes(), timecode.seconds(),
                       timecode.frames());
}

}  // namespace

std::wstring MakeSubClipName(const std::wstring& name, std::int64_t offset, std::int64_t markIn, std::int64_t duration,
                             std::int32_t timecodeStandard) {
    if (markIn == -1 || duration == -1) return name;
    // At 25 frames per second, offset 90000, mark-in 250 and duration 50 add "_01001000_00000200":
    // 90250 frames are 01:00:10:00.
    return name + L"_" + timecodeDigits(offset + markIn, timecodeStandard) + L"_" +
           timecodeDigits(duration, timecodeStandard);
}
