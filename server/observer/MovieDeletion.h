#pragma once

#include <cstdint>

#include "tnResult.h"

class CBrowseCfg;

// Deleting movies and AS-02 clip versions with their media, and asking a
// server whether a movie is still there. Each goes through the plug-in of the
// movie's server with the list of the movie's media files.
namespace halvexObserver {

// The movie's transfer is being cancelled: the transfer's end deletes it.
constexpr tnResult kCancelInProgress = TN_S_MOVIE_CANCELLING;
// The plug-in refused to delete the movie (it may be locked).
constexpr tnResult kDeleteRefused = TN_S_MOVIE_NOT_DELETED;
// The server keeps no list of media files to ask about.
constexpr tnResult kExistsUnsupported = TN_S_SERVER_NOT_AVID;
constexpr tnResult kMovieNotCached = TN_E_DB_NO_MOVIE;
constexpr tnResult kCancelNoMovie = TN_E_MOVIE_CANCEL;
constexpr tnResult kMovieServerOffline = TN_E_SERVER_OFFLINE;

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
