/*
 * Plays a track, a list of clips in position order, as one run of frames. Video is read in
 * sequence: readVideoFrame() steps a ClipFrameManager through the current clip and moves to the
 * next clip when that one ends. readData() and readAudio() find their clip by timeline frame
 * number, and readAudio() may fill one unit of several frames from more than one clip. m_attr
 * holds the track's format: validateClips() fills it from a clip and compares later ones with it,
 * and the readers take frame size, group length and sample size from it. Repeated clips go through
 * a one-frame cache.
 */
#include "tnTrack.h"

#include <algorithm>
#include <cstring>

#include "MultiClipSubClipper.h"
#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnAudioTimeline.h"
#include "tnBaseComposition.h"
#include "tnException.h"
#include "tnFrameInfo.h"
#include "tnFrameSourceRange.h"
#include "tnFrameStatus.h"
#include "tnLogModule.h"
#include "tnRateText.h"
#include "tnVideoSamplingHelper.h"

namespace {

// The frame size fixed by the stream, else the worst case of the sampling at
// its rate; 0 when neither can be told, so callers fall back on what else
// they know.
std::uint32_t worstCaseFrameBytes(const tnEssenceAttr& attr) {
    if (attr.m_FixedFrameBytes != 0) return attr.m_FixedFrameBytes;
    return tnVideoSamplingHelper::maxFrameBytesOrZero(attr.m_Sampling, attr.m_FrameRate);
}

const wchar_t* aspectName(std::int32_t aspect) {
    switch (aspect) {
        case 1:
            return L"ASPECT4x3";
        case 2:
            return L"ASPECT16x9";
        case 3:
            return L"ASPECT221_1";
        default:
            return L"ASPECT_UNDEF";
    }
}

bool sameValue(const tnAttributes& x, const tnAttributes& y, const std::wstring& key) {
    // An attribute missing from both sets counts as equal, one missing from a single set as
    // different; get() is reached only when both have it.
    const bool inX = x.hasAttribute(key);
    if (inX != y.hasAttribute(key)) return false;
    return !inX || x.get(key) == y.get(key);
}

void copyValue(tnAttributes& to, const tnAttributes& from, const std::wstring& key) {
    const auto& value = from.get(key);
    if (value.type() == tnAttributes::Value::Int) {
        to.set(key, value.asInt());
    } else {
        to.set(key, value.asString());
    }
}

std::uint32_t intOr(const tnAttributes& set, const std::wstring& key, const std::wstring& fallbackKey) {
    if (set.hasAttribute(key)) return static_cast<std::uint32_t>(set.get(key).asInt());
    return static_cast<std::uint32_t>(set.getInt(fallbackKey, 0));
}

}  // namespace

const wchar_t* tnTrack::aspectName(std::int32_t aspect) { return ::aspectName(aspect); }

tnTrack::~tnTrack() = default;

// Passing kUndefined as wanted accepts a track of any defined type, as readData() does; a wanted
// kVideo or kAudio must match exactly. A mismatch throws and is not returned as a code.
void tnTrack::checkType(std::uint32_t wanted) const {
    if (m_type == kUndefined) {
        TN_THROW(tnException, L"Attempted to read from undefined track type", kWrongTrackType);
    }
    if (wanted == kVideo && m_type != kVideo) {
        TN_THROW(tnException, L"Attempted to read video from non-video track", kWrongTrackType);
    }
    if (wanted == kAudio && m_type != kAudio) {
        TN_THROW(tnException, L"Attempted to read audio from non-audio track", kWrongTrackType);
    }
}

void tnTrack::updateLength() {
    if (m_clips.empty()) {
        m_length = 0;
        return;
    }
    const tnClip& last = *m_clips.back();
    // A last clip of length 0xFFFFFFFF leaves m_length at its former value. Otherwise that clip
    // alone decides, so the list must be in position order: position 100 and effective length 50
    // give 150.
    if (last.getLength() != 0xFFFFFFFF) m_length = last.getPosition() + last.getEffectiveLength();
}

// Leaves the cursor on the returned clip, so a nextClip() straight after returns that clip again;
// firstClip() moves past the one it returns.
std::shared_ptr<tnClip> tnTrack::getClip(std::uint32_t index) {
    if (index >= m_clips.size()) return nullptr;
    m_cursor = std::next(m_clips.begin(), index);
    return *m_cursor;
}

std::shared_ptr<tnClip> tnTrack::firstClip() {
    m_cursor = m_clips.begin();
    return nextClip();
}

