#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CServer;
class CTNMovie;

// Where the media files of a movie lie on shared editing storage: numbered
// media folders, per-workstation folders and the creating folder a server's
// attributes name. The paths are the system's (\\host\share\...); the disk is
// reached through the one native-path mapping.
namespace halvexObserver {

// The volume root (ending in '\') where essence rows that name a workspace
// lie: the workspace takes the place of the root's share (its first folder),
// as shared storage offers each workspace as a share of its own. Relocation
// moves files there and deletion looks for them there. Unchanged without a
// workspace, a host or a share, and for a workspace that is no plain name.
std::wstring volumeRootInWorkspace(const std::wstring& volumeRoot, const std::wstring& workspace);

// The folder (ending in '\') below base that holds the file: base itself,
// else the first of base1, base2, ... that holds it, stopping at the first
// number without a folder; base1 when none does.
std::wstring findNumberedMediaFolder(const std::wstring& base, const std::wstring& fileName);

// The folder of one media file of a clip relocated to the workstation (empty:
// not relocated) below the volume root (ending in '\').
std::wstring mediaFolderForFile(const CServer& server, const std::wstring& workstation, const std::wstring& volumeRoot,
                                const std::wstring& fileName);

// Appends the full paths of the movie's essence files, of every clip or of the
// one clip of the filter id (0: every clip). With skipShared, clips whose
// essence another movie uses are left out; with skipProjectFiles, .aaf and
// .xml files. A bare internal name of the movie is made a full path (only in
// this copy). Throws tnException when the catalogue cannot be read or the
// movie's volume is not one of the server's.
void PrePrepareMovie(CTNMovie& movie, std::int32_t clipFilter, const CServer& server, std::vector<std::wstring>& files,
                     bool skipShared, bool skipProjectFiles);

}  // namespace halvexObserver
