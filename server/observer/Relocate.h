#pragma once

#include <cstdint>
#include <string>

#include "tnResult.h"

class CBrowseCfg;
class CServer;

// Essence relocation on shared editing storage: new essence is written into a
// volume's creating folder, and a workstation takes a clip over by having the
// clip's essence files moved into the workstation's own folder on the same
// volume. The catalogue follows the files: the essence rows are given to the
// workstation, the clips record it and every client is told (219).
//
// The operations answer a result code (0 success) and log their failures;
// none throws. They run on the caller's thread and take no lock of their own.
namespace halvexObserver {

// The server of a volume, movie or clip is unknown or off line.
constexpr tnResult kRelocateServerOffline = TN_E_SERVER_OFFLINE;
// The workstation's folder does not exist.
constexpr tnResult kRelocateNoWorkstationFolder = TN_E_HALVEX_FOLDER;
// The workstation name is not one of the catalogue's workstations.
constexpr tnResult kRelocateUnknownWorkstation = TN_E_DB_CLIP_OWNER;
// A move failed, neither copy of a file exists, or a name would lead out of
// the volume's folders.
constexpr tnResult kRelocateMoveFailed = TN_E_MOVE_FILES;

// What an id names for _serverAvailable.
enum RelocateIdKind : std::int32_t { kRelocateVolume = 1, kRelocateMovie = 2, kRelocateClip = 3 };

// Whether the server behind the volume, movie or clip is configured and on
// line (each refusal logged).
bool _serverAvailable(std::int32_t id, std::int32_t kind);

// The folder (ending in '\') on the volume folder (the volume root and '\')
// that belongs to the workstation, or with an empty workstation the volume's
// creating folder. Numbered folders are chosen, and made, by
// get_avid_path_number.
std::wstring _buildRelocatationPath(const CServer& server, const std::wstring& workstation,
                                    const std::wstring& volumeFolder);

// Moves the essence files of one clip, or of every clip of a movie, from the
// volume's creating folder into the workstation's folder. A movie that does
// not lie on the volume named (or a clip that is not the movie's) is
// refused with E_FAIL before anything is looked at or changed. The clip (or every
// clip of the movie) shows status 17 while it runs and 4 at the end; a failure
// sets 1 with its code, records the code in the transfer item table and leaves
// the files moved so far where they are. A workstation name holding a
// separator or "..", or an essence file name that is rooted or climbs with
// "..", is refused (kRelocateMoveFailed) before any path is made of it.
tnResult RelocateEssenceFiles(CBrowseCfg& clients, const std::wstring& workstation, std::int32_t volumeId,
                              std::int32_t movieId, std::int32_t clipId);
tnResult RelocateEssenceFiles(CBrowseCfg& clients, const std::wstring& workstation, std::int32_t volumeId,
                              std::int32_t movieId);

// After a transfer to editing storage: copies the movie's reference file
// (".xml" or ".aaf") from the reference-movie folder into the volume's
// creating folder and records it as an essence file of the movie's first clip
// (the movie shows 16, then 4). The destination's server type 17 or 19, a
// movie without an internal name and one of another kind answer 0 untouched.
tnResult xferMovieRefFile(std::int32_t serverType, std::int32_t volumeId, std::int32_t movieId);

}  // namespace halvexObserver
