/*
 * Answers raster, frame-size and bit-rate questions about an MPEG stream from the sampling held in
 * the attribute base. Getters and setters work on that one sampling, so a set size shows at once
 * in whatever is computed from it. The frame size in force is kept apart from the sampling and
 * takes precedence over the computed one.
 */
#include "tnMpegAttr.h"

#include "tnAttributeKeys.h"
#include "tnVideoSamplingHelper.h"

namespace keys = tnAttributeKeys;

namespace {

// The first key present, else 0.
std::int32_t firstOf(const tnVS& sampling, const std::wstring& key, const std::wstring& fallback) {
    // Presence decides, not the value: a key stored as 0 returns 0 and the fallback is not
    // consulted.
    if (sampling.hasAttribute(key)) return sampling.intValue(key);
    return sampling.getInt(fallback, 0);
}

}  // namespace

tnMpegAttr::tnMpegAttr() {
    m_FrameRate = TN_FR_UNDEF;
    m_BlockAlign = 0;
    m_Channels = 0;
}

std::int32_t tnMpegAttr::storedWidth() const { return firstOf(m_Sampling, keys::kStoredWidth, keys::kDisplayWidth); }

std::int32_t tnMpegAttr::storedHeight() const { return firstOf(m_Sampling, keys::kStoredHeight, keys::kDisplayHeight); }

std::int32_t tnMpegAttr::displayHeight() const {
    return firstOf(m_Sampling, keys::kDisplayHeight, keys::kStoredHeight);
}

void tnMpegAttr::setStoredWidth(std::int32_t width) { m_Sampling.set(keys::kStoredWidth, width); }

void tnMpegAttr::setStoredHeight(std::int32_t height) { m_Sampling.set(keys::kStoredHeight, height); }

void tnMpegAttr::setDisplayWidth(std::int32_t width) { m_Sampling.set(keys::kDisplayWidth, width); }

void tnMpegAttr::setDisplayHeight(std::int32_t height) { m_Sampling.set(keys::kDisplayHeight, height); }

std::int32_t tnMpegAttr::typicalFrameBytes() const {
    return static_cast<std::int32_t>(tnVideoSamplingHelper::frameBytes(m_Sampling, m_FrameRate));
}

std::int32_t tnMpegAttr::frameBytes() const {
    // Zero means no stored size, so setFrameBytes(0) returns to the computed one.
    return m_StoredFrameBytes != 0 ? static_cast<std::int32_t>(m_StoredFrameBytes) : typicalFrameBytes();
}

void tnMpegAttr::setFrameBytes(std::int32_t bytes) { m_StoredFrameBytes = static_cast<std::uint32_t>(bytes); }

void tnMpegAttr::promoteImxBitRate() {
    std::int32_t bitRate = m_Sampling.getInt(keys::kBitRate, 0);
    // The free function leaves low rates alone, so they are raised here: a missing rate reads as 0
    // and becomes 30000000.
    if (bitRate < 35000000) {
        bitRate = 30000000;
    } else {
        ::promoteImxBitRate(bitRate);
    }
    m_Sampling.set(keys::kBitRate, bitRate);
}

void promoteImxBitRate(std::int32_t& bitRate) {
    // For example, 42500000 becomes 40000000 and 45500000 becomes 50000000.
    if (bitRate > 35000000 && bitRate < 45000000) {
        bitRate = 40000000;
    } else if (bitRate > 45000000 && bitRate < 55000000) {
        bitRate = 50000000;
    }
}
