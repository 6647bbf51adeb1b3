/*
 * Takes the figures of the inherited calculator and passes them to the control server's client,
 * while the base's change hooks decide when. The setter, the release and both messages take the
 * same m_lock, and the messages hold it until the client has answered, so the holder cannot be
 * swapped or dropped during a call. callback() takes no lock itself and relies on its caller for
 * that.
 */
#include "TransferProgressMessenger.h"

#include "tnTransferCB.h"

TransferProgressMessenger& TransferProgressMessenger::getInstance() {
    static TransferProgressMessenger messenger;
    return messenger;
}

void TransferProgressMessenger::setCallback(std::shared_ptr<CCallback> callback) {
    std::lock_guard hold(m_lock);
    m_callback = std::move(callback);
}

void TransferProgressMessenger::releaseCallback(const CCallback* holder) {
    std::lock_guard hold(m_lock);
    // Compared by address: when a newer holder has been installed meanwhile, a late release by the
    // old owner leaves it in place.
    if (m_callback.get() == holder) m_callback.reset();
}

tnTransferCB* TransferProgressMessenger::callback() const { return m_callback ? m_callback->m_callback : nullptr; }

tnResult TransferProgressMessenger::sendClipProgress() {
    std::lock_guard hold(m_lock);
    const Figures figures = progressFigures();
    tnTransferCB* client = callback();
    if (!client) return TN_E_FAIL;
    return client->clipProgress(static_cast<std::int32_t>(figures.movieId), static_cast<std::int32_t>(figures.clipId),
                                static_cast<std::int16_t>(figures.moviePercent),
                                static_cast<std::int16_t>(figures.clipPercent), figures.movieSecondsRemaining,
                                figures.clipSecondsRemaining, figures.rate, static_cast<std::int32_t>(figures.phase));
}

tnResult TransferProgressMessenger::sendClipComplete() {
    std::lock_guard hold(m_lock);
    const Figures figures = completionFigures();
    tnTransferCB* client = callback();
    if (!client) return TN_E_FAIL;
    return client->clipComplete(static_cast<std::int32_t>(figures.movieId), static_cast<std::int32_t>(figures.clipId),
                                static_cast<std::int16_t>(figures.moviePercent), figures.movieSecondsRemaining,
                                figures.intelligent);
}
