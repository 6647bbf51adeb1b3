#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "MobList.h"
#include "tnExport.h"

// The folder to write the next media file into, for editing systems that
// keep media in numbered folders (a common prefix followed by 1, 2, 3 ...):
// the first folder, from the number last chosen for the prefix in this
// process, that holds no more than maximum entries ("." and ".." counted);
// it is created. The number never goes back while the process runs, and
// callers are served one at a time, so no two interleave their scans.
TN_EXPORT std::wstring get_avid_path_number(std::wstring prefix, std::int32_t maximum);

// The mob records of an asset: the walk moves the list's cursor, so one list
// is walked by one thread at a time. The asset item's header gives the same
// functions on an item (its mob list may be empty or missing).
namespace tnUtils::Assets {

TN_EXPORT MyMobID* getFirstMobID(const std::shared_ptr<MobList>& mobs);
TN_EXPORT MyMobID* getNextMobID(const std::shared_ptr<MobList>& mobs);
// The first record's base timecode or duration; 0 without a valid first record.
TN_EXPORT std::uint32_t getBaseTC(const std::shared_ptr<MobList>& mobs);
TN_EXPORT std::uint32_t getDuration(const std::shared_ptr<MobList>& mobs);

}  // namespace tnUtils::Assets
