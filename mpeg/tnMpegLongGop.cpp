// Long-GOP positioning and duration of program and transport streams for
// tnMpegWrapper.
#include <algorithm>
#include <vector>

#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnClip.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnMpeg.h"
#include "tnMpegStream.h"
#include "tnMpegWrapper.h"
#include "tnVideoSamplingHelper.h"

namespace {

namespace keys = tnAttributeKeys;
namespace stream = tnMpegStream;

// Presentation time stamps of MPEG streams count in 90 kHz ticks, so all times in this file are in
// that unit.
constexpr std::uint64_t kClockRate = 90000;
constexpr std::uint64_t kAudioSampleRate = 48000;
constexpr std::size_t kFileStartBytes = 1048576;
// A sequence header is kept for a seek when a GOP header follows this close.
constexpr std::size_t kGopAfterSequenceHeader = 100;
// How far from the estimate a packet start is looked for.
constexpr std::size_t kPacketSearchBytes = 1048576;
constexpr std::uint32_t kDurationBlockBytes = 3000000;
// End of a duration whose end could not be found, in clock ticks.
constexpr std::uint64_t kUnknownEnd = 0x7FFFFFF;
// Frames asked for after the end of a clip, set by prepareLongGopClip.
constexpr std::uint32_t kHeadPostCharge = 6;
// The frame buffer for positioning: the sampling's largest frame, within
// what the wrapper assembles at all.
constexpr std::uint32_t kMostFrameBytes = 32 << 20;

// The packets a seek may land on: pack and system headers, padding, the
// first audio stream and the video.
bool isSeekablePacket(std::uint8_t code) {
    return code == stream::kPackCode || code == stream::kSystemHeaderCode || code == stream::kPaddingCode ||
           code == stream::kFirstAudioCode || code == stream::kVideoCode;
}

// The offset of the first start code from the offset whose code is wanted;
// the size of the bytes when there is none.
template <class Wanted>
std::size_t findStartCode(std::span<const std::uint8_t> bytes, std::size_t from, Wanted wanted) {
    // Stops three bytes before the end, because a prefix there has no code byte to test. Callers
    // recognise a failed search by comparing the result with the size they passed in.
    for (std::size_t at = stream::findStartCodePrefix(bytes, from); at + 3 < bytes.size();
         at = stream::findStartCodePrefix(bytes, at + 1)) {
        if (wanted(bytes[at + 3])) return at;
    }
    return bytes.size();
}

// Reads length bytes at the offset of the essence; what the file does not
// hold is left out.
std::vector<std::uint8_t> readBlock(tnEssence& essence, std::uint64_t offset, std::uint32_t length) {
    // A known size of 0 means the size is unknown: the full length is then requested and the read
    // itself decides. An offset at or past a known end gives an empty block.
    const std::uint64_t size = essence.lastKnownSize();
    if (size != 0)
        length = static_cast<std::uint32_t>(size > offset ? std::min<std::uint64_t>(length, size - offset) : 0);
    std::vector<std::uint8_t> block(length, 0);
    // A failed seek or read also gives an empty block, so callers see a failure the same way as a
    // file without data there.
    if (length != 0 && (tnFailed(essence.seek(offset)) || tnFailed(essence.read(block.data(), length)))) return {};
    return block;
}

// The essence's size as it is now; the size known before where the essence
// cannot tell (a transport without a size query).
std::uint64_t refreshedSize(tnEssence& essence) {
    try {
        essence.refreshSize();
    } catch (const tnException&) {}
    return essence.lastKnownSize();
}

// The time stamps at one end of a file.
struct TimeStamps {
    tnResult result = TN_S_OK;
    std::uint64_t video = 0;
    bool haveVideo = false;
    std::uint64_t audio = 0;
    bool haveAudio = false;
};

// Finds the time stamps at one end of a file. With last unset, the first stamp of each kind is
// kept and the walk stops once both are there. With last set, each new stamp replaces the one
// before, and the play time of its data is added, so the result is an end and not a start.
struct StampSearch {
    bool last;
    std::uint64_t ticksPerFrame;
    std::uint32_t audioFrameBytes;

    // Ticks of the audio frames from the offset in a payload to its end.
    std::uint64_t audioTicks(std::uint64_t bytes) const {
        // Bytes to samples to ticks, at 1152 samples a frame: with frames of 1152 bytes, 2304
        // bytes are 2304 samples or 4320 ticks. audioFrameBytes must not be 0; durationFrames sees
        // to that with its fallbacks.
        return bytes * 1152 / audioFrameBytes * kClockRate / kAudioSampleRate;
    }

