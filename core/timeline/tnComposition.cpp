/*
 * Gathers video, audio and data tracks into one composition and answers for them as a whole.
 * Format questions go to the first video or audio track, with fixed values where there is no
 * audio, while channels are summed over the audio tracks. updateDuration takes the shortest track
 * as the duration, and subclip runs it again after cutting the tracks. determineFrameRate writes
 * unit sizes into the tracks and keeps the audio frame group, which fillInfo later uses when it
 * fills a description record for a caller.
 */
#include "tnComposition.h"

#include <algorithm>
#include <limits>

#include "MultiClipSubClipper.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnClip.h"
#include "tnException.h"
#include "tnFixedWrites.h"
#include "tnLogModule.h"
#include "tnRateText.h"
#include "tnVideoSamplingHelper.h"

namespace {

// The getters answer with these when there is no audio track; the byte count is then the same for
// any number of frames.
constexpr std::uint32_t kNoAudioBytes = 7680;
constexpr std::uint32_t kNoAudioBits = 16;
constexpr std::uint32_t kNoAudioSampleRate = 48000;
constexpr std::uint32_t kNoAudioSamplesPerPacket = 1024;
// Audio coding of an AES3 element: 32 bytes per sample across its channels.
constexpr std::uint32_t kAes3Coding = 3;
constexpr std::uint32_t kAes3SampleBytes = 32;

// Audio is read in units of five frames at 29.97 and 59.94.
std::uint32_t audioGroupOf(EFrameRate rate) { return rate == TN_FR_29_97 || rate == TN_FR_59_94 ? 5 : 1; }

// A sampling counts as long-GOP only when the attribute is present, is an integer and is above 1.
// The type is tested before asInt reads the value, and a missing attribute simply means no.
bool isLongGopSampling(const tnVS& sampling) {
    const auto it = sampling.hasAttribute(tnAttributeKeys::kMpegMaxGopLength)
                        ? &sampling.get(tnAttributeKeys::kMpegMaxGopLength)
                        : nullptr;
    return it && it->type() == tnAttributes::Value::Int && it->asInt() > 1;
}

// "stored width" from "stored width" or else "display width" of the track, as
// the 16-bit value the record keeps.
void copySize(tnVS& to, const tnVS& from, const std::wstring& key, const std::wstring& fallbackKey) {
    // The key wins whenever it is present, whatever its value; the fallback serves only when it is
    // missing, and with neither the target stays as it was. The cast keeps the low 16 bits, so
    // 1920 stays 1920 but 65537 becomes 1.
    const std::wstring& source = from.hasAttribute(key) ? key : fallbackKey;
    if (!from.hasAttribute(source)) return;
    to.set(key, static_cast<std::int32_t>(static_cast<std::uint16_t>(from.get(source).asInt())));
}

}  // namespace

tnComposition::tnComposition(bool recordTest) : m_creationTime(tn::writeClock()), m_recordTest(recordTest) {
    // Only capacity is set aside here; the lists still start empty and may grow past ten.
    m_videoTracks.reserve(10);
    m_audioTracks.reserve(10);
    m_dataTracks.reserve(10);
}

tnComposition::~tnComposition() = default;

// ---------------------------------------------------------------- tracks

void tnComposition::addTrack(std::shared_ptr<tnTrack> track, std::uint32_t type) {
    if (!track) return;
    track->setType(type);
    switch (type) {
        case tnTrack::kVideo: {
            ClipIndex index;
            std::uint32_t number = 0;
            for (const auto& clip : track->clips()) {
                // A fresh sampling for each clip keeps one clip's attributes from leaking into the
                // next. A clip that fills in nothing, as tnDumbClip does, is therefore indexed as
                // not long-GOP.
                tnVS sampling;
                clip->getVideoSampling(sampling);
                index.emplace(clip->getPosition(), ClipIndexEntry{number++, clip->getPosition(),
                                                                  isLongGopSampling(sampling), clip->getLength()});
            }
            // Index and track are appended together, so entry i of m_clipIndex belongs to video
            // track i. removeTrack relies on that pairing.
            m_clipIndex.push_back(std::move(index));
            m_videoTracks.push_back(std::move(track));
            break;
        }
        case tnTrack::kAudio:
            m_audioTracks.push_back(std::move(track));
            break;
        case tnTrack::kData:
            m_dataTracks.push_back(std::move(track));
            break;
        // The track is not kept in this case, though its type has already been set above.
        default:
            TL_WriteLog(3, tnLogModule().c_str(), L"tnComposition::addTrack() Cannot Assign unknown track type");
    }
}

