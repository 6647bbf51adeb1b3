#pragma once

#include <memory>

#include "TransferProgressCalculator.h"
#include "tnTransferRunner.h"

// The process-wide progress calculator that sends its figures to the control
// server: clip progress (402) after every progress, percentage and phase
// change, clip completion (414) when a clip finishes. Without a callback
// holder (or with an empty one) nothing is sent and the messages answer
// E_FAIL; otherwise they answer the server's reply (0x00E08005 when the user
// cancelled), which the callers act on.
class TransferProgressMessenger : public TransferProgressCalculator {
public:
    // Made on first use, with no clips and no callback holder.
    static TransferProgressMessenger& getInstance();

    // Replaces the holder the messages go through.
    void setCallback(std::shared_ptr<CCallback> callback);
    // Drops the holder when it is still the one given: the transfer server
    // that installed it goes, and its callback client with it.
    void releaseCallback(const CCallback* holder);

    tnResult sendClipProgress();
    tnResult sendClipComplete();

protected:
    tnResult onClipCountSet() override { return TN_S_OK; }
    tnResult onClipParsed() override { return TN_S_OK; }
    tnResult onClipProgress() override { return sendClipProgress(); }
    tnResult onClipPercent() override { return sendClipProgress(); }
    tnResult onClipComplete() override { return sendClipComplete(); }
    tnResult onPhaseChanged() override { return sendClipProgress(); }

private:
    tnTransferCB* callback() const;

    std::shared_ptr<CCallback> m_callback;
};