    void video(TimeStamps& stamps, std::optional<std::uint64_t> timeStamp) const {
        if (!timeStamp || (!last && stamps.haveVideo)) return;
        stamps.video = *timeStamp + (last ? ticksPerFrame : 0);
        stamps.haveVideo = true;
    }

    void audio(TimeStamps& stamps, std::optional<std::uint64_t> timeStamp, std::uint64_t bytesAfterHeader) const {
        if (!timeStamp || (!last && stamps.haveAudio)) return;
        stamps.audio = *timeStamp + (last ? audioTicks(bytesAfterHeader) : 0);
        stamps.haveAudio = true;
    }

    // Walks program-stream packets from the first video or first audio
    // packet; a byte that is no packet start is passed over to the next one.
    TimeStamps program(std::span<const std::uint8_t> block) const {
        TimeStamps stamps;
        std::size_t at = findStartCode(
            block, 0, [](std::uint8_t code) { return code == stream::kVideoCode || code == stream::kFirstAudioCode; });
        // Only a block without a single video or first audio packet is reported as bad. Packets
        // without time stamps leave the have flags unset instead.
        if (at == block.size()) stamps.result = tnMpegWrapper::kBadStream;
        while (at + 4 <= block.size()) {
            // After a loss of alignment the walk resumes at the next code in the range of program
            // stream codes, which passes over slice and picture codes inside video data.
            if (!stream::beginsWithPrefix(block.subspan(at))) {
                at = findStartCode(block, at + 1, [](std::uint8_t code) { return code >= stream::kProgramEndCode; });
                continue;
            }
            const std::uint8_t code = block[at + 3];
            if (code == stream::kProgramEndCode) break;
            const auto length = stream::programPacketBytes(block.subspan(at));
            // A packet cut off by the end of the block ends the walk; the stamps collected so far
            // stand.
            if (!length || *length > block.size() - at) break;
            const auto packet = block.subspan(at, *length);
            if (code == stream::kVideoCode) video(stamps, stream::presentationTimeStamp(packet));
            if (code == stream::kFirstAudioCode) {
                const std::uint8_t sync[] = {0xFF, 0xFD};
                const std::uint8_t mask[] = {0xFF, 0xFF};
                // Looks for the first audio frame header from byte 9 on, behind the fixed part of
                // the packet header, so that only audio from a frame start onwards is counted as
                // play time. Without a match, the count runs from byte 9.
                const std::size_t frame =
                    stream::findPattern(packet.data(), static_cast<std::uint32_t>(packet.size()), sync, mask, 2, 9);
                audio(stamps, stream::presentationTimeStamp(packet), packet.size() - (frame != 0 ? frame : 9));
            }
            at += *length;
            if (!last && stamps.haveVideo && stamps.haveAudio) break;
        }
        return stamps;
    }

    // Walks transport packets: the PES packets that start in them carry the
    // time stamps.
    TimeStamps transport(std::span<const std::uint8_t> block, std::uint32_t audioPid) const {
        TimeStamps stamps;
        const std::size_t bytes = stream::kTransportPacketBytes;
        std::size_t at = 0;
        // A block read from the end of a file seldom begins on a packet border. The sync byte must
        // therefore be repeated one packet later, unless the block ends before that, as the same
        // value can also occur in a payload.
        while (at < bytes && at < block.size() &&
               !(block[at] == stream::kTransportSync &&
                 (at + bytes >= block.size() || block[at + bytes] == stream::kTransportSync))) {
            ++at;
        }
        for (; at + bytes <= block.size() && block[at] == stream::kTransportSync; at += bytes) {
            const auto packet = block.subspan(at, bytes);
            // Only a packet that starts a PES packet can hold its header, and with it the time
            // stamp; continuation packets are passed over.
            if (!stream::transportPayloadStart(packet)) continue;
            const auto offset = stream::transportPayloadOffset(packet);
            if (!offset) continue;
            const auto pes = packet.subspan(*offset);
            if (!stream::beginsWithPrefix(pes) || pes.size() < 9) continue;
            const std::uint8_t id = pes[3];
            if (id == stream::kVideoCode) video(stamps, stream::presentationTimeStamp(pes));
            // With a known audio PID, that PID decides and the stream id only has to be in the
            // audio range or above. With PID 0, the id of the first audio stream decides alone.
            const bool wantedAudio = audioPid != 0
                                         ? stream::transportPid(packet) == audioPid && id >= stream::kFirstAudioCode
                                         : id == stream::kFirstAudioCode;
            if (wantedAudio) {
                // The PES length counts what follows its own field: three header bytes, the
                // optional header data whose size is in byte 8, and the payload. A length of 1160
                // with 5 bytes of header data leaves 1152 bytes of audio. A length of 0 adds no
                // play time.
                const std::uint64_t length = std::uint64_t{pes[4]} << 8 | pes[5];
                const std::uint64_t header = 3 + std::uint64_t{pes[8]};
                audio(stamps, stream::presentationTimeStamp(pes), length > header ? length - header : 0);
            }
            if (!last && stamps.haveVideo && stamps.haveAudio) break;
        }
        if (!stamps.haveVideo && !stamps.haveAudio) stamps.result = tnMpegWrapper::kBadStream;
        return stamps;
    }
};

}  // namespace