tnResult tnComposition::removeTrack(std::uint32_t type, const std::shared_ptr<tnTrack>& track) {
    TrackList* list = type == tnTrack::kVideo   ? &m_videoTracks
                      : type == tnTrack::kAudio ? &m_audioTracks
                      : type == tnTrack::kData  ? &m_dataTracks
                                                : nullptr;
    if (!list) return kTrackNotFound;
    // Tracks are matched by pointer, not by content, and only the first match is removed.
    const auto found = std::find(list->begin(), list->end(), track);
    if (found == list->end()) return kTrackNotFound;
    // The index entry goes first because its offset is worked out from found, which the erase on
    // the track list invalidates.
    if (list == &m_videoTracks) m_clipIndex.erase(m_clipIndex.begin() + (found - list->begin()));
    list->erase(found);
    return TN_S_OK;
}

// Numbers the lists in the order video, audio, data and answers null for any other number, so
// callers have to check the result.
const tnComposition::TrackList* tnComposition::trackList(int kind) const {
    switch (kind) {
        case 0:
            return &m_videoTracks;
        case 1:
            return &m_audioTracks;
        case 2:
            return &m_dataTracks;
        default:
            return nullptr;
    }
}

std::shared_ptr<tnTrack> tnComposition::getVideoTrack(std::size_t index) const {
    return index < m_videoTracks.size() ? m_videoTracks[index] : nullptr;
}

std::shared_ptr<tnTrack> tnComposition::audioTrack(std::size_t index) const {
    return index < m_audioTracks.size() ? m_audioTracks[index] : nullptr;
}

std::wstring tnComposition::dump() const {
    std::wstring text;
    for (const TrackList* list : {&m_videoTracks, &m_audioTracks, &m_dataTracks}) {
        for (const auto& track : *list) text += L"Track {" + track->dump() + L"}\n";
    }
    return text;
}

// ---------------------------------------------------------------- duration and rate

