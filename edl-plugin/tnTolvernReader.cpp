/*
 * Turns an EDL into one readable movie, or refuses it. parse wraps parseConform, which runs its
 * stages in a fixed order: the EDL reader builds the composition, conformCheck walks its tracks
 * and clips, and only then is a delegated composition opened over it. The read methods share
 * m_delegated: each forwards to it, or returns a fixed error code while it is null. release clears
 * that pointer alone, so the EDL reader stays until the destructor or a later parse replaces it.
 */
#include "tnTolvernReader.h"

#include "SrvrParam.h"
#include "tnClip.h"
#include "tnComposition.h"
#include "tnDelegatedComposition.h"
#include "tnEDLParseSupport.h"
#include "tnErrorStringTable.h"
#include "tnErrorStrings.h"
#include "tnException.h"
#include "tnTolvernEDLReader.h"
#include "tnTrack.h"
#include "tnVersion.h"

namespace {

struct Refusal {
    const wchar_t* text;
    tnResult code;
};

// The clip's refusal, or null when a conform renders it.
const Refusal* refusalOf(const tnClip& clip, bool audioTrack) {
    // Static, because the caller gets a pointer to one of these and reads it after the return.
    static const Refusal kAudioLevel{L"Audio level not supported for EDL Conform", TN_E_EDL_CONFORM_AUDIO_LEVEL};
    static const Refusal kTransition{L"Transitions not supported for EDL Conform", TN_E_EDL_CONFORM_EFFECT};
    static const Refusal kGraphic{L"Graphics not supported for EDL Conform", TN_E_EDL_CONFORM_GRAPHICS};
    // One gain point is enough to refuse an audio clip, whatever its value, and this is tested
    // before the clip's kind. Gain points on a video track are not looked at.
    if (audioTrack && !clip.audioTimeline().gain().points().empty()) return &kAudioLevel;
    // A clip that is not a tnDumbClip has no kind to ask for, so it counts as plain and passes.
    const auto* dumb = dynamic_cast<const tnDumbClip*>(&clip);
    const std::int32_t kind = dumb ? dumb->getClipKind() : tnDumbClip::kPlain;
    if (kind == tnDumbClip::kTransition) return &kTransition;
    if (kind == tnDumbClip::kGraphic) return &kGraphic;
    return nullptr;
}

tnResult refuse(const wchar_t* text, tnResult code) {
    edlLog(3, L"%s", text);
    return code;
}

}  // namespace

tnTolvernReader::tnTolvernReader() = default;

tnTolvernReader::~tnTolvernReader() {
    // The delegated composition goes before the EDL reader whose composition it was opened over;
    // spelled out, the order does not hang on how the fields are declared.
    m_delegated.reset();
    m_edlReader.reset();
}

tnResult tnTolvernReader::conformCheck(const tnComposition& composition) {
    const std::uint32_t videoTracks = composition.getVideoTrackCount();
    // Data tracks do not count: a composition with nothing else is refused here.
    if (videoTracks == 0 && composition.getAudioTrackCount() == 0)
        return refuse(L"Sequence required for EDL Conform", TN_E_EDL_MISSING_SEQUENCE);
    if (videoTracks > 1)
        return refuse(L"Multiple video tracks not supported for EDL Conform", TN_E_EDL_VIDEO_TRACK_COUNT);
    // Video goes first, so with a transition on video and a gain point on audio, the transition is
    // the one reported.
    std::vector<std::pair<std::shared_ptr<tnTrack>, bool>> tracks;
    if (videoTracks == 1) tracks.emplace_back(composition.getVideoTrack(0), false);
    for (std::uint32_t i = 0; i < composition.getAudioTrackCount(); ++i)
        tracks.emplace_back(composition.audioTrack(i), true);
    for (const auto& [track, audio] : tracks) {
        if (!track) continue;
        for (const auto& clip : track->clips()) {
            if (const Refusal* refusal = refusalOf(*clip, audio)) return refuse(refusal->text, refusal->code);
        }
    }
    return TN_S_OK;
}

tnResult tnTolvernReader::parse(SrvrParam& source, compositionInfo& info, const Buffers&) {
    try {
        return parseConform(source, info);
    } catch (const tnException& failure) {
        edlLog(3, L"%s - error 0x%x (%s)", failure.message(), codeBits(failure.code()),
               tnErrorStrings::getInstance().getText(failure.code()));
        // A thrown code that is not a failure would read as a good parse, so it becomes TN_E_FAIL.
        return tnFailed(failure.code()) ? failure.code() : TN_E_FAIL;
    }
}

tnResult tnTolvernReader::parseConform(SrvrParam& source, compositionInfo& info) {
    edlLog(5, L"DLL version %s", tnVersion::kWideText);
    // Filled in before the EDL reader gets the record; of several essence servers, the first
    // decides.
    source.essenceHandlerNameType = source.m_EssenceSrvrs.empty() ? std::wstring(kDefaultEssenceHandler)
                                                                  : source.m_EssenceSrvrs.front().strManufacturer;
    m_edlReader = std::make_shared<tnTolvernEDLReader>();
    const tnResult parsed = m_edlReader->parse(source, &info);
    // Anything other than TN_S_OK ends the parse, even a different success code; the conform check
    // relies on a composition being there.
    if (parsed != TN_S_OK) return parsed;
    const std::shared_ptr<tnComposition>& composition = m_edlReader->composition();
    const tnResult conform = conformCheck(*composition);
    if (conform != TN_S_OK) return conform;
    // Set only after the check, so a refused EDL does not replace m_composition.
    m_composition = composition;
    m_delegated = std::make_shared<tnDelegatedComposition>(std::make_shared<tnDelegatedPluginsManager>(), composition);
    return m_delegated->open(source, info);
}

tnResult tnTolvernReader::readVideoFrame(std::uint32_t n, void* buffer, std::uint32_t* length,
                                         std::uint32_t* clipLength, tnFrameInfo* info) {
    // The local copy shares ownership, so the delegated composition lasts until this read returns.
    const std::shared_ptr<tnDelegatedComposition> delegated = m_delegated;
    return delegated ? delegated->readVideo(n, buffer, length, clipLength, info) : TN_E_VIDEO_READ;
}

tnResult tnTolvernReader::readAudio(std::uint32_t n, std::uint32_t frames, void* buffer, std::uint32_t* bytes,
                                    std::vector<tnAudioTimeline>& timelines) {
    const std::shared_ptr<tnDelegatedComposition> delegated = m_delegated;
    return delegated ? delegated->readAudio(n, frames, buffer, bytes, timelines) : TN_E_NO_AUDIO_TRACKS;
}

tnResult tnTolvernReader::readData(std::uint32_t n, void* buffer, std::uint32_t* length) {
    const std::shared_ptr<tnDelegatedComposition> delegated = m_delegated;
    return delegated ? delegated->readData(n, buffer, length) : TN_E_VIDEO_READ;
}

tnResult tnTolvernReader::release(bool) {
    m_delegated.reset();
    return TN_S_OK;
}
