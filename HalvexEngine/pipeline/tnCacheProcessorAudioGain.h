#pragma once

#include <cstdint>
#include <memory>

#include "AudioTransferBuffer.h"
#include "tnCacheProcessor.h"
#include "tnCacheProcessorAudioFormat.h"

// Applies each clip's gain automation (the gain points readers put into the
// audio description), ramping linearly within every video frame, on one
// little-endian channel per entry; then clears the automation, so that a
// later pass does not apply it again. A buffer without active gain passes
// as it came. Always 0; a gain container without a frame count throws
// tnUnsetValueException.
class tnCacheProcessorAudioGain : public tnCacheProcessor {
public:
    tnResult process(std::shared_ptr<TransferBuffer> input, std::shared_ptr<TransferBuffer>& output,
                     tnResult& status) override;

private:
    tnCacheProcessorAudioFormat m_format;
};
