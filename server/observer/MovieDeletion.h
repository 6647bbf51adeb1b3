#pragma once

#include <cstdint>

#include "tnResult.h"

class CBrowseCfg;

// Deleting movies and AS-02 clip versions with their media, and asking a
// server whether a movie is still there. Each goes through the plug-in of the
// movie's server with the list of the movie's media files.
namespace halvexObserver {

// The movie's transfer is being cancelled: the transfer's end deletes it.
constexpr tnResult kCancelInProgress = tnCode(0x00A08003);
// The plug-in refused to delete the movie (it may be locked).
constexpr tnResult kDeleteRefused = tnCode(0x00E08018);
// The server keeps no list of media files to ask about.
constexpr tnResult kExistsUnsupported = tnCode(0x00A08002);
constexpr tnResult kMovieNotCached = tnCode(0x80806003);
constexpr tnResult kCancelNoMovie = tnCode(0x80A06005);
constexpr tnResult kMovieServerOffline = tnCode(0x80606002);

// Marks the movie (clipId -1) or the clip cancelled (status 13), then takes
// a waiting job out of the queue (deleting the movie from the catalogue) or
// marks a running transfer for cancelling: kCancelInProgress when either
// happened, else 0.
tnResult CancelTransfer(std::int32_t movieId, std::int32_t clipId);

// The one body of DELETE_MOVIE (clipId -1) and DELETE_AS02_CLIP: cancels,
// asks the plug-in to delete, then drops the movie or the clip from the
// catalogue and tells the clients.
tnResult DeleteMovie(CBrowseCfg& clients, std::int32_t movieId, std::int32_t clipId, bool sourceSide, bool deleteMedia);

// Whether the movie's server still holds it.
tnResult MovieExists(std::int32_t movieId, bool& exists);

}  // namespace halvexObserver
