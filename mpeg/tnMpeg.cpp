#include "tnMpeg.h"

#include <algorithm>

#include "TolvernLog.h"
#include "tnAttributeKeys.h"
#include "tnByteCursor.h"
#include "tnEssence.h"
#include "tnEssenceFile.h"
#include "tnException.h"
#include "tnLogModule.h"
#include "tnMpegSense.h"
#include "tnMpegStream.h"
#include "tnVideoSamplingHelper.h"

namespace {

namespace keys = tnAttributeKeys;
namespace stream = tnMpegStream;

// The program-stream walk stops this far before the end of the probe, so a
// packet's header is always inside it.
constexpr std::size_t kProgramStreamTail = 100;
constexpr std::uint8_t kSecondAudioId = 0xC1;
constexpr std::uint8_t kStreamTypeMpeg2Video = 0x02;
constexpr std::uint8_t kStreamTypeMpeg1Audio = 0x03;

// The first Layer II 48 kHz frame size at the payload of an MPEG-2 PES packet
// (the bytes of the packet from its start code); 0 when the payload does not
// begin with such a frame header or lies outside the bytes.
std::uint32_t frameBytesAtPayload(std::span<const std::uint8_t> packet) {
    if (packet.size() < 9) return 0;
    const std::size_t payload = 9 + std::size_t{packet[8]};
    if (payload + 3 > packet.size()) return 0;
    return stream::layer2FrameBytes(packet.subspan(payload, 3));
}

// The table section that starts in a transport packet, from its table id to
// the end of the packet; empty when none starts there. Muxers put an
// adaptation field (stuffing, a clock reference) before the pointer field,
// and a pointer field may pass over the tail of the section before.
std::span<const std::uint8_t> sectionIn(std::span<const std::uint8_t> packet) {
    if (!stream::transportPayloadStart(packet)) return {};
    const auto payload = stream::transportPayloadOffset(packet);
    if (!payload) return {};
    const std::size_t start = *payload + 1 + std::size_t{packet[*payload]};
    // The fixed part of a program map section, up to its program info length.
    constexpr std::size_t kFixedBytes = 12;
    if (start + kFixedBytes > packet.size()) return {};
    return packet.subspan(start);
}

// The bytes the essence holds from its start, as far as it knows; the most a
// probe can read when it knows nothing.
std::uint64_t knownSize(tnEssence& essence) {
    try {
        essence.refreshSize();
    } catch (const tnException&) {}
    const std::uint64_t size = essence.lastKnownSize();
    return size != 0 ? size : tnMpeg::kProbeBytes;
}

}  // namespace

tnMpeg::tnMpeg(std::int32_t streamKind) : tnCodec(kNumberMpeg), m_StreamKind(streamKind) {
    m_Attr.m_EssenceAttr.m_GroupLength = 0;
    m_Attr.m_EssenceAttr.m_FrameRate = TN_FR_UNDEF;
}

tnMpeg::tnMpeg(const tnMpeg& other)
    : tnCodec(other),
      m_Attr(other.m_Attr),
      m_StreamKind(other.m_StreamKind),
      m_VideoStream(other.m_VideoStream),
      m_AudioFrameBytes(other.m_AudioFrameBytes),
      m_KeepBitRate(other.m_KeepBitRate) {}

std::unique_ptr<tnCodec> tnMpeg::clone() const { return std::unique_ptr<tnCodec>(new tnMpeg(*this)); }

void tnMpeg::setVideoSampling(const tnVS& sampling) {
    if (&sampling != &m_Attr.m_EssenceAttr.m_Sampling) m_Attr.m_EssenceAttr.m_Sampling = sampling;
}

bool tnMpeg::getVideoSampling(tnVS& sampling) {
    sampling = m_Attr.m_EssenceAttr.m_Sampling;
    return true;
}

void tnMpeg::setEssenceAttr(const tnEssenceAttr& attr) { m_Attr.m_EssenceAttr = attr; }

bool tnMpeg::getEssenceAttr(tnEssenceAttr& attr) {
    attr = m_Attr.m_EssenceAttr;
    return true;
}

std::uint32_t tnMpeg::nextAudioStream() {
    if (m_AudioCursor >= m_AudioStreams.size()) return 0;
    return m_AudioStreams[static_cast<std::size_t>(m_AudioCursor++)];
}

tnResult tnMpeg::validate(EFrameRate rate, tnEssence& essence) {
    if (const tnResult opened = openForSensing(essence, tnEssenceKindMpeg); tnFailed(opened)) return opened;
    std::vector<std::uint8_t> probe = readProbe(essence, kProbeBytes);
    // A file shorter than the probe is sensed over its own bytes only: the
    // zeros after its end are no packets, and a stream without an end code
    // would be walked into them.
    probe.resize(std::min<std::uint64_t>(probe.size(), knownSize(essence)));
    const tnResult result = sense(rate, probe);
    if (result != kNotSensed) essence.seek(0);
    return result;
}

