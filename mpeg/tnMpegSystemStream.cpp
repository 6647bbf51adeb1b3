// Demultiplexing of program and transport streams for tnMpegWrapper.
#include <algorithm>
#include <cstring>

#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnLogModule.h"
#include "tnMpeg.h"
#include "tnMpegStream.h"
#include "tnMpegWrapper.h"

namespace {

namespace keys = tnAttributeKeys;
namespace stream = tnMpegStream;

constexpr std::size_t kProgramReadBytes = 1048576;
constexpr std::size_t kTransportReadBytes = 5000 * stream::kTransportPacketBytes;
// Past this offset the program-stream read buffer is refilled, so more than
// one whole PES packet (65541 bytes) always lies ahead of the next packet.
constexpr std::size_t kProgramRefillAt = 0xEEFFF;
constexpr std::size_t kProgramLookAhead = kProgramReadBytes - kProgramRefillAt;
constexpr std::size_t kAudioBufferBytes = 8192;
// A Layer II frame is at most 1152 bytes; an audio buffer holds at most one
// PES payload more than a frame.
constexpr std::size_t kAudioBufferLimit = 1 << 20;
// No MPEG-2 frame comes near this; a stream that seems to is broken.
constexpr std::size_t kVideoFrameLimit = 32 << 20;
constexpr std::uint8_t kSecondAudioId = 0xC1;
constexpr std::uint8_t kLastAudioId = 0xDF;

// The payload of an MPEG-2 PES packet (the bytes from its start code);
// empty when its header does not fit the bytes.
std::optional<std::span<const std::uint8_t>> pesPayload(std::span<const std::uint8_t> packet) {
    if (packet.size() < 9) return std::nullopt;
    const std::size_t offset = 9 + std::size_t{packet[8]};
    if (offset > packet.size()) return std::nullopt;
    return packet.subspan(offset);
}

}  // namespace

void tnMpegWrapper::makeStreamBuffers() {
    tnMpeg* mpeg = mpegCodec();
    const tnEssenceAttr& attr = mpeg->attributes().m_EssenceAttr;
    // Room for a GOP's worth of the nominal rate to start with; a frame may
    // grow past it up to the limit.
    const std::uint64_t bitRate = static_cast<std::uint64_t>(std::max(attr.m_Sampling.getInt(keys::kBitRate, 0), 0));
    const std::uint64_t initial = bitRate * attr.m_GroupLength / 200;
    m_VideoBuffer = std::make_unique<tnMpegVideoAssembler>(
        static_cast<std::size_t>(std::min<std::uint64_t>(initial, kVideoFrameLimit)), kVideoFrameLimit);
    m_AudioBuffers.clear();
    for (std::size_t i = 1; i < m_StreamList.size(); ++i) {
        AudioBuffer& buffer = m_AudioBuffers[m_StreamList[i]];
        buffer.bytes.reserve(kAudioBufferBytes);
    }
    const bool transport = mpeg->streamKind() == tnMpeg::kTransportStream;
    m_ReadBuffer.assign(transport ? kTransportReadBytes : kProgramReadBytes, 0);
    m_ReadPosition = 0;
    m_ReadValid = 0;
    m_FileOffset = 0;
    m_ReadAtEnd = false;
    m_StreamsMade = true;
}

void tnMpegWrapper::resetStreams() {
    m_VideoBuffer->restart(0);
    for (auto& [id, buffer] : m_AudioBuffers) buffer = AudioBuffer{};
    for (auto& [id, queue] : m_FrameQueues) queue.clear();
    m_ReadPosition = 0;
    m_ReadValid = 0;
    m_FileOffset = 0;
    m_ReadAtEnd = false;
    m_EndOfStream = TN_S_OK;
}

