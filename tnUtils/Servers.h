#pragma once

#include "ServerTypes.h"
#include "tnExport.h"

namespace tnUtils::Servers {

// The archive source a server type supports (none for most types).
TN_EXPORT EArchiveSource getArchiveSupport(EServerType type);
// True for the sequence archive, which combines the clips of a sequence.
TN_EXPORT bool isCombiningArchive(EServerType type);

}  // namespace tnUtils::Servers
