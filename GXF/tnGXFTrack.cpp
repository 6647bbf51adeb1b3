/*
 * Serves video and audio reads of a track by finding the clip that covers the asked frame and
 * handing the read to it. Video is asked for by source frame, audio by the file's own frame
 * number, which rememberFileTimeline records per clip and fileFrame looks up. So
 * rememberFileTimeline has to run on the clips as parsed, before a cut changes their starts. An
 * audio read that crosses from one clip into an adjoining one is split in two, and the wrapper is
 * told of the transition before the clip is read.
 */
#include "tnGXFTrack.h"

#include <algorithm>

#include "TolvernLog.h"
#include "tnAudioTimeline.h"
#include "tnException.h"
#include "tnGXF.h"

std::shared_ptr<tnClip> tnGXFTrack::clipAt(std::uint32_t n) const {
    // The sum is made in 64 bits so that a position near the 32-bit limit cannot wrap and make an
    // end look early. The test is on the end alone, so for a frame in a gap the clip behind the
    // gap is returned; null means the frame is past the last end.
    for (const auto& clip : clips())
        if (static_cast<std::uint64_t>(clip->getPosition()) + clip->getEffectiveLength() > n) return clip;
    return nullptr;
}

void tnGXFTrack::rememberFileTimeline() {
    // Clearing first lets this be called again without doubling the entries; a track without clips
    // leaves the list empty.
    m_fileClips.clear();
    if (clips().empty()) return;
    const tnClip& first = *clips().front();
    // The offset from track position to file frame, taken from the first clip and used for the
    // later ones. With a first clip at position 0 and in point 100, a second clip at position 50
    // and in point 500 gets file frame 150, not 500. A negative result is held at 0.
    const std::int64_t base = first.getInPoint() - std::int64_t{first.getPosition()};
    for (const auto& clip : clips())
        m_fileClips.push_back({clip->getInPoint(), clip->getEffectiveLength(),
                               static_cast<std::uint64_t>(std::max<std::int64_t>(0, base + clip->getPosition()))});
}

std::uint32_t tnGXFTrack::fileFrame(const tnClip& clip, std::uint64_t offset) const {
    // A cut (the reader plug-in's sub-clip) moves the clips' starts and
    // positions, not the file's numbers: the source frame finds its clip of
    // the file as parsed.
    const std::int64_t source = clip.getInPoint() + static_cast<std::int64_t>(offset);
    for (const FileClip& parsed : m_fileClips) {
        // With a parsed clip of source start 500, length 200 and file frame 150, a cut clip with
        // in point 510 and offset 3 gives source frame 513 and so file frame 163. Where source
        // ranges overlap, the first parsed clip wins.
        if (source >= parsed.sourceStart && source - parsed.sourceStart < static_cast<std::int64_t>(parsed.length))
            return static_cast<std::uint32_t>(parsed.fileFrame +
                                              static_cast<std::uint64_t>(source - parsed.sourceStart));
    }
    // Reached when no parsed clip holds the source frame, for instance when nothing was
    // remembered. The number is then worked out from the clips as they are now, which needs at
    // least one clip on the track.
    const tnClip& first = *clips().front();
    return static_cast<std::uint32_t>(first.getInPoint() - std::int64_t{first.getPosition()} + clip.getPosition() +
                                      static_cast<std::int64_t>(offset));
}

void tnGXFTrack::requireType(std::uint32_t wanted, const wchar_t* message, const tn::ThrowSite& site) const {
    // The undefined type is tested first so that it gets its own message; both cases throw the
    // same code.
    if (getType() == kUndefined)
        TN_THROW_FROM(site, tnException, L"Attempted to read from undefined track type", kWrongTrackType);
    if (getType() != wanted) TN_THROW_FROM(site, tnException, message, kWrongTrackType);
}

tnResult tnGXFTrack::readVideoFrame(std::uint32_t n, std::uint32_t bufferSize, void* buffer, std::uint32_t* length,
                                    std::uint32_t* clipLength, tnFrameInfo* info) {
    requireType(kVideo, L"Attempted to read video from non-video track");
    const auto clip = clipAt(n);
    if (!clip) return kClipNotFound;
    tnEssenceAttr attr;
    clip->getEssenceAttr(attr);
    // The clip's fixed frame size comes first, then its general frame size, then the track's; a
    // zero means not given.
    const std::uint32_t frameBytes = attr.m_FixedFrameBytes ? attr.m_FixedFrameBytes
                                     : attr.m_FrameBytes    ? attr.m_FrameBytes
                                                            : essenceAttr().m_FrameBytes;
    const std::uint32_t size = bufferSize ? bufferSize : frameBytes;
    std::uint32_t span = 0;
    std::uint32_t got = 0;
    const auto read = [&] {
        // The track frame becomes a source frame: frame 30 in a clip at position 20 with in point
        // 100 reads source frame 110.
        return clip->readFrame(kVideo, n - clip->getPosition() + clip->getInPoint(), 0, frameBytes, size, 0, 1, buffer,
                               &span, &got);
    };
    const tnResult result = info && info->rangeWanted ? readNamingRange(buffer, size, &got, *info, read) : read();
    // The lengths are handed out whether or not the read succeeded, so the caller has to look at
    // the result first. When no clip was found they are left untouched.
    if (length) *length = got;
    if (clipLength) *clipLength = clip->getLength();
    return result;
}

