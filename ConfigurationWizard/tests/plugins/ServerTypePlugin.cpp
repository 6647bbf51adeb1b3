// A stand-in server plug-in for the configurator's server-type scan: its
// capabilities name one sampling and fixed words. Each load, unload and
// destroyed capabilities object is appended as a line to the file
// HALVEX_CFG_TEST_RECORD names, so a test sees their order. Built with video
// standards that entries of the master codec list match (TEST_STANDARDS), without
// epiFactory (TEST_NO_FACTORY), or with one that makes an object that is not
// a capabilities object (TEST_NOT_CAPABILITIES).
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "tnAttributeKeys.h"
#include "tnEPIBase.h"

namespace {

void record(const char* what) {
    if (const char* file = std::getenv("HALVEX_CFG_TEST_RECORD")) std::ofstream(file, std::ios::app) << what << '\n';
}

__attribute__((constructor)) void loaded() { record("loaded"); }
__attribute__((destructor)) void unloaded() { record("unloaded"); }

class Capabilities : public tnEPICapabilities {
public:
    Capabilities() {
#ifdef TEST_STANDARDS
        // Standard-definition MPEG-2 and 720-line JPEG 2000, of any codec.
        tnVS mpeg2(L"mpeg2", L"*");
        mpeg2.set(tnAttributeKeys::kStoredWidth, 720);
        m_videoSamplings.add(mpeg2);
        tnVS j2k(L"j2k", L"*");
        j2k.set(tnAttributeKeys::kDisplayHeight, 720);
        m_videoSamplings.add(j2k);
#else
        tnVS sampling;
        sampling.set(tnAttributeKeys::kConfigName, L"ScanTestConfig");
        m_videoSamplings.add(sampling);
#endif
    }
    ~Capabilities() override { record("destroyed"); }
    std::uint32_t version() const override { return 0x1000000; }
    std::uint32_t capabilities(std::uint32_t category) const override {
        switch (category & 0xFF) {
            case 1:
                return 0x14;
            case 2:
                return 0x2;
            case 4:
                return 0x4;
            case 8:
                return 0x8;
            case 16:
                return 0x10;
            case 32:
                return 0x20;
        }
        return 0;
    }
    const tnVSList& videoSamplings() const override { return m_videoSamplings; }
    std::wstring displayName() const override { return L"Scan Test Server"; }
};

class NotCapabilities : public tnEPIBase {
public:
    ~NotCapabilities() override { record("destroyed"); }
};

}  // namespace

#ifndef TEST_NO_FACTORY
extern "C" __attribute__((visibility("default"))) tnEPIBase* epiFactory(std::int32_t number) {
    if (number != tnEPIBase::kCapabilities) return nullptr;
#ifdef TEST_NOT_CAPABILITIES
    return new NotCapabilities;
#else
    return new Capabilities;
#endif
}
#endif
