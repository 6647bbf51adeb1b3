#pragma once

#include <cstdint>

#include "tnEssenceAttr.h"
#include "tnTimecode.h"

// What the sensing of an MPEG-1/2 video stream found: the essence attributes
// (sampling, frame rate, GOP length, frame size) and the state of the header
// walk that the stream wrapper needs later, above all the first GOP time code
// it synchronises to. A plain value, copied whole.
struct tnMpegAttr {
    tnEssenceAttr m_EssenceAttr;

    // The fixed frame size in force before the latest measurement.
    std::uint32_t m_PreviousFrameBytes = 0;
    // Offset of the latest sequence header in the sensed bytes; 0 = none yet.
    std::uint32_t m_LastSequenceHeaderPosition = 0;
    // Kept for the GOP header; the sensing leaves it 0.
    std::uint32_t m_LastGopPosition = 0;
    tnTimecode m_FirstGopTimecode;
    bool m_FirstGopSeen = false;
    tnTimecode m_CurrentGopTimecode;
    bool m_PictureSeen = false;
    bool m_PesSeen = false;
    // closed_gop of the latest GOP header.
    bool m_ClosedGop = false;
    // True until a picture that is not intra coded is met.
    bool m_IFrameOnly = true;
    // More slices per picture than a quarter of the stored height: D-10 style
    // coding, one slice per macroblock.
    bool m_Imx = false;
    // picture_coding_type - 1 of the latest picture.
    std::uint8_t m_LastPictureType = 0;
    std::int32_t m_PicturesSinceGop = 0;
    bool m_SequenceHeaderInGop = false;
    // True until a sequence extension is met.
    bool m_Mpeg1 = true;
    std::uint8_t m_Profile = 0;
    std::uint8_t m_Level = 0;
    // Slice start codes since the latest picture header.
    std::uint32_t m_Slices = 0;
};
