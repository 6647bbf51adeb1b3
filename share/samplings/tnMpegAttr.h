#pragma once

#include <cstdint>

#include "tnEssenceAttr.h"
#include "tnTimecode.h"

// The essence attributes of an MPEG-2 video stream, with the state its header
// parse keeps: the fixed frame size in force, where the last sequence header
// and group of pictures were, and the group-of-pictures time codes.
class tnMpegAttr : public tnEssenceAttr {
public:
    // Empty attributes at no rate, with all of the parse state zero.
    tnMpegAttr();

    // The coded raster; each falls back on its counterpart, then 0.
    std::int32_t storedWidth() const;    // "stored width", else "display width"
    std::int32_t storedHeight() const;   // "stored height", else "display height"
    std::int32_t displayHeight() const;  // "display height", else "stored height"
    void setStoredWidth(std::int32_t width);
    void setStoredHeight(std::int32_t height);
    void setDisplayWidth(std::int32_t width);
    void setDisplayHeight(std::int32_t height);

    // The average frame of the sampling at the attributes' rate.
    std::int32_t typicalFrameBytes() const;
    // The stored frame size, else the typical one.
    std::int32_t frameBytes() const;
    void setFrameBytes(std::int32_t bytes);

    // Snaps the sampling's "bit rate" (0 when missing) to the IMX rate it is
    // nearest: below 35 Mb/s 30 Mb/s, strictly between 35 and 45 Mb/s 40 Mb/s,
    // strictly between 45 and 55 Mb/s 50 Mb/s; other values stay. The result
    // is written back.
    void promoteImxBitRate();

    // The header parse's state.
    std::uint32_t m_StoredFrameBytes = 0;  // 0 = none
    std::uint32_t m_LastSequenceHeaderPosition = 0;
    std::uint32_t m_LastGopPosition = 0;
    bool m_FirstGopSeen = false;
    tnTimecode m_GopTimecode;
    tnTimecode m_FirstGopTimecode;
    bool m_ClosedGop = false;
};

// A bit rate strictly between two IMX rates' midpoints snaps to 40 or 50 Mb/s;
// every other value, 35, 45 and 55 Mb/s and all below 35 Mb/s included, stays.
void promoteImxBitRate(std::int32_t& bitRate);
