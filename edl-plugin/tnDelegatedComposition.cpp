/*
 * Plays an edited timeline by reading each clip out of its own source media, with black and
 * silence in the gaps. A composition builds a track for each video and audio track of the edit,
 * and the track lines up its clips with fillers in the holes. open() has to run before the reads:
 * it locates each source, cuts it to the clip's range and gathers one description for the caller.
 * Clips with the same asset and range share a reader and audio buffer through the registry. Reads
 * are sequential, since each track keeps its own place.
 */
#include "tnDelegatedComposition.h"

#include <algorithm>

#include "LocateEssence.h"
#include "SrvrParam.h"
#include "tnAssetItem.h"
#include "tnAttributeKeys.h"
#include "tnClip.h"
#include "tnComposition.h"
#include "tnDelegatedEPIReader.h"
#include "tnErrorStringTable.h"
#include "tnException.h"
#include "tnTimecode.h"
#include "tnTrack.h"
#include "tnWriteComposition.h"

namespace {

// Null for a clip that is no tnRefClip or has no asset cell; open and sameSource take that as
// having no source.
tnAssetItem* assetOf(const tnClip& clip) {
    const auto* ref = dynamic_cast<const tnRefClip*>(&clip);
    const auto& cell = ref ? ref->getAssetCell() : nullptr;
    return cell ? cell->item.get() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- registry

std::shared_ptr<tnDelegatedClip> tnDelegatedPluginsManager::findSameSource(const tnDelegatedClip& clip) const {
    // The entries are weak, so the registry keeps no clip alive; lock() gives null for one already
    // gone.
    for (const auto& entry : m_clips) {
        std::shared_ptr<tnDelegatedClip> known = entry.lock();
        if (known && known->sameSource(clip)) return known;
    }
    return nullptr;
}

std::size_t tnDelegatedPluginsManager::liveCount() const {
    return static_cast<std::size_t>(
        std::count_if(m_clips.begin(), m_clips.end(), [](const auto& entry) { return !entry.expired(); }));
}

// ---------------------------------------------------------------- clip

tnDelegatedClip::tnDelegatedClip(std::shared_ptr<tnDelegatedPluginsManager> registry, std::shared_ptr<tnClip> clip,
                                 bool filler)
    : m_registry(std::move(registry)), m_clip(std::move(clip)), m_filler(filler) {}

tnDelegatedClip::~tnDelegatedClip() = default;

std::uint32_t tnDelegatedClip::inPoint() const { return m_clip->getInPoint(); }

std::uint32_t tnDelegatedClip::length() const { return m_clip->getLength(); }

std::uint32_t tnDelegatedClip::timelinePosition() const { return m_clip->getPosition(); }

std::uint8_t tnDelegatedClip::channel() const { return m_clip->getSourceTrack(); }

// Channel and timeline position are not compared, so audio tracks taking different channels of the
// same range count as one source. In point and length must agree because the shared reader is cut
// to that range. A clip without an asset matches nothing.
bool tnDelegatedClip::sameSource(const tnDelegatedClip& other) const {
    const tnAssetItem* mine = assetOf(*m_clip);
    const tnAssetItem* theirs = assetOf(*other.m_clip);
    return mine && theirs && inPoint() == other.inPoint() && length() == other.length() && mine->uid == theirs->uid;
}

// The reader gives a filler its black frames, the description the length and format of its
// silence. m_audio stays unset, since readSilence writes straight to the destination.
void tnDelegatedClip::useReaderOf(const tnDelegatedClip& real, const compositionInfo& description) {
    m_reader = real.m_reader;
    m_description = std::make_shared<const tnWriteComposition>(description);
}

tnResult tnDelegatedClip::open(const SrvrParam& params, compositionInfo& info) {
    tnAssetItem* item = assetOf(*m_clip);
    if (!item) return TN_E_SOURCE_CLIP_NOT_FOUND;
    // A copy, so that what is set for one source does not carry over to the next clip.
    SrvrParam located(params);
    const tnResult found = LocateEssence(located, *item);
    if (tnFailed(found)) return found;
    // Every clip reads through the plug-in the conform named, whatever
    // server the locator found.
    located.essenceHandlerNameType = params.essenceHandlerNameType;
    const tnResult acquired = acquireReader(located, info);
    if (tnFailed(acquired)) return acquired;
    // Room for a whole cadence of the source's audio; a read asking for more
    // makes room then.
    if (m_audio->buffer.size() < info.audioBytesPerGroup) m_audio->buffer.assign(info.audioBytesPerGroup, 0);
    m_description = std::make_shared<const tnWriteComposition>(info);
    return acquired;
}

tnResult tnDelegatedClip::acquireReader(SrvrParam& params, compositionInfo& info) {
    // The known reader is already open and cut to this range, so it must not be cut again. Sharing
    // m_audio as well lets both clips use the same held read.
    if (const std::shared_ptr<tnDelegatedClip> known = m_registry->findSameSource(*this)) {
        m_reader = known->m_reader;
        m_audio = known->m_audio;
        const std::shared_ptr<tnComposition> composition = m_reader->getComposition();
        if (composition) composition->fillInfo(&info);
        return TN_S_OK;
    }
    m_reader = std::make_shared<tnDelegatedEPIReader>();
    m_audio = std::make_shared<SourceAudio>();
    const tnResult opened = m_reader->open(params, info, m_buffers);
    if (tnFailed(opened)) return opened;
    const std::shared_ptr<tnComposition> composition = m_reader->getComposition();
    if (!composition) return TN_E_SOURCE_CLIP_NOT_FOUND;
    const std::uint32_t start = composition->getStartTimecode().toFrames();
    // A clip that starts before its media, or a range the media does not
    // hold, would read other frames than the EDL names.
    if (inPoint() < start) return TN_E_SUBCLIP_OUTSIDE_COMPOSITION;
    // The in point counts from timecode zero, the subclip from the media's first frame. Media
    // starting at 01:00:00:00 at 25 frames a second has start 90000, so in point 90100 becomes
    // frame 100. The test above also keeps the unsigned subtraction from wrapping.
    const tnResult cut = composition->subclip(inPoint() - start, static_cast<std::int32_t>(length()), false);
    if (tnFailed(cut)) return cut;
    composition->fillInfo(&info);
    // Registered last, so that only a clip with an opened and cut reader can be found and shared.
    // shared_from_this needs the clip to be owned by a shared_ptr, as the track's make_shared sees
    // to.
    m_registry->add(shared_from_this());
    return TN_S_OK;
}

tnResult tnDelegatedClip::readVideo(std::uint32_t position, void* buffer, std::uint32_t* length,
                                    std::uint32_t* clipLength, tnFrameInfo* info) {
    if (!m_reader) return TN_E_VIDEO_READ;
    // position counts from the clip's first frame, because the reader's composition was cut to it.
    return m_reader->readVideoFrame(m_filler ? tnComposition::kBlackFrame : position, buffer, length, clipLength, info);
}

tnResult tnDelegatedClip::readData(std::uint32_t position, void* buffer, std::uint32_t* length) {
    if (!m_reader) return TN_E_VIDEO_READ;
    return m_reader->readData(position, buffer, length);
}

// ---------------------------------------------------------------- track

tnDelegatedTrack::tnDelegatedTrack(std::shared_ptr<tnDelegatedPluginsManager> registry, std::shared_ptr<tnTrack> track)
    : m_registry(std::move(registry)), m_type(track->getType()), m_track(std::move(track)) {
    // p is the timeline frame reached so far. Clips at 0 with 50 frames and at 75 with 25 give a
    // filler of 25 frames at 50 and leave p at 100. Nothing is added after the last clip.
    std::uint32_t p = 0;
    for (const auto& clip : m_track->clips()) {
        if (clip->getPosition() > p) addFiller(p, clip->getPosition() - p);
        p = clip->getPosition();
        m_clips.push_back(std::make_shared<tnDelegatedClip>(m_registry, clip));
        p += m_clips.back()->length();
    }
}

tnDelegatedTrack::~tnDelegatedTrack() = default;

std::uint8_t tnDelegatedTrack::firstClipChannel() const {
    const auto& clips = m_track->clips();
    return clips.empty() ? 0 : clips.front()->getSourceTrack();
}

void tnDelegatedTrack::addFiller(std::uint32_t position, std::uint32_t length) {
    auto filler = std::make_shared<tnRefClip>();
    filler->setPosition(position);
    filler->setLength(length);
    filler->setSourceTrack(firstClipChannel());
    m_clips.push_back(std::make_shared<tnDelegatedClip>(m_registry, std::move(filler), true));
}

std::shared_ptr<tnDelegatedClip> tnDelegatedTrack::clipAt(std::size_t index) const {
    return index < m_clips.size() ? m_clips[index] : nullptr;
}

// Null only on a track with no clips, because advance does not move m_index beyond the last one.
std::shared_ptr<tnDelegatedClip> tnDelegatedTrack::currentClip() const { return clipAt(m_index); }

void tnDelegatedTrack::describeVideo(tnDelegatedClip& clip, const compositionInfo& local, bool first,
                                     compositionInfo& info) {
    if (local.videoSamplings.empty()) return;
    const tnVS& sampling = local.videoSamplings.front();
    // Set for each clip, not just the first, as advance asks the current clip. A missing length
    // counts as 0, so as not long.
    clip.setLongGop(sampling.getInt(tnAttributeKeys::kMpegMaxGopLength, 0) > 1);
    if (first) {
        info.videoSamplings.push_back(sampling);
        info.aspect = local.aspect;
        info.activeFormat = local.activeFormat;
        return;
    }
    auto& list = info.videoSamplings;
    // The list can be empty here when the first real clip brought no sampling; front() must not be
    // called then.
    if (list.empty() || !list.front().matches(sampling)) info.mixedSampling = true;
    // Each distinct sampling once, so the largest frame of any clip is known.
    if (std::none_of(list.begin(), list.end(), [&](const tnVS& known) { return known == sampling; }))
        list.push_back(sampling);
}

tnResult tnDelegatedTrack::open(const SrvrParam& params, compositionInfo& info) {
    compositionInfo local;
    if (m_type == tnTrack::kVideo) info.videoSamplings.clear();
    std::shared_ptr<tnDelegatedClip> firstReal;
    compositionInfo firstDescription;
    for (const auto& clip : m_clips) {
        if (clip->isFiller()) continue;
        const tnResult opened = clip->open(params, local);
        if (tnFailed(opened)) return opened;
        // A track that starts with a gap is described by its first real
        // clip, not by the filler before it.
        const bool first = !firstReal;
        if (first) {
            firstReal = clip;
            firstDescription = local;
        }
        if (m_type == tnTrack::kVideo) {
            describeVideo(*clip, local, first, info);
        } else if (m_type == tnTrack::kAudio && first) {
            info.sampleRate = local.sampleRate;
            info.bitsPerSample = local.bitsPerSample;
            info.byteOrder = local.byteOrder;
            info.audioFrameGroup = local.audioFrameGroup;
            info.audioSamplesPerGroup = local.audioSamplesPerGroup;
        }
    }
    // A second pass, because a filler at the start of the track comes before the clip whose reader
    // it borrows.
    if (firstReal) {
        for (const auto& clip : m_clips) {
            if (clip->isFiller()) clip->useReaderOf(*firstReal, firstDescription);
        }
    }
    return TN_S_OK;
}

void tnDelegatedTrack::checkType(std::uint32_t wanted, const wchar_t* refusal) const {
    if (m_type == tnTrack::kUndefined) {
        TN_THROW(tnException, L"Attempted to read from undefined track type", TN_E_INVALID_TRACK_NUMBER);
    }
    if (m_type != wanted) TN_THROW(tnException, refusal, TN_E_INVALID_TRACK_NUMBER);
}

tnResult tnDelegatedTrack::readVideo(void* buffer, std::uint32_t* length, std::uint32_t* clipLength,
                                     tnFrameInfo* info) {
    checkType(tnTrack::kVideo, L"Attempted to read video from non-video track");
    const std::shared_ptr<tnDelegatedClip> clip = currentClip();
    if (!clip) return TN_E_VIDEO_READ;
    return advance(clip->readVideo(m_position, buffer, length, clipLength, info));
}

tnResult tnDelegatedTrack::readAudio(std::uint32_t frames, void* destination, std::uint32_t& written,
                                     tnAudioTimeline& timeline) {
    checkType(tnTrack::kAudio, L"Attempted to read audio from non-audio track");
    auto* out = static_cast<std::uint8_t*>(destination);
    // A request for 0 frames reads one.
    std::uint32_t remaining = std::max<std::uint32_t>(frames, 1);
    tnResult result = TN_E_NO_AUDIO_TRACKS;
    bool described = false;
    while (remaining != 0) {
        const std::shared_ptr<tnDelegatedClip> clip = currentClip();
        if (!clip) return result;
        // A read unit that crosses a clip's end takes the rest from the next
        // clip; after the last clip the rest is asked of it.
        const std::uint32_t left = clip->length() > m_position ? clip->length() - m_position : 0;
        // A 5-frame read at position 48 of a 50-frame clip takes 2 here and, on the next pass, 3
        // from the following clip. count is at least 1 in either case, so remaining falls on every
        // pass and the loop ends.
        const std::uint32_t count = left != 0 ? std::min(remaining, left) : remaining;
        std::uint32_t piece = 0;
        tnAudioTimeline pieceTimeline;
        // The cadence frame is counted on the timeline, so a filler's sample counts fit the place
        // where it stands. written is also the offset into destination, so the caller starts it at
        // 0. Only the first successful piece fills in the caller's timeline.
        result = clip->readAudio(m_position, clip->timelinePosition() + m_position, count, out + written, piece,
                                 described ? pieceTimeline : timeline);
        if (tnSucceeded(result)) {
            written += piece;
            described = true;
        }
        advance(result, count);
        remaining -= count;
    }
    return result;
}

tnResult tnDelegatedTrack::readData(void* buffer, std::uint32_t* length) {
    if (m_type == tnTrack::kUndefined) {
        TN_THROW(tnException, L"Attempted to read from undefined track type", TN_E_INVALID_TRACK_NUMBER);
    }
    const std::shared_ptr<tnDelegatedClip> clip = currentClip();
    if (!clip) return TN_E_VIDEO_READ;
    return advance(clip->readData(m_position, buffer, length));
}

tnResult tnDelegatedTrack::advance(tnResult result, std::uint32_t frames) {
    // The place stays, so the next read asks for the same position again.
    if (result == TN_S_PRECHARGE) return result;
    // Counted before the end test below, so the result that completes the count lets the track
    // move on in the same call.
    if (result == TN_S_POSTCHARGE || result == TN_S_POSTCHARGE_NOT_READ) ++m_postCharges;
    const std::shared_ptr<tnDelegatedClip> clip = currentClip();
    if (!clip) return result;
    const std::uint32_t end = clip->length();
    // Written as a subtraction so that no sum can overflow. At position 48 of 50, a count of 1
    // moves to 49, while 2 reaches the end.
    if (m_position < end && end - m_position > frames) {
        m_position += frames;
        return result;
    }
    m_position = end;
    // A long-GOP clip stays at its end for the post-charge frames the next
    // clip's cut needs; a reader that never gives them ends after a bound.
    if (clip->isLongGop() && m_postCharges < kPostChargeResults && ++m_endReads <= kEndReadsBound) return result;
    // On the last clip the index stays, and later reads ask it for the position at its end. Both
    // counters belong to one clip, so they restart with the next.
    if (m_index + 1 < m_clips.size()) {
        ++m_index;
        m_position = 0;
        m_postCharges = 0;
        m_endReads = 0;
    }
    return result;
}

// ---------------------------------------------------------------- composition

tnDelegatedComposition::tnDelegatedComposition(std::shared_ptr<tnDelegatedPluginsManager> registry,
                                               std::shared_ptr<tnComposition> composition)
    : m_composition(std::move(composition)), m_registry(std::move(registry)) {
    m_video.reserve(10);
    m_audio.reserve(10);
    m_data.reserve(10);
    for (std::uint32_t i = 0; i < m_composition->getVideoTrackCount(); ++i) {
        m_video.push_back(std::make_shared<tnDelegatedTrack>(m_registry, m_composition->getVideoTrack(i)));
        m_video.back()->setType(tnTrack::kVideo);
    }
    for (std::uint32_t i = 0; i < m_composition->getAudioTrackCount(); ++i) {
        m_audio.push_back(std::make_shared<tnDelegatedTrack>(m_registry, m_composition->audioTrack(i)));
        m_audio.back()->setType(tnTrack::kAudio);
    }
}

tnDelegatedComposition::~tnDelegatedComposition() = default;

// The data list, kind 2, is left empty by the constructor. The pointer is to a member, good only
// while this object lives.
const tnDelegatedComposition::Tracks* tnDelegatedComposition::tracks(int kind) const {
    switch (kind) {
        case 0:
            return &m_video;
        case 1:
            return &m_audio;
        case 2:
            return &m_data;
        default:
            return nullptr;
    }
}

std::shared_ptr<tnDelegatedTrack> tnDelegatedComposition::videoTrack(std::size_t index) const {
    return index < m_video.size() ? m_video[index] : nullptr;
}

std::shared_ptr<tnDelegatedTrack> tnDelegatedComposition::audioTrack(std::size_t index) const {
    return index < m_audio.size() ? m_audio[index] : nullptr;
}

tnResult tnDelegatedComposition::open(SrvrParam& params, compositionInfo& info) {
    const EFrameRate rate = m_composition->getFrameRate();
    if (rate != TN_FR_UNDEF) params.eExpectedFrameRate = rate;
    tnResult result = TN_S_OK;
    for (const auto& track : m_video) {
        result = track->open(params, info);
        if (tnFailed(result)) return result;
    }
    // Audio opens after video, so an audio clip of the same asset and range finds the reader its
    // video clip registered.
    for (const auto& track : m_audio) {
        result = track->open(params, info);
        if (tnFailed(result)) return result;
    }
    // Every audio track gives one channel of the sources' samples.
    if (!m_audio.empty()) {
        const auto channels = static_cast<std::uint32_t>(m_audio.size());
        info.audioTrackCount = channels;
        info.channelCount = channels;
        info.outputChannelCount = channels;
        // For 8008 samples, 4 tracks and 24 bits this is 8008 * 4 * 3, or 96096 bytes.
        info.audioBytesPerGroup = info.audioSamplesPerGroup * channels * ((info.bitsPerSample + 7) / 8);
    }
    return result;
}

tnResult tnDelegatedComposition::readVideo(std::uint32_t frame, void* buffer, std::uint32_t* length,
                                           std::uint32_t* clipLength, tnFrameInfo* info) {
    // The frame number serves only this test. The track's own place picks the frame, so calls have
    // to come in order, and only the first video track is read.
    if (m_video.empty() || frame == tnComposition::kBlackFrame) return TN_E_VIDEO_READ;
    return m_video.front()->readVideo(buffer, length, clipLength, info);
}

tnResult tnDelegatedComposition::readAudio(std::uint32_t, std::uint32_t frames, void* buffer, std::uint32_t* bytes,
                                           std::vector<tnAudioTimeline>& timelines) {
    if (m_audio.empty()) return TN_E_NO_AUDIO_TRACKS;
    auto* out = static_cast<std::uint8_t*>(buffer);
    tnResult result = TN_S_OK;
    // The tracks' samples lie one after another in the buffer, not interleaved. Each track adds a
    // timeline even when it writes nothing, which keeps timelines in track order. bytes is added
    // to, so the caller starts it at 0.
    for (const auto& track : m_audio) {
        std::uint32_t written = 0;
        tnAudioTimeline timeline;
        result = track->readAudio(frames, out, written, timeline);
        timelines.push_back(std::move(timeline));
        if (bytes) *bytes += written;
        out += written;
    }
    return result;
}

tnResult tnDelegatedComposition::readData(std::uint32_t, void*, std::uint32_t*) { return TN_E_VIDEO_READ; }
