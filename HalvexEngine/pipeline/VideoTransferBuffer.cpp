#include "VideoTransferBuffer.h"

#include <new>

std::uint32_t VideoTransferBuffer::roundedCapacity(std::uint32_t capacity) {
    constexpr std::uint64_t kMiB = 0x100000;
    const std::uint64_t rounded = (std::uint64_t{capacity} + kMiB - 1) & ~(kMiB - 1);
    if (rounded > UINT32_MAX) throw std::bad_alloc();
    return static_cast<std::uint32_t>(rounded);
}

VideoTransferBuffer::VideoTransferBuffer(std::uint32_t capacity, std::uint32_t length)
    : TransferBuffer(roundedCapacity(capacity), length) {}

VideoTransferBuffer::VideoTransferBuffer(const std::uint8_t* source, std::uint32_t capacity, std::uint32_t length,
                                         const tnVS& sampling)
    : TransferBuffer(source, roundedCapacity(capacity), length), m_vs(sampling) {}

VideoTransferBuffer::VideoTransferBuffer(std::uint32_t capacity, std::uint32_t length, const tnVS& sampling)
    : TransferBuffer(roundedCapacity(capacity), length), m_vs(sampling) {
    m_vs.setChangeMark(0);
}

VideoTransferBuffer::VideoTransferBuffer(const VideoTransferBuffer& other, bool withContents)
    : TransferBuffer(other, withContents), m_vs(other.m_vs) {}

std::unique_ptr<TransferBuffer> VideoTransferBuffer::cloneEmpty() const {
    return std::make_unique<VideoTransferBuffer>(*this, false);
}

std::unique_ptr<TransferBuffer> VideoTransferBuffer::clone() const {
    return std::make_unique<VideoTransferBuffer>(*this, true);
}
