#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tnVS.h"

// A server type: its row of tServertype and what its plug-in library says of
// itself (the library "tnp<name>.so" beside the program).
class CCfgServerType {
public:
    // From the category-1 word: bit 2 reads EDLs, bits 3 and 4 write (files
    // or sequences).
    void setFlagsFromCapabilities() {
        m_readsEdls = (m_capabilities1 & 0x4) != 0;
        m_writes = (m_capabilities1 & 0x18) != 0;
    }

    std::int32_t m_typeId = 0;
    // Upper case, as tServertype holds it.
    std::wstring m_name;
    std::wstring m_displayName;
    bool m_readsEdls = false;
    bool m_writes = false;
    std::uint64_t m_capabilities1 = 0;
    std::uint64_t m_capabilities2 = 0;
    tnVSList m_videoSamplings;
    std::uint64_t m_capabilities4 = 0;
    std::uint64_t m_capabilities8 = 0;
    std::uint64_t m_capabilities16 = 0;
    std::uint64_t m_capabilities32 = 0;
};

using CCfgServerTypeList = std::vector<CCfgServerType>;
