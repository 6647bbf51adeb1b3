/*
 * Writes an MPEG-2 program stream with one video stream and one or two Layer II audio streams.
 * initialise checks the source, fixes the mux rate and writes the opening headers; writeVideo and
 * writeAudio then build packets in m_packet, and finish ends the file. Each packet goes out
 * through writePacket, which advances m_written. That byte count matters beyond bookkeeping: the
 * pack headers derive their clock from it, and writeVideo compares it with the mux rate to decide
 * on filler.
 */
#include "tnWritePluginMpegPS.h"

#include <algorithm>
#include <span>

#include "ServerAttributes.h"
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

constexpr const wchar_t* kMpegAudioRate = L"MPEG_AUDIO_RATE";
constexpr std::uint32_t kDefaultLayer2Rate = 256000;
constexpr std::uint32_t kHeaderPadding = 1000;
// The largest PES payload with a PTS that the 16-bit length field holds.
constexpr std::uint32_t kMaxAudioPayload = 65535 - 8;

}  // namespace

tnWritePluginMpegPS::tnWritePluginMpegPS() = default;
tnWritePluginMpegPS::~tnWritePluginMpegPS() = default;

// Estimates the bits per second of the whole stream: video, audio and packet headers, plus 2
// percent. The rate is not measured later, so the clock and the filler depend on this figure.
std::uint32_t tnWritePluginMpegPS::muxRate(std::uint32_t videoBitRate, std::uint32_t num, std::uint32_t den,
                                           std::uint32_t cadence, std::uint32_t streams, bool longGop,
                                           std::uint32_t audioBitRate) {
    if (num == 0 || den == 0) return 0;
    const std::uint64_t bytesPerFrame = std::uint64_t{videoBitRate / 8} * den / num;
    const std::uint64_t packets = bytesPerFrame / kMaxPiece + 1;
    // A video packet costs 14 bytes of pack header and 9 of PES header, and the first one of a
    // frame also holds time stamps: 10 bytes for a long GOP, 5 otherwise. A long-GOP frame of 20
    // packets costs 23 * 20 + 10 = 470 bytes.
    const std::uint64_t headerBytes = 23 * packets + (longGop ? 10 : 5);
    const std::uint64_t videoOverhead = headerBytes * num * 8 / den;
    const std::uint64_t audioOverhead =
        (std::uint64_t{num} * 224 / den) / std::max<std::uint32_t>(cadence, 1) * streams;
    const std::uint64_t total = videoBitRate + std::uint64_t{audioBitRate} + videoOverhead + audioOverhead;
    return static_cast<std::uint32_t>(total + total / 50);
}

void tnWritePluginMpegPS::appendPackHeader(std::vector<std::uint8_t>& out, std::uint64_t position,
                                           std::uint32_t muxRate) {
    // Kept at 1 or more because the clock calculation divides by it.
    const std::uint64_t bytesPerSecond = std::max<std::uint64_t>(muxRate / 8, 1);
    // In two steps, so that a long file's position times 27 MHz cannot overflow.
    const std::uint64_t scr =
        position / bytesPerSecond * 27000000 + position % bytesPerSecond * 27000000 / bytesPerSecond;
    // The clock is split into a 90 kHz base and a 27 MHz remainder. At 8000000 bits per second,
    // position 1500000 gives 27000000 + 13500000 = 40500000 ticks, so the base is 135000 and the
    // extension 0, which is 1.5 seconds.
    const std::uint64_t base = scr / 300;
    const std::uint64_t extension = scr % 300;
    // The header states the rate in units of 50 bytes per second, or 400 bits: 8000000 becomes
    // 20000.
    const std::uint32_t rate = muxRate / 400;
    out.insert(
        out.end(),
        {0x00, 0x00, 0x01, 0xBA, static_cast<std::uint8_t>(0x44 | (((base >> 30) & 0x07) << 3) | ((base >> 28) & 0x03)),
         static_cast<std::uint8_t>(base >> 20),
         static_cast<std::uint8_t>((((base >> 15) & 0x1F) << 3) | 0x04 | ((base >> 13) & 0x03)),
         static_cast<std::uint8_t>(base >> 5),
         static_cast<std::uint8_t>(((base & 0x1F) << 3) | 0x04 | ((extension >> 7) & 0x03)),
         static_cast<std::uint8_t>(((extension & 0x7F) << 1) | 1), static_cast<std::uint8_t>(rate >> 14),
         static_cast<std::uint8_t>(rate >> 6), static_cast<std::uint8_t>(((rate & 0x3F) << 2) | 0x03), 0xF8});
}