// Moves the read position close to a distant frame instead of reading up to it. The target is
// estimated from the bit rate, and m_Sync stays active until syncVideo and syncAudio have found a
// place to count from in each stream. Frames up to kSeekThreshold are left to the plain read from
// the start.
tnResult tnMpegWrapper::synchronise(std::uint32_t frameIndex) {
    if (frameIndex <= kSeekThreshold) return TN_S_OK;
    tnMpeg* mpeg = mpegCodec();
    const tnEssenceAttr& attr = mpeg->attributes().m_EssenceAttr;
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(attr.m_FrameRate, numerator, denominator);
    // Without a rate there is no estimate: the read starts at the beginning.
    if (numerator == 0) return TN_S_OK;
    const bool transport = mpeg->streamKind() == tnMpeg::kTransportStream;
    TL_WriteLog(7, tnLogModule().c_str(),
                transport ? L"Read MPEG Long GOP (TS) - skipping forwards in file"
                          : L"Read MPEG Long GOP (PS) - skipping forwards in file");
    m_Sync = Sync{};
    m_Sync.active = true;
    // 25/1 gives 3600 ticks a frame, 30000/1001 gives 3003.
    m_Sync.ticksPerFrame = std::uint64_t{denominator} * kClockRate / numerator;
    // The entries after the first in the stream list are the audio streams. They must be entered
    // before readFileStart, which collects time stamps only for ids found in this map.
    for (std::size_t i = 1; i < m_StreamList.size(); ++i) m_Sync.audio[m_StreamList[i]] = false;
    if (const tnResult r = readFileStart(transport); tnFailed(r)) {
        m_Sync = Sync{};
        return r;
    }

    // Brings rates such as 30000/1001 to whole frames per second, here 30, while 25/1 stays 25.
    // That is close enough for an estimate.
    const std::uint64_t framesPerSecond = numerator > 1000 ? numerator / 1000 : numerator;
    const std::uint64_t bitRate = static_cast<std::uint64_t>(std::max(attr.m_Sampling.getInt(keys::kBitRate, 0), 0));
    const std::uint64_t audioStreams = transport ? mpeg->audioStreams().size() : 1;
    // At 8000000 bit/s and 25 frames per second, video takes 40000 bytes a frame. Each audio
    // stream adds 1920 samples, which are 1920 bytes with audio frames of 1152 bytes. For a
    // program stream one audio stream is counted.
    const std::uint64_t bytesPerFrame =
        bitRate / (framesPerSecond * 8) + kAudioSampleRate / framesPerSecond * m_AudioFrameBytes / 1152 * audioStreams;
    // Aims kSeekThreshold frames before the wanted one, which leaves room for an inexact estimate
    // and for finding a GOP header on the way.
    std::uint64_t estimate = (frameIndex - kSeekThreshold) * bytesPerFrame;
    if (transport) {
        // Adds the 4 header bytes for every 184 bytes of payload and rounds down to a packet
        // border: 1000000 becomes 1021736, then 1021592, which is 5434 packets of 188 bytes.
        estimate += estimate / 184 * 4;
        estimate = estimate / stream::kTransportPacketBytes * stream::kTransportPacketBytes;
    }
    const std::uint64_t size = m_essence->lastKnownSize();
    // An unknown size, 0, cannot be checked against, so the estimate is used as it is.
    if (size != 0 && estimate >= size) {
        // A header rate far above the stream's own (the peak rate of a
        // variable-rate stream) puts the estimate past the end.
        restartFromBeginning();
        return TN_S_OK;
    }
    // What was buffered belongs to the old offset and must go together with it, or stale bytes
    // would be parsed as if they came from the new place.
    m_FileOffset = estimate;
    m_ReadPosition = 0;
    m_ReadValid = 0;
    m_ReadAtEnd = false;
    if (transport) return TN_S_OK;
    return seekProgramStream(estimate);
}

