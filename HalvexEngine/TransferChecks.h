#pragma once

#include <vector>

#include "SrvrParam.h"
#include "tnPath.h"
#include "tnResult.h"

// Checks a transfer passes before anything is opened for writing.

// The files a transfer would write compared with the files it reads, by
// device and inode, so that no spelling of a path, no link and no volume
// rooted inside another hides one file behind two names: 0, or
// tnEssenceFile::kSameFile (logged) when a destination is a source.
tnResult refuseSourceAsDestination(const SrvrParam& source, const std::vector<tn::Path>& destinations);