std::shared_ptr<tnClip> tnTrack::nextClip() {
    if (m_cursor == m_clips.end()) return nullptr;
    return *m_cursor++;
}

std::shared_ptr<tnClip> tnTrack::lastClip() {
    if (m_clips.empty()) return nullptr;
    m_cursor = std::prev(m_clips.end());
    return *m_cursor;
}

bool tnTrack::getAttributes(tnAttributes& sampling) const {
    sampling = m_attr.m_Sampling;
    return sampling.hasAttribute(tnAttributeKeys::kFamily);
}

bool tnTrack::getEssenceAttr(tnEssenceAttr& attr) const {
    attr = m_attr;
    return attr.m_Sampling.hasAttribute(tnAttributeKeys::kFamily);
}

std::int32_t tnTrack::getRecordState() const { return m_clips.empty() ? -1 : m_clips.back()->getRecordState(); }

void tnTrack::setRecordState(std::int32_t state) {
    for (auto& clip : m_clips) clip->setRecordState(state);
}

// An index past the end appends, unlike in replaceClip(), which refuses it. m_length keeps its old
// value until updateLength() runs.
void tnTrack::insertClip(std::size_t index, std::shared_ptr<tnClip> clip) {
    m_clips.insert(std::next(m_clips.begin(), static_cast<std::ptrdiff_t>(std::min(index, m_clips.size()))),
                   std::move(clip));
}

bool tnTrack::replaceClip(std::size_t index, std::shared_ptr<tnClip> clip) {
    if (index >= m_clips.size()) return false;
    *std::next(m_clips.begin(), static_cast<std::ptrdiff_t>(index)) = std::move(clip);
    return true;
}

void tnTrack::sortClips() {
    // The list's own sort is stable and leaves iterators valid, so clips at equal positions keep
    // their order and m_current still points at its clip.
    m_clips.sort([](const auto& x, const auto& y) { return x->getPosition() < y->getPosition(); });
}

void tnTrack::adoptAspect(const tnEssenceAttr& attr) {
    // The first known aspect stays: a later, different one is not taken over but makes
    // validateClips() report mixed sampling.
    if (m_attr.m_Aspect == 0 && attr.m_Aspect != 0) m_attr.m_Aspect = attr.m_Aspect;
}

void tnTrack::subclip(std::uint32_t inPoint, std::int32_t length, bool openEnded) {
    // Reading starts again on whatever the cut leaves, even a part-way cut.
    m_cursor = m_current = m_clips.end();
    // With no frame manager, the next readVideoFrame() starts at the first clip and prepares the
    // clips anew. The cached frame belongs to a clip of the old list and is dropped together with
    // the pointer to it.
    m_frameManager.reset();
    m_repeatClip = nullptr;
    m_cache.clear();
    MultiClipSubClipper(inPoint, length, openEnded).apply(m_clips);
}

// ---------------------------------------------------------------- validation

