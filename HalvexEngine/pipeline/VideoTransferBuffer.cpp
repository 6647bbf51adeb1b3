/*
 * Holds a frame's bytes together with its sampling, which frames can share until one of them
 * changes it. The bytes are TransferBuffer's; here the capacity is rounded, and m_vs and m_ownVs
 * are kept in step so that editSampling can tell a sampling it may change in place from one it
 * must copy first.
 */
#include "VideoTransferBuffer.h"

#include <new>

std::uint32_t VideoTransferBuffer::roundedCapacity(std::uint32_t capacity) {
    constexpr std::uint64_t kMiB = 0x100000;
    // Worked in 64 bits so the sum cannot wrap: 4,147,200 becomes 4,194,304, and anything above
    // 0xFFF00000 throws.
    const std::uint64_t rounded = (std::uint64_t{capacity} + kMiB - 1) & ~(kMiB - 1);
    if (rounded > UINT32_MAX) throw std::bad_alloc();
    return static_cast<std::uint32_t>(rounded);
}

namespace {

const std::shared_ptr<const tnVS>& emptySampling() {
    static const auto empty = std::make_shared<const tnVS>();
    return empty;
}

}  // namespace

VideoTransferBuffer::VideoTransferBuffer(std::uint32_t capacity, std::uint32_t length)
    : TransferBuffer(roundedCapacity(capacity), length), m_vs(emptySampling()) {}

VideoTransferBuffer::VideoTransferBuffer(const std::uint8_t* source, std::uint32_t capacity, std::uint32_t length,
                                         const tnVS& sampling)
    : TransferBuffer(source, roundedCapacity(capacity), length) {
    editSampling() = sampling;
}

VideoTransferBuffer::VideoTransferBuffer(std::uint32_t capacity, std::uint32_t length, const tnVS& sampling)
    : TransferBuffer(roundedCapacity(capacity), length) {
    tnVS& own = editSampling();
    own = sampling;
    own.setChangeMark(0);
}

tnVS& VideoTransferBuffer::editSampling() {
    // Only this frame holds it when the count is 1: no other thread can be
    // taking a share of it then.
    if (!m_ownVs || m_vs.use_count() != 1) {
        // m_vs is still null when a constructor that takes a sampling calls this.
        auto own = m_vs ? std::make_shared<tnVS>(*m_vs) : std::make_shared<tnVS>();
        m_ownVs = own.get();
        m_vs = std::move(own);
    }
    return *m_ownVs;
}

void VideoTransferBuffer::shareSampling(std::shared_ptr<const tnVS> sampling) {
    m_vs = sampling ? std::move(sampling) : emptySampling();
    // The old pointer would lead editSampling to an object this frame no longer holds; null makes
    // it copy first.
    m_ownVs = nullptr;
}

// m_ownVs stays null, so this frame's first change copies the shared sampling.
VideoTransferBuffer::VideoTransferBuffer(const VideoTransferBuffer& other, bool withContents)
    : TransferBuffer(other, withContents), m_vs(other.m_vs) {}

std::unique_ptr<TransferBuffer> VideoTransferBuffer::cloneEmpty() const {
    return std::make_unique<VideoTransferBuffer>(*this, false);
}

std::unique_ptr<TransferBuffer> VideoTransferBuffer::clone() const {
    return std::make_unique<VideoTransferBuffer>(*this, true);
}
