/*
 * Answers frame reads for a clip along one of two paths, chosen by whether the codec's sampling
 * carries a stream type. Without one, the base class reads the bytes and the bit rate is patched
 * in place if a rate is forced. With one, the read becomes a Request that is answered from
 * per-stream frame queues, which the video sink fills and fetch empties by frame or sample
 * position. setupStreams must have made those queues first, or fetch finds none. Audio reads past
 * the end fall back on a stash of earlier sound.
 */
#include "tnMpegWrapper.h"

#include <algorithm>
#include <cstring>

#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnLogModule.h"
#include "tnMpeg.h"

namespace {

namespace keys = tnAttributeKeys;

// fetch turns frame numbers into sample positions at this rate; the stream's own rate is not
// consulted.
constexpr std::uint32_t kAudioSampleRate = 48000;

}  // namespace

tnMpegWrapper::tnMpegWrapper(std::shared_ptr<tnEssence> essence, std::unique_ptr<tnCodec> codec)
    : tnWrapper(std::move(essence), codec ? std::move(codec) : std::make_unique<tnMpeg>(tnMpeg::kElementaryStream)) {}

tnMpegWrapper::~tnMpegWrapper() = default;

std::shared_ptr<tnMpegWrapper> tnMpegWrapper::create(std::shared_ptr<tnEssence> essence,
                                                     std::unique_ptr<tnCodec> codec) {
    return std::make_shared<tnMpegWrapper>(std::move(essence), std::move(codec));
}

// Null when there is no codec or it is of another type, so callers check before use.
tnMpeg* tnMpegWrapper::mpegCodec() { return dynamic_cast<tnMpeg*>(getCodec()); }

void tnMpegWrapper::setupStreams() {
    tnMpeg* mpeg = mpegCodec();
    if (!mpeg) return;
    m_StreamList.clear();
    m_FrameQueues.clear();
    m_StreamsMade = false;
    // The video stream goes in first: videoSink takes the front of the list as the video, and an
    // audio entry with the same id then finds the queue taken and cannot change its kind.
    m_StreamList.push_back(mpeg->videoStream());
    m_FrameQueues.emplace(mpeg->videoStream(), tnMpegFrameQueue(tnMpegFrameQueue::kVideoUnits));
    const bool systemStream = mpeg->streamKind() != tnMpeg::kElementaryStream;
    for (const std::uint32_t audio : mpeg->audioStreams()) {
        if (audio == 0) break;
        // A stream listed twice (or as the video too) is one stream.
        if (m_FrameQueues.emplace(audio, tnMpegFrameQueue(tnMpegFrameQueue::kAudioUnits)).second) {
            m_StreamList.push_back(audio);
        }
        // An elementary stream takes no more than the first audio entry.
        if (!systemStream) break;
    }
    m_AudioFrameBytes = mpeg->audioFrameBytes();
}

tnResult tnMpegWrapper::readFrame(std::uint32_t trackType, std::uint32_t unitIndex, std::uint64_t byteOffset,
                                  std::uint32_t unitSize, std::uint32_t length, std::uint32_t secondUnitSize,
                                  std::uint32_t divisor, void* data, std::uint32_t* unitCount,
                                  std::uint32_t* lengthRead) {
    tnVS sampling;
    tnCodec* codec = getCodec();
    tnResult result = TN_E_FAIL;
    if (codec && codec->getVideoSampling(sampling)) {
        if (!sampling.hasAttribute(keys::kMpegStreamType)) {
            result = readElementary(trackType, unitIndex, byteOffset, unitSize, length, secondUnitSize, divisor, data,
                                    unitCount, lengthRead);
        } else {
            std::uint32_t bytesOut = 0;
            result = readRequest(trackType, unitIndex, true, static_cast<std::uint8_t*>(data), length, bytesOut);
            if (lengthRead) *lengthRead = bytesOut;
        }
    }
    // Counts down once per read, whether or not the read succeeded: 3 goes to 2, 1 and then -1,
    // skipping 0. Values of 0 and below stay as they are.
    if (m_PreRoll == 1) {
        m_PreRoll = -1;
    } else if (m_PreRoll > 0) {
        --m_PreRoll;
    }
    m_FirstRead = false;
    return result;
}

