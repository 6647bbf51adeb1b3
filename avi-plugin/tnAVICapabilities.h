#pragma once

#include <cstdint>
#include <string>

#include "tnEPIBase.h"

// What the AVI plug-in can do: the flag word of each category (only the low
// byte of a category counts), and the 17 samplings an AVI server carries,
// DV to FFV1 at 1080 lines.
std::uint32_t aviCapabilityWord(std::uint32_t category);

class tnAVICapabilities : public tnEPICapabilities {
public:
    static constexpr std::uint32_t kVersion = 0x4000000;  // 4.0.0

    tnAVICapabilities();

    std::uint32_t version() const override { return kVersion; }
    std::uint32_t capabilities(std::uint32_t category) const override { return aviCapabilityWord(category); }
    const tnVSList& videoSamplings() const override { return m_videoSamplings; }
    std::wstring displayName() const override { return L"AVI"; }
};
