/*
 * Turns coded MPEG-2 frames and Layer II audio into 188-byte transport packets and writes them to
 * one output file as they arrive. initialise checks the composition, opens the file and sets the
 * video and audio clocks to the same start, so it has to run before bufferSizes and the write
 * calls. Each write call fills m_packets through the append helpers, using m_pes for the first
 * packet of a PES unit, then hands the whole batch to writePackets. The clocks and continuity
 * counters carry over from call to call, so frames must come in stream order. finish closes the
 * file and drops the composition.
 */
#include "tnWritePluginMpegTS.h"

#include <algorithm>
#include <span>

#include "SrvrParam.h"
#include "TolvernLog.h"
#include "compositionInfo.h"
#include "tnAttributeKeys.h"
#include "tnEssenceFile.h"
#include "tnLogModule.h"
#include "tnMpegStream.h"
#include "tnWrapper.h"
#include "tnWriteComposition.h"
#include "tnWritePluginShared.h"

namespace {

// A packet is 188 bytes, of which the fixed header takes 4.
constexpr std::uint32_t kTsPayloadBytes = 184;
// The PES length field has 16 bits and also counts the 8 header bytes that follow it in an audio
// packet, which leaves 65527 for audio data.
constexpr std::uint32_t kTsMaxAudioShare = 65535 - 8;

// One packet: header, an adaptation field when a PCR is carried or the
// payload does not fill the packet (stuffed with 0xFF), then the payload.
void appendTsPacket(std::vector<std::uint8_t>& out, std::uint16_t pid, bool unitStart, std::uint8_t counter,
                    const std::uint64_t* pcr, const std::uint8_t* payload, std::size_t length) {
    // The caller must keep length at 184 or less, and at 176 or less with a PCR, because the
    // stuffing sizes below are unsigned and would wrap round.
    const bool adaptation = pcr || length < kTsPayloadBytes;
    out.push_back(0x47);
    out.push_back(static_cast<std::uint8_t>((unitStart ? 0x40 : 0x00) | ((pid >> 8) & 0x1F)));
    out.push_back(static_cast<std::uint8_t>(pid));
    out.push_back(static_cast<std::uint8_t>((adaptation ? 0x30 : 0x10) | (counter & 0x0F)));
    if (adaptation) {
        // The field's length byte does not count itself. A payload of 183 gives 0, so that byte
        // stands alone; 180 gives 3, one flag byte and two of stuffing; 176 with a PCR gives 7,
        // flags and PCR with no stuffing.
        const std::size_t fieldLength = kTsPayloadBytes - 1 - length;
        out.push_back(static_cast<std::uint8_t>(fieldLength));
        if (fieldLength > 0) {
            out.push_back(pcr ? 0x10 : 0x00);
            std::size_t stuffing = fieldLength - 1;
            if (pcr) {
                // The 33-bit base in 90 kHz units is split over five bytes: 32 bits in the first
                // four and the lowest bit at the top of the fifth. The reserved bits are set to
                // ones and the 27 MHz extension is left at zero.
                const std::uint64_t base = *pcr;
                out.insert(out.end(), {static_cast<std::uint8_t>(base >> 25), static_cast<std::uint8_t>(base >> 17),
                                       static_cast<std::uint8_t>(base >> 9), static_cast<std::uint8_t>(base >> 1),
                                       static_cast<std::uint8_t>(((base & 1) << 7) | 0x7E), 0x00});
                stuffing -= 6;
            }
            out.insert(out.end(), stuffing, 0xFF);
        }
    }
    out.insert(out.end(), payload, payload + length);
}

// A program table section in its own packet: pointer, section, CRC, 0xFF fill.
void appendSection(std::vector<std::uint8_t>& out, std::uint16_t pid, std::uint8_t counter,
                   const std::vector<std::uint8_t>& section) {
    // The leading zero is the pointer field, meaning that the section starts in the very next
    // byte. With it and the four CRC bytes, a section may have at most 179 bytes to fit in one
    // packet.
    std::vector<std::uint8_t> payload{0x00};
    payload.insert(payload.end(), section.begin(), section.end());
    const std::uint32_t crc = tnWritePluginMpegTS::crc32(section.data(), section.size());
    payload.insert(payload.end(), {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                                   static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)});
    // Filling to the full 184 bytes keeps appendTsPacket from adding an adaptation field.
    payload.resize(kTsPayloadBytes, 0xFF);
    appendTsPacket(out, pid, true, counter, nullptr, payload.data(), payload.size());
}

}  // namespace