tnResult tnMpegWrapper::readElementary(std::uint32_t trackType, std::uint32_t unitIndex, std::uint64_t byteOffset,
                                       std::uint32_t unitSize, std::uint32_t length, std::uint32_t secondUnitSize,
                                       std::uint32_t divisor, void* data, std::uint32_t* unitCount,
                                       std::uint32_t* lengthRead) {
    const tnResult result = tnWrapper::readFrame(trackType, unitIndex, byteOffset, unitSize, length, secondUnitSize,
                                                 divisor, data, unitCount, lengthRead);
    // With no forced rate the base class's answer stands, including its lengthRead.
    if (tnFailed(result) || m_ForcedBitRate == 0) return result;
    tnMpeg* mpeg = mpegCodec();
    // Only the bytes the buffer holds are looked at.
    std::uint32_t frameLength = std::min(unitSize, length);
    // Patching works on the bytes just read into the caller's buffer, so it has to follow the base
    // read. A codec that is no tnMpeg fails here too, though the read itself succeeded.
    if (!mpeg || !mpeg->patchBitRate(static_cast<std::uint8_t*>(data), frameLength, m_ForcedBitRate)) {
        return kRewrapFailed;
    }
    // Held to the buffer's length once more, so the count reported never passes it.
    if (lengthRead) *lengthRead = std::min(frameLength, length);
    return result;
}

tnResult tnMpegWrapper::readRequest(std::uint32_t trackType, std::uint32_t frameIndex, bool store, std::uint8_t* buffer,
                                    std::uint32_t capacity, std::uint32_t& bytesOut) {
    tnVS sampling;
    if (!getCodec() || !getCodec()->getVideoSampling(sampling)) return TN_E_FAIL;
    Request request{trackType == tnEssence::kTrackVideo,
                    frameIndex,
                    0,
                    store,
                    sampling.isEqual(keys::kMpegStreamType, L"transport"),
                    buffer,
                    capacity,
                    bytesOut};
    // The request refers to the caller's bytesOut, so clearing it here also clears the request's
    // count, and whatever is written through the request reaches the caller.
    bytesOut = 0;
    const tnResult result = readSystemStream(request);
    if (request.video) return result;
    return answerAudio(result, request);
}

tnResult tnMpegWrapper::answerAudio(tnResult result, const Request& request) {
    const std::uint32_t frameIndex = request.frameIndex;
    std::uint8_t* buffer = request.buffer;
    const std::uint32_t capacity = request.capacity;
    std::uint32_t& bytesOut = request.bytesOut;
    if (result == TN_S_OK) {
        // Only a read at least as long as the stash replaces it: after 7680 bytes, a read of 4000
        // leaves the 7680 in place. The stash is one for all audio streams. Reserving half as much
        // again lets slightly longer reads follow without a new allocation.
        if (bytesOut >= m_AudioStash.size()) {
            if (m_AudioStash.capacity() < bytesOut) m_AudioStash.reserve(std::size_t{bytesOut} * 3 / 2);
            m_AudioStash.assign(buffer, buffer + bytesOut);
        }
        return result;
    }
    // A program stream's end reads as a bad stream, a transport stream's as
    // its end: past either, the last audio read stands in.
    if (result != kBadStream && result != kEndOfStream) return result;
    // A transport stream states no length: past its last picture (its end
    // has counted them) with no sound left, it has ended, so a transfer of
    // its sound alone ends there rather than on repeats of the last read.
    if (request.transport && result == kEndOfStream && m_VideoBuffer && frameIndex >= m_VideoBuffer->counter())
        return result;
    const std::wstring module = tnLogModule();
    TL_WriteLog(6, module.c_str(), L"Retrieving stashed audio for frame %d", frameIndex);
    if (m_StashUses >= kStashUseLimit) {
        TL_WriteLog(3, module.c_str(), L"Exceeded permitted extension of audio.");
        return kEndOfStream;
    }
    ++m_StashUses;
    if (m_AudioStash.empty() || m_AudioStash.size() > capacity) return kReadFailed;
    std::memcpy(buffer, m_AudioStash.data(), m_AudioStash.size());
    bytesOut = static_cast<std::uint32_t>(m_AudioStash.size());
    return TN_S_OK;
}

