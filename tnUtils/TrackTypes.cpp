/*
 * Looks up a track type's display name by using the number as table index, so the order of the
 * names matters: 3 gives "Video".
 */
#include "TrackTypes.h"

#include <iterator>

namespace tnUtils::Tracks {
namespace {
constexpr const wchar_t* kTypeNames[] = {
    L"Undefined", L"Master", L"Timecode", L"Video", L"Audio", L"Data", L"Segment", L"Comment",
};
}  // namespace

const wchar_t* typeName(int trackType) {
    if (trackType < 0 || trackType >= static_cast<int>(std::size(kTypeNames))) return L"Unknown";
    return kTypeNames[trackType];
}

}  // namespace tnUtils::Tracks