void tnComposition::updateDuration() {
    // Without this early return an empty composition would keep the starting value of shortest,
    // 4294967295, as its duration.
    if (m_videoTracks.empty() && m_audioTracks.empty() && m_dataTracks.empty()) {
        m_duration = 0;
        return;
    }
    std::wstring text = L"Track durations:";
    std::uint32_t shortest = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t longest = 0;
    const struct {
        const TrackList& list;
        const wchar_t* label;
    } kinds[] = {
        {m_videoTracks, L"\nvideo track "}, {m_audioTracks, L"\naudio track "}, {m_dataTracks, L"\ndata track "}};
    for (const auto& kind : kinds) {
        for (std::size_t i = 0; i < kind.list.size(); ++i) {
            tnTrack& track = *kind.list[i];
            // An audio track that names no channels is taken as 16-bit mono. determineFrameRate
            // considers audio only when the first audio track has channels, so it matters which of
            // the two methods runs first.
            if (&kind.list == &m_audioTracks && track.essenceAttr().m_Channels == 0) {
                track.essenceAttr().m_Channels = 1;
                track.essenceAttr().m_BitsPerSample = 16;
            }
            track.updateLength();
            const std::uint32_t length = track.getLength();
            text += kind.label + std::to_wstring(i) + L" duration = " + std::to_wstring(length);
            shortest = std::min(shortest, length);
            longest = std::max(longest, length);
        }
    }
    // An unchanged duration ends the work here, before the log and the trimming below. With video
    // at 101 frames and audio at 100, the first pass stores 100 and trims the video; a later pass
    // that finds 100 again does not trim a second time.
    if (shortest == m_duration) return;
    m_duration = shortest;
    if (shortest == longest) {
        TL_WriteLog(7, tnLogModule().c_str(), L"Composition duration is %d. Tracks are:\n%s", m_duration, text);
    } else {
        TL_WriteLog(4, tnLogModule().c_str(),
                    L"Tracks not equal length, composition duration is length of shortest track (which is %d). "
                    L"Tracks are:\n%s",
                    m_duration, text);
    }
    // A video track one frame longer than the rest (a reader's rounding) loses
    // its last frame; the frames it fills on the timeline shrink, whether the
    // clip is repeated or not.
    for (auto& track : m_videoTracks) {
        // The sum is made in 64 bits because a duration of 4294967295 plus 1 would wrap to 0 in 32
        // bits and match an empty track. Only a surplus of exactly one frame is trimmed: at a
        // duration of 100, a track of 101 qualifies and one of 102 does not.
        if (std::uint64_t{track->getLength()} != std::uint64_t{m_duration} + 1 || track->clips().empty()) continue;
        tnClip& last = *track->clips().back();
        // Taking 1 from an effective length of 0 would wrap to 4294967295.
        if (last.getEffectiveLength() != 0) last.setEffectiveLength(last.getEffectiveLength() - 1);
    }
}

// The first video track decides the rate, and the first audio track is asked only when video gave
// none. A composition of data tracks alone needs no rate and succeeds. Each failure returns before
// m_rateDetermined is set, leaving that flag as it was.
bool tnComposition::determineFrameRate() {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    EFrameRate rate = TN_FR_UNDEF;
    if (!m_videoTracks.empty()) {
        tnEssenceAttr& video = m_videoTracks.front()->essenceAttr();
        const std::uint32_t worstCase = tnVideoSamplingHelper::maxFrameBytesOrZero(video.m_Sampling, video.m_FrameRate);
        if (worstCase == 0) return false;
        // A frame size the track already has is kept along with its group length; only a missing
        // one is replaced by the worst case, read one frame at a time.
        if (video.m_FrameBytes == 0) {
            video.m_FrameBytes = worstCase;
            video.m_GroupLength = 1;
        }
        if (video.m_FrameRate == TN_FR_UNDEF) {
            TL_WriteLog(7, tnLogModule().c_str(), L"Failed to determine TV std");
            return false;
        }
        rate = video.m_FrameRate;
        tnFrameRateHelper::toRational(rate, numerator, denominator);
    }
    if (!m_audioTracks.empty() && m_audioTracks.front()->essenceAttr().m_Channels > 0) {
        const tnEssenceAttr& audio = m_audioTracks.front()->essenceAttr();
        // A numerator of 0 means that no rate has been found so far. Past this block it cannot be
        // 0, which the division below depends on.
        if (numerator == 0) {
            rate = audio.m_FrameRate;
            tnFrameRateHelper::toRational(rate, numerator, denominator);
            if (numerator == 0) {
                TL_WriteLog(3, tnLogModule().c_str(), L"Unable to establish Frame Rate from Audio Track");
                return false;
            }
            TL_WriteLog(7, tnLogModule().c_str(), L"Audio only? Guessing Frame Rate from Audio track (%s)",
                        hzTextForLog(rate));
        }
        m_audioFrameGroup = audioGroupOf(rate);
        if (audio.m_BlockAlign == 0) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Failed to get audio sample size");
            return false;
        }
        // A value of 1 in either place is treated as not known, and getAudioSamples applies the
        // same test.
        if (audio.m_SampleRate == 1 || numerator == 1) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Failed to get sample rate");
            return false;
        }
        // Five frames make a whole number of samples where one would not: at 48000 Hz and
        // 30000/1001, one frame is 1601.6 samples, while 5 * 48000 * 1001 / 30000 is exactly 8008.
        // The 64-bit first factor keeps the product from wrapping.
        const std::uint64_t samples = std::uint64_t{m_audioFrameGroup} * audio.m_SampleRate * denominator / numerator;
        // Bits are rounded up to whole bytes, so 8008 samples of 2 channels at 24 bits take 8008 *
        // 2 * 3 = 48048 bytes. For AES3 the 32 bytes already span the channels, giving 256256
        // whatever the channel count.
        const std::uint64_t unitBytes =
            audio.m_AudioLayout == kAes3Coding
                ? samples * kAes3SampleBytes
                : samples * audio.m_Channels * ((static_cast<std::uint32_t>(audio.m_BitsPerSample) + 7) / 8);
        // The unit worked out from the first audio track is given to all audio tracks.
        for (auto& track : m_audioTracks) {
            track->essenceAttr().m_FrameBytes = static_cast<std::uint32_t>(unitBytes);
            track->essenceAttr().m_GroupLength = m_audioFrameGroup;
        }
    }
    for (auto& track : m_dataTracks) {
        track->essenceAttr().m_FrameBytes = kDataFrameBytes;
        track->essenceAttr().m_GroupLength = 1;
    }
    m_rateDetermined = true;
    return true;
}