tnResult tnTrack::validateClips() {
    if (m_clips.empty() || m_type != kVideo) return kNoVideo;
    using namespace tnAttributeKeys;
    bool mixed = false;
    for (auto& clip : m_clips) {
        // A clip already validated and without head transcoding is left out, and so takes no part
        // in the comparison either.
        if (clip->isValidated() && clip->getHeadTranscode() == 0) continue;
        tnEssenceAttr attr;
        if (!clip->getEssenceAttr(attr)) return kNoAttributes;
        clip->setFrameSizeHint(worstCaseFrameBytes(attr));
        adoptAspect(attr);
        tnVS& ours = m_attr.m_Sampling;
        if (!ours.hasAttribute(kStoredHeight) && attr.m_Sampling.hasAttribute(kStoredHeight)) {
            copyValue(ours, attr.m_Sampling, kStoredHeight);
        }
        // A codec marks the track's attributes as already assigned; until then there is nothing to
        // compare a clip with.
        if (!ours.hasAttribute(kCodec)) {
            TL_WriteLog(7, tnLogModule().c_str(), L"Assigning attributes from the first clip onto the track");
            // The clip's attributes replace the track's except for these two, which set the unit
            // size readAudio() works with.
            const std::uint32_t frameBytes = m_attr.m_FrameBytes;
            const std::uint32_t groupLength = m_attr.m_GroupLength;
            m_attr = attr;
            m_attr.m_FrameBytes = frameBytes;
            m_attr.m_GroupLength = groupLength;
        } else {
            const bool sameSampling = ours == attr.m_Sampling;
            const bool sameAspect = m_attr.m_Aspect == attr.m_Aspect;
            const bool sameRate = m_attr.m_FrameRate == attr.m_FrameRate;
            const bool sameBitRate = sameValue(ours, attr.m_Sampling, kBitRate);
            if (!(sameSampling && sameAspect && sameRate && sameBitRate)) {
                const wchar_t* name = clip->getName().c_str();
                if (!sameSampling)
                    TL_WriteLog(7, tnLogModule().c_str(), L"Found an incorrect sampling flavour in clip '%s'", name);
                if (m_attr.m_Aspect != 0 && !sameAspect) {
                    TL_WriteLog(7, tnLogModule().c_str(), L"Found an incorrect aspect value in clip '%s'", name);
                    TL_WriteLog(7, tnLogModule().c_str(), L"Expected [%s], found [%s]", aspectName(m_attr.m_Aspect),
                                aspectName(attr.m_Aspect));
                }
                if (!sameRate) {
                    TL_WriteLog(7, tnLogModule().c_str(), L"Found an incorrect Frame Rate value in clip '%s'", name);
                    TL_WriteLog(7, tnLogModule().c_str(), L"Expected \"%s\", found \"%s\"",
                                rateTextForLog(m_attr.m_FrameRate), rateTextForLog(attr.m_FrameRate));
                }
                if (!sameBitRate)
                    TL_WriteLog(7, tnLogModule().c_str(), L"Found an incorrect bitRate value in clip \"%s\"", name);
                TL_WriteLog(7, tnLogModule().c_str(), L"Track:\n%sClip:\n%s", ours.toXmlText(),
                            attr.m_Sampling.toXmlText());
                TL_WriteLog(4, tnLogModule().c_str(), L"Mixed sampling in clips");
                // The loop goes on, so the remaining clips still get their size hint and are
                // compared too.
                mixed = true;
            }
        }
        if (m_attr.m_BlockAlign != attr.m_BlockAlign) {
            TL_WriteLog(4, tnLogModule().c_str(), L"Mixed sample size in clips %d vs %d", m_attr.m_BlockAlign,
                        attr.m_BlockAlign);
        }
    }
    return mixed ? kMixedSampling : TN_S_OK;
}

std::wstring tnTrack::dump() const {
    using namespace tnAttributeKeys;
    std::wstring text;
    const tnVS& sampling = m_attr.m_Sampling;
    if (m_type == kVideo) {
        text = L"Video " + std::to_wstring(intOr(sampling, kDisplayWidth, kStoredWidth)) + L" x " +
               std::to_wstring(intOr(sampling, kDisplayHeight, kStoredHeight)) + L", " +
               hzTextForLog(m_attr.m_FrameRate) + L"\n";
    } else {
        text = L"Audio " + std::to_wstring(m_attr.m_SampleRate) + L" Hz " + std::to_wstring(m_attr.m_Channels) +
               L" channel" + (m_attr.m_Channels == 1 ? L" " : L"s") + L" x " + std::to_wstring(m_attr.m_BitsPerSample) +
               L" bits\n";
    }
    for (const auto& clip : m_clips) text += L"Clip {" + clip->dump(m_type) + L"}\n";
    return text;
}

// ---------------------------------------------------------------- clips

void tnTrack::startClip(ClipList::iterator clip) {
    m_current = clip;
    // No frame manager means reading is just starting: all clips are prepared now, and the moves
    // from clip to clip that follow skip this.
    if (!m_frameManager) {
        for (auto& each : m_clips) each->prepare();
    }
    const bool last = std::next(clip) == m_clips.end();
    m_frameManager = std::make_unique<ClipFrameManager>(**clip, last, m_frameAccurate);
}

tnResult tnTrack::resolve(ClipList::iterator clip) {
    if (clip == m_clips.end()) return kEndOfTimeline;
    // Turns a tnException thrown while clips are prepared or the frame manager is built into a
    // result, so readers can return it like other failures.
    try {
        startClip(clip);
    } catch (const tnException& e) {
        return e.code();
    }
    return TN_S_OK;
}

tnResult tnTrack::frameInfo(bool enable, std::uint32_t* headPreCharge, std::uint32_t* tailPostCharge) {
    // Set even when the call fails, since startClip() hands the flag to the frame managers made
    // later. The charges can be asked only for a single clip and before reading has begun.
    m_frameAccurate = m_clips.size() == 1 && enable;
    if (!m_frameAccurate || m_frameManager) return TN_E_FAIL;
    const tnResult result = resolve(m_clips.begin());
    if (tnFailed(result)) {
        m_frameManager.reset();
        return result;
    }
    if (headPreCharge) *headPreCharge = m_clips.front()->getHeadPreCharge();
    if (tailPostCharge) *tailPostCharge = m_clips.front()->getTailPostCharge();
    return result;
}