tnResult tnGXFTrack::readAudio(std::uint32_t n, std::uint32_t bufferSize, void* buffer, std::uint32_t* bytes,
                               std::uint32_t* clipSpan, tnAudioTimeline& record) {
    requireType(kAudio, L"Attempted to read audio from non-audio track");
    // What the samples are travels with them: the engine's audio chain lays
    // out and converts the channels by it.
    const tnEssenceAttr& attr = essenceAttr();
    auto& format = record.format();
    format.channels = attr.m_Channels;
    format.byteOrder = attr.m_ByteOrder;
    format.audioCoding = attr.m_AudioLayout;
    format.bitsPerSample = static_cast<std::uint32_t>(attr.m_BitsPerSample);
    format.sampleRate = attr.m_SampleRate;
    format.frameRate = attr.m_FrameRate;
    const ClipList& list = clips();
    const auto at = std::find_if(list.begin(), list.end(), [n](const auto& clip) {
        return static_cast<std::uint64_t>(clip->getPosition()) + clip->getEffectiveLength() > n;
    });
    if (at == list.end()) {
        TL_WriteLog(3, L"GenericFileServerDll", L"Error track::readAudioFrame(%d) ran off end of timeline", n);
        return kEndOfTimeline;
    }
    tnClip& clip = **at;
    if (n < clip.getPosition()) {
        TL_WriteLog(3, L"GenericFileServerDll", L"Error track::readFrame(%d) encountered unexpected gap in timeline\n",
                    n);
        return kGapInTimeline;
    }
    const auto endOf = [](const tnClip& c) { return std::uint64_t(c.getPosition()) + c.getEffectiveLength(); };
    const auto lastFrameOf = [&](const tnClip& c) {
        const std::uint64_t length = c.getEffectiveLength();
        // An empty clip has no last frame, so the one before its start is given; length - 1 would
        // wrap in unsigned arithmetic.
        return length ? fileFrame(c, length - 1) : fileFrame(c, 0) - 1;
    };
    const std::uint32_t offset = n - clip.getPosition();
    const std::uint32_t g = std::max<std::uint32_t>(m_wrapper->cadence(), 1);
    const std::uint32_t cadenceBytes = m_wrapper->cadenceBytes();
    // The read starts exactly where the previous clip ends without a gap, so the wrapper learns
    // that the transition lies 0 frames into this unit.
    if (offset == 0 && at != list.begin() && endOf(**std::prev(at)) == n)
        m_wrapper->markClipTransition(0, lastFrameOf(**std::prev(at)));
    const auto next = std::next(at);
    const std::uint32_t available = static_cast<std::uint32_t>(endOf(clip) - n);
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t span = 0;
    std::uint32_t got = 0;
    tnResult result = TN_S_OK;
    // With a cadence of 5 and a clip ending at 100, a read at 98 has 2 frames available: 2 come
    // from this clip and 3 from the next. A gap behind the clip, or no next clip, takes the single
    // read below.
    if (available < g && next != list.end() && (*next)->getPosition() == endOf(clip)) {
        // The unit's audio runs on into the next clip: the frames before the
        // end come from this clip, the rest from the next, behind whatever
        // pre-charge frames the file carries between them.
        m_wrapper->markClipTransition(available, lastFrameOf(clip));
        // The first read is limited to the bytes of the frames left in this clip, and never beyond
        // the caller's buffer; the second read gets what remains of it.
        const std::uint32_t before = std::min(bufferSize, m_wrapper->audioBytesOfFrames(0, available));
        result = clip.readFrame(kAudio, fileFrame(clip, offset), 0, 0, before, cadenceBytes, g, out, &span, &got);
        if (tnSucceeded(result)) {
            appendTimeline(clip, offset, available, got, record);
            std::uint32_t after = 0;
            tnClip& following = **next;
            result = following.readFrame(kAudio, fileFrame(following, 0), 0, 0, bufferSize - got, cadenceBytes, g,
                                         out + got, &span, &after);
            if (tnSucceeded(result)) appendTimeline(following, 0, g - available, after, record);
            got += after;
        }
    } else {
        result =
            clip.readFrame(kAudio, fileFrame(clip, offset), 0, 0, bufferSize, cadenceBytes, g, buffer, &span, &got);
        // Only frames inside the clip are entered in the timeline, so a unit cut short by the
        // clip's end counts the available frames rather than the whole cadence.
        if (tnSucceeded(result)) appendTimeline(clip, offset, std::min(g, available), got, record);
    }
    if (bytes) *bytes = got;
    if (clipSpan) *clipSpan = clip.getLength();
    return result;
}