// Video is taken as one unit at the frame index. Audio is taken as a run of samples, so its
// position and count are first worked out from the frame rate.
tnResult tnMpegWrapper::fetch(const Request& request, bool allowPartial) {
    const auto queue = m_FrameQueues.find(request.stream);
    if (queue == m_FrameQueues.end()) return kNoFrameQueue;
    if (request.video) {
        return queue->second.take(request.frameIndex, 1, request.buffer, request.capacity, request.bytesOut,
                                  allowPartial);
    }
    tnMpeg* mpeg = mpegCodec();
    const EFrameRate rate = mpeg ? mpeg->attributes().m_EssenceAttr.m_FrameRate : TN_FR_UNDEF;
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(rate, numerator, denominator);
    // A rate with no rational form would divide by zero below.
    if (numerator == 0) return kReadFailed;
    // Audio at 29.97 and 59.94 is read five frames at a time.
    const std::uint64_t group = tnFrameRateHelper::isDropFrameRate(rate) ? 5 : 1;
    // At 25/1 this gives 1920 samples, and frame 10 starts at 19200. At 30000/1001 one frame is
    // 1601.6 samples, so five are counted together as 8008: frame 1 starts at 1601, rounded down,
    // and frame 5 at exactly 8008. Multiplying before dividing keeps the rounding from adding up
    // over a long clip, and the 64-bit group keeps the products from overflowing 32 bits.
    const std::uint64_t samples = group * denominator * kAudioSampleRate / numerator;
    return queue->second.take(std::uint64_t{request.frameIndex} * samples / group, samples, request.buffer,
                              request.capacity, request.bytesOut, allowPartial);
}

std::optional<tnResult> tnMpegWrapper::tryFetch(Request& request) {
    const tnResult result = fetch(request, false);
    // Only kNotYet means more of the stream must be read. Other failures, such as a missing queue,
    // settle the request just as a success does.
    if (result == tnMpegFrameQueue::kNotYet) return std::nullopt;
    return result;
}

// Frames of a stream without a queue are dropped silently.
void tnMpegWrapper::storeFrame(std::uint32_t stream, std::uint64_t position, std::span<const std::uint8_t> frame) {
    const auto queue = m_FrameQueues.find(stream);
    if (queue != m_FrameQueues.end()) queue->second.store(position, frame);
}

tnMpegVideoAssembler::Sink tnMpegWrapper::videoSink(const Request& request) {
    // The sink captures plain copies of what it needs from the request, so it does not depend on
    // the request's lifetime, only on this wrapper's.
    const std::uint32_t video = m_StreamList.empty() ? 0 : m_StreamList.front();
    // A storing request keeps frames from 0 on. When positioning at frame 120, frames 0 to 119 are
    // passed over and 120 is the first one stored.
    const std::uint64_t keepFrom = request.store ? 0 : request.frameIndex;
    const bool audio = !request.video;
    return [this, keepFrom, video, audio](std::uint64_t number, std::span<const std::uint8_t> frame) {
        if (number < keepFrom) return;
        storeFrame(video, number, frame);
        // Reads of the sound alone take no video: the frames they pass over
        // go, or a long file would pile up in memory.
        const auto queue = m_FrameQueues.find(video);
        if (audio && queue != m_FrameQueues.end()) queue->second.dropBehind(keepFrom);
    };
}