void tnWritePluginMpegPS::appendSystemHeader(std::vector<std::uint8_t>& out, std::uint32_t muxRate,
                                             std::uint32_t streams) {
    // The length leaves out the start code and the length field itself. Nine bytes follow in any
    // case, the video stream's entry among them, and each audio stream adds 3, so two streams give
    // 15.
    const std::uint32_t length = 9 + 3 * streams;
    const std::uint32_t bound = muxRate / 400;
    out.insert(out.end(), {0x00, 0x00, 0x01, 0xBB, static_cast<std::uint8_t>(length >> 8),
                           static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(0x80 | ((bound >> 15) & 0x7F)),
                           static_cast<std::uint8_t>(bound >> 7), static_cast<std::uint8_t>(((bound & 0x7F) << 1) | 1),
                           static_cast<std::uint8_t>((streams << 2) | 0x03), 0xE1, 0xFF, 0xE0, 0xE4, 0xB0});
    for (std::uint32_t stream = 0; stream < streams; ++stream) {
        out.insert(out.end(), {static_cast<std::uint8_t>(0xC0 + stream), 0xC0, 0x80});
    }
}

// Refusals are returned before the output file is created, so they leave nothing to remove.
// Failures of the first write are thrown instead, by writePacket.
tnResult tnWritePluginMpegPS::initialise(compositionInfo& source, SrvrParam& destination) {
    namespace keys = tnAttributeKeys;
    m_composition = std::make_unique<tnWriteComposition>(source);
    tnVS sampling;
    m_composition->getVideoSampling(sampling);
    if (!sampling.isEqual(keys::kFamily, L"mpeg2")) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Program Stream can only support MPEG video essence.");
        return kUnsupportedOutput;
    }
    const std::uint32_t channels = m_composition->getChannelCount();
    if (channels != 2 && channels != 4) {
        TL_WriteLog(3, tnLogModule().c_str(),
                    L"Invalid number of audio channels (%d) for Program Stream - must be 2 or 4.",
                    static_cast<std::int32_t>(channels));
        return kBadChannelCount;
    }
    // Each stream carries one pair of channels.
    m_streams = channels / 2;
    m_longGop = !sampling.isEqual(keys::kBrand, L"imx") && sampling.getInt(keys::kMpegMaxGopLength, 0) > 1;
    tnFrameRateHelper::toRational(m_composition->getFrameRate(), m_num, m_den);
    // Both parts are used as divisors here and in writeVideo, so a rate of zero cannot be
    // accepted.
    if (m_num == 0 || m_den == 0) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Program Stream needs a known frame rate.");
        return kUnsupportedOutput;
    }
    const std::uint32_t videoBitRate = static_cast<std::uint32_t>(std::max(sampling.getInt(keys::kBitRate, 0), 0));

    const std::wstring attributes = destination.serverAttributes;
    std::int64_t audioRate = kDefaultLayer2Rate;
    if (ServerAttributes::Contains(attributes, kMpegAudioRate)) {
        const auto asked = ServerAttributes::GetIntValue(attributes, kMpegAudioRate);
        // An attribute that is present but has no usable number becomes 0 and not the default
        // rate, and still has to pass the bit rate check.
        audioRate = asked.isSet() ? asked.get() : 0;
    }
    if (!gfsWrite::mpeg::isLayer2BitRate(audioRate)) {
        TL_WriteLog(3, tnLogModule().c_str(), L"Invalid MPEG Audio Encoding Rate specified.");
        return kUnsupportedOutput;
    }
    // A Layer II frame holds 1152 samples, hence 144 times the bit rate over the sample rate:
    // 256000 gives 768 bytes.
    m_audioFrameBytes = static_cast<std::uint32_t>(audioRate * 144 / 48000);
    m_muxRate = muxRate(videoBitRate, m_num, m_den, m_composition->getAudioFrameGroup(), m_streams, m_longGop,
                        static_cast<std::uint32_t>(audioRate));

    m_name = destination.file.str() + L".mpg";
    m_output = gfsWrite::createOutputFile(destination, destination.transferFolder(), m_name,
                                          L"Failed to open Program Stream file");
    // Both clocks start at the same value, which is what keeps picture and sound together.
    m_videoClock = kClockStart;
    m_audioClock = kClockStart;
    // The length of a frame in 90 kHz ticks: 3600 at 25 frames per second, 3003 at 30000/1001.
    m_ticksPerFrame = std::uint64_t{m_den} * 90000 / m_num;
    m_packet.reserve(65536);

    // The opening block is one write of pack header, system header and a padding packet. With one
    // audio stream that is 14 + 18 + 1006 = 1038 bytes.
    m_packet.clear();
    appendPackHeader(m_packet, m_written, m_muxRate);
    appendSystemHeader(m_packet, m_muxRate, m_streams);
    m_packet.insert(m_packet.end(), {0x00, 0x00, 0x01, 0xBE, kHeaderPadding >> 8, kHeaderPadding & 0xFF});
    m_packet.insert(m_packet.end(), kHeaderPadding, 0xFF);
    writePacket(L"Writing MPEG PS File Header");
    return TN_S_OK;
}

