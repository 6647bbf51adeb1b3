/*
 * Holds plain markers, spanned markers and DRM events in three separate in-memory queues. Each add
 * method appends to its own queue, so an index counts the order of adding within that kind alone.
 * Nothing in the class removes or reorders entries, so an index keeps naming the same marker.
 */
#pragma once

#include <cstdint>
#include <deque>

#include "tnIMarkers.h"
#include "tnResult.h"

// The markers kept in memory, in the order their makers (the EDL readers) add
// them.
class tnMarkersImpl : public tnIMarkers {
public:
    std::uint32_t getMarkerCount() const override { return count(m_markers); }
    tnResult getMarker(std::uint32_t index, tnMarker& marker) const override;
    std::uint32_t getSpannedMarkerCount() const override { return count(m_spannedMarkers); }
    tnResult getSpannedMarker(std::uint32_t index, tnMarker& marker) const override;
    std::uint32_t getDRMEventCount() const override { return count(m_drmEvents); }
    tnResult getDRMEvent(std::uint32_t index, tnMarker& marker) const override;

    void addMarker(const tnMarker& marker) { m_markers.push_back(marker); }
    void addSpannedMarker(const tnMarker& marker) { m_spannedMarkers.push_back(marker); }
    void addDRMEvent(const tnMarker& marker) { m_drmEvents.push_back(marker); }

private:
    // Narrowed to 32 bits to match the index type of the getters; valid indexes run from 0 to this
    // count minus 1.
    static std::uint32_t count(const std::deque<tnMarker>& queue) { return static_cast<std::uint32_t>(queue.size()); }

    std::deque<tnMarker> m_markers;
    std::deque<tnMarker> m_spannedMarkers;
    std::deque<tnMarker> m_drmEvents;
};