// ---------------------------------------------------------------- questions

bool tnComposition::getVideoSampling(tnAttributes& sampling) const {
    const tnTrack* video = firstVideo();
    return video && video->getAttributes(sampling);
}

std::uint32_t tnComposition::getAudioBytes(std::uint32_t frames) const {
    const tnTrack* audio = firstAudio();
    if (!audio) return kNoAudioBytes;
    // The channel count is left out here because the 32 bytes per sample already include it.
    if (audio->essenceAttr().m_AudioLayout == kAes3Coding) return getAudioSamples(frames) * kAes3SampleBytes;
    return getAudioSamples(frames) * getChannelCount() * getBytesPerSample();
}

std::uint32_t tnComposition::getBitsPerSample() const {
    const tnTrack* audio = firstAudio();
    return audio ? static_cast<std::uint32_t>(audio->essenceAttr().m_BitsPerSample) : kNoAudioBits;
}

// Rounds up to whole bytes: 16 bits take 2 and 20 bits take 3.
std::uint32_t tnComposition::getBytesPerSample() const { return (getBitsPerSample() + 7) / 8; }

std::uint32_t tnComposition::getAudioSamples(std::uint32_t frames) const {
    const tnTrack* audio = firstAudio();
    if (!audio) return 0;
    const tnTrack* video = firstVideo();
    EFrameRate rate = video ? video->essenceAttr().m_FrameRate : TN_FR_UNDEF;
    // The video rate has priority, so sample counts follow the picture; the audio track's own rate
    // serves only when video gives none.
    if (rate == TN_FR_UNDEF) rate = audio->essenceAttr().m_FrameRate;
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(rate, numerator, denominator);
    const tnEssenceAttr& attr = audio->essenceAttr();
    // Answers 0 samples when the format is not known, which also keeps a zero numerator out of the
    // division.
    if (numerator == 0 || numerator == 1 || attr.m_BlockAlign == 0 || attr.m_SampleRate == 1) return 0;
    // Doubling, adding 1 and halving rounds to the nearest sample, where determineFrameRate cuts
    // the fraction off. One frame at 48000 Hz and 30000/1001 doubles to 3203, and (3203 + 1) / 2
    // gives 1602 for the exact 1601.6.
    return static_cast<std::uint32_t>((std::uint64_t{attr.m_SampleRate} * denominator * frames * 2 / numerator + 1) /
                                      2);
}