tnResult tnMpegWrapper::refill() {
    if (!m_essence) return kReadFailed;
    const std::size_t tail = m_ReadValid > m_ReadPosition ? m_ReadValid - m_ReadPosition : 0;
    if (tail != 0) std::memmove(m_ReadBuffer.data(), m_ReadBuffer.data() + m_ReadPosition, tail);
    const std::size_t wanted = m_ReadBuffer.size() - tail;
    // What the file does not hold reads as zeros, never as an earlier block.
    std::fill(m_ReadBuffer.begin() + static_cast<std::ptrdiff_t>(tail), m_ReadBuffer.end(), 0);
    m_ReadPosition = 0;
    m_ReadValid = tail;
    // Another reader of the essence (a duration measurement) may have moved it.
    if (const tnResult r = m_essence->seek(m_FileOffset); tnFailed(r)) return r;
    if (const tnResult r = m_essence->read(m_ReadBuffer.data() + tail, static_cast<std::uint32_t>(wanted));
        tnFailed(r)) {
        return r;
    }
    const std::uint64_t size = m_essence->lastKnownSize();
    std::size_t got = wanted;
    if (size != 0)
        got = static_cast<std::size_t>(size > m_FileOffset ? std::min<std::uint64_t>(wanted, size - m_FileOffset) : 0);
    m_ReadValid = tail + got;
    m_FileOffset += got;
    m_ReadAtEnd = size != 0 && m_FileOffset >= size;
    return TN_S_OK;
}

tnResult tnMpegWrapper::readSystemStream(Request& request) {
    // A frame's reads name their stream by their order: the video, then each
    // audio stream in turn. Without video reads (a transfer of the sound
    // alone) the audio streams' turns come round again.
    if (request.video) {
        m_StreamIndex = 0;
    } else if (std::size_t{m_StreamIndex} + 1 < m_StreamList.size()) {
        ++m_StreamIndex;
    } else {
        m_StreamIndex = 1;
    }
    if (m_StreamIndex >= m_StreamList.size()) return kReadFailed;
    request.stream = m_StreamList[m_StreamIndex];
    const tnResult fetched = fetch(request, m_EndOfStream != TN_S_OK);
    if (fetched != tnMpegFrameQueue::kNotYet) return fetched;
    if (m_EndOfStream != TN_S_OK) return request.transport ? kEndOfStream : kBadStream;
    if (!m_StreamsMade) {
        makeStreamBuffers();
        if (request.frameIndex != 0) {
            if (const tnResult r = synchronise(request.frameIndex); tnFailed(r)) {
                m_StreamsMade = false;
                return r;
            }
        }
    }
    return request.transport ? readTransportPackets(request) : readProgramPackets(request);
}

bool tnMpegWrapper::videoRequestDone(const Request& request) const {
    return request.video && !request.store && m_VideoBuffer->counter() >= request.frameIndex;
}

std::optional<tnResult> tnMpegWrapper::feedVideo(std::span<const std::uint8_t> payload, Request& request) {
    if (const tnResult r = m_VideoBuffer->feed(payload, videoSink(request)); tnFailed(r)) {
        TL_WriteLog(3, tnLogModule().c_str(), L"MPEG video frame %d larger than %d bytes",
                    static_cast<std::uint32_t>(m_VideoBuffer->counter()), static_cast<std::uint32_t>(kVideoFrameLimit));
        return r;
    }
    if (!request.video) return std::nullopt;
    if (videoRequestDone(request)) return TN_S_OK;
    return request.store ? tryFetch(request) : std::nullopt;
}

