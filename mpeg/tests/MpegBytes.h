#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

// Hand-made MPEG headers and packets, for the cases ffmpeg does not write.
namespace mpeg_bytes {

using Bytes = std::vector<std::uint8_t>;

inline Bytes& operator+=(Bytes& a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes operator+(Bytes a, const Bytes& b) { return a += b; }

inline Bytes repeat(const Bytes& bytes, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i) out += bytes;
    return out;
}

inline std::span<const std::uint8_t> view(const Bytes& bytes) { return bytes; }

// A sequence header: 12-bit sizes, aspect and rate codes, the 18-bit bit rate
// value (units of 400 bit/s) and the marker bit.
inline Bytes sequenceHeader(int width, int height, int aspect, int rateCode, std::uint32_t rateValue) {
    return {0x00,
            0x00,
            0x01,
            0xB3,
            static_cast<std::uint8_t>(width >> 4),
            static_cast<std::uint8_t>((width & 0x0F) << 4 | height >> 8),
            static_cast<std::uint8_t>(height & 0xFF),
            static_cast<std::uint8_t>(aspect << 4 | rateCode),
            static_cast<std::uint8_t>(rateValue >> 10),
            static_cast<std::uint8_t>((rateValue >> 2) & 0xFF),
            static_cast<std::uint8_t>((rateValue & 0x03) << 6 | 0x20),
            0x00};
}

// A sequence extension: profile_and_level_indication, progressive_sequence,
// chroma_format (1 4:2:0, 2 4:2:2) and the 12 high bits of the bit rate.
inline Bytes sequenceExtension(std::uint8_t profileAndLevel, bool progressive, int chroma,
                               std::uint32_t rateExtension = 0) {
    return {0x00,
            0x00,
            0x01,
            0xB5,
            static_cast<std::uint8_t>(0x10 | profileAndLevel >> 4),
            static_cast<std::uint8_t>((profileAndLevel & 0x0F) << 4 | (progressive ? 0x08 : 0) | chroma << 1),
            static_cast<std::uint8_t>((rateExtension >> 7) & 0x1F),
            static_cast<std::uint8_t>((rateExtension & 0x7F) << 1 | 0x01),
            0x00,
            0x00};
}

inline Bytes gopHeader(int hours, int minutes, int seconds, int frames, bool closed = false) {
    return {0x00,
            0x00,
            0x01,
            0xB8,
            static_cast<std::uint8_t>(hours << 2 | minutes >> 4),
            static_cast<std::uint8_t>((minutes & 0x0F) << 4 | 0x08 | seconds >> 3),
            static_cast<std::uint8_t>((seconds & 0x07) << 5 | frames >> 1),
            static_cast<std::uint8_t>((frames & 1) << 7 | (closed ? 0x40 : 0))};
}

// A picture header of a coding type (1 I, 2 P, 3 B) and temporal reference.
inline Bytes pictureHeader(int type, int temporalReference = 0) {
    return {0x00,
            0x00,
            0x01,
            0x00,
            static_cast<std::uint8_t>(temporalReference >> 2),
            static_cast<std::uint8_t>((temporalReference & 0x03) << 6 | type << 3),
            0xFF,
            0xF8};
}

// Slices 1 to count (slice codes wrap within 1 to 0xAF), each with a little data.
inline Bytes slices(int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) out += Bytes{0x00, 0x00, 0x01, static_cast<std::uint8_t>(1 + i % 0xAF), 0x12, 0x34};
    return out;
}