// Collects from the first bytes of the file what a read from the middle cannot supply: for program
// streams a sequence header for the video buffer, and for both kinds the first time stamp of each
// audio stream, which audioSamplePosition counts from. It must run before the file offset is
// moved.
tnResult tnMpegWrapper::readFileStart(bool transport) {
    const std::vector<std::uint8_t> head = readBlock(*m_essence, 0, kFileStartBytes);
    const std::span<const std::uint8_t> bytes(head);
    if (!transport) {
        const std::size_t sequence =
            findStartCode(bytes, 0, [](std::uint8_t code) { return code == stream::kSequenceHeaderCode; });
        const std::size_t gop =
            findStartCode(bytes, sequence + 1, [](std::uint8_t code) { return code == stream::kGopCode; });
        bool stored = false;
        // The bytes from the sequence header up to the GOP header are stored, so extensions
        // between the two are kept as well. A greater distance means that other data lies between
        // them.
        if (gop < bytes.size() && gop - sequence <= kGopAfterSequenceHeader) {
            stored = m_VideoBuffer->setStoredSequenceHeader(bytes.subspan(sequence, gop - sequence));
        }
        // A header stored earlier will do; only when there is none at all does the seek fail.
        if (!stored && m_VideoBuffer->storedSequenceHeader().empty()) return kBadStream;
        for (std::size_t at = 0; at + 4 <= bytes.size() && stream::beginsWithPrefix(bytes.subspan(at));) {
            const auto length = stream::programPacketBytes(bytes.subspan(at));
            if (!length || *length > bytes.size() - at) break;
            const std::uint8_t id = bytes[at + 3];
            const auto timeStamp = stream::presentationTimeStamp(bytes.subspan(at, *length));
            // emplace leaves an existing entry alone, so the first time stamp of each stream
            // stays, whatever later packets carry.
            if (m_Sync.audio.count(id) != 0 && timeStamp) m_Sync.firstAudioTimeStamp.emplace(id, *timeStamp);
            at += *length;
        }
        return TN_S_OK;
    }
    // The same collection for a transport stream, where the audio map is keyed by PID and not by
    // stream id. The walk ends at the first packet that does not begin with the sync byte.
    for (std::size_t at = 0; at + stream::kTransportPacketBytes <= bytes.size() && bytes[at] == stream::kTransportSync;
         at += stream::kTransportPacketBytes) {
        const auto packet = bytes.subspan(at, stream::kTransportPacketBytes);
        const std::uint32_t pid = stream::transportPid(packet);
        const auto offset = stream::transportPayloadOffset(packet);
        if (m_Sync.audio.count(pid) == 0 || !stream::transportPayloadStart(packet) || !offset) continue;
        const auto timeStamp = stream::presentationTimeStamp(packet.subspan(*offset));
        if (timeStamp) m_Sync.firstAudioTimeStamp.emplace(pid, *timeStamp);
    }
    return TN_S_OK;
}

// Finds a packet start near the estimate, which can fall in the middle of a packet, and leaves
// m_ReadPosition on it. Without one in the searched range the result is kBadStream.
tnResult tnMpegWrapper::seekProgramStream(std::uint64_t estimate) {
    m_FileOffset = estimate;
    if (const tnResult r = refill(); tnFailed(r)) return r;
    const std::span<const std::uint8_t> bytes(m_ReadBuffer.data(), m_ReadValid);
    const std::size_t searched = std::min(bytes.size(), kPacketSearchBytes);
    for (std::size_t at = findStartCode(bytes, 0, isSeekablePacket); at < searched;
         at = findStartCode(bytes, at + 1, isSeekablePacket)) {
        const auto length = stream::programPacketBytes(bytes.subspan(at));
        // Lengths of 6 or less hold no more than a start code and length field, and a packet that
        // runs past the buffer cannot be checked against its successor.
        if (!length || *length <= 6 || *length > bytes.size() - at) continue;
        const auto next = bytes.subspan(at + *length);
        // A start code alone may be a chance match inside a payload. It is accepted only when its
        // length leads exactly to another seekable packet.
        if (next.size() >= 4 && stream::beginsWithPrefix(next) && isSeekablePacket(next[3])) {
            m_ReadPosition = at;
            return TN_S_OK;
        }
    }
    return kBadStream;
}