void tnMpegWrapper::cutAudioFrames(std::uint32_t id, AudioBuffer& buffer) {
    if (m_AudioFrameBytes == 0) return;
    std::size_t offset = 0;
    for (; buffer.bytes.size() - offset >= m_AudioFrameBytes; offset += m_AudioFrameBytes) {
        storeFrame(id, buffer.samplePosition, std::span(buffer.bytes).subspan(offset, m_AudioFrameBytes));
        buffer.samplePosition += tnMpegFrameQueue::kAudioUnits;
    }
    buffer.bytes.erase(buffer.bytes.begin(), buffer.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::optional<tnResult> tnMpegWrapper::feedAudio(std::uint32_t id, std::span<const std::uint8_t> payload,
                                                 Request& request, bool wholePesOnly) {
    AudioBuffer& buffer = m_AudioBuffers[id];
    if (payload.size() > kAudioBufferLimit - buffer.bytes.size()) {
        TL_WriteLog(3, tnLogModule().c_str(), L"MPEG audio stream 0x%x does not hold Layer II frames", id);
        return kBadStream;
    }
    buffer.bytes.insert(buffer.bytes.end(), payload.begin(), payload.end());
    if (!wholePesOnly || buffer.bytes.size() >= buffer.pesPayloadLength) cutAudioFrames(id, buffer);
    if (request.video || request.stream != id) return std::nullopt;
    return tryFetch(request);
}

tnResult tnMpegWrapper::endOfStream(Request& request, tnResult nothingLeft) {
    // Whatever every stream has assembled is complete now, so that no stream
    // loses its last frame to another stream's request meeting the end first.
    m_VideoBuffer->flush(videoSink(request));
    for (auto& [id, buffer] : m_AudioBuffers) cutAudioFrames(id, buffer);
    m_EndOfStream = kEndOfStream;
    if (videoRequestDone(request)) return TN_S_OK;
    const tnResult result = fetch(request, true);
    return result == tnMpegFrameQueue::kNotYet ? nothingLeft : result;
}

tnResult tnMpegWrapper::readProgramPackets(Request& request) {
    for (;;) {
        if (!m_ReadAtEnd && (m_ReadPosition > kProgramRefillAt || m_ReadValid - m_ReadPosition < kProgramLookAhead)) {
            if (const tnResult r = refill(); tnFailed(r)) return r;
        }
        const std::span<const std::uint8_t> rest(m_ReadBuffer.data() + m_ReadPosition, m_ReadValid - m_ReadPosition);
        // A file that ends without the program end code ends there all the same.
        if (rest.size() < 4) return endOfStream(request, kBadStream);
        if (!stream::beginsWithPrefix(rest)) {
            const std::uint32_t found =
                static_cast<std::uint32_t>(rest[0]) << 24 | rest[1] << 16 | rest[2] << 8 | rest[3];
            TL_WriteLog(3, tnLogModule().c_str(), L"Lost synchronisation in MPEG Program Stream file (0x%08X).", found);
            return kBadStream;
        }
        const std::uint8_t code = rest[3];
        if (code == stream::kProgramEndCode) {
            TL_WriteLog(7, tnLogModule().c_str(), L"End of stream marker seen (00 00 01 B9)...exiting");
            m_ReadPosition += 4;
            return endOfStream(request, kBadStream);
        }
        if (code == stream::kPackCode && rest.size() > 4 && (rest[4] >> 6) != 1) {
            TL_WriteLog(3, tnLogModule().c_str(),
                        L"Error: Unhandled MPEG1 Program Stream encountered in MPEG file (0x%08X)",
                        static_cast<std::uint32_t>(m_FileOffset - (m_ReadValid - m_ReadPosition)));
            return kBadStream;
        }
        const auto bytes = stream::programPacketBytes(rest);
        if (!bytes) return endOfStream(request, kBadStream);
        const std::size_t length = *bytes;
        if (length > rest.size()) {
            if (m_ReadAtEnd) return endOfStream(request, kBadStream);
            return kBadStream;
        }
        m_ReadPosition += length;
        if (const auto done = programPacket(rest.first(length), request)) return *done;
    }
}

std::optional<tnResult> tnMpegWrapper::programPacket(std::span<const std::uint8_t> packet, Request& request) {
    const std::uint8_t code = packet[3];
    const bool audio = code == stream::kFirstAudioCode || code == kSecondAudioId;
    if (code != tnMpeg::kProgramStreamVideoId && !(audio && m_AudioBuffers.count(code) != 0)) return std::nullopt;
    const auto payload = pesPayload(packet);
    if (!payload) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Lost synchronisation in MPEG Program Stream file (0x%08X).",
                    static_cast<std::uint32_t>(code));
        return kBadStream;
    }
    std::size_t from = 0;
    if (audio) {
        if (m_Sync.active && !m_Sync.audio[code]) {
            const auto start = syncAudio(code, packet, *payload, false);
            if (!start) return std::nullopt;
            from = *start;
        }
        return feedAudio(code, payload->subspan(from), request, false);
    }
    if (m_Sync.active && !m_Sync.video) {
        const auto start = syncVideo(packet, *payload, false);
        if (!start) return std::nullopt;
        if (m_VideoBuffer->counter() > request.frameIndex) {
            restartFromBeginning();
            return std::nullopt;
        }
        from = *start;
    }
    return feedVideo(payload->subspan(from), request);
}