void tnWritePluginMpegPS::bufferSizes(BufferSizes& sizes) {
    // Needs the composition, so it works only between a successful initialise and finish.
    gfsWrite::commonBufferSizes(*m_composition, sizes);
    sizes.audioLayout = 4;
}

void tnWritePluginMpegPS::writePacket(const wchar_t* step) {
    if (const tnResult written = m_output->writeBlock(m_packet.data(), static_cast<std::uint32_t>(m_packet.size()));
        written != TN_S_OK) {
        throwStep(step, written);
    }
    // Counted after the write, because the pack header in this packet was stamped with the
    // position where the packet starts. The buffer is emptied for the next packet only once the
    // write has succeeded.
    m_written += m_packet.size();
    m_packet.clear();
}

tnResult tnWritePluginMpegPS::writeVideo(std::uint32_t frame, const std::uint8_t* data, std::uint32_t length) {
    // The byte position the stream should have reached when this frame begins. At 8000000 bits per
    // second and 25 frames per second, frame 50 should start at 50 * 1000000 / 25 = 2000000.
    const std::uint64_t target = std::uint64_t{frame} * (m_muxRate / 8) * m_den / m_num;
    if (m_written < target) {
        const std::uint64_t gap = std::min<std::uint64_t>(target - m_written, kMaxPiece);
        // Small gaps are left alone and carry over to the next frame. A larger one gets a single
        // filler packet of at most kMaxPiece bytes, so a long lag is made up over several frames.
        if (gap > 1000) {
            // The pack header takes 14 bytes and the padding header 6, so taking off 20 makes the
            // whole packet exactly as long as the gap.
            const std::uint32_t padding = static_cast<std::uint32_t>(gap - 20);
            appendPackHeader(m_packet, m_written, m_muxRate);
            m_packet.insert(m_packet.end(), {0x00, 0x00, 0x01, 0xBE, static_cast<std::uint8_t>(padding >> 8),
                                             static_cast<std::uint8_t>(padding)});
            m_packet.insert(m_packet.end(), padding, 0xFF);
            writePacket(L"Writing MPEG PS Filler");
        }
    }
    const gfsWrite::mpeg::TimeStamps stamps = gfsWrite::mpeg::videoTimeStamps(
        m_longGop, m_longGop ? tnMpegStream::pictureType(std::span<const std::uint8_t>(data, length)) : 0, m_videoClock,
        m_ticksPerFrame);
    m_videoClock += m_ticksPerFrame;
    for (std::uint32_t offset = 0; offset < length; offset += kMaxPiece) {
        const std::uint32_t piece = std::min(length - offset, kMaxPiece);
        // Only the first piece of a frame carries time stamps; the others continue the same
        // picture.
        const gfsWrite::mpeg::TimeStamps* pieceStamps = offset == 0 ? &stamps : nullptr;
        appendPackHeader(m_packet, m_written, m_muxRate);
        // The PES length field does not count the six bytes up to and including itself.
        const std::uint32_t packetLength = gfsWrite::mpeg::pesHeaderBytes(pieceStamps) - 6 + piece;
        gfsWrite::mpeg::appendPesHeader(m_packet, 0xE0, static_cast<std::uint16_t>(packetLength),
                                        pieceStamps ? 0x85 : 0x80, pieceStamps);
        m_packet.insert(m_packet.end(), data + offset, data + offset + piece);
        writePacket(L"Writing MPEG PS Video PES");
    }
    return TN_S_OK;
}

