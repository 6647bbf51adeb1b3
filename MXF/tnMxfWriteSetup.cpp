// The writer's set-up on the MXF wrapper: the flags word, the audio layout of
// the sound tracks and the creation of the output file.
#include "tnMxf.h"
#include "tnWriteComposition.h"

void tnMxf::setAudioLayout(std::uint32_t channels, std::uint64_t flags) {
    m_flags = flags;
    if (flags & (kEightChannelTracksToo | kEightChannelTracks)) {
        // Tracks of eight, always one more than the whole tracks the channels
        // fill: 6 channels take one track, 8 take two, none take one. Files
        // these writers made have that layout, so it is kept.
        m_channelsPerTrack = 8;
        m_audioChannelTotal = channels / 8 * 8 + 8;
        m_audioTrackTotal = m_audioChannelTotal / 8;
        return;
    }
    m_audioChannelTotal = channels;
    const bool pairs = (flags & kPairTracks) != 0;
    const bool mono = (flags & kMonoTracks) != 0;
    if (pairs && !mono) {
        if (channels % 2 != 0) m_audioChannelTotal = channels + 1;
        m_channelsPerTrack = 2;
        m_audioTrackTotal = m_audioChannelTotal / 2;
    } else if (mono && !pairs) {
        m_channelsPerTrack = 1;
        m_audioTrackTotal = channels;
    } else {
        m_audioTrackTotal = 1;
        m_channelsPerTrack = channels;
    }
}

tnResult tnMxf::setupWrite(const tnWriteComposition& composition, std::uint64_t flags) {
    setAudioLayout(composition.info().outputChannelCount, flags);
    const auto out = essence();
    if (!out || tnFailed(out->create())) return kCreateFailed;
    return TN_S_OK;
}
