/*
 * Puts a codec configuration block in front of the first video frame delivered and passes other
 * reads straight to tnMov::readVideoFrame. The block comes from codecPrivate, and m_headerPending
 * records whether it is still owed. The block has to be set before the first video read, because a
 * video read that finds none also ends the pending state.
 */
#include "tnKXRMovRef.h"

#include <cstring>

#include "TolvernLog.h"
#include "tnLogModule.h"

namespace {

constexpr std::uint32_t kVideo = 3;
constexpr std::uint64_t kLengthBytes = 4;

}  // namespace

tnKXRMovRef::tnKXRMovRef(std::shared_ptr<tnEssence> essence, std::int32_t threadSlot)
    : tnMovRef(std::move(essence), threadSlot) {}

tnKXRMovRef::~tnKXRMovRef() = default;

std::shared_ptr<tnKXRMovRef> tnKXRMovRef::create(std::shared_ptr<tnEssence> essence, std::int32_t threadSlot) {
    return std::make_shared<tnKXRMovRef>(std::move(essence), threadSlot);
}

tnResult tnKXRMovRef::readVideoFrame(std::uint32_t kind, std::uint32_t unitIndex, std::uint64_t byteOffset,
                                     std::uint32_t unitSize, std::uint32_t length, std::uint32_t secondUnitSize,
                                     std::uint32_t divisor, void* data, std::uint32_t capacity,
                                     std::uint32_t* unitCount, std::uint32_t* lengthRead) {
    const auto& block = codecPrivate();
    if (kind != kVideo || !m_headerPending || !block || block->empty()) {
        if (kind == kVideo) m_headerPending = false;
        return tnMov::readVideoFrame(kind, unitIndex, byteOffset, unitSize, length, secondUnitSize, divisor, data,
                                     capacity, unitCount, lengthRead);
    }
    const std::uint64_t head = kLengthBytes + block->size();
    // A block of 40 bytes gives a head of 44, so a frame of 1000 bytes needs a capacity of 1044.
    // The sum is 64-bit and cannot wrap.
    if (!data || head + length > capacity) {
        TL_WriteLog(3, tnLogModule().c_str(),
                    L"Frame of %d bytes and its %I64u header bytes do not fit the buffer of %d bytes", length, head,
                    capacity);
        return kBufferTooSmall;
    }
    auto* out = static_cast<std::uint8_t*>(data);
    const auto n = static_cast<std::uint32_t>(block->size());
    // Lowest byte first: a block of 300 bytes (0x12C) is written as 2C 01 00 00.
    for (std::uint64_t i = 0; i < kLengthBytes; ++i) out[i] = static_cast<std::uint8_t>(n >> (8 * i));
    std::memcpy(out + kLengthBytes, block->data(), n);
    // The frame is read behind the head with the capacity cut by as much, so a frame processor run
    // in tnMov works on the frame alone.
    const tnResult result =
        tnMov::readVideoFrame(kind, unitIndex, byteOffset, unitSize, length, secondUnitSize, divisor, out + head,
                              capacity - static_cast<std::uint32_t>(head), unitCount, lengthRead);
    if (lengthRead) *lengthRead += static_cast<std::uint32_t>(head);
    m_headerPending = false;
    return result;
}