tnWritePluginMpegTS::tnWritePluginMpegTS() = default;
tnWritePluginMpegTS::~tnWritePluginMpegTS() = default;

// Works bit by bit from the top: each byte is folded into the high eight bits, and the polynomial
// is applied whenever a one is shifted out. Without a final inversion, running it over a section
// together with its stored CRC gives zero.
std::uint32_t tnWritePluginMpegTS::crc32(const std::uint8_t* data, std::size_t length) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= std::uint32_t{data[i]} << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

void tnWritePluginMpegTS::appendTables(std::vector<std::uint8_t>& out, std::uint32_t audioStreams,
                                       std::uint8_t counter) {
    // The length byte 0x0D counts what follows it: nine bytes here and the four CRC bytes that
    // appendSection adds. Only the low byte of a PID is written in both tables, with the upper
    // bits fixed at zero by 0xE0, so the PID constants must stay below 0x100.
    appendSection(
        out, 0x000, counter,
        {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xE0, static_cast<std::uint8_t>(kPmtPid)});
    // The 18 is the 14 fixed bytes after the length field plus the CRC, and each audio entry adds
    // 11, giving 29 for one stream and 40 for two. A change to the bytes below must be matched
    // here, or readers will look for the CRC in the wrong place.
    const std::uint32_t sectionLength = 18 + 11 * audioStreams;
    std::vector<std::uint8_t> map{0x02,
                                  0xB0,
                                  static_cast<std::uint8_t>(sectionLength),
                                  0x00,
                                  0x01,
                                  0xC1,
                                  0x00,
                                  0x00,
                                  0xE0,
                                  static_cast<std::uint8_t>(kVideoPid),
                                  0xF0,
                                  0x00,
                                  0x02,
                                  0xE0,
                                  static_cast<std::uint8_t>(kVideoPid),
                                  0xF0,
                                  0x00};
    for (std::uint32_t stream = 0; stream < audioStreams; ++stream) {
        map.insert(map.end(), {0x03, 0xE0, static_cast<std::uint8_t>(kAudioPid + stream), 0xF0, 0x06, 0x0A, 0x04, 0x00,
                               0x00, 0x00, 0x00});
    }
    appendSection(out, kPmtPid, counter, map);
}

tnResult tnWritePluginMpegTS::initialise(compositionInfo& source, SrvrParam& destination) {
    namespace keys = tnAttributeKeys;
    // Made before any check, since the sampling, channel count and frame rate are all read through
    // it.
    m_composition = std::make_unique<tnWriteComposition>(source);
    tnVS sampling;
    m_composition->getVideoSampling(sampling);
    if (!sampling.isEqual(keys::kFamily, L"mpeg2")) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Transport Stream cannot support non-MPEG video essence.");
        return kUnsupportedOutput;
    }
    if (!sampling.isEqual(keys::kCodec, L"mpeg2")) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Transport Stream cannot this type of MPEG (%s).",
                    sampling.getString(keys::kCodec, L""));
        return kUnsupportedOutput;
    }
    const std::uint32_t channels = m_composition->getChannelCount();
    if (channels != 2 && channels != 4) {
        TL_WriteLog(3, tnLogModule().c_str(),
                    L"Invalid number of audio channels (%d) for Transport Stream - must be 2 or 4.",
                    static_cast<std::int32_t>(channels));
        return kBadChannelCount;
    }
    // Each stereo pair becomes one audio stream, so 2 channels give one stream and 4 give two.
    m_streams = channels / 2;
    std::uint32_t num = 0;
    std::uint32_t den = 0;
    tnFrameRateHelper::toRational(m_composition->getFrameRate(), num, den);
    if (num == 0 || den == 0) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Transport Stream needs a known frame rate.");
        return kUnsupportedOutput;
    }
    // The time stamps follow the picture types as the program stream's do.
    m_longGop = !sampling.isEqual(keys::kBrand, L"imx") && sampling.getInt(keys::kMpegMaxGopLength, 0) > 1;

    m_name = destination.file.str() + L".m2t";
    m_output = gfsWrite::createOutputFile(destination, destination.transferFolder(), m_name,
                                          L"failed to open transport stream file");
    m_videoClock = kClockStart;
    m_audioClock = kClockStart;
    // Frame length in 90 kHz ticks: 25/1 gives 3600 and 30000/1001 gives 3003. The test for zero
    // above also protects this division.
    m_ticksPerFrame = std::uint64_t{den} * 90000 / num;
    return TN_S_OK;
}

