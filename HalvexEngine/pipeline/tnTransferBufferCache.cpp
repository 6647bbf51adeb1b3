/*
 * Keeps buffers in arrival order and releases the oldest when the mode's rule on the waiting or
 * taken count allows it.
 */
#include "tnTransferBufferCache.h"

#include <utility>

void tnTransferBufferCache::append(std::shared_ptr<TransferBuffer> buffer) { m_buffers.push_back(std::move(buffer)); }

std::shared_ptr<TransferBuffer> tnTransferBufferCache::take(int mode) {
    bool allowed = false;
    switch (mode) {
        case kTakeWhenThree:
            allowed = m_buffers.size() >= 3;
            break;
        case kTakeToGroupOfThree:
            // With 4 taken, two more may go (4 % 3 = 1, 5 % 3 = 2); at 6 it refuses, as it does at
            // 0.
            allowed = !m_buffers.empty() && m_taken % 3 != 0;
            break;
        case kTakeAny:
            allowed = !m_buffers.empty();
            break;
        default:
            break;
    }
    if (!allowed) return {};
    auto buffer = std::move(m_buffers.front());
    m_buffers.pop_front();
    ++m_taken;
    return buffer;
}