tnTrack::ClipList::iterator tnTrack::clipAt(std::uint32_t frame) {
    for (auto it = m_clips.begin(); it != m_clips.end(); ++it) {
        const tnClip& clip = **it;
        // Written as a difference so that position plus span cannot overflow: with position 100
        // and span 50, frame 149 gives 49 and fits, 150 does not.
        if (frame >= clip.getPosition() && frame - clip.getPosition() < clip.getSpan()) return it;
    }
    // A single clip still being recorded holds frames beyond its known end.
    if (m_clips.size() == 1) {
        tnClip& only = *m_clips.front();
        // Any frame number is then taken as this clip's, even one before its position, which
        // readData() evens out by its clamp.
        if (tnClip::isRecordingState(only.getRecordState()) || only.isOpenEnded()) return m_clips.begin();
    }
    TN_THROW(tnException, L"Ran off end of timeline", kEndOfTimeline);
}

// ---------------------------------------------------------------- data

tnResult tnTrack::readData(std::uint32_t n, std::uint32_t bufferSize, void* buffer, std::uint32_t* length,
                           std::uint32_t* clipLength) {
    checkType(kUndefined);
    tnClip& clip = **clipAt(n);
    // Signed 64-bit, as a recording clip can be returned for a frame ahead of its position: with
    // position 100 and in point 30, n 120 gives frame 50, while n 40 gives -30, clamped to 0.
    const std::int64_t clipFrame = std::max<std::int64_t>(0, std::int64_t{n} - clip.getPosition() + clip.getInPoint());
    std::uint32_t spareLength = clip.getSpan();
    if (!clipLength) clipLength = &spareLength;
    *length = 0;
    const tnResult result =
        clip.readFrame(m_type, static_cast<std::uint32_t>(clipFrame), clip.getStartOffset(), clip.getFrameSizeHint(),
                       bufferSize, m_attr.m_FrameBytes, m_attr.m_GroupLength, buffer, clipLength, length);
    // Frames without data still go out, as two bytes of zeros.
    if (*length == 0 && bufferSize >= 2) {
        *length = 2;
        std::memset(buffer, 0, 2);
    }
    return result;
}

// ---------------------------------------------------------------- video

std::uint32_t tnTrack::videoBufferSize(tnClip& clip) {
    tnEssenceAttr attr;
    clip.getEssenceAttr(attr);
    // Asks the clip first and the track only when the clip gives no limit. A frame size of 120000
    // with limit 400000 yields 120000.
    const std::uint32_t limit = worstCaseFrameBytes(attr);
    if (limit != 0) {
        const std::uint32_t frameBytes = attr.m_FrameBytes;
        // A clip that does not know its frame size gets room for its worst case.
        if (frameBytes == 0) return limit;
        // Stored on the track because readVideoFrame() passes m_attr.m_FrameBytes on to
        // readFrame().
        if (m_attr.m_FrameBytes != frameBytes) m_attr.m_FrameBytes = frameBytes;
        return std::min(frameBytes, limit);
    }
    const std::uint32_t trackLimit = worstCaseFrameBytes(m_attr);
    const std::uint32_t trackBytes = m_attr.m_FrameBytes;
    if (trackBytes != 0 && (trackLimit == 0 || trackBytes < trackLimit)) return trackBytes;
    return trackLimit;
}