void tnWritePluginMpegTS::bufferSizes(BufferSizes& sizes) {
    gfsWrite::commonBufferSizes(*m_composition, sizes);
    sizes.audioLayout = 4;
    // Reserving up front saves regrowth while a frame is packed; the factor of two leaves room for
    // packet headers and stuffing.
    m_packets.reserve(2 * std::max(sizes.audioChunkBytes, sizes.maxVideoFrameBytes));
}

// The counter is the caller's and moves on by one for each packet. For example, 550 bytes go out
// as 184, 184, 180 and 2, four packets; a length of zero adds nothing and leaves the counter
// alone.
void tnWritePluginMpegTS::appendContinuation(std::uint16_t pid, const std::uint8_t* data, std::size_t length,
                                             std::uint8_t& counter) {
    while (length > 0) {
        // 181 to 183 bytes left take two packets: no packet carries an
        // adaptation field of fewer than three bytes.
        const std::size_t piece = length > 183 ? kTsPayloadBytes : std::min<std::size_t>(length, 180);
        appendTsPacket(m_packets, pid, false, counter, nullptr, data, piece);
        counter = static_cast<std::uint8_t>((counter + 1) & 0x0F);
        data += piece;
        length -= piece;
    }
}

void tnWritePluginMpegTS::writePackets(const wchar_t* step) {
    if (const tnResult written = m_output->writeBlock(m_packets.data(), static_cast<std::uint32_t>(m_packets.size()));
        written != TN_S_OK) {
        throwStep(step, written);
    }
    m_packets.clear();
}

tnResult tnWritePluginMpegTS::writeVideo(std::uint32_t frame, const std::uint8_t* data, std::uint32_t length) {
    m_packets.clear();
    // Tables are repeated every 12 frames, starting with frame 0, so that a reader joining midway
    // can find the streams. They must precede the video packets in the batch.
    if (frame % 12 == 0) {
        appendTables(m_packets, m_streams, m_counters & 0x0F);
        // Masking both halves keeps a wrap of the tables' counter out of the video counter: 0x3F
        // becomes 0x30, not 0x40.
        m_counters = static_cast<std::uint8_t>((m_counters & 0xF0) | ((m_counters + 1) & 0x0F));
    }
    std::uint8_t videoCounter = m_counters >> 4;
    // The picture type is looked up only for long GOP video, where display order can differ from
    // coded order; otherwise 0 is passed.
    const gfsWrite::mpeg::TimeStamps stamps = gfsWrite::mpeg::videoTimeStamps(
        m_longGop, m_longGop ? tnMpegStream::pictureType(std::span<const std::uint8_t>(data, length)) : 0, m_videoClock,
        m_ticksPerFrame);
    // Taken before the clock advances, so the PCR runs 12000 ticks behind this frame's own time.
    // For the first frame that is 151663 - 12000 = 139663.
    const std::uint64_t pcr = m_videoClock - kPcrBehind;
    m_videoClock += m_ticksPerFrame;

    m_pes.clear();
    // A PES length of 0 leaves the size open, which transport streams permit for video, as a frame
    // may exceed 16 bits. The next packet marked as a unit start ends it.
    gfsWrite::mpeg::appendPesHeader(m_pes, 0xE0, 0, 0x85, &stamps);
    // The 8 bytes are the adaptation field with its PCR: length, flags and six bytes of clock. A
    // frame shorter than the room left is stuffed by appendTsPacket.
    const std::size_t room = kTsPayloadBytes - (pcr != 0 ? 8 : 0) - m_pes.size();
    const std::size_t first = std::min<std::size_t>(room, length);
    m_pes.insert(m_pes.end(), data, data + first);
    appendTsPacket(m_packets, kVideoPid, true, videoCounter, pcr != 0 ? &pcr : nullptr, m_pes.data(), m_pes.size());
    videoCounter = static_cast<std::uint8_t>((videoCounter + 1) & 0x0F);
    appendContinuation(kVideoPid, data + first, length - first, videoCounter);
    m_counters = static_cast<std::uint8_t>((m_counters & 0x0F) | (videoCounter << 4));
    writePackets(L"writing MPEG TS video frame");
    return TN_S_OK;
}

