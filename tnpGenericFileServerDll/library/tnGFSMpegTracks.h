// The sound tracks of an MPEG stream as both the browse and the reader
// parse describe them: one stereo 16-bit 48 kHz track per audio stream.
#pragma once

#include <cstdint>
#include <memory>

#include "tnEssenceAttr.h"
#include "tnMpegWrapper.h"
#include "tnSimpleSourceClip.h"
#include "tnTrack.h"

inline std::shared_ptr<tnTrack> mpegAudioTrack(const std::shared_ptr<tnMpegWrapper>& wrapper, std::uint32_t inPoint,
                                               std::uint32_t frames, EFrameRate rate) {
    auto clip = std::make_shared<tnSimpleSourceClip<tnMpegWrapper>>(wrapper);
    clip->setInPoint(inPoint);
    clip->setLength(frames);
    auto audio = std::make_shared<tnTrack>();
    audio->setType(4);
    tnEssenceAttr& sound = audio->essenceAttr();
    sound.m_SampleRate = 48000;
    sound.m_Channels = 2;
    sound.m_BitsPerSample = 16;
    sound.m_BlockAlign = 4;
    sound.m_ByteOrder = 2;
    sound.m_AudioLayout = 4;
    sound.m_FrameRate = rate;
    audio->addClip(clip);
    return audio;
}
