/*
 * Looks up markers by index in three queues through one shared helper, copyOut. The getters differ
 * just in the queue they pass, whether the duration is copied, and which result stands for an
 * index past the end.
 */
#include "tnMarkers.h"

namespace {

tnResult copyOut(const std::deque<tnMarker>& queue, std::uint32_t index, tnMarker& marker, bool spanned,
                 tnResult pastEnd) {
    // Nothing is written to marker in this case.
    if (index >= queue.size()) return pastEnd;
    const tnMarker& found = queue[index];
    marker.position = found.position;
    marker.name = found.name;
    marker.comment = found.comment;
    marker.red = found.red;
    marker.green = found.green;
    marker.blue = found.blue;
    // For plain markers the caller's duration stays as it was.
    if (spanned) marker.duration = found.duration;
    return TN_S_OK;
}

}  // namespace

tnResult tnMarkersImpl::getMarker(std::uint32_t index, tnMarker& marker) const {
    return copyOut(m_markers, index, marker, false, kNoMoreMarkers);
}

tnResult tnMarkersImpl::getSpannedMarker(std::uint32_t index, tnMarker& marker) const {
    return copyOut(m_spannedMarkers, index, marker, true, kNoMoreMarkers);
}

tnResult tnMarkersImpl::getDRMEvent(std::uint32_t index, tnMarker& marker) const {
    return copyOut(m_drmEvents, index, marker, true, kNoMoreDRMEvents);
}