void tnWritePluginMpegPS::writeAudioStream(std::uint32_t stream, const std::uint8_t* data, std::uint32_t length,
                                           std::uint64_t pts) {
    // A share too long for one packet goes in several, cut at frame
    // boundaries, each with the time of its first frame.
    const std::uint32_t perPacket =
        std::max<std::uint32_t>(kMaxAudioPayload / m_audioFrameBytes, 1) * m_audioFrameBytes;
    for (std::uint32_t offset = 0; offset < length; offset += perPacket) {
        const std::uint32_t piece = std::min(length - offset, perPacket);
        gfsWrite::mpeg::TimeStamps stamps;
        stamps.pts = pts + std::uint64_t{offset / m_audioFrameBytes} * kAudioFrameTicks;
        appendPackHeader(m_packet, m_written, m_muxRate);
        // The 8 bytes beyond the payload are the three flag and length bytes of the PES header and
        // its 5-byte PTS.
        gfsWrite::mpeg::appendPesHeader(m_packet, static_cast<std::uint8_t>(0xC0 + stream),
                                        static_cast<std::uint16_t>(piece + 8), 0x85, &stamps);
        m_packet.insert(m_packet.end(), data + offset, data + offset + piece);
        writePacket(L"Writing MPEG PS Audio PES");
    }
}

tnResult tnWritePluginMpegPS::writeAudio(std::uint32_t, const std::uint8_t* data, std::uint32_t length,
                                         std::uint32_t& consumed) {
    consumed = length;
    // Each stream's share must be whole Layer II frames, or a frame would be
    // cut between the two streams.
    if (m_audioFrameBytes == 0 || length % (m_audioFrameBytes * m_streams) != 0) {
        throwStep(L"Invalid number of bytes for audio write (not multiple of block size)", kAudioProblem);
    }
    // The streams' shares lie one after the other in the data. With two streams and frames of 768
    // bytes, 7680 bytes split into 3840 each, which is 5 frames.
    const std::uint32_t share = length / m_streams;
    // Taken before the clock moves on, so both streams get the same start time, and the clock
    // advances by one share, not by the sum of the shares.
    const std::uint64_t pts = m_audioClock;
    m_audioClock += std::uint64_t{share / m_audioFrameBytes} * kAudioFrameTicks;
    for (std::uint32_t stream = 0; stream < m_streams; ++stream) {
        writeAudioStream(stream, data + stream * share, share, pts);
    }
    return TN_S_OK;
}

tnResult tnWritePluginMpegPS::finish(bool success) {
    tnResult result = TN_S_OK;
    if (success && m_output) {
        static constexpr std::uint8_t kEndCode[] = {0x00, 0x00, 0x01, 0xB9};
        // Written directly and not through writePacket, since that throws and finish reports
        // failure by its result, after closing the output.
        result = m_output->writeBlock(kEndCode, sizeof kEndCode);
        if (result != TN_S_OK) {
            TL_WriteLog(4, tnLogModule().c_str(), L"Throwing an exception (%s) Error 0x%08x",
                        L"Writing MPEG PS End of Stream", static_cast<std::uint32_t>(result));
        }
    }
    // Closing happens in either case and is told whether the file is complete, so a failed end
    // code counts as a failed output. The first error is the one returned.
    const tnResult closed = gfsWrite::closeOutput(m_output, success && result == TN_S_OK);
    if (result == TN_S_OK) result = closed;
    m_output.reset();
    m_composition.reset();
    m_packet.clear();
    return result;
}
