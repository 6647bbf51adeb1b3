#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "tnResult.h"

// A marker on a timeline: a named, coloured frame; spanned markers and DRM
// events also cover a run of frames.
struct tnMarker {
    // Frame number on the owner's timeline.
    std::uint32_t position = 0;
    std::wstring name;
    std::wstring comment;
    std::uint16_t red = 0;
    std::uint16_t green = 0;
    std::uint16_t blue = 0;
    // Frames covered; spanned markers and DRM events only.
    std::uint32_t duration = 0;
};

// The markers of a composition or of a clip without media, as the EDL writers
// and the engine read them.
class tnIMarkers {
public:
    static constexpr tnResult kNoMoreMarkers = tnCode(0x00B06002);
    static constexpr tnResult kNoMoreDRMEvents = tnCode(0x00B06005);

    virtual ~tnIMarkers() = default;

    // A get copies the entry into the caller's record and returns 0; an index
    // past the end returns kNoMoreMarkers (kNoMoreDRMEvents for DRM events) and
    // leaves the record as it was.
    virtual std::uint32_t getMarkerCount() const = 0;
    virtual tnResult getMarker(std::uint32_t index, tnMarker& marker) const = 0;
    virtual std::uint32_t getSpannedMarkerCount() const = 0;
    virtual tnResult getSpannedMarker(std::uint32_t index, tnMarker& marker) const = 0;
    virtual std::uint32_t getDRMEventCount() const = 0;
    virtual tnResult getDRMEvent(std::uint32_t index, tnMarker& marker) const = 0;
};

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
    static std::uint32_t count(const std::deque<tnMarker>& queue) { return static_cast<std::uint32_t>(queue.size()); }

    std::deque<tnMarker> m_markers;
    std::deque<tnMarker> m_spannedMarkers;
    std::deque<tnMarker> m_drmEvents;
};