std::uint32_t tnComposition::getChannelCount() const {
    std::uint32_t channels = 0;
    for (const auto& track : m_audioTracks) channels += track->essenceAttr().m_Channels;
    return channels;
}

EFrameRate tnComposition::getFrameRate() const {
    const tnTrack* video = firstVideo();
    return video ? video->essenceAttr().m_FrameRate : TN_FR_UNDEF;
}

std::uint32_t tnComposition::getAspect() const {
    const tnTrack* video = firstVideo();
    return video ? static_cast<std::uint32_t>(video->essenceAttr().m_Aspect) : 0;
}

std::uint32_t tnComposition::getByteOrder() const {
    const tnTrack* audio = firstAudio();
    return audio ? audio->essenceAttr().m_ByteOrder : 0;
}

void tnComposition::setVideoSampling(const tnAttributes& sampling) {
    if (!m_videoTracks.empty()) m_videoTracks.front()->essenceAttr().m_Sampling = sampling;
}

void tnComposition::setVideoEssenceAttr(const tnEssenceAttr& attr) {
    // Replaces the whole record, so the frame size and group length that determineFrameRate stored
    // give way to those in attr.
    if (!m_videoTracks.empty()) m_videoTracks.front()->essenceAttr() = attr;
}

bool tnComposition::getVideoEssenceAttr(tnEssenceAttr& attr) const {
    const tnTrack* video = firstVideo();
    return video && video->getEssenceAttr(attr);
}

bool tnComposition::getAudioEssenceAttr(tnEssenceAttr& attr) const {
    const tnTrack* audio = firstAudio();
    if (!audio) return false;
    attr = audio->essenceAttr();
    return true;
}

std::uint32_t tnComposition::getVideoFrameBytes() const {
    const tnTrack* video = firstVideo();
    return video ? video->essenceAttr().m_FrameBytes : 0;
}

std::uint32_t tnComposition::getSampleRate() const {
    const tnTrack* audio = firstAudio();
    return audio ? audio->essenceAttr().m_SampleRate : kNoAudioSampleRate;
}

bool tnComposition::isCompressedAudio() const {
    const tnTrack* audio = firstAudio();
    return audio && audio->essenceAttr().m_Compressed;
}

std::uint32_t tnComposition::getSamplesPerPacket() const {
    const tnTrack* audio = firstAudio();
    return audio ? audio->essenceAttr().m_SamplesPerPacket : kNoAudioSamplesPerPacket;
}

void tnComposition::setAspect(std::uint32_t aspect) {
    if (!m_videoTracks.empty()) m_videoTracks.front()->essenceAttr().m_Aspect = static_cast<std::int32_t>(aspect);
}

// ---------------------------------------------------------------- sub-clipping

tnResult tnComposition::subclip(std::uint32_t inPoint, std::int32_t length, bool openEnded) {
    // Any negative length but "to the end" (-1) is refused with the others
    // out of bounds: cast to 32 bits it would ask for billions of frames.
    if ((inPoint == 0 && length != MultiClipSubClipper::kToEnd && std::int64_t{length} > m_duration) ||
        length < MultiClipSubClipper::kToEnd) {
        // The length is held against the duration only for an in-point of 0: with a duration of
        // 100, a length of 100 passes and 101 is refused. For other in-points the tracks decide,
        // and their exception leads to the same result code.
        TL_WriteLog(3, tnLogModule().c_str(), L"Invalid subclip inpoint (%d) or length (%d) passed", inPoint, length);
        return kInvalidSubclip;
    }
    // Only an open-ended cut that runs to the end leaves the composition open; a fixed length
    // closes it, and fillInfo then no longer reports it as open-ended.
    m_subclipClosed = !(openEnded && length == MultiClipSubClipper::kToEnd);
    for (const TrackList* list : {&m_videoTracks, &m_audioTracks, &m_dataTracks}) {
        for (const auto& track : *list) {
            try {
                track->subclip(inPoint, length, openEnded);
            } catch (const tnException&) {
                TL_WriteLog(3, tnLogModule().c_str(), L"Invalid subclip inpoint (%d) or length (%d) passed", inPoint,
                            length);
                return kInvalidSubclip;
            }
        }
    }
    // The cut changed the track lengths, so the duration has to be worked out again before anyone
    // reads it.
    updateDuration();
    return TN_S_OK;
}

