#pragma once

#include <cstdint>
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
    static constexpr tnResult kNoMoreMarkers = TN_S_EDL_END_OF_MARKERS;
    static constexpr tnResult kNoMoreDRMEvents = TN_S_EDL_END_OF_DRM_EVENTS;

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
