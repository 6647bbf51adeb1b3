#pragma once

#include <cstdint>
#include <string>

#include "tnEPIBase.h"

// What the archive plug-in can do: 64 named video samplings from DV25 to
// 1080-line DNxHD, ProRes 4444 at 1080 lines only.
class tnGEACapabilities : public tnEPICapabilities {
public:
    static constexpr std::uint32_t kVersion = 0x4000000;

    tnGEACapabilities();

    std::uint32_t version() const override { return kVersion; }
    // Only the category's low byte counts.
    std::uint32_t capabilities(std::uint32_t category) const override;
    const tnVSList& videoSamplings() const override { return m_videoSamplings; }
    std::wstring displayName() const override { return L"Generic Essence Archive"; }
};
