/*
 * Stands in for a host in the tests: it keeps the type and value of each progress message in the
 * order sent, and answers every marker and DRM event query as if there were none.
 */
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "IReaderClip.h"

namespace postprocess {

// A host that keeps the progress messages it is sent (kind and value).
class ProgressLog : public IReaderProgress {
public:
    std::vector<std::pair<std::int32_t, std::uint32_t>> messages;

    std::uint32_t getMarkerCount() const override { return 0; }
    tnResult getMarker(std::uint32_t, tnMarker&) const override { return kNoMoreMarkers; }
    std::uint32_t getSpannedMarkerCount() const override { return 0; }
    tnResult getSpannedMarker(std::uint32_t, tnMarker&) const override { return kNoMoreMarkers; }
    std::uint32_t getDRMEventCount() const override { return 0; }
    tnResult getDRMEvent(std::uint32_t, tnMarker&) const override { return kNoMoreDRMEvents; }
    // The text and the flag are dropped. Messages pile up, so separate comparisons need a new log.
    tnResult progressMessage(std::int32_t type, const std::wstring&, std::uint32_t value, bool) override {
        messages.emplace_back(type, value);
        return 0;
    }
    bool isSubClipReader() const override { return false; }
};

}  // namespace postprocess
