#pragma once

#include <cstdint>
#include <optional>
#include <string>

class CTNMovie;
class CTNMovieClip;
class CHalvexEntity;

// What the rows of the source and destination lists show beside their
// names: the texts of each column and the picture of the destination's
// Progress cell. The windows draw what these say.
namespace halvexClient {

// The text of a movie or clip status; a failure (1) reads as its error
// code's text, a status no list knows as "Bad".
std::wstring GetStatusText(std::int32_t status, std::int32_t errorCode);
// The destination's Remaining text: the time left while one is known in the
// busy statuses, "Stopping" or "Deleting", else the status text. A movie's
// failure text is that of its first clip with a failure, else its own.
std::wstring GetMovieRemainingText(const CTNMovie& movie);
std::wstring GetClipRemainingText(const CTNMovieClip& clip);
// "hh:mm:ss" of a count of seconds (hours as many digits as they need).
std::wstring remainingTimeText(std::int64_t seconds);

// A file time (UTC) as the lists show it: the local time alone when it falls
// on today's local date, else the date and the time.
std::wstring createdText(std::int64_t fileTimeUtc, std::int64_t nowFileTimeUtc);

// What the destination's Progress cell shows, or its Used cell (a
// relocation picture).
struct ProgressCell {
    enum Picture { kWaiting, kComplete, kCompleteSkipped, kFailed, kPriority, kBar, kRelocated, kRelocatable, kBlank };
    Picture picture = kWaiting;
    // For the bar.
    std::uint32_t percent = 0;
    bool operator==(const ProgressCell&) const = default;
};
ProgressCell movieProgressCell(CTNMovie& movie);
ProgressCell clipProgressCell(const CTNMovieClip& clip);

// An RGB colour; none keeps the row's colour.
using TextColour = std::optional<std::uint32_t>;
constexpr std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r << 16 | g << 8 | b; }
// Failed rows' status and remaining texts.
constexpr std::uint32_t kFailedTextColour = rgb(230, 0, 0);

// The destination row of a movie, placeholder or clip; empty texts for
// servers and volumes.
struct DestinationRowTexts {
    std::wstring remaining;
    std::wstring created;
    std::wstring owner;
    // The Used cell's picture when the server shows one.
    bool showUsedPicture = false;
    bool relocated = false;
    bool relocatable = false;
    bool failed = false;
    bool unavailable = false;
};
DestinationRowTexts destinationRowTexts(const CHalvexEntity& entity, std::int64_t nowFileTimeUtc);

// The source row of a movie or clip.
struct SourceRowTexts {
    std::wstring type;
    std::wstring created;
    std::wstring duration;
    std::wstring validation;
    TextColour validationColour;
    // Drawn in the grey of unavailable text.
    bool grey = false;
};
SourceRowTexts sourceRowTexts(const CHalvexEntity& entity, std::int64_t nowFileTimeUtc);
// The Validation text and colour of a validation status.
std::wstring validationText(std::int32_t status);
TextColour validationColour(std::int32_t status);

}  // namespace halvexClient
