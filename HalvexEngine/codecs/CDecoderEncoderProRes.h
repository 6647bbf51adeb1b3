#pragma once

#include <memory>

#include "CDecoderEncoder.h"
#include "ProResBridge.h"

// ProRes through the bridge library, which the wrappers load by name at
// their first Initialise: the engine runs without ProRes where the library is
// absent. Failures of a frame throw tnException 0x80C06017 and send nothing.
class CDecoderEncoderProRes : public CDecoderEncoder {
public:
    static constexpr tnResult kProResFailed = tnCode(0x80C06017);

    // The bridge in the wrapper's mode; E_FAIL (logged) without it.
    tnResult Initialise() override;
    tnResult Uninitialise() override;
    tnResult Flush(int) override { return TN_S_OK; }

protected:
    CDecoderEncoderProRes(const tnVS& sampling, EFrameRate frameRate, IOutputFrameCache* outputCache,
                          halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent, std::wstring name,
                          std::int32_t mode);

    std::shared_ptr<ProResBridge> m_bridge;

private:
    std::int32_t m_mode;
};

// ProRes frames into pictures of the source's depth: "v210" at 10 bits,
// else "uyvy" (8 or 16 bits).
class CDecoderProRes : public CDecoderEncoderProRes {
public:
    CDecoderProRes(const tnVS& source, EFrameRate frameRate, IOutputFrameCache* outputCache,
                   halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent);
    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override;
};

// Pictures into ProRes 422 of the destination's "prores quality" (proxy,
// lt, normal, hq); the used rectangle of each picture is coded.
class CEncoderProRes : public CDecoderEncoderProRes {
public:
    CEncoderProRes(const tnVS& destination, EFrameRate frameRate, IOutputFrameCache* outputCache,
                   halvex::platform::Event* stopEvent, halvex::platform::Event* quitEvent);
    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override;
};