void tnWritePluginMpegTS::appendAudioPes(std::uint32_t stream, const std::uint8_t* data, std::uint32_t length,
                                         std::uint64_t pts, std::uint8_t& counter) {
    const std::uint16_t pid = static_cast<std::uint16_t>(kAudioPid + stream);
    // A share too long for one PES packet goes in several, cut at frame boundaries.
    const std::uint32_t perPes = kTsMaxAudioShare / kAudioFrameBytes * kAudioFrameBytes;
    for (std::uint32_t offset = 0; offset < length; offset += perPes) {
        const std::uint32_t piece = std::min(length - offset, perPes);
        gfsWrite::mpeg::TimeStamps stamps;
        // Each further piece is stamped later by the frames before it: the second starts 85 frames
        // on, at pts + 183600.
        stamps.pts = pts + std::uint64_t{offset / kAudioFrameBytes} * kAudioFrameTicks;
        m_pes.clear();
        gfsWrite::mpeg::appendPesHeader(m_pes, static_cast<std::uint8_t>(0xC0 + stream),
                                        static_cast<std::uint16_t>(piece + 8), 0x85, &stamps);
        const std::size_t first = std::min<std::size_t>(kTsPayloadBytes - m_pes.size(), piece);
        m_pes.insert(m_pes.end(), data + offset, data + offset + first);
        appendTsPacket(m_packets, pid, true, counter, nullptr, m_pes.data(), m_pes.size());
        counter = static_cast<std::uint8_t>((counter + 1) & 0x0F);
        appendContinuation(pid, data + offset + first, piece - first, counter);
    }
}

tnResult tnWritePluginMpegTS::writeAudio(std::uint32_t, const std::uint8_t* data, std::uint32_t length,
                                         std::uint32_t& consumed) {
    m_packets.clear();
    consumed = length;
    // Each stream's share must be whole Layer II frames, or a frame would be
    // cut between the two streams.
    if (length % (kAudioFrameBytes * std::max<std::uint32_t>(m_streams, 1)) != 0) {
        throwStep(L"Invalid number of bytes for audio write (not n * 0x300)", kAudioProblem);
    }
    if (m_streams == 0) return TN_S_OK;
    // The data holds one stream's whole share after the other's. With two streams, 3072 bytes give
    // shares of 1536, two frames each, and the audio clock moves on by 4320.
    const std::uint32_t share = length / m_streams;
    const std::uint64_t pts = m_audioClock;
    m_audioClock += std::uint64_t{share / kAudioFrameBytes} * kAudioFrameTicks;
    std::uint8_t counter = m_audioCounter;
    for (std::uint32_t stream = 0; stream < m_streams; ++stream) {
        // Both streams carry the same counter sequence.
        counter = m_audioCounter;
        appendAudioPes(stream, data + stream * share, share, pts, counter);
    }
    // The shares are equal, so each stream uses the same number of packets and the last counter
    // value holds for both.
    m_audioCounter = counter;
    writePackets(L"writing MPEG TS audio frame");
    return TN_S_OK;
}

tnResult tnWritePluginMpegTS::finish(bool success) {
    // The result is kept before the members are released, so that the caller still learns whether
    // closing succeeded.
    const tnResult result = gfsWrite::closeOutput(m_output, success);
    m_output.reset();
    m_composition.reset();
    m_packets.clear();
    return result;
}
