/*
 * Turns the parsed sample tables of a movie track into clips whose lengths, in-points and
 * positions count in frames, and answers key frame questions for the transcode calculator. Sample
 * sizes are dealt out to the clips first; mapSamples then places their entries at the chunk
 * offsets, taking runs off the front of timeToSample as it goes. For sound a later pass replaces
 * those lengths with frames of a given rate, and for video the last clip is cut to the track's
 * duration. The searches over syncSamples rely on that vector being in ascending order.
 */
#include "tnQtTrack.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ClipTranscodeCalculator.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnQtSourceClip.h"
#include "tnVideoSamplingHelper.h"

namespace {

// Saturates at 4294967295 instead of wrapping: a plain cast would turn 4294967301 into 5, a
// plausible but wrong length or position.
std::uint32_t clampTo32(std::uint64_t value) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

tnQtTrack::~tnQtTrack() = default;

// ---------------------------------------------------------------- reading

void tnQtTrack::startClip(ClipList::iterator clip) {
    const tnVS& sampling = essenceAttr().m_Sampling;
    const std::wstring family = familyAttribute(*this);
    // A sampling without a GOP length reads as 0 and is passed over, as is a length of 1. The
    // calculator receives the track itself, so its key frame questions come back to the methods
    // below.
    if (!syncSamples.empty() && (family == L"mpeg2" || family == L"mpeg4") &&
        sampling.getInt(tnAttributeKeys::kMpegMaxGopLength, 0) > 1) {
        ClipTranscodeCalculator(**clip, *this).calculate();
    }
    tnTrack::startClip(clip);
}

void tnQtTrack::adoptAspect(const tnEssenceAttr& attr) {
    if (essenceAttr().m_Aspect == 0 && attr.m_Aspect != 0) essenceAttr().m_Aspect = attr.m_Aspect;
}

void tnQtTrack::shareAspect(tnEssenceAttr& other) {
    // The order settles both directions in one call: after this step the track has an aspect if
    // either side had one, and the next line can fill an empty other. Two aspects that are set but
    // differ both stay as they are.
    adoptAspect(other);
    if (other.m_Aspect == 0 && essenceAttr().m_Aspect != 0) other.m_Aspect = essenceAttr().m_Aspect;
}

// ---------------------------------------------------------------- key frames

bool tnQtTrack::isKeyFrame(std::uint32_t frame) {
    return std::binary_search(syncSamples.begin(), syncSamples.end(), frame);
}

// The sum is made in 64 bits; in 32 bits frame 4294967295 plus one would wrap to 0 and match an
// empty track.
bool tnQtTrack::isLastFrame(std::uint32_t frame) { return std::uint64_t{frameCount()} == std::uint64_t{frame} + 1; }

// The search includes the frame itself. With sync samples 0, 12 and 24, frame 12 answers 12, frame
// 13 answers 24 and frame 25 has no answer.
std::optional<std::uint32_t> tnQtTrack::nextKeyFrame(std::uint32_t frame) {
    const auto it = std::lower_bound(syncSamples.begin(), syncSamples.end(), frame);
    if (it == syncSamples.end()) return std::nullopt;
    return *it;
}

// Unlike nextKeyFrame this leaves the frame itself out. With sync samples 0, 12 and 24, frame 12
// answers 0, frame 13 answers 12 and frame 0 has no answer.
std::optional<std::uint32_t> tnQtTrack::previousKeyFrame(std::uint32_t frame) {
    const auto it = std::lower_bound(syncSamples.begin(), syncSamples.end(), frame);
    if (it == syncSamples.begin()) return std::nullopt;
    return *std::prev(it);
}

std::optional<std::uint32_t> tnQtTrack::keyFrameDistance(std::uint32_t) { return std::nullopt; }

// The stream is not looked at: a key frame anywhere but at frame 0 is reported as open.
bool tnQtTrack::isOpenGop(std::uint32_t keyFrame) { return keyFrame != 0; }

std::uint32_t tnQtTrack::frameCount() { return std::max(clampTo32(compositionOffsetCount), getLength()); }

// ---------------------------------------------------------------- tables

void tnQtTrack::addTimeToSample(std::uint32_t count, std::uint32_t sampleDelta) {
    // Runs have to arrive in media order, since mapSamples matches the front of the list to the
    // clips from first to last.
    timeToSample.emplace_back(count, sampleDelta);
}

std::shared_ptr<tnQtClip> tnQtTrack::findClipForDescription(std::uint32_t index) {
    std::shared_ptr<tnQtClip> last;
    for (const auto& clip : clips()) {
        auto qt = std::dynamic_pointer_cast<tnQtClip>(clip);
        if (!qt) continue;
        if (qt->sampleDescIndex() == index) return qt;
        last = qt;
    }
    return last;
}

std::shared_ptr<tnQtClip> tnQtTrack::cloneClipForSection(std::uint32_t index, std::uint32_t position) {
    const auto original = findClipForDescription(index);
    if (!original) return nullptr;
    auto clone = std::dynamic_pointer_cast<tnQtClip>(original->clone());
    if (!clone) return nullptr;
    // Map and length are emptied before the insertion, so the section starts without entries and
    // adds no frames until its own are read.
    clone->sampleMap().clear();
    clone->setLength(0);
    insertClip(position, clone);
    return clone;
}

void tnQtTrack::applySampleSizes(std::span<const std::uint32_t> sizes) {
    // Counts the samples already dealt out across clips. With ten sizes and clips of 4 and 5
    // samples, the second clip reads from size 4, and the one left over from index 9 becomes
    // pending.
    std::uint64_t index = 0;
    for (const auto& clip : clips()) {
        auto qt = std::dynamic_pointer_cast<tnQtClip>(clip);
        if (!qt) continue;
        // Each clip's entries take their sizes in order; applySampleSizes
        // refuses entries that claim more samples than there are sizes.
        qt->sampleMap().applySampleSizes(sizes.subspan(static_cast<std::size_t>(index)));
        qt->lengthFromMap();
        qt->setTrackAttributes(&essenceAttr());
        // The cap keeps the next subspan and the final iterator inside the table.
        index = std::min<std::uint64_t>(index + qt->sampleMap().totalSamples, sizes.size());
    }
    pendingSampleSizes.assign(sizes.begin() + static_cast<std::ptrdiff_t>(index), sizes.end());
}

void tnQtTrack::setConstantSampleSize(std::uint32_t size) {
    for (const auto& clip : clips()) {
        auto qt = std::dynamic_pointer_cast<tnQtClip>(clip);
        if (!qt) continue;
        qt->sampleMap().setConstantSize(size);
        qt->lengthFromMap();
    }
}

std::uint32_t tnQtTrack::mapSamples(const std::vector<std::uint64_t>& chunkOffsets) {
    const bool video = getType() == kVideo;
    std::uint64_t frameTicks = 0;
    if (video && mediaTimescale != 0) {
        std::uint32_t numerator = 0;
        std::uint32_t denominator = 0;
        tnFrameRateHelper::toRational(essenceAttr().m_FrameRate, numerator, denominator);
        // Media ticks per video frame: a time scale of 30000 at 30000/1001 frames a second gives
        // 1001. It stays 0 when the time scale or the rate is unknown, which the loop below checks
        // before dividing by it.
        if (numerator != 0) frameTicks = std::uint64_t{mediaTimescale} * denominator / numerator;
    }
    std::uint64_t trackLength = 0;
    if (clips().empty()) return 0;

    std::vector<std::shared_ptr<tnQtClip>> qtClips;
    for (const auto& clip : clips()) {
        if (auto qt = std::dynamic_pointer_cast<tnQtClip>(clip)) qtClips.push_back(std::move(qt));
    }
    for (std::size_t c = 0; c < qtClips.size(); ++c) {
        tnQtClip& clip = *qtClips[c];
        std::uint64_t firstSample = 0;
        auto& entries = clip.sampleMap().entries;
        for (std::size_t e = 0; e < entries.size(); ++e) {
            tnQtStscEntry& entry = entries[e];
            // True just for the last entry of the last clip, which has no following entry to bound
            // its chunks. Collecting the tnQtClip objects beforehand keeps this right when clips
            // of another kind come after them.
            const bool extendToEnd = c + 1 == qtClips.size() && e + 1 == entries.size();
            const std::uint64_t before = entry.sampleCountOf();
            entry.buildRuns(chunkOffsets, extendToEnd, pendingSampleSizes, firstSample);
            const std::uint64_t after = entry.sampleCountOf();
            // Building the runs can change an entry's sample count, so the total is corrected by
            // the difference: an entry going from 100 to 130 adds 30. Adding before subtracting
            // keeps the unsigned sum from dipping below zero.
            clip.sampleMap().totalSamples = clip.sampleMap().totalSamples + after - before;
            firstSample += after;
        }
        clip.lengthFromMap();
        clip.setTrackAttributes(&essenceAttr());
        if (video) {
            if (frameTicks == 0) {
                TL_WriteLog(3, tnLogModule().c_str(), L"Missing QT track timescale value");
            } else {
                if (entries.empty()) {
                    TL_WriteLog(4, tnLogModule().c_str(),
                                L"No STSC entires for thhis clip - if this clip section is used then there will be "
                                L"problems...");
                    clip.setMediaDataOffset(0);
                } else {
                    const std::uint32_t first = entries.front().firstChunk;
                    // Chunk numbers start at 1, hence the step back by one; a number outside the
                    // offset table falls back to offset 0.
                    clip.setMediaDataOffset(first >= 1 && first <= chunkOffsets.size() ? chunkOffsets[first - 1] : 0);
                }
                if (timeToSample.empty()) {
                    TL_WriteLog(4, tnLogModule().c_str(),
                                L"Map samples encountered clip entry with no \"repeats\" - unexpected!");
                    clip.setPosition(clampTo32(trackLength));
                    continue;
                }
                auto& [count, sampleDelta] = timeToSample.front();
                // Samples lasting less than two frames are ordinary video: the clip's frames come
                // off the run, so several clips can share one. A longer delta is a picture held on
                // screen: 30030 ticks at 1001 per frame makes a clip of 30 frames and uses up the
                // run.
                if (sampleDelta / frameTicks < 2) {
                    count -= std::min(count, clip.getLength());
                    if (count == 0) timeToSample.pop_front();
                } else {
                    clip.setLength(clampTo32(sampleDelta / frameTicks));
                    timeToSample.pop_front();
                }
            }
        }
        clip.setPosition(clampTo32(trackLength));
        trackLength += clip.getLength();
        if (clip.isSelfContained()) {
            clip.setInPoint(0);
            clip.setStartOffset(0);
        }
    }
    return clampTo32(trackLength);
}

void tnQtTrack::mapAudioPackets(EFrameRate rate) {
    if (getType() != kAudio || clips().empty()) return;
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(rate, numerator, denominator);
    tnEssenceAttr& attr = essenceAttr();
    const std::uint64_t sampleRate = attr.m_SampleRate;
    const std::uint64_t cadence = std::max<std::uint32_t>(1, attr.m_GroupLength);
    const bool compressed = attr.m_Compressed;
    const std::uint64_t samplesPerPacket = attr.m_SamplesPerPacket;
    // Samples in one cadence group. At 48000 Hz and 30000/1001 with a cadence of 5 this is exactly
    // 8008, while a single frame below is cut from 1601.6 to 1601.
    const std::uint64_t groupSamples = numerator == 0 ? 0 : denominator * sampleRate * cadence / numerator;
    std::uint64_t frameSamples = numerator == 0 ? 0 : sampleRate * denominator / numerator;
    // A rate whose frames hold no whole sample cannot be cut into frames.
    if (groupSamples == 0 || frameSamples == 0) {
        TN_THROW(tnException, L"Audio sample rate " + std::to_wstring(sampleRate) + L" has no samples per frame",
                 TN_E_QT_ATOM_CONTENT);
    }
    // The edit list of compressed sound starts after the encoder's priming,
    // which the first read skips by itself; counted here in frames of one
    // sample it would take a thousand frames off the clip.
    std::uint64_t start = compressed ? 0 : mediaStartOffset;
    std::uint64_t position = 0;
    std::vector<std::shared_ptr<tnQtClip>> qtClips;
    for (const auto& clip : clips()) {
        if (auto qt = std::dynamic_pointer_cast<tnQtClip>(clip)) qtClips.push_back(std::move(qt));
    }
    for (std::size_t c = 0; c < qtClips.size(); ++c) {
        tnQtClip& clip = *qtClips[c];
        TL_WriteLog(7, tnLogModule().c_str(), L"Pre-mod clip: dur: %d, in: %d, tIn: %d", clip.getLength(),
                    clip.getInPoint(), clip.getPosition());
        const std::uint64_t total = clip.sampleMap().totalSamples;
        std::uint64_t frames = 0;
        if (compressed) {
            // Packets become seconds and then frames: 469 packets of 1024 samples at 48000 Hz last
            // about 10.005 seconds, which is 250 whole frames at 25.
            frames = static_cast<std::uint64_t>(static_cast<double>(total) * samplesPerPacket / sampleRate * numerator /
                                                denominator);
            frameSamples = 1;
        } else {
            // Whole groups are counted first so that the cut-down frame size does not add up to a
            // drift. With groups of 8008, 20000 samples give 10 frames and 3984 over; two more
            // frames of 1601 leave 782.
            frames = cadence * (total / groupSamples);
            std::uint64_t leftover = total % groupSamples;
            while (leftover >= frameSamples) {
                leftover -= frameSamples;
                ++frames;
            }
            // A remainder no larger than the cadence comes from cutting 1601.6 to 1601 and is
            // ignored. A larger one completes a frame in a clip that others follow; a lone clip
            // needs more than 95 percent of a frame, over 1520 of 1601 samples.
            if (leftover > cadence) {
                const bool last = c + 1 == qtClips.size();
                if (!last) {
                    ++frames;
                } else if (qtClips.size() == 1 && leftover > frameSamples * 95 / 100) {
                    TL_WriteLog(4, tnLogModule().c_str(),
                                L"Final audio packet shorter (<5%%) than expected, will extend duration and expect to "
                                L"pad end of audio with silence.");
                    ++frames;
                }
            }
        }
        const std::uint64_t in =
            cadence * start / groupSamples + (start % groupSamples) / frameSamples + clip.getInPoint();
        const std::uint64_t skipped = start / frameSamples;
        const std::uint64_t length = frames > skipped ? frames - skipped : 0;
        clip.setInPoint(clampTo32(in));
        clip.setLength(clampTo32(length));
        clip.setPosition(clampTo32(position));
        position += length;
        // The media start offset applies to the first clip alone.
        start = 0;
    }
    attr.m_FrameRate = rate;
}

void tnQtTrack::trimToDuration(std::uint64_t trackDuration, std::uint32_t timescale) {
    updateLength();
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(essenceAttr().m_FrameRate, numerator, denominator);
    if (timescale == 0 || denominator == 0) return;
    // The added half rounds to the nearest frame: 6006 units at a time scale of 600 and 30000/1001
    // give 300. The track is only ever shortened; a duration at or above its length changes
    // nothing.
    const double exact = static_cast<double>(trackDuration) * numerator / timescale / denominator + 0.5;
    const std::uint64_t frames = static_cast<std::uint64_t>(std::max(0.0, exact));
    if (frames >= getLength() || clips().empty()) return;
    auto last = std::dynamic_pointer_cast<tnQtClip>(clips().back());
    if (!last) return;
    tnAttributes sampling;
    last->getVideoSampling(sampling);
    if (sampling.getInt(tnAttributeKeys::kMpegMaxGopLength, 0) < 2) {
        // The frames the other clips leave to the last one.
        const std::uint64_t others = getLength() - last->getLength();
        // In a track of 100 frames whose last clip has 30, a duration of 80 leaves that clip 10. A
        // duration of 60 leaves it none, and the clips before it keep their 70.
        last->setLength(clampTo32(frames > others ? frames - others : 0));
    } else {
        last->setTailTrim(clampTo32(getLength() - frames));
    }
    updateLength();
}

void tnQtTrack::adjustPresentationStart() {
    if (sampleDuration == 0 || compositionOffsets.empty()) return;
    // The earliest presentation time: within a run the first sample's, as
    // later samples of the run add whole sample durations.
    std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
    std::uint64_t index = 0;
    for (const auto& run : compositionOffsets) {
        if (run.count == 0) continue;
        // With a sample duration of 1001 and single-sample runs at offsets 2002, 5005 and 2002,
        // the times are 2002, 6006 and 4004, so the earliest is 2002.
        earliest = std::min<std::int64_t>(earliest, static_cast<std::int64_t>(index * sampleDuration) + run.offset);
        index += run.count;
    }
    // A start at or before zero needs no shift, and the untouched maximum means that the runs held
    // no samples.
    if (earliest <= 0 || earliest == std::numeric_limits<std::int64_t>::max()) return;
    if (auto first = clips().empty() ? nullptr : std::dynamic_pointer_cast<tnQtClip>(clips().front())) {
        // The shift in whole frames: 2002 ticks at 1001 per sample take 2 off the head trim. Both
        // this and the media start stop at zero instead of wrapping.
        const std::uint64_t frames = static_cast<std::uint64_t>(earliest) / sampleDuration;
        first->setHeadTrim(first->headTrim() > frames ? static_cast<std::uint32_t>(first->headTrim() - frames) : 0);
    }
    const auto shift = static_cast<std::uint64_t>(earliest);
    mediaStartOffset = mediaStartOffset > shift ? static_cast<std::uint32_t>(mediaStartOffset - shift) : 0;
}
