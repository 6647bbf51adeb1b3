#pragma once

#include <memory>
#include <vector>

#include "tnAAFHandles.h"

// The source clips a crawl collected, in the order it met them; each shared,
// so a caller may keep a clip after the list is gone.
using tnAAFSourceClipList = std::vector<std::shared_ptr<AxSourceClip>>;