tnResult tnTrack::readVideoFrame(std::uint32_t n, std::uint32_t bufferSize, void* buffer, std::uint32_t* length,
                                 std::uint32_t* clipLength, tnFrameInfo* info) {
    checkType(kVideo);
    // The first read, or one after subclip() or a failed frameInfo(), starts at the first clip. n
    // does not choose the frame; it only goes to the manager and the log.
    if (!m_frameManager) {
        if (const tnResult result = resolve(m_clips.begin()); tnFailed(result)) {
            if (result == kEndOfTimeline)
                TL_WriteLog(3, tnLogModule().c_str(), L"Error track::readVideoFrame(%d) ran off end of timeline", n);
            return result;
        }
    }
    for (;;) {
        try {
            // next() steps one frame on and tells the end of the clip by an exception; the loop
            // then tries the following clip, so clips without frames to give are passed over.
            m_frameManager->next();
            break;
        } catch (const tnEndOfClipException& e) {
            (*m_current)->endOfClip();
            const auto following = std::next(m_current);
            if (following == m_clips.end()) {
                TL_WriteLog(3, tnLogModule().c_str(),
                            L"Error track::readVideoFrame(%d) ran off end of timeline (end of clip discovered at %s, "
                            L"line %d)",
                            n, e.file(), e.line());
                return kEndOfTimeline;
            }
            if (const tnResult result = resolve(following); tnFailed(result)) return result;
        }
    }
    ClipFrameManager& manager = *m_frameManager;
    const ClipFrameManager::Stage stage = manager.currentStage();
    tnClip& clip = **m_current;
    const std::uint32_t clipFrame = manager.clipFrame();
    manager.setServed(n);

    std::uint32_t spareLength = clip.getSpan();
    if (!clipLength) clipLength = &spareLength;
    *length = 0;
    tnResult result = TN_S_OK;
    // This stage has no data to read: its status goes out with length 0.
    if (stage.status != TN_S_POSTCHARGE_NOT_READ) {
        if (bufferSize == 0) bufferSize = videoBufferSize(clip);
        // A clip length that the read changes makes the manager treat the clip as open-ended,
        // which in turn keeps kRecordingFinished from becoming a failure below.
        const std::uint32_t knownLength = *clipLength;
        if (clip.getRepeatCount() != 0) {
            result = readRepeat(clip, bufferSize, static_cast<std::uint8_t*>(buffer), length, clipLength);
        } else if (info && info->rangeWanted) {
            result = readNamingRange(buffer, bufferSize, length, *info, [&] {
                return clip.readFrame(kVideo, clipFrame, clip.getStartOffset(), clip.getFrameSizeHint(), bufferSize,
                                      m_attr.m_FrameBytes, m_attr.m_GroupLength, buffer, clipLength, length);
            });
        } else {
            result = clip.readFrame(kVideo, clipFrame, clip.getStartOffset(), clip.getFrameSizeHint(), bufferSize,
                                    m_attr.m_FrameBytes, m_attr.m_GroupLength, buffer, clipLength, length);
        }
        if (*clipLength != knownLength) manager.setOpenEnded();
        // A clip that ends short of the length it states fails; one of no
        // known length (a transport stream) ends where its stream does.
        const bool lengthStated = clip.getLength() != tnBaseComposition::kUnknownDuration;
        if (!manager.isOpenEnded() && lengthStated && result == kRecordingFinished) result = kReadFailed;
    }
    if (tnSucceeded(result)) {
        if (info) {
            clip.getVideoSampling(info->sampling);
            info->mode = manager.takeMode();
        }
        // Plain success takes the status of the stage; another successful status stands and,
        // unless it is kRecordingFinished, is logged when it is not the expected one.
        if (result == TN_S_OK) {
            result = stage.status;
        } else if (result != kRecordingFinished && result != stage.status) {
            TL_WriteLog(4, tnLogModule().c_str(), L"%s",
                        std::wstring(L"Read frame has unexpected status. Expected ") +
                            tnFrameStatus::name(stage.status) + L" received " + tnFrameStatus::name(result));
        }
    }
    return result;
}

tnResult tnTrack::readNamingRange(void* buffer, std::uint32_t bufferSize, std::uint32_t* length, tnFrameInfo& info,
                                  const std::function<tnResult()>& read) {
    // While request exists, the code reached by read() can name a place in a file instead of
    // delivering the bytes; with no range named, this is a plain read.
    tnFrameRangeRequest request(buffer, info.rangeHeadBytes);
    const tnResult result = read();
    std::optional<tnFrameSourceRange>& named = request.named();
    if (!named) return result;
    const std::uint32_t head = request.headBytes();
    // The range serves only if it is the whole frame after the head: head 16 and range 5000 need a
    // length of 5016.
    if (tnSucceeded(result) && *length == head + named->length) {
        info.rangeOffset = named->offset;
        info.rangeLength = named->length;
        info.rangeDescriptor = named->file().descriptor();
        info.rangeFile = named->source->identity();
        // Moved last, as identity() still needs it above; the track holds the source after the
        // request is gone, while info carries the descriptor.
        m_rangeSource = std::move(named->source);
        return result;
    }
    // The frame turned out other than the bytes named: they belong after its
    // head, where they would have been read.
    std::error_code error;
    // A buffer shorter than the head gives 0, not a wrapped difference; buffer 1000, head 16 and
    // range 2000 give 984.
    const std::uint32_t wanted = std::min(named->length, bufferSize > head ? bufferSize - head : 0);
    if (named->file().readAt(named->offset, static_cast<std::uint8_t*>(buffer) + head, wanted, error) != wanted) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Error track::readVideoFrame: the frame's source no longer holds it");
        return kReadFailed;
    }
    return result;
}

