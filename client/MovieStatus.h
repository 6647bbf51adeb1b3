#pragma once

#include <cstdint>

// The status codes of movies and clips as the control server and the client
// keep them.
namespace halvexClient {

enum MovieStatus : std::int32_t {
    kStatusUnknown = 0,
    kStatusFailed = 1,
    kStatusPending = 2,
    kStatusInProgress = 3,
    kStatusComplete = 4,
    kStatusUnavailable = 5,
    kStatusRecording = 6,
    kStatusPriority = 7,
    kStatusParsing = 8,
    kStatusRestoring = 9,
    kStatusStopping = 10,
    // Complete, skipped.
    kStatusCompleteSkipped = 11,
    kStatusReferencing = 12,
    kStatusDeleting = 13,
    kStatusPartialRestoring = 14,
    kStatusArchiving = 15,
    kStatusTransferReference = 16,
    kStatusRelocating = 17,
    kStatusVerifying = 18,
};

// A transfer in one of these may be stopped.
inline bool isStoppableStatus(std::int32_t status) {
    switch (status) {
        case kStatusPending:
        case kStatusInProgress:
        case kStatusRecording:
        case kStatusPriority:
        case kStatusParsing:
        case kStatusRestoring:
        case kStatusReferencing:
        case kStatusPartialRestoring:
        case kStatusArchiving:
        case kStatusTransferReference:
        case kStatusRelocating:
            return true;
        default:
            return false;
    }
}

}  // namespace halvexClient
