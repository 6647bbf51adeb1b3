#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <variant>
#include <vector>

#include "CatalogueRecords.h"

// What the observer callback server hands to the client's main dialog: one
// event per callback, numbered as the dialog's messages (a base of 0x0400
// plus n), with a first value and an owned record. The dialog's handlers run
// on its own thread; the sink that takes the events is called on the
// callback receiver's thread and must only queue them.
namespace tnCom {

constexpr std::uint32_t kUserMessage = 0x0400;

enum ObserverMessage : std::uint32_t {
    kClipUpdateMessage = kUserMessage + 4,
    kServerUpdateMessage = kUserMessage + 5,
    kAddedMoviesMessage = kUserMessage + 6,
    kDeletedMoviesMessage = kUserMessage + 7,
    kClipUpdateTwrMessage = kUserMessage + 12,
    kMovieCreatedMessage = kUserMessage + 13,
    // First value 0: restart the heartbeat watchdog; 1: the server shut down.
    kHeartbeatMessage = kUserMessage + 16,
    kPrioritiesMessage = kUserMessage + 18,
    kMovieFailedMessage = kUserMessage + 19,
    kClipRelocatedMessage = kUserMessage + 21,
    kClipRelocatableMessage = kUserMessage + 22,
    kClipFailedMessage = kUserMessage + 23,
    kClipCreatedMessage = kUserMessage + 24,
    kClipCompleteMessage = kUserMessage + 25,
    kMovieUpdateMessage = kUserMessage + 26,
    kMovieCancellingMessage = kUserMessage + 27,
    kMovieCancelledMessage = kUserMessage + 28,
    kMovieDeletingMessage = kUserMessage + 29,
    kClipStoppingMessage = kUserMessage + 30,
    kMovieCompleteMessage = kUserMessage + 31,
    kNonTransferPhaseSetMessage = kUserMessage + 33,
    kNonTransferPhaseClearMessage = kUserMessage + 34,
    kMovieProgressMessage = kUserMessage + 35,
};

struct ClipUpdateRecord {
    std::int32_t movieId = 0;
    std::int32_t clipId = 0;
    std::int32_t movieProgress = 0;
    std::int32_t clipProgress = 0;
    std::int64_t movieCount = 0;
    std::int64_t clipCount = 0;
    std::uint32_t rate = 0;
    std::int32_t clipState = 0;
    bool operator==(const ClipUpdateRecord&) const = default;
};

// MSHL_METHOD_CLIP_UPDATE_TWR.
struct ClipStateRecord {
    std::int32_t movieId = 0;
    std::int32_t clipId = 0;
    std::int32_t value = 0;
    std::int32_t clipState = 0;
    bool operator==(const ClipStateRecord&) const = default;
};

// The pending transfers in item order.
struct PrioritiesRecord {
    std::int32_t count = 0;
    std::vector<std::int32_t> movieIds;
    std::vector<std::int32_t> highPriorities;
    std::vector<std::int32_t> ranks;
    bool operator==(const PrioritiesRecord&) const = default;
};

struct FailureRecord {
    std::int32_t movieId = 0;
    std::int32_t clipId = 0;
    std::int32_t errorCode = 0;
    bool flag = false;
    bool operator==(const FailureRecord&) const = default;
};

struct RelocationRecord {
    std::int32_t movieId = 0;
    std::int32_t clipId = 0;
    std::int32_t value = 0;
    bool operator==(const RelocationRecord&) const = default;
};

struct CompletionRecord {
    std::int32_t movieId = 0;
    std::int32_t clipId = 0;
    std::int32_t value = 0;
    std::int64_t size = 0;
    bool flag = false;
    bool operator==(const CompletionRecord&) const = default;
};

// The second value: a plain number, or a record the receiver of the event
// owns. The movies of an added or deleted list arrive as the records the
// client builds its movie objects from, in list order.
using ObserverPayload = std::variant<std::int64_t, std::deque<MovieInfo>, ClipUpdateRecord, ClipStateRecord,
                                     PrioritiesRecord, FailureRecord, RelocationRecord, CompletionRecord>;

struct ObserverEvent {
    std::uint32_t message = 0;
    std::int64_t wParam = 0;
    ObserverPayload lParam;
};

using ObserverEventSink = std::function<void(ObserverEvent)>;

}  // namespace tnCom
