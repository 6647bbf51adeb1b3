#pragma once

#include <cstdint>
#include <string>

#include "tnEPIBase.h"

// The capabilities of the flattened transfer's stand-in plug-ins: a version
// and a name, nothing more.
class FlatTestCapabilities : public tnEPICapabilities {
public:
    explicit FlatTestCapabilities(const wchar_t* name) : m_name(name) {}
    std::uint32_t version() const override { return 0x01000000; }
    std::uint32_t capabilities(std::uint32_t) const override { return 0; }
    const tnVSList& videoSamplings() const override { return m_videoSamplings; }
    std::wstring displayName() const override { return m_name; }

private:
    std::wstring m_name;
};
