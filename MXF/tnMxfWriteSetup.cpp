// The writer's set-up on the MXF wrapper: the flags word, the audio layout of
// the sound tracks and the creation of the output file; the attribute objects
// of the tracks to write.
#include "TolvernLog.h"
#include "compositionInfo.h"
#include "tnAttributeKeys.h"
#include "tnLogModule.h"
#include "tnMxf.h"
#include "tnMxfAttr.h"
#include "tnWriteComposition.h"

namespace {

namespace keys = tnAttributeKeys;

template <typename Attr>
std::shared_ptr<tnMxfAttr> make(std::uint64_t flags, const tnVS&) {
    return std::make_shared<Attr>(flags);
}

std::shared_ptr<tnMxfAttr> makeMpeg(std::uint64_t flags, const tnVS& sampling) {
    if (sampling.get(keys::kMpegMaxGopLength).asInt() < 2) return std::make_shared<tnMxfMpegAttr>(flags);
    return std::make_shared<tnMxfLongGopMpegAttr>(flags);
}

std::shared_ptr<tnMxfAttr> makeMpeg4(std::uint64_t flags, const tnVS& sampling) {
    if (sampling.isEqual(keys::kCodec, L"avc intra 50") || sampling.isEqual(keys::kCodec, L"avc intra 100")) {
        return std::make_shared<tnMxfAvcIntraAttr>(flags);
    }
    if (sampling.isEqual(keys::kCodec, L"h264")) return std::make_shared<tnMxfH264AvcAttr>(flags);
    return nullptr;
}

struct VideoFamily {
    const wchar_t* family;
    std::shared_ptr<tnMxfAttr> (*maker)(std::uint64_t flags, const tnVS& sampling);
};

// Tested in this order.
const VideoFamily kVideoFamilies[] = {
    {L"dv", make<tnMxfDifAttr>}, {L"mpeg2", makeMpeg},           {L"dnxhd", make<tnMxfDNxHDGenericAttr>},
    {L"mpeg4", makeMpeg4},       {L"jfif", make<tnMxfJFIFAttr>}, {L"j2k", make<tnMxfJ2KAttr>},
};

void takeAttr(std::shared_ptr<tnMxfAttr> made, const compositionInfo& info, std::shared_ptr<tnMxfAttr>& out) {
    static_cast<tnEssenceAttr&>(*made) = tnEssenceAttr(info);
    out = std::move(made);
}

}  // namespace

tnResult tnMxf::makeVideoAttr(const compositionInfo& info, std::uint64_t flags, std::shared_ptr<tnMxfAttr>& out) {
    const tnVS sampling = info.videoSamplings.empty() ? tnVS() : info.videoSamplings.front();
    for (const VideoFamily& family : kVideoFamilies) {
        if (!sampling.isEqual(keys::kFamily, family.family)) continue;
        std::shared_ptr<tnMxfAttr> made = family.maker(flags, sampling);
        if (!made) break;
        takeAttr(std::move(made), info, out);
        return TN_S_OK;
    }
    TL_WriteLog(3, tnLogModule().c_str(), L"Video type unsupported");
    return kVideoUnsupported;
}

tnResult tnMxf::writerSetListed(KLVset&) { return TN_S_OK; }

tnResult tnMxf::makeSoundAttr(const compositionInfo& info, std::uint64_t flags, std::shared_ptr<tnMxfAttr>& out) {
    takeAttr(std::make_shared<tnMxfSoundAttr>(flags), info, out);
    return TN_S_OK;
}

tnResult tnMxf::makeDataAttr(const compositionInfo& info, std::uint64_t flags, std::shared_ptr<tnMxfAttr>& out) {
    takeAttr(std::make_shared<tnMxfDataAttr>(flags), info, out);
    return TN_S_OK;
}

void tnMxf::setAudioLayout(std::uint32_t channels, std::uint64_t flags) {
    m_flags = flags;
    if (flags & (kEightChannelTracksToo | kEightChannelTracks)) {
        // Tracks of eight, as many as the channels fill, at least one (a
        // silent one without sound). Eight channels take one track: a second,
        // silent track would change the element count in the sound key, and
        // readers then no longer take the element for AES3 sound.
        m_channelsPerTrack = 8;
        m_audioChannelTotal = channels == 0 ? 8 : (channels + 7) / 8 * 8;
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