// ---------------------------------------------------------------- description

std::int32_t tnComposition::recordState() const {
    const tnTrack* video = firstVideo();
    if (!m_recordTest || !video) return 0;
    // A video track without clips counts as still recording. Testing for it here also keeps back()
    // below from being called on an empty list.
    if (video->getRecordState() == 1 || video->clips().empty()) return 1;
    // Only the last clip is asked. Both 1 and -1 count as recording, while the -2 of a tnDumbClip
    // gives 0.
    return tnClip::isRecordingState(video->clips().back()->testRecordState()) ? 1 : 0;
}

// Needs at least one video track and an empty videoSamplings list, since front() below must be the
// entry pushed here; fillInfo sees to both.
void tnComposition::fillVideo(compositionInfo& info) {
    using namespace tnAttributeKeys;
    const tnTrack& video = *m_videoTracks.front();
    const tnEssenceAttr& attr = video.essenceAttr();
    info.videoSamplings.push_back(attr.m_Sampling);
    info.videoFrameRate = attr.m_FrameRate;
    tnVS& first = info.videoSamplings.front();
    // All four copies read the track's sampling rather than the record being changed, so their
    // order does not matter. With only a display width of 1920, the stored width becomes 1920 too;
    // with both present, each keeps its own value.
    copySize(first, attr.m_Sampling, kStoredWidth, kDisplayWidth);
    copySize(first, attr.m_Sampling, kStoredHeight, kDisplayHeight);
    copySize(first, attr.m_Sampling, kDisplayWidth, kStoredWidth);
    copySize(first, attr.m_Sampling, kDisplayHeight, kStoredHeight);
    const auto& clips = video.clips();
    info.headValue = clips.empty() ? 0 : clips.front()->getHeadValue();
    info.tailValue = clips.empty() ? 0 : clips.back()->getTailValue();
    info.activeFormat = attr.m_Afd;
}

void tnComposition::fillAudio(compositionInfo& info) const {
    std::uint32_t group = std::max<std::uint32_t>(1, m_audioFrameGroup);
    info.audioFrameGroup = group;
    // With no tracks of either kind this branch yields the fixed values: 48000 Hz and 7680 bytes,
    // but 0 samples.
    if (!m_videoTracks.empty() || m_audioTracks.empty()) {
        info.sampleRate = getSampleRate();
        info.audioBytesPerGroup = getAudioBytes(group);
        info.audioSamplesPerGroup = getAudioSamples(group);
        return;
    }
    // Audio only: the unit follows the rate the record was given.
    group = audioGroupOf(info.videoFrameRate);
    info.audioFrameGroup = group;
    info.sampleRate = getSampleRate();
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(info.videoFrameRate, numerator, denominator);
    // The record's rate may differ from the audio track's, because fillInfo keeps one the caller
    // has set. At 48000 Hz, 25/1 gives 1920 samples for a group of 1. A rate without a numerator
    // gives 0 samples, and so 0 bytes.
    const std::uint64_t samples = numerator == 0 ? 0 : std::uint64_t{info.sampleRate} * group * denominator / numerator;
    info.audioSamplesPerGroup = static_cast<std::uint32_t>(samples);
    info.audioBytesPerGroup = static_cast<std::uint32_t>(getChannelCount() * getBytesPerSample() * samples);
}