// Tries to start the video at this packet. The result is the payload offset to read from, or
// nothing when the packet has to be passed over. Success fixes m_Sync.base, the time of the file's
// first frame, which the audio streams need, so video always synchronises first.
std::optional<std::size_t> tnMpegWrapper::syncVideo(std::span<const std::uint8_t> pes,
                                                    std::span<const std::uint8_t> payload, bool transport) {
    const auto stamp = stream::presentationTimeStamp(pes);
    if (!transport && !stamp) return std::nullopt;
    const std::uint64_t timeStamp = stamp.value_or(0);
    const std::size_t gop = findStartCode(payload, 0, [](std::uint8_t code) { return code == stream::kGopCode; });
    // The start code and the time code after it take 8 bytes. This also catches a failed search,
    // which returns the payload size.
    if (gop + 8 > payload.size()) return std::nullopt;
    const tnMpegAttr& attributes = mpegCodec()->attributes();
    const tnTimecode timecode = stream::gopTimecode(payload.subspan(gop + 4, 4), attributes.m_EssenceAttr.m_FrameRate);
    const std::uint32_t frames = timecode.toFrames();
    const std::uint32_t firstFrames = attributes.m_FirstGopTimecode.toFrames();
    // A GOP before the first one is no place to count from.
    if (frames < firstFrames) return std::nullopt;
    TL_WriteLog(7, tnLogModule().c_str(),
                transport ? L"Read MPEG Long GOP (TS) - synchronised to video at %02d:%02d:%02d:%02d"
                          : L"Read MPEG Long GOP (PS) - synchronised to video at %02d:%02d:%02d:%02d",
                timecode.hours(), timecode.minutes(), timecode.seconds(), timecode.frames());
    // The time code gives the frame number: with a first GOP at 10:00:00:00 and this one at
    // 10:00:04:00, it is frame 100 at 25 frames per second. The base then lies 102 frames or
    // 367200 ticks before the time stamp, and not below 0.
    const std::uint64_t frame = frames - firstFrames;
    // The first picture shown of an open GOP is two frames before its I frame.
    const std::uint64_t before = (frame + 2) * m_Sync.ticksPerFrame;
    m_Sync.base = timeStamp > before ? timeStamp - before : 0;
    m_Sync.video = true;
    // Frames assembled from here on are numbered from this one, so the queue gets them at their
    // true positions.
    m_VideoBuffer->restart(frame);
    endSyncWhenComplete();
    // Starts at a sequence header ahead of the GOP header when the same payload holds one, so that
    // it is not cut off.
    const std::size_t sequence =
        findStartCode(payload.first(gop), 0, [](std::uint8_t code) { return code == stream::kSequenceHeaderCode; });
    return sequence < gop ? sequence : gop;
}

std::optional<std::size_t> tnMpegWrapper::syncAudio(std::uint32_t id, std::span<const std::uint8_t> pes,
                                                    std::span<const std::uint8_t> payload, bool transport) {
    // Without the video's base there is no time to compare audio with, so audio packets before it
    // are passed over.
    if (!m_Sync.video) return std::nullopt;
    const auto stamp = stream::presentationTimeStamp(pes);
    const std::uint64_t timeStamp = stamp.value_or(0);
    std::size_t from = 0;
    if (!transport) {
        if (!stamp || timeStamp <= m_Sync.base || m_AudioFrameBytes == 0) return std::nullopt;
        // The first frame header followed by another exactly one frame later.
        from = payload.size();
        // Two header bytes alone can occur by chance in audio data, hence the test for a second
        // pair one frame length later. When the payload is too short to hold both, a later packet
        // has to do.
        for (std::size_t at = 0; at + m_AudioFrameBytes + 2 <= payload.size(); ++at) {
            if (payload[at] == 0xFF && payload[at + 1] == 0xFD && payload[at + m_AudioFrameBytes] == 0xFF &&
                payload[at + m_AudioFrameBytes + 1] == 0xFD) {
                from = at;
                break;
            }
        }
        if (from == payload.size()) return std::nullopt;
    }
    TL_WriteLog(7, tnLogModule().c_str(),
                transport ? L"Read MPEG Long GOP (TS) - synchronised to audio"
                          : L"Read MPEG Long GOP (PS) - synchronised to audio");
    AudioBuffer& buffer = m_AudioBuffers[id];
    // Bytes of an unfinished frame from before the seek must not be joined to the new data, and
    // the sample position has to match the first byte kept.
    buffer.bytes.clear();
    buffer.samplePosition = audioSamplePosition(id, timeStamp);
    m_Sync.audio[id] = true;
    endSyncWhenComplete();
    return from;
}

