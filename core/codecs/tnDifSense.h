#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tnEssenceAttr.h"
#include "tnFrameRateHelper.h"

// What the DIF headers of a DV stream said about it.
struct tnDifFlags {
    bool hasVideo = false;
    bool hasAudio = false;
    bool hasSubcode = false;
    // DVCPRO 25 or 50.
    bool dvcpro = false;
    // DVCPRO HD, 100 Mb/s.
    bool dvcproHD = false;
    // 12 in the 625/50 system, 10 in the 525/60 system.
    std::uint8_t difSequences = 0;
    // The first field of the stream is the picture's bottom field (its second
    // line), as the VSC pack's first/second-field flag says; SD DV without a
    // VSC pack is so too. 1080-line DVCPRO HD is always top field first and
    // 720-line DVCPRO HD progressive.
    bool bottomFieldFirst = false;
    // The sensing ran to its end.
    bool sensed = false;
};

// Bytes of DIF data a sensing looks at: up to four DV25-sized channels of
// the 625/50 system.
inline constexpr std::size_t kDifProbeBytes = 576000;

// Senses the DIF blocks at the start of the buffer at the rate in
// attributes.m_FrameRate. Fills the attributes with the matching preset,
// raster, rate, aspect and frame size, and answers the rate kept, or 0 when
// the buffer holds no DIF frame. Irregular packs after a passing frame are
// only logged.
EFrameRate senseDif(tnEssenceAttr& attributes, tnDifFlags& flags, std::span<const std::uint8_t> buffer);

// Where the header block of each DIF sequence of a frame stands: the first
// block of every 150, when it is a header block. Only whole blocks count.
std::vector<std::size_t> difSequenceHeaders(std::span<const std::uint8_t> frame);