tnResult tnTrack::readRepeat(tnClip& clip, std::uint32_t wanted, std::uint8_t* buffer, std::uint32_t* length,
                             std::uint32_t* clipLength) {
    // The cache holds frame 0 of one clip under key 0, so a different clip has to empty it first.
    if (&clip != m_repeatClip) m_cache.clear();
    const std::uint8_t* cached = nullptr;
    const std::uint32_t cachedLength = m_cache.find(0, cached, nullptr, 0);
    if (cachedLength != 0) {
        if (m_type != kAudio) {
            tnVS sampling;
            clip.getVideoSampling(sampling);
            // An IMX frame carries stuffing after its picture: a shorter buffer
            // takes what fits.
            if (wanted >= cachedLength || sampling.isEqual(tnAttributeKeys::kBrand, L"imx")) {
                *length = std::min(wanted, cachedLength);
                std::memcpy(buffer, cached, *length);
                return TN_S_OK;
            }
            TL_WriteLog(3, tnLogModule().c_str(), L"tnTrack::readRepeat: Cached frame wrong length %d, expected %d",
                        cachedLength, wanted);
            return kReadFailed;
        }
        // A longer cached run serves a shorter request, but not the reverse: 1601 samples of 4
        // bytes are 6404, and a request for 6408 reads anew.
        if (cachedLength >= wanted) {
            std::memcpy(buffer, cached, wanted);
            *length = wanted;
            return TN_S_OK;
        }
        m_cache.clear();
    }
    auto frame = std::make_unique<std::uint8_t[]>(wanted);
    std::uint32_t got = 0;
    const tnResult result = clip.readFrame(m_type, 0, clip.getStartOffset(), clip.getFrameSizeHint(), wanted,
                                           m_attr.m_FrameBytes, m_attr.m_GroupLength, frame.get(), clipLength, &got);
    // Any status but plain success is returned uncached, so the next call reads again.
    if (result != TN_S_OK) return result;
    got = std::min(got, wanted);
    // Swapped before caching, so the cached bytes are already in the track's order and later hits
    // need no swap.
    if (m_type == kAudio) swapAudio(clip, frame.get(), got);
    m_repeatClip = &clip;
    // Copied out before add() takes over the buffer and leaves frame empty.
    std::memcpy(buffer, frame.get(), got);
    *length = got;
    m_cache.add(0, std::move(frame), got, 1, 0);
    return TN_S_OK;
}

// ---------------------------------------------------------------- audio

void tnTrack::swapAudio(tnClip& clip, std::uint8_t* data, std::uint32_t bytes) const {
    if (m_type != kAudio) return;
    tnEssenceAttr attr;
    if (!clip.getEssenceAttr(attr)) return;
    // Compressed data has no plain samples to reverse, and samples already in the track's order
    // must not be turned round.
    if (attr.m_Compressed || attr.m_ByteOrder == m_attr.m_ByteOrder) return;
    if (attr.m_AudioLayout != 1 && attr.m_AudioLayout != 2) return;
    if (attr.m_BitsPerSample < 16) return;
    // Each sample's bytes reversed, whatever its width: only whole samples, and
    // never beyond the bytes read.
    const std::uint32_t width = static_cast<std::uint32_t>(attr.m_BitsPerSample) / 8;
    // 24-bit samples have width 3: with 8 bytes read, two samples are reversed and the last 2
    // bytes stay as they are.
    for (std::uint32_t at = 0; at + width <= bytes; at += width) std::reverse(data + at, data + at + width);
}

// Works out the samples of five frames, rounded as in samplesBefore(), for readAudio() to skip by.
// With 8008 samples in a unit of 5 frames the entries are 1602, 1602, 1601, 1602, 1601, which add
// up to 8008 again. Group length and sample size must not be 0.
void tnTrack::makeCadence() {
    const std::uint64_t g = m_attr.m_GroupLength;
    const std::uint64_t b = m_attr.m_FrameBytes / m_attr.m_BlockAlign;
    // With a group of 5, entry k holds frame k - 1 of the unit and entry 0 holds frame 4, so that
    // walking back from entry 2 meets frames 1 and 0.
    constexpr std::uint64_t kFrameOf[5] = {4, 5, 1, 2, 3};
    for (std::size_t k = 0; k < 5; ++k) {
        const std::uint64_t j = kFrameOf[k] % g;
        m_cadence[k] = static_cast<std::uint32_t>((b * (j + 1) + 2) / g - (b * j + 2) / g);
    }
}