// Ends the synchronising once the video and every audio stream listed in m_Sync.audio are found.
// With no audio stream the video alone is enough.
void tnMpegWrapper::endSyncWhenComplete() {
    if (!m_Sync.video) return;
    for (const auto& [id, synchronised] : m_Sync.audio) {
        if (!synchronised) return;
    }
    m_Sync.active = false;
}

std::uint64_t tnMpegWrapper::audioSamplePosition(std::uint32_t id, std::uint64_t timeStamp) const {
    // Counted from the stream's first frame, as a read from the start counts.
    const auto first = m_Sync.firstAudioTimeStamp.find(id);
    // With a first stamp of 90000, a stamp of 450000 is 360000 ticks later, which is sample
    // 192000. Without a usable first stamp the count starts at the base taken from the video.
    if (first != m_Sync.firstAudioTimeStamp.end() && timeStamp >= first->second) {
        return (timeStamp - first->second) * kAudioSampleRate / kClockRate;
    }
    return timeStamp > m_Sync.base ? (timeStamp - m_Sync.base) * kAudioSampleRate / kClockRate : 0;
}

// Gives up the seek: clearing m_Sync ends any wait for a GOP or an audio frame, and the streams
// are then set back, so that the frame is reached by reading up to it.
void tnMpegWrapper::restartFromBeginning() {
    TL_WriteLog(4, tnLogModule().c_str(), L"Read MPEG Long GOP - the seek went past the frame, reading from the start");
    m_Sync = Sync{};
    resetStreams();
}

// Sets how many frames ahead of the in point a clip must be decoded from, as a frame inside a long
// GOP depends on earlier ones. It does so by really reading, so it moves the read position and the
// queues. Samplings without a stream type are left alone.
void tnMpegWrapper::prepareLongGopClip(tnClip* clip) {
    tnMpeg* mpeg = mpegCodec();
    if (!clip || !mpeg || !mpeg->attributes().m_EssenceAttr.m_Sampling.hasAttribute(keys::kMpegStreamType)) return;
    const tnEssenceAttr& attr = mpeg->attributes().m_EssenceAttr;
    const std::uint32_t inPoint = clip->getInPoint();
    const std::uint32_t frameBytes = tnVideoSamplingHelper::maxFrameBytesOrZero(attr.m_Sampling, attr.m_FrameRate);
    std::vector<std::uint8_t> scratch(frameBytes != 0 ? std::min(frameBytes, kMostFrameBytes) : kMostFrameBytes);
    std::uint32_t bytes = 0;
    const std::uint32_t capacity = static_cast<std::uint32_t>(scratch.size());

    const std::uint32_t gop = attr.m_GroupLength;
    if (m_FirstRead && inPoint != 0 && gop < inPoint) {
        // Starts two GOPs early, or one where there is no room for two: with a GOP of 12, in point
        // 100 gives frame 76 and in point 20 gives frame 8. Here m_PreRoll is a frame number.
        m_PreRoll = static_cast<std::int32_t>(inPoint < 2 * gop ? inPoint - gop : inPoint - 2 * gop);
        // Pass over the frames before it, so the queues stand there.
        if (m_PreRoll > 0) readRequest(tnEssence::kTrackVideo, m_PreRoll - 1, false, scratch.data(), capacity, bytes);
    } else {
        m_PreRoll = 0;
    }

    const bool preRolling = m_PreRoll > 0;
    std::uint32_t frame = preRolling ? static_cast<std::uint32_t>(m_PreRoll) : inPoint;
    tnResult result = readRequest(tnEssence::kTrackVideo, frame, true, scratch.data(), capacity, bytes);
    // Decoding starts at a frame that begins a sequence or a GOP.
    while (m_FirstRead && preRolling && !tnFailed(result) && frame < inPoint) {
        const std::span<const std::uint8_t> read(scratch.data(), bytes);
        if (stream::beginsWithCode(read, stream::kSequenceHeaderCode) ||
            stream::beginsWithCode(read, stream::kGopCode)) {
            break;
        }
        ++frame;
        result = readRequest(tnEssence::kTrackVideo, frame, true, scratch.data(), capacity, bytes);
    }
    if (preRolling) {
        // From here on m_PreRoll is a distance and no longer a frame number: in point 100 with
        // decoding from frame 84 gives 16.
        m_PreRoll = static_cast<std::int32_t>(inPoint - std::min(frame, inPoint));
        clip->setHeadPreCharge(static_cast<std::uint32_t>(m_PreRoll));
    }
    clip->setHeadTranscode(clip->getLength());
    clip->setHeadPostCharge(kHeadPostCharge);
}

