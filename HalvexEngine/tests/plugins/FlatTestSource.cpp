// A stand-in source server plug-in for the flattened transfer
// (tnpFlatSource.so): its reader "parses" whatever the source record's
// attributes describe and hands out a genealogy timeline on request.
//   FAKE_PARSE       the parse's result (hexadecimal; 0 by default)
//   FAKE_CLIP_NAME   the clip name the parse finds
//   FAKE_START       the start timecode, packed BCD (hexadecimal), at 25 fps
//   FAKE_DURATION    frames (25 by default)
//   FAKE_GENEALOGY   "none" (E_NOTIMPL, the default), "empty" (0 and no
//                    timeline), "nosequence", "timeline", or "untaped" (a
//                    timeline without a TapeID pair)
//   FAKE_RATE        the audio sample rate (hexadecimal; 48 kHz by default)
//   FAKE_MIXED       any value: the video clips mix samplings
//   FAKE_VIDEO       absent: audio only; "dvcpro50": one video track of
//                    DVCPRO50 625 lines; "partial": one video track whose
//                    sampling is only the DVCPRO50 base (no preset)
#include <cstdint>
#include <memory>
#include <string>

#include "FlatTestCapabilities.h"
#include "ServerAttributes.h"
#include "SrvrParam.h"
#include "StandInReader.h"
#include "compositionInfo.h"
#include "tnAttributeKeys.h"
#include "tnEPIReader.h"
#include "tnGenealogyTimeline.h"
#include "tnVideoSampling2DV.h"

namespace {

std::uint32_t hexAttribute(const std::wstring& attributes, const wchar_t* key, std::uint32_t absent) {
    const std::wstring text = ServerAttributes::GetStringValue(attributes, key);
    return text.empty() ? absent : static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
}

std::shared_ptr<tnGenealogyTimeline> fakeTimeline(bool taped) {
    auto timeline = std::make_shared<tnGenealogyTimeline>();
    timeline->hasSequence = true;
    timeline->frameRate = TN_FR_25;
    timeline->startTimecode = tnTimecode(10, 0, 0, 0, TN_FR_25);
    timeline->title = L"Evening News";
    timeline->metadata[L"Scene"] = L"12";
    if (taped) timeline->metadata[L"TapeID"] = L"A001";
    tnGenealogySourceClip clip;
    clip.start = 0;
    clip.length = 25;
    clip.title = L"Shot one";
    clip.uid = L"UID-1";
    clip.file = L"shot1.mxf";
    clip.videoTracks = 1;
    clip.audioTracks = 2;
    timeline->sourceClips[L"1"] = clip;
    for (std::uint32_t track = 0; track < 2; ++track) {
        tnGenealogyTrack collected;
        collected.type = 3;
        tnEDLShot shot;
        shot.sourceIn = tnTimecode(0, TN_FR_25);
        shot.sourceOut = tnTimecode(24, TN_FR_25);
        shot.sourceUid = L"UID-1";
        shot.timelinePosition = 25 * track;
        collected.shots.push_back(shot);
        timeline->videoTracks.push_back(collected);
    }
    timeline->segments.push_back(tnEDLSegment{L"Program", L"Part one", 50, 0});
    return timeline;
}

class FlatTestReader : public StandInReader {
public:
    tnResult parse(SrvrParam& source, compositionInfo& info, const Buffers&) override {
        const std::wstring attributes = source.serverAttributes.str();
        m_genealogy = ServerAttributes::GetStringValue(attributes, L"FAKE_GENEALOGY");
        info.fileName = ServerAttributes::GetStringValue(attributes, L"FAKE_CLIP_NAME");
        info.timecodeRate = TN_FR_25;
        info.videoFrameRate = TN_FR_25;
        info.startTimecode = hexAttribute(attributes, L"FAKE_START", 0);
        info.duration = hexAttribute(attributes, L"FAKE_DURATION", 0x19);
        // Audio only: one track of two channels, a cadence of one frame.
        info.videoTrackCount = 0;
        info.audioTrackCount = 1;
        info.channelCount = 2;
        info.bitsPerSample = 16;
        info.audioSamplesPerGroup = 1920;
        info.audioBytesPerGroup = 1920 * 2 * 2;
        info.sampleRate = hexAttribute(attributes, L"FAKE_RATE", 48000);
        info.mixedSampling = !ServerAttributes::GetStringValue(attributes, L"FAKE_MIXED").empty();
        const std::wstring video = ServerAttributes::GetStringValue(attributes, L"FAKE_VIDEO");
        if (!video.empty()) {
            info.videoTrackCount = 1;
            info.videoSamplings.push_back(
                video == L"dvcpro50" ? tnVideoSampling2::makeDVCPRO50(tnAttributeKeys::kScanInterlace, false, 576)
                                     : tnVideoSampling2::makeDVCPRO50Base());
        }
        return static_cast<tnResult>(hexAttribute(attributes, L"FAKE_PARSE", 0));
    }
    tnResult getGenealogyTimeline(std::shared_ptr<tnGenealogyTimeline>& timeline) override {
        if (m_genealogy.empty() || m_genealogy == L"none") return TN_E_NOTIMPL;
        if (m_genealogy == L"nosequence") {
            timeline = std::make_shared<tnGenealogyTimeline>();
        } else if (m_genealogy != L"empty") {
            timeline = fakeTimeline(m_genealogy == L"timeline");
        }
        return TN_S_OK;
    }

private:
    std::wstring m_genealogy;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) tnEPIBase* epiFactory(std::int32_t type) {
    if (type == tnEPIBase::kCapabilities) return new FlatTestCapabilities(L"Flat test source");
    if (type == tnEPIBase::kReader) return new FlatTestReader;
    return nullptr;
}
