#pragma once

#include <string>

#include "tnExport.h"
#include "tnPath.h"

// Companion files of media (captions, metadata) and media named by a host
// this computer knows only under an alias.
namespace tnUtils::Storage {

// The companion of a movie: the movie name must match the movie expression
// whole (ECMAScript, without case); \0 to \9 in the sidecar pattern take the
// text of that group. The name is first tried as it stands in the folder (which
// ends in a backslash), then as an expression over the folder's visible,
// on-line plain files that match the wildcard, in name order. The full name
// found, or an empty text; never throws.
TN_EXPORT std::wstring FindSidecarFile(const std::wstring& movieName, const std::wstring& movieExpression,
                                       const std::wstring& folder, const std::wstring& sidecarPattern,
                                       const std::wstring& wildcard);

// True when the file exists, possibly once its path has been rewritten under
// its host's alias; a rewritten path stays in the caller's path even when the
// file is not there either.
TN_EXPORT bool FindFileAsAliasIfNecessary(tn::Path* path);

}  // namespace tnUtils::Storage
