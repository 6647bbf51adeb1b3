#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tnAuxDataSampling.h"
#include "tnFrameRateHelper.h"
#include "tnVS.h"

// The base of the descriptions that travel with a mob list.
class IMobListPrivateInfo {
public:
    virtual ~IMobListPrivateInfo() = default;
};

// What a transfer's reader found out about its source, handed by the engine to
// the destination writer: names, samplings, audio geometry, duration and data
// tracks. A plain record, copied whole.
//
// Audio comes in cadences: a cadence of audioFrameGroup frames carries
// audioSamplesPerGroup samples per channel (1 frame and 1920 samples at 25
// frames per second and 48 kHz, 5 frames and 8008 samples at 29.97).
class compositionInfo : public IMobListPrivateInfo {
public:
    std::wstring name;
    EFrameRate videoFrameRate = TN_FR_UNDEF;
    // The rate that goes with the start timecode.
    EFrameRate timecodeRate = TN_FR_UNDEF;
    // The first is the sampling of the source's first video track.
    std::vector<tnVS> videoSamplings;
    std::uint32_t videoTrackCount = 0;
    // Bytes of one cadence, all channels.
    std::uint32_t audioBytesPerGroup = 0;
    // Audio channels of the source.
    std::uint32_t channelCount = 0;
    std::uint32_t audioTrackCount = 0;
    std::uint32_t audioFrameGroup = 1;
    std::uint32_t audioSamplesPerGroup = 0;
    // 48000 when the source has no audio.
    std::uint32_t sampleRate = 48000;
    std::uint32_t bitsPerSample = 0;
    // Audio channels to write.
    std::uint32_t outputChannelCount = 0;
    // One per ancillary-data track.
    std::vector<tnAuxDataSampling> dataSamplings;
    // In video frames.
    std::uint32_t duration = 0;
};