// The record works both ways: allSamplings, and the video and timecode rates where nothing here
// replaces them, are read as the caller left them. The call also changes the composition, as it
// may complete the start timecode and sets the record state of the tracks.
void tnComposition::fillInfo(compositionInfo* info) {
    if (!info) return;
    info->duration = getDuration();
    info->name = m_name;
    info->firstLabel = m_firstLabel;
    info->fileName = m_fileName;
    info->secondLabel = m_secondLabel;
    // Cleared so that a record used before does not carry over text from another composition.
    info->thirdLabel.clear();
    info->parentName.clear();
    info->title.clear();
    info->creationTime = m_creationTime;
    info->spareFlag = m_spareFlag;
    info->videoSamplings.clear();
    if (!m_videoTracks.empty()) {
        fillVideo(*info);
    } else if (!m_audioTracks.empty() && info->videoFrameRate == TN_FR_UNDEF) {
        // Has to come before fillAudio, which sizes the audio-only unit from this rate.
        info->videoFrameRate = m_audioTracks.front()->essenceAttr().m_FrameRate;
    }
    // A start timecode with a rate of its own overrides the record's rate; one without a usable
    // rate is rebuilt below with the same digits at the record's rate. The rebuilt timecode is
    // kept, so later calls use that rate.
    if (m_startTimecode.rate() != TN_FR_UNDEF) info->timecodeRate = m_startTimecode.rate();
    if (tnFrameRateHelper::framesPerSecond(m_startTimecode.rate()) == 0) {
        m_startTimecode = tnTimecode(m_startTimecode.hours(), m_startTimecode.minutes(), m_startTimecode.seconds(),
                                     m_startTimecode.frames(), info->timecodeRate);
    }
    info->startTimecode = m_startTimecode.toSmpteBcd();
    info->userValue = getUserValue();
    if (info->allSamplings && !m_videoTracks.empty()) {
        // Drops the entry fillVideo made, with its completed sizes, in favour of the samplings
        // reported by the clips themselves.
        info->videoSamplings.clear();
        for (const auto& clip : m_videoTracks.front()->clips()) {
            tnEssenceAttr attr;
            if (!clip->getEssenceAttr(attr)) continue;
            const auto& list = info->videoSamplings;
            // Keeps each distinct sampling once, in the order first met: clips with samplings A,
            // B, A give A, B.
            if (std::none_of(list.begin(), list.end(), [&](const tnVS& known) { return known == attr.m_Sampling; })) {
                info->videoSamplings.push_back(attr.m_Sampling);
            }
        }
    }
    info->aspect = getAspect();
    info->videoTrackCount = getVideoTrackCount();
    info->channelCount = getChannelCount();
    info->outputChannelCount = getChannelCount();
    info->audioTrackCount = getAudioTrackCount();
    info->bitsPerSample = getBitsPerSample();
    info->byteOrder = getByteOrder();
    fillAudio(*info);
    info->compressedAudio = isCompressedAudio();
    info->samplesPerPacket = getSamplesPerPacket();
    const std::int32_t state = recordState();
    info->recordState = state;
    // Recording alone is not enough: a subclip with a fixed end stays closed even while its source
    // still grows.
    info->openEnded = state == 1 && !m_subclipClosed;
    for (const TrackList* list : {&m_videoTracks, &m_audioTracks, &m_dataTracks}) {
        for (const auto& track : *list) track->setRecordState(state);
    }
    info->dataSamplings.clear();
    for (const auto& track : m_dataTracks) {
        const auto& aux = track->essenceAttr().m_AuxSamplings;
        // Tracks without an auxiliary sampling are skipped, so positions in this list need not
        // match data track numbers.
        if (!aux.empty()) info->dataSamplings.push_back(aux.front());
    }
    info->sourceEnumerator = nullptr;
    info->videoClipCount = 0;
    for (const auto& track : m_videoTracks) info->videoClipCount += static_cast<std::uint32_t>(track->clipCount());
    // The source record is reset as a whole before the path is set, so that no other field
    // survives from an earlier use.
    info->sourceRecord = compositionInfo::SourceRecord{};
    info->sourceRecord.path = m_sourcePath;
}