tnResult tnMpeg::sense(EFrameRate rate, std::span<const std::uint8_t> probe) {
    const std::wstring module = tnLogModule();
    setValidated(false);
    m_Attr.m_EssenceAttr.m_Valid = false;

    if (!probe.empty() && probe[0] == stream::kTransportSync) {
        m_StreamKind = kTransportStream;
    } else if (stream::beginsWithCode(probe, stream::kSequenceHeaderCode)) {
        m_StreamKind = kElementaryStream;
    } else if (stream::beginsWithCode(probe, stream::kPackCode)) {
        m_StreamKind = kProgramStream;
    } else {
        TL_WriteLog(3, module.c_str(), L"Failed to validate MPEG file - unknown stream type");
        return kNotSensed;
    }

    m_Attr.m_EssenceAttr.m_FrameRate = rate;
    const tnVS before = m_Attr.m_EssenceAttr.m_Sampling;
    EFrameRate sensed = TN_FR_UNDEF;
    try {
        sensed = senseMpegVideo(m_Attr, probe);
    } catch (const tnException& e) {
        // A stream whose headers no preset or frame size fits is not one the
        // system can carry.
        TL_WriteLog(3, module.c_str(), L"MPEG validation - %s", e.message());
        return kNotSensed;
    }
    if (sensed == TN_FR_UNDEF) {
        TL_WriteLog(3, module.c_str(), L"MPEG validation - not an MPEG frame");
        return kNotSensed;
    }
    if (rate != TN_FR_UNDEF && sensed != rate) {
        TL_WriteLog(3, module.c_str(), L"MPEG validation - Wrong Frame Rate");
        return kNotSensed;
    }
    if (m_KeepBitRate) {
        if (before.hasAttribute(keys::kBitRate)) {
            m_Attr.m_EssenceAttr.m_Sampling.set(keys::kBitRate, before.get(keys::kBitRate).asInt());
        } else {
            TL_WriteLog(4, module.c_str(), L"MPEG missing bitrate");
        }
    }

    tnResult result = TN_S_OK;
    if (m_StreamKind == kProgramStream) result = senseProgramStream(probe);
    if (m_StreamKind == kTransportStream) result = senseTransportStream(probe);
    setValidated(!tnFailed(result));
    m_Attr.m_EssenceAttr.m_Valid = !tnFailed(result);
    return result;
}

tnResult tnMpeg::senseProgramStream(std::span<const std::uint8_t> buffer) {
    m_AudioFrameBytes = 0;
    m_VideoStream = 0;
    m_AudioStreams.clear();
    m_AudioCursor = 0;
    std::size_t position = 0;
    while (buffer.size() > kProgramStreamTail && position < buffer.size() - kProgramStreamTail) {
        // The walk stops 100 bytes before the end, so every header is whole.
        const auto packet = buffer.subspan(position);
        if (!stream::beginsWithPrefix(packet)) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Could not sense MPEG Program Stream");
            return kBadProgramStream;
        }
        const std::uint8_t code = packet[3];
        if (code == stream::kProgramEndCode) break;
        const std::size_t length = *stream::programPacketBytes(packet);
        if (code == stream::kFirstAudioCode || code == kSecondAudioId) {
            const auto at = std::lower_bound(m_AudioStreams.begin(), m_AudioStreams.end(), code);
            if (at == m_AudioStreams.end() || *at != code) m_AudioStreams.insert(at, code);
            if (const std::uint32_t bytes = frameBytesAtPayload(packet.first(std::min(length, packet.size())))) {
                m_AudioFrameBytes = bytes;
            }
        } else if (code == kProgramStreamVideoId) {
            m_VideoStream = kProgramStreamVideoId;
        }
        position += length;
        if (m_VideoStream != 0 && m_AudioStreams.size() >= 2 && m_AudioFrameBytes != 0) break;
    }
    return m_AudioFrameBytes != 0 ? TN_S_OK : kBadProgramStream;
}

