#pragma once

#include <cstdint>
#include <string>

#include "tnEPIBase.h"

// What the EDL plug-in can do: it reads EDLs as sources and writes nothing,
// so it names no video sampling.
class tnTolvernCapabilities : public tnEPICapabilities {
public:
    static constexpr std::uint32_t kVersion = 0x4000000;

    std::uint32_t version() const override { return kVersion; }
    // Only the category's low byte counts.
    std::uint32_t capabilities(std::uint32_t category) const override;
    const tnVSList& videoSamplings() const override { return m_videoSamplings; }
    std::wstring displayName() const override { return L"Tolvern EDL"; }
};
