#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tnAttributes.h"

// One volume of a configured server: its row of tVolumes, with the reference-
// movie root of tReferenceVolumes (empty without one).
class CCfgVolume {
public:
    std::int32_t m_volumeId = 0;
    std::int32_t m_serverId = 0;
    std::wstring m_name;
    std::wstring m_referenceRoot;
    std::wstring m_rootPath;
    tnAttributes m_extras;
    // The dialogs' own mark; the tables do not hold it.
    bool m_marked = false;
};

// A server's volumes and the model's list of all of them hold the same records.
using CCfgVolumeList = std::vector<std::shared_ptr<CCfgVolume>>;