std::uint32_t tnTrack::samplesBefore(std::uint32_t i) const {
    // Running totals, so that a unit cut at a frame still adds up: 8008 samples in 5 frames give
    // 1602, 3203, 4805, 6406 and 8008.
    const std::uint64_t g = std::max<std::uint32_t>(1, m_attr.m_GroupLength);
    const std::uint64_t b = m_attr.m_FrameBytes / m_attr.m_BlockAlign;
    // The same rounding as the cadence: frames alternate 1602 and 1601
    // samples at 29.97 and 48 kHz, 801 and 800 at 59.94.
    return static_cast<std::uint32_t>(g > 1 ? (i * b + 2) / g : i * b);
}

void tnTrack::appendTimeline(const tnClip& clip, std::uint32_t offset, std::uint32_t frames, std::uint32_t bytes,
                             tnAudioTimeline& record) const {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(m_attr.m_FrameRate, numerator, denominator);
    // Rounded to the nearest by doubling, adding one and halving: at 30000/1001 and 48000 Hz,
    // offset 1 is 1601.6 samples and gives 1602. A numerator of 0 gives position 0.
    const std::uint64_t samplePosition =
        numerator == 0 ? 0 : (std::uint64_t{denominator} * m_attr.m_SampleRate * offset * 2 / numerator + 1) / 2;
    const std::uint64_t samples = bytes / m_attr.m_BlockAlign;
    record.append(clip.audioTimeline().cut(offset, frames, samplePosition, samples));
}

