/*
 * Adds one day of frames to an in point when the clip crosses midnight and the moved point still
 * lies inside it.
 */
#include "OverMidnightInPointAdjuster.h"

#include "tnTimecode.h"

OverMidnightInPointAdjuster::OverMidnightInPointAdjuster(std::uint32_t start, std::uint32_t length,
                                                         std::uint32_t inPoint, EFrameRate rate)
    : m_start(start), m_length(length), m_inPoint(inPoint), m_rate(rate) {}

std::uint32_t OverMidnightInPointAdjuster::Adjust() const {
    // Midnight as a frame count, drop-frame counting included.
    tnTimecode midnight;
    midnight.set(24, 0, 0, 0, m_rate);
    const std::uint64_t day = midnight.toFrames();
    const std::uint64_t end = static_cast<std::uint64_t>(m_start) + m_length;
    // With a day of 2,160,000 frames, start 2,159,000 and length 3,000, in point 500 becomes
    // 2,160,500; 2,500 would pass the end and stays.
    if (m_start < day && day < end && m_inPoint < m_start) {
        const std::uint64_t candidate = m_inPoint + day;
        if (candidate < end) return static_cast<std::uint32_t>(candidate);
    }
    return m_inPoint;
}
