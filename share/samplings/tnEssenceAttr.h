#pragma once

#include <cstdint>
#include <list>

#include "tnAuxDataSampling.h"
#include "tnFrameRateHelper.h"
#include "tnVS.h"

class compositionInfo;

// What is known of the coded essence of one track. Codecs fill it from what
// they sensed, container readers fill one per track, and writers compare the
// copies of several clips to decide whether they can share an output track.
// A plain value: made empty, copied whole (the sampling and the auxiliary
// samplings deeply).
class tnEssenceAttr {
public:
    tnEssenceAttr() = default;
    // What a writer knows of its output before the first frame: the write's
    // description, its first output sampling and the audio of one cadence.
    explicit tnEssenceAttr(const compositionInfo& info);
    tnEssenceAttr(const tnEssenceAttr&) = default;
    tnEssenceAttr& operator=(const tnEssenceAttr&) = default;
    virtual ~tnEssenceAttr() = default;

    // The producing codec has validated the essence.
    bool m_Valid = false;
    // Long-GOP MPEG: the GOP length; audio: video frames per sample cadence
    // (5 at 29.97 and 59.94, else 1).
    std::uint32_t m_GroupLength = 1;
    // Bytes of one frame (audio readers: of one cadence group); 0 when unset.
    std::uint32_t m_FrameBytes = 0;
    // 1 = 4:3, 2 = 16:9, 0 when unset.
    std::int32_t m_Aspect = 0;
    // (AFD code << 3) + 4 when the 16:9 bit is set; 255 = none.
    std::uint8_t m_Afd = 255;
    std::uint32_t m_SampleRate = 0;
    EFrameRate m_FrameRate = TN_FR_UNDEF;
    tnVS m_Sampling;
    std::uint32_t m_Channels = 0;
    // 1 one PCM channel, 2 interleaved PCM, 3 AES3 element, 4 compressed.
    std::uint32_t m_AudioLayout = 0;
    // 1 big-endian, 2 little-endian, 0 when unset.
    std::uint32_t m_ByteOrder = 0;
    bool m_Compressed = false;
    // Meaningful when m_Compressed.
    std::uint32_t m_SamplesPerPacket = 0;
    // One entry per auxiliary data track travelling with this essence.
    std::list<tnAuxDataSampling> m_AuxSamplings;
    // Audio bits per sample; for video the bit depth where sensing sets it.
    std::int32_t m_BitsPerSample = 0;
    // Audio bytes per sample frame across all channels.
    std::uint32_t m_BlockAlign = 0;
    // A frame size fixed by the stream; when non-zero it wins over a size
    // derived from the sampling.
    std::uint32_t m_FixedFrameBytes = 0;
};