// Works out the length from the time stamps at both ends of the file, without reading what lies
// between. On failure frames is left untouched.
tnResult tnMpegWrapper::durationFrames(EFrameRate rate, std::uint32_t& frames) {
    if (!m_essence) return tnCodec::kNotSensed;
    // An essence opened here is closed again at the end; one that was already open is set back to
    // its start instead.
    const bool openedHere = !m_essence->isOpen();
    if (openedHere && tnFailed(open())) return tnCodec::kNotSensed;
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    tnFrameRateHelper::toRational(rate, numerator, denominator);
    tnResult result = TN_E_FAIL;
    if (numerator != 0) {
        tnMpeg* mpeg = mpegCodec();
        const bool transport = mpeg && mpeg->streamKind() == tnMpeg::kTransportStream;
        // Prefers the size the wrapper holds, then the codec's, then the default, since audioTicks
        // divides by it.
        const std::uint32_t audioFrameBytes = m_AudioFrameBytes != 0                 ? m_AudioFrameBytes
                                              : mpeg && mpeg->audioFrameBytes() != 0 ? mpeg->audioFrameBytes()
                                                                                     : tnMpeg::kDefaultAudioFrameBytes;
        const std::uint32_t audioPid = transport && !mpeg->audioStreams().empty() ? mpeg->audioStreams().front() : 0;
        const std::uint64_t frameTicks = std::uint64_t{denominator} * kClockRate / numerator;
        auto search = [&](std::uint64_t offset, bool last) {
            const std::vector<std::uint8_t> block = readBlock(*m_essence, offset, kDurationBlockBytes);
            const StampSearch walk{last, frameTicks, audioFrameBytes};
            return transport ? walk.transport(block, audioPid) : walk.program(block);
        };
        const TimeStamps first = search(0, false);
        const std::uint64_t size = refreshedSize(*m_essence);
        // A file of no more than one block is read from offset 0 for both ends.
        const TimeStamps last = search(size > kDurationBlockBytes ? size - kDurationBlockBytes : 0, true);

        // The streams end with the shorter one; a stream not found has no say.
        std::uint64_t end = 0;
        if (last.haveVideo) end = last.video;
        // The audio end gets one frame of grace, so audio that stops less than a frame before the
        // video does not shorten the result: ends of 900000 and 897000 at 25 frames per second
        // give 900000, not 897000.
        if (last.haveAudio) end = end == 0 ? last.audio + frameTicks : std::min(end, last.audio + frameTicks);
        result = TN_S_OK;
        if (end == 0 || last.result == kBadStream) end = kUnknownEnd;
        // The later of the two starts counts, as both streams are present only from there. A
        // stream without a stamp is 0 and does not matter.
        const std::uint64_t start = std::max(first.video, first.audio);
        if (tnFailed(first.result)) {
            result = first.result;
        } else {
            const std::uint64_t span = end > start ? end - start : 0;
            // 900000 ticks at 25/1 are 250 frames, and 900900 ticks at 30000/1001 are 300.
            // Multiplying before dividing keeps the fraction of such rates, and a part of a frame
            // is dropped.
            frames = static_cast<std::uint32_t>(numerator * span / (denominator * kClockRate));
        }
    }
    if (openedHere) {
        close();
    } else {
        m_essence->seek(0);
    }
    return result;
}