tnResult tnMpegWrapper::readTransportPackets(Request& request) {
    for (;;) {
        if (!m_ReadAtEnd && m_ReadValid - m_ReadPosition < stream::kTransportPacketBytes) {
            if (const tnResult r = refill(); tnFailed(r)) return r;
        }
        const std::span<const std::uint8_t> rest(m_ReadBuffer.data() + m_ReadPosition, m_ReadValid - m_ReadPosition);
        if (rest.size() < stream::kTransportPacketBytes || rest[0] != stream::kTransportSync) {
            // The stream ends at the first packet that is none (past the end of
            // the file too): the last frame assembled is complete. A transport
            // stream states no length, so its end is no failure.
            return endOfStream(request, kEndOfStream);
        }
        m_ReadPosition += stream::kTransportPacketBytes;
        if (const auto done = transportPacket(rest.first(stream::kTransportPacketBytes), request)) return *done;
    }
}

std::optional<tnResult> tnMpegWrapper::transportPacket(std::span<const std::uint8_t> packet, Request& request) {
    const std::uint32_t pid = stream::transportPid(packet);
    if (std::find(m_StreamList.begin(), m_StreamList.end(), pid) == m_StreamList.end()) return std::nullopt;
    const bool video = pid == m_StreamList.front();
    if (!video && m_AudioBuffers.count(pid) == 0) return kReadFailed;
    const auto offset = stream::transportPayloadOffset(packet);
    if (!offset) return std::nullopt;
    const auto payload = packet.subspan(*offset);
    const bool pesStart = stream::transportPayloadStart(packet) && stream::beginsWithPrefix(payload) &&
                          payload.size() > 3 &&
                          (video ? payload[3] == stream::kVideoCode
                                 : payload[3] >= stream::kFirstAudioCode && payload[3] <= kLastAudioId);
    std::span<const std::uint8_t> body = payload;
    if (pesStart) {
        const auto pes = pesPayload(payload);
        if (!pes) return std::nullopt;
        body = *pes;
    }
    if (video) {
        if (m_Sync.active && !m_Sync.video) {
            const auto start = pesStart ? syncVideo(payload, body, true) : std::nullopt;
            if (!start) return std::nullopt;
            if (m_VideoBuffer->counter() > request.frameIndex) {
                restartFromBeginning();
                return std::nullopt;
            }
            body = body.subspan(*start);
        }
        return feedVideo(body, request);
    }
    if (m_Sync.active && !m_Sync.audio[pid]) {
        const auto start = pesStart ? syncAudio(pid, payload, body, true) : std::nullopt;
        if (!start) return std::nullopt;
        body = body.subspan(*start);
    }
    if (pesStart) {
        const std::uint32_t packetLength = static_cast<std::uint32_t>(payload[4]) << 8 | payload[5];
        const std::uint32_t headerBytes = 3 + std::uint32_t{payload[8]};
        // A length of 0 (unbounded) or one shorter than the header leaves the
        // frames to be cut as they come.
        m_AudioBuffers[pid].pesPayloadLength = packetLength > headerBytes ? packetLength - headerBytes : 0;
    }
    return feedAudio(pid, body, request, true);
}