tnResult tnMpeg::senseTransportStream(std::span<const std::uint8_t> buffer) {
    m_AudioFrameBytes = kDefaultAudioFrameBytes;
    m_VideoStream = 0;
    m_AudioStreams.clear();
    m_AudioCursor = 0;
    if (buffer.size() < stream::kTransportPacketBytes) return TN_E_FAIL;
    tnResult result = TN_E_FAIL;
    bool havePmtPid = false;
    std::uint32_t pmtPid = 0;
    std::size_t offset = 0;
    for (; offset + stream::kTransportPacketBytes <= buffer.size() && result != TN_S_OK;
         offset += stream::kTransportPacketBytes) {
        const auto packet = buffer.subspan(offset, stream::kTransportPacketBytes);
        if (packet[0] != stream::kTransportSync) {
            TL_WriteLog(3, tnLogModule().c_str(), L"Non-TS Packet found when sensing MPEG stream");
            break;
        }
        const std::uint32_t pid = stream::transportPid(packet);
        if (pid != 0 && !(havePmtPid && pid == pmtPid)) continue;
        const auto section = sectionIn(packet);
        if (section.empty()) continue;
        tn::ByteCursor in(section, TN_E_FAIL);
        const std::uint32_t sectionLength = in.at(1).be16() & 0x0FFF;
        if (pid == 0) {
            const std::uint32_t entries = sectionLength >= 9 ? (sectionLength - 9) / 4 : 0;
            for (std::uint32_t i = 0; i < entries; ++i) {
                const std::size_t at = 8 + 4 * std::size_t{i};
                if (at + 4 > section.size()) break;
                tn::ByteCursor entry = in.at(at);
                const std::uint16_t program = entry.be16();
                const std::uint32_t entryPid = entry.be16() & 0x1FFF;
                if (program != 0) {
                    pmtPid = entryPid;
                    havePmtPid = true;
                }
            }
        } else {
            const std::uint32_t programInfo = in.at(10).be16() & 0x0FFF;
            // The entries end where the section's CRC begins.
            const std::size_t end = std::min<std::size_t>(section.size(), sectionLength > 0 ? sectionLength - 1 : 0);
            for (std::size_t at = 12 + programInfo; at + 5 <= end;) {
                tn::ByteCursor entry = in.at(at);
                const std::uint8_t type = entry.u8();
                const std::uint32_t entryPid = entry.be16() & 0x1FFF;
                const std::uint32_t info = entry.be16() & 0x0FFF;
                if (type == kStreamTypeMpeg2Video) m_VideoStream = entryPid;
                if (type == kStreamTypeMpeg1Audio) m_AudioStreams.push_back(entryPid);
                at += 5 + info;
            }
            result = TN_S_OK;
        }
    }
    if (result == TN_S_OK) senseTransportAudioFrame(buffer, offset);
    return result;
}

void tnMpeg::senseTransportAudioFrame(std::span<const std::uint8_t> buffer, std::size_t from) {
    if (m_AudioStreams.empty()) return;
    for (std::size_t offset = from; offset + stream::kTransportPacketBytes <= buffer.size();
         offset += stream::kTransportPacketBytes) {
        const auto packet = buffer.subspan(offset, stream::kTransportPacketBytes);
        if (packet[0] != stream::kTransportSync) return;
        if (stream::transportPid(packet) != m_AudioStreams.front() || !stream::transportPayloadStart(packet)) continue;
        const auto payload = stream::transportPayloadOffset(packet);
        if (!payload) continue;
        const auto pes = packet.subspan(*payload);
        if (!stream::beginsWithPrefix(pes)) continue;
        if (const std::uint32_t bytes = frameBytesAtPayload(pes)) m_AudioFrameBytes = bytes;
        return;
    }
}

bool tnMpeg::patchBitRate(std::uint8_t* frame, std::uint32_t& length, std::uint32_t bitRate) {
    const std::span<const std::uint8_t> bytes(frame, length);
    std::size_t cursor = 0;
    for (;;) {
        const auto code = stream::nextStartCode(bytes, cursor);
        if (!code) return false;
        if (*code == stream::kSequenceHeaderCode) break;
    }
    // The rate lies in bytes 4 to 6 of the header.
    if (bytes.size() - cursor < 7) return false;
    tnEssenceAttr& attr = m_Attr.m_EssenceAttr;
    length = tnVideoSamplingHelper::imxFrameBytes(attr.m_FrameRate, static_cast<std::int32_t>(bitRate));
    attr.m_FrameBytes = length;
    std::uint8_t* header = frame + cursor;
    // The header itself says whether it needs the new rate: the codec's
    // attributes may already carry the rate the frame is being made for.
    const std::uint32_t coded = (std::uint32_t{header[4]} << 10 | std::uint32_t{header[5]} << 2 | header[6] >> 6) * 400;
    if (coded == bitRate) return true;
    header[4] = static_cast<std::uint8_t>(bitRate / 409600);
    header[5] = static_cast<std::uint8_t>((bitRate / 1600) % 256);
    header[6] = static_cast<std::uint8_t>(((bitRate / 400) % 4) << 6 | (header[6] & 0x3F));
    return true;
}
