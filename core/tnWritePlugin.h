#pragma once

#include <string>

#include "tnPath.h"
#include "tnResult.h"

class SrvrParam;

// The small write plug-ins of the file server and the write loop that drives
// them share this source. For now it holds the overwrite guard, which every
// output calls for each file it is about to create.
class tnWritePlugin {
public:
    static constexpr tnResult kCannotOverwrite = tnCode(0x80E0608E);

    // With PREVENT_OVERWRITE true at the destination and the file present,
    // throws tnException kCannotOverwrite ("Cannot overwrite file " and the path).
    static void checkOverwrite(const SrvrParam& destination, const tn::Path& folder, const std::wstring& fileName);
};
