#pragma once

#include <cstdint>
#include <string>

#include "tnEPIBase.h"

// What the file server plug-in can do: it browses and deletes, writes every
// wrapper listed in category 2, and supports 120 named video samplings from
// DV25 to uncompressed scaling at 2160 lines.
class tnGFSCapabilities : public tnEPICapabilities {
public:
    static constexpr std::uint32_t kVersion = 0x4000000;  // 4.0.0

    tnGFSCapabilities();

    std::uint32_t version() const override { return kVersion; }
    std::uint32_t capabilities(std::uint32_t category) const override;
    const tnVSList& videoSamplings() const override;
    std::wstring displayName() const override { return L"Generic File Server"; }
};
