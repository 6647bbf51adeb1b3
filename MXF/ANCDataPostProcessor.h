#pragma once

#include "tnResult.h"

class TransferBuffer;
class tnTimecode;

// What an MXF output runs over each frame's ANC data element before the frame
// is written: captions inserted (QBRANCProcessor) or captured (ANCCapture).
// The writer calls processFrame once per frame in order, stopping at the
// first failure, then finish with the writing's result.
class ANCDataPostProcessor {
public:
    virtual ~ANCDataPostProcessor() = default;
    // The frame's ANC element; the processor may replace its bytes.
    virtual tnResult processFrame(const tnTimecode& timecode, TransferBuffer& ancData) = 0;
    virtual tnResult finish(tnResult writeResult) = 0;
};

// Result codes of the caption processors.
inline constexpr tnResult kCaptionConfigError = TN_E_SCC_CONFIGURATION;
inline constexpr tnResult kCaptionLoadError = TN_E_SCC_READ;