tnResult tnTrack::readAudio(std::uint32_t n, std::uint32_t bufferSize, void* buffer, std::uint32_t* bytes,
                            std::uint32_t* clipSpan, tnAudioTimeline& record) {
    checkType(kAudio);
    auto& format = record.format();
    format.channels = m_attr.m_Channels;
    format.byteOrder = m_attr.m_ByteOrder;
    format.audioCoding = m_attr.m_AudioLayout;
    format.bitsPerSample = static_cast<std::uint32_t>(m_attr.m_BitsPerSample);
    format.sampleRate = m_attr.m_SampleRate;
    format.frameRate = m_attr.m_FrameRate;
    *bytes = 0;
    const std::uint32_t g = std::max<std::uint32_t>(1, m_attr.m_GroupLength);
    const std::uint32_t blockAlign = m_attr.m_BlockAlign;
    const std::uint32_t unitBytes = m_attr.m_FrameBytes;
    // Checked before the clips are searched, since samplesBefore(), makeCadence() and
    // appendTimeline() divide by it.
    if (blockAlign == 0) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Error track::readAudioFrame(%d) audio track has no sample size", n);
        return kReadFailed;
    }
    auto it = std::find_if(m_clips.begin(), m_clips.end(), [n](const auto& clip) {
        return n >= clip->getPosition() && (n - clip->getPosition() < clip->getSpan() || clip->isOpenEnded());
    });
    if (it == m_clips.end()) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Error track::readAudioFrame(%d) ran off end of timeline", n);
        return kEndOfTimeline;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    // Bytes of the whole unit; the reads never go past the caller's buffer.
    const std::uint32_t unitLimit = g < 2 ? bufferSize : std::min(bufferSize, unitBytes);
    std::uint32_t framesDone = 0;
    std::uint32_t bytesDone = 0;
    tnResult result = TN_S_OK;
    while (it != m_clips.end() && framesDone < g && result == TN_S_OK) {
        tnClip& clip = **it;
        const std::uint64_t position = clip.getPosition();
        const std::uint32_t span = clip.getSpan();
        const bool openEnded = clip.isOpenEnded();
        const std::uint64_t at = std::uint64_t{n} + framesDone;
        std::uint32_t want = unitLimit > bytesDone ? unitLimit - bytesDone : 0;
        if (position + span < at && !openEnded) {
            TL_WriteLog(3, tnLogModule().c_str(),
                        L"Error track::readAudioFrame(%d) ran off end of timeline (audio spans >1 clip)", n);
            return kEndOfTimeline;
        }
        if (at < position) {
            TL_WriteLog(3, tnLogModule().c_str(),
                        L"Error track::readFrame(%d) encountered unexpected gap in timeline\n", n);
            return kGapInTimeline;
        }
        const auto offset = static_cast<std::uint32_t>(at - position);
        if (clipSpan) *clipSpan = span;
        const bool recording = tnClip::isRecordingState(clip.getRecordState());
        // A recording clip is taken to hold the whole unit, whatever its span says; for others
        // only the frames left in the span count.
        const std::uint32_t available = recording ? g : (span > offset ? span - offset : 0);
        const std::uint32_t needed = g - framesDone;
        std::uint32_t frames = needed;
        if (needed >= available) {
            // Take a unit of 5 frames and 8008 samples of 4 bytes: with 2 frames left the clip
            // supplies 3203 samples, 12812 bytes, and the next one the other 4805.
            if (available + framesDone < g) {
                // The clip ends inside the unit: the samples of its frames.
                want = blockAlign * (samplesBefore(available + framesDone) - samplesBefore(framesDone));
                frames = available;
            } else {
                frames = available == 0 && openEnded ? 1 : available;
            }
        }
        // Keeps bytesDone from passing bufferSize, on which this subtraction itself depends.
        if (want > bufferSize - bytesDone) want = bufferSize - bytesDone;

        if (clip.getRepeatCount() != 0 && want != 0) {
            std::uint32_t got = 0;
            std::uint32_t clipLength = span;
            result = readRepeat(clip, want, out + bytesDone, &got, &clipLength);
            *bytes += got;
            if (tnFailed(result)) break;
            appendTimeline(clip, offset, frames, want, record);
            bytesDone += want;
            framesDone += frames;
        } else if (frames != 0) {
            std::uint32_t clipFrame = clip.getInPoint() + offset;
            std::uint64_t essenceOffset = clip.getStartOffset();
            if (g > 1) {
                // Made on first use; a first entry of 0 means it has not been worked out yet.
                if (m_cadence[0] == 0) makeCadence();
                // Read from the start of the essence's unit, skipping the
                // samples of its frames before ours.
                const std::uint32_t into = clipFrame % g;
                clipFrame -= into;
                // Aligns the cadence with the track's units. For a clip at position 0 with in
                // point 2, read at frame 0, into and phase are both 2: entries 2 and 1 are
                // skipped, 1601 + 1602 = 3203 samples, the same as samplesBefore(2).
                const auto phase =
                    static_cast<std::uint32_t>((std::uint64_t{g} - clip.getPosition() % g + clip.getInPoint()) % g);
                for (std::uint32_t i = 0; i < into; ++i) {
                    essenceOffset += std::uint64_t{m_cadence[(phase + 5 - i) % 5]} * blockAlign;
                }
            }
            std::uint32_t clipLength = span;
            std::uint32_t got = 0;
            result = clip.readFrame(kAudio, clipFrame, essenceOffset, clip.getFrameSizeHint(), want, unitBytes, g,
                                    out + bytesDone, &clipLength, &got);
            got = std::min(got, want);
            *bytes += got;
            if (tnSucceeded(result)) swapAudio(clip, out + bytesDone, got);
            if (openEnded && result == kRecordingFinished) {
                // With one frame per unit, the end of a recording counts as plain success.
                if (g < 2) {
                    result = TN_S_OK;
                } else {
                    // The frames the bytes got cover, reported as "End of Audio File".
                    frames = 4;
                    // Finds the smallest number of frames whose bytes reach got, so a partly
                    // filled frame counts: with 8008 samples of 4 bytes per unit, 12800 bytes lie
                    // beyond 6408 but within 12812, thus 2 frames. Anything larger than four
                    // frames stays at 4.
                    for (std::uint32_t i = 1; i <= 4; ++i) {
                        if (blockAlign * ((i * (unitBytes / blockAlign) + 2) / g) >= got) {
                            frames = i;
                            break;
                        }
                    }
                    want = got;
                    // The frame count travels in the code, kEndOfAudioFile + 1 to + 4; being other
                    // than TN_S_OK, it also ends the loop.
                    result = kEndOfAudioFile + static_cast<tnResult>(frames);
                }
            }
            if (tnSucceeded(result)) appendTimeline(clip, offset, frames, want, record);
            // Advances by want even after a short read, so what the next clip delivers lands at
            // its own place in the unit.
            bytesDone += want;
            framesDone += frames;
            if (tnFailed(result)) break;
            if (openEnded && clipLength != 0) clip.setLength(clipLength);
        }
        // A recording clip is left only when its end was reported, another one once its last frame
        // has been used, as with span 102, offset 100 and 2 frames.
        if (recording ? (result >= kEndOfAudioFile + 1 && result <= kEndOfAudioFile + 4) : offset + frames == span) {
            ++it;
        }
    }
    return result;
}
