#pragma once

#include <cstdint>

#include "tnExport.h"
#include "tnFrameRateHelper.h"

// Recordings that run over midnight restart their timecode at 00:00:00:00, so an
// in point taken from the second day looks earlier than the clip's start. This
// moves such an in point into the next day when the clip really crosses midnight.
class TN_EXPORT OverMidnightInPointAdjuster {
public:
    static constexpr std::uint32_t framesInOneDay = 86400;

    OverMidnightInPointAdjuster(std::uint32_t start, std::uint32_t length, std::uint32_t inPoint, EFrameRate rate);

    std::uint32_t Adjust() const;

private:
    std::uint32_t m_start;
    std::uint32_t m_length;
    std::uint32_t m_inPoint;
    EFrameRate m_rate;
};