// An MPEG-2 pack header without stuffing.
inline Bytes packHeader() {
    return {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
}

inline Bytes programEnd() { return {0x00, 0x00, 0x01, 0xB9}; }

// The five bytes of a PTS field (prefix 0010).
inline Bytes timeStampField(std::uint64_t pts) {
    return {static_cast<std::uint8_t>(0x21 | ((pts >> 29) & 0x0E)), static_cast<std::uint8_t>(pts >> 22),
            static_cast<std::uint8_t>(0x01 | ((pts >> 14) & 0xFE)), static_cast<std::uint8_t>(pts >> 7),
            static_cast<std::uint8_t>(0x01 | ((pts << 1) & 0xFE))};
}

// An MPEG-2 PES packet of the stream id around the payload, with a PTS when
// it is not 0.
inline Bytes pesPacket(std::uint8_t id, const Bytes& payload, std::uint64_t pts = 0, std::uint16_t length = 0xFFFF) {
    const Bytes stamp = pts != 0 ? timeStampField(pts) : Bytes{};
    const std::size_t bytes = length != 0xFFFF ? length : 3 + stamp.size() + payload.size();
    Bytes out{0x00,
              0x00,
              0x01,
              id,
              static_cast<std::uint8_t>(bytes >> 8),
              static_cast<std::uint8_t>(bytes & 0xFF),
              0x84,
              static_cast<std::uint8_t>(pts != 0 ? 0x80 : 0x00),
              static_cast<std::uint8_t>(stamp.size())};
    return out + stamp + payload;
}

// The first three bytes of a Layer II frame header at 48 kHz with the bit
// rate index (12 = 256 kbit/s, 768-byte frames), then zeros to the frame size.
inline Bytes layer2Frame(int rateIndex = 12, std::size_t bytes = 768) {
    Bytes frame(bytes, 0x00);
    frame[0] = 0xFF;
    frame[1] = 0xFD;
    frame[2] = static_cast<std::uint8_t>(rateIndex << 4 | 0x04);
    return frame;
}

// A 188-byte transport packet of the PID carrying the payload (at most 184
// bytes). A shorter PES payload is preceded by an adaptation field of
// stuffing; tables are followed by 0xFF bytes, as muxers write them.
inline Bytes transportPacket(std::uint32_t pid, const Bytes& payload, bool unitStart, bool table = false) {
    const bool stuffed = payload.size() < 184 && !table;
    Bytes packet{0x47, static_cast<std::uint8_t>((unitStart ? 0x40 : 0) | pid >> 8),
                 static_cast<std::uint8_t>(pid & 0xFF), static_cast<std::uint8_t>(stuffed ? 0x30 : 0x10)};
    if (stuffed) {
        const std::size_t field = 183 - payload.size();
        packet.push_back(static_cast<std::uint8_t>(field));
        if (field > 0) {
            packet.push_back(0x00);
            packet.resize(packet.size() + field - 1, 0xFF);
        }
    }
    packet += payload;
    packet.resize(188, 0xFF);
    return packet;
}

// A PES packet cut into the transport packets of the PID.
inline Bytes transportPes(std::uint32_t pid, const Bytes& pes) {
    Bytes out;
    for (std::size_t at = 0; at < pes.size(); at += 184) {
        const std::size_t end = std::min(pes.size(), at + 184);
        out += transportPacket(pid, Bytes(pes.begin() + static_cast<long>(at), pes.begin() + static_cast<long>(end)),
                               at == 0);
    }
    return out;
}

// A program association section (from its table id) listing (program number, PMT PID) pairs.
inline Bytes patSection(std::initializer_list<std::pair<int, int>> programs) {
    const int length = 5 + 4 * static_cast<int>(programs.size()) + 4;
    Bytes out{0x00,
              static_cast<std::uint8_t>(0xB0 | length >> 8),
              static_cast<std::uint8_t>(length & 0xFF),
              0x00,
              0x01,
              0xC1,
              0x00,
              0x00};
    for (const auto& [program, pid] : programs) {
        out += Bytes{static_cast<std::uint8_t>(program >> 8), static_cast<std::uint8_t>(program & 0xFF),
                     static_cast<std::uint8_t>(0xE0 | pid >> 8), static_cast<std::uint8_t>(pid & 0xFF)};
    }
    return out + Bytes{0, 0, 0, 0};
}

// A program map section (from its table id) listing (stream type, PID) pairs.
inline Bytes pmtSection(std::initializer_list<std::pair<int, int>> streams) {
    const int length = 9 + 5 * static_cast<int>(streams.size()) + 4;
    Bytes out{0x02,
              static_cast<std::uint8_t>(0xB0 | length >> 8),
              static_cast<std::uint8_t>(length & 0xFF),
              0x00,
              0x01,
              0xC1,
              0x00,
              0x00,
              0xE1,
              0x00,
              0xF0,
              0x00};
    for (const auto& [type, pid] : streams) {
        out += Bytes{static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(0xE0 | pid >> 8),
                     static_cast<std::uint8_t>(pid & 0xFF), 0xF0, 0x00};
    }
    return out + Bytes{0, 0, 0, 0};
}

// The headers of a 720x576 25 Hz 4:2:0 Long-GOP stream at 8 Mb/s, then an
// I picture: enough for the video sensing.
inline Bytes sdVideoStart() {
    return sequenceHeader(720, 576, 2, 3, 20000) + sequenceExtension(0x48, false, 1) + gopHeader(0, 0, 0, 0, true) +
           pictureHeader(1) + slices(36);
}

}  // namespace mpeg_bytes
