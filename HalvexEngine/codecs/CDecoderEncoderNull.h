#pragma once

#include "CDecoderEncoder.h"

// "NULL Codec": frames go on as they came, the very buffers, under the next
// output frame numbers (audio that is neither decoded nor encoded).
class CDecoderEncoderNull : public CDecoderEncoder {
public:
    CDecoderEncoderNull(EFrameRate frameRate, IOutputFrameCache* outputCache, halvex::platform::Event* stopEvent,
                        halvex::platform::Event* quitEvent)
        : CDecoderEncoder(tnVS(), frameRate, outputCache, stopEvent, quitEvent, L"NULL Codec", false) {}

    tnResult PassData(std::shared_ptr<TransferBuffer> frame) override {
        CDecoderEncoder::PassData(frame);
        return _sendToOutputCache(TN_S_OK, std::move(frame));
    }
    tnResult Flush(int) override { return TN_S_OK; }
};
