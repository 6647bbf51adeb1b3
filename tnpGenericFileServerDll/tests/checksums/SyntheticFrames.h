// Frames made in the test, not by an encoder: the headers a writer and the
// outside tools read are true (sizes, rates, picture types, parameter sets),
// the coded picture data a fixed pattern. So the bytes written depend on our
// writers alone, never on the version of an encoder installed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace synthetic {

// Bits most significant first, with the Exp-Golomb codes of H.264.
class BitWriter {
public:
    void bits(std::uint32_t value, int count) {
        for (int n = count - 1; n >= 0; --n) bit((value >> n) & 1);
    }
    void bit(std::uint32_t value) {
        m_byte = static_cast<std::uint8_t>(m_byte << 1 | (value & 1));
        if (++m_used == 8) flush();
    }
    void ue(std::uint32_t value) {
        const std::uint64_t coded = std::uint64_t{value} + 1;
        int length = 0;
        while ((coded >> (length + 1)) != 0) ++length;
        bits(0, length);
        for (int n = length; n >= 0; --n) bit(static_cast<std::uint32_t>(coded >> n) & 1);
    }
    void se(std::int32_t value) {
        ue(value > 0 ? static_cast<std::uint32_t>(2 * value - 1) : static_cast<std::uint32_t>(-2 * value));
    }
    // Zero bits up to the next byte.
    void align() {
        while (m_used != 0) bit(0);
    }
    // H.264's rbsp_trailing_bits.
    void trailing() {
        bit(1);
        align();
    }
    std::string take() {
        align();
        return std::move(m_out);
    }

private:
    void flush() {
        m_out.push_back(static_cast<char>(m_byte));
        m_byte = 0;
        m_used = 0;
    }
    std::string m_out;
    std::uint8_t m_byte = 0;
    int m_used = 0;
};

// Coded data that holds no start code: bytes of a pattern numbered by frame.
inline std::string payload(std::uint32_t frame, std::size_t bytes) {
    std::string out(bytes, '\0');
    for (std::size_t n = 0; n < bytes; ++n) out[n] = static_cast<char>(0x40 | ((frame * 7 + n) & 0x3F));
    return out;
}

inline std::string startCode(std::uint8_t code) { return std::string{'\0', '\0', '\1', static_cast<char>(code)}; }

// ---- DV ---------------------------------------------------------------------

// A 625/50 DV frame (IEC 61834, 25 Mb/s) of a flat grey picture: twelve DIF
// sequences of 150 blocks (header, subcode, VAUX, audio and video blocks in
// their places), the header's system bits and the VAUX source pack saying
// 625/50, the frame's time code in the subcode.
inline std::string dv25Frame(std::uint32_t frame) {
    std::string out;
    out.reserve(144000);
    for (std::uint32_t sequence = 0; sequence < 12; ++sequence) {
        for (std::uint32_t block = 0; block < 150; ++block) {
            std::uint8_t type = 4;  // video
            std::uint32_t number = 0;
            if (block == 0) {
                type = 0;
            } else if (block < 3) {
                type = 1;
                number = block - 1;
            } else if (block < 6) {
                type = 2;
                number = block - 3;
            } else if ((block - 6) % 16 == 0) {
                type = 3;
                number = (block - 6) / 16;
            } else {
                number = (block - 6) - (block - 6) / 16 - 1;
            }
            std::string b(80, '\xFF');
            b[0] = static_cast<char>(type << 5 | 0x1F);
            b[1] = static_cast<char>(sequence << 4 | 0x07);
            b[2] = static_cast<char>(number);
            if (type == 0) {
                b[3] = '\xBF';  // DSF 1: 625/50
                b[4] = '\x68';  // APT 0
                b[5] = '\x78';
                b[6] = '\x78';
                b[7] = '\x78';
            } else if (type == 1) {
                // Six subcode sync blocks, the first of each sequence's first
                // block holding the time code pack of 10:00:00 and the frame.
                for (std::uint32_t sync = 0; sync < 6; ++sync) {
                    b[3 + 8 * sync] = '\x80';
                    b[4 + 8 * sync] = static_cast<char>(number * 6 + sync);
                }
                if (number == 0) {
                    const std::uint32_t frames = frame % 25;
                    const char pack[5] = {'\x13', static_cast<char>((frames / 10) << 4 | frames % 10), '\0', '\0',
                                          '\x10'};
                    std::copy(pack, pack + 5, b.begin() + 6);
                }
            } else if (type == 2) {
                std::fill(b.begin() + 3, b.end(), '\xFF');
                if (number == 0) {
                    // Source pack: 625/50, type 0; source control pack: 4:3.
                    const char source[5] = {'\x60', '\xFF', '\xFF', '\x20', '\x80'};
                    const char control[5] = {'\x61', '\x33', '\xC8', '\xFC', '\xFF'};
                    std::copy(source, source + 5, b.begin() + 3);
                    std::copy(control, control + 5, b.begin() + 8);
                }
            } else if (type == 4) {
                // Four luminance and two colour-difference blocks, each a DC
                // coefficient of the frame's grey and its end of block.
                std::fill(b.begin() + 3, b.end(), '\0');
                b[3] = '\x0F';
                const std::uint32_t dc = (frame * 16) & 0xFF;
                for (const std::size_t at : {4, 18, 32, 46, 60, 70}) {
                    const std::uint32_t bits = dc << 7 | 0x6;
                    b[at] = static_cast<char>(bits >> 8);
                    b[at + 1] = static_cast<char>(bits & 0xFF);
                }
            }
            out += b;
        }
    }
    return out;
}

// ---- MPEG-2 -----------------------------------------------------------------

struct Mpeg2Picture {
    std::uint32_t width = 720;
    std::uint32_t height = 608;
    bool chroma422 = true;
    std::uint8_t profileLevel = 0x85;  // 4:2:2 profile at main level
    std::uint32_t bitRate = 50000000;
    bool interlaced = true;
};

// The slices of a flat picture, one per macroblock row: an I picture's
// macroblocks hold DC coefficients alone (the grey of the reset predictor),
// a P or B picture's are predicted without motion and not coded.
inline std::string mpeg2Slices(const Mpeg2Picture& p, char type) {
    const std::uint32_t columns = (p.width + 15) / 16;
    const std::uint32_t rows = p.interlaced ? 2 * ((p.height + 31) / 32) : (p.height + 15) / 16;
    const std::uint32_t chromaBlocks = p.chroma422 ? 4 : 2;
    std::string out;
    for (std::uint32_t row = 0; row < rows; ++row) {
        BitWriter b;
        b.bits(8, 5);  // quantiser scale
        b.bit(0);
        for (std::uint32_t column = 0; column < columns; ++column) {
            b.bit(1);  // the next macroblock
            if (type == 'I') {
                b.bit(1);                                     // intra
                for (int n = 0; n < 4; ++n) b.bits(0x46, 7);  // DC size 0, end of block
                for (std::uint32_t n = 0; n < chromaBlocks; ++n) b.bits(0x06, 6);
            } else if (type == 'P') {
                b.bits(1, 3);  // forward prediction, not coded
                b.bits(3, 2);  // no motion
            } else {
                b.bits(2, 3);  // backward prediction, not coded
                b.bits(3, 2);
            }
        }
        out += startCode(static_cast<std::uint8_t>(row + 1)) + b.take();
    }
    return out;
}

// One coded picture of a 25 Hz stream: with a sequence header and a GOP
// header when it is an I picture, then the picture header of its type and
// temporal reference, its coding extension and the slices of a flat picture.
inline std::string mpeg2Frame(const Mpeg2Picture& p, char type, std::uint32_t temporalReference, std::uint32_t frame,
                              bool closedGop = true) {
    std::string out;
    if (type == 'I') {
        BitWriter s;
        s.bits(p.width & 0xFFF, 12);
        s.bits(p.height & 0xFFF, 12);
        s.bits(p.width > 720 ? 3 : 2, 4);  // 16:9 or 4:3
        s.bits(3, 4);                      // 25 Hz
        const std::uint32_t rate = (p.bitRate + 399) / 400;
        s.bits(rate & 0x3FFFF, 18);
        s.bit(1);
        s.bits(0x3FF, 10);  // VBV buffer size
        s.bit(0);
        s.bits(0, 2);  // no quantiser matrices
        out += startCode(0xB3) + s.take();
        BitWriter e;
        e.bits(1, 4);
        e.bits(p.profileLevel, 8);
        e.bit(p.interlaced ? 0 : 1);
        e.bits(p.chroma422 ? 2 : 1, 2);
        e.bits(p.width >> 12, 2);
        e.bits(p.height >> 12, 2);
        e.bits(rate >> 18, 12);
        e.bit(1);
        e.bits(0, 8);
        e.bit(0);      // not low delay
        e.bits(0, 7);  // frame rate extension
        out += startCode(0xB5) + e.take();
        BitWriter g;
        const std::uint32_t seconds = frame / 25;
        g.bit(0);
        g.bits(10, 5);  // 10:00:00:00 on
        g.bits(seconds / 60, 6);
        g.bit(1);
        g.bits(seconds % 60, 6);
        g.bits(frame % 25, 6);
        g.bit(closedGop ? 1 : 0);
        g.bit(0);
        out += startCode(0xB8) + g.take();
    }
    BitWriter h;
    h.bits(temporalReference, 10);
    h.bits(type == 'I' ? 1 : type == 'P' ? 2 : 3, 3);
    h.bits(0xFFFF, 16);
    if (type != 'I') h.bits(7, 4);  // full_pel and f_code, forward
    if (type == 'B') h.bits(7, 4);  // and backward
    h.bit(0);
    out += startCode(0x00) + h.take();
    BitWriter c;
    c.bits(8, 4);
    c.bits(type == 'I' ? 15 : 1, 4);
    c.bits(type == 'I' ? 15 : 1, 4);
    c.bits(type == 'B' ? 1 : 15, 4);
    c.bits(type == 'B' ? 1 : 15, 4);
    c.bits(2, 2);                 // 10-bit DC
    c.bits(3, 2);                 // frame picture
    c.bit(p.interlaced ? 1 : 0);  // top field first
    c.bit(1);                     // frame prediction and DCT only
    c.bit(0);
    c.bit(1);  // non-linear quantiser
    c.bit(1);  // intra VLC table B-15
    c.bit(0);
    c.bit(0);
    c.bit(p.chroma422 ? 0 : 1);
    c.bit(p.interlaced ? 0 : 1);
    c.bit(0);
    out += startCode(0xB5) + c.take();
    return out + mpeg2Slices(p, type);
}

// A long-GOP stream of whole open GOPs in broadcast order (I B B P B B ...),
// the first closed: the picture types and temporal references in stored order.
inline std::vector<std::pair<char, std::uint32_t>> longGopOrder(std::uint32_t frames, std::uint32_t gop) {
    std::vector<std::pair<char, std::uint32_t>> order;
    for (std::uint32_t start = 0; start < frames; start += gop) {
        for (std::uint32_t n = 0; n < gop && start + n < frames; ++n) {
            if (n == 0) {
                order.emplace_back('I', 2);
            } else if (n % 3 == 0) {
                order.emplace_back('P', n + 2);
            } else {
                order.emplace_back('B', n - 1);
            }
        }
    }
    return order;
}

// ---- H.264 ------------------------------------------------------------------

// A High profile 4:2:0 stream of the size, in broadcast order (I P B B P B B
// ...): the first picture an IDR of uncompressed (I_PCM) grey macroblocks,
// the others skipped throughout, each behind four-byte start codes as the
// engine hands H.264 over; the IDR picture carries the parameter sets.
class H264Stream {
public:
    H264Stream(std::uint32_t width, std::uint32_t height) : m_columns(width / 16), m_rows(height / 16) {}

    std::string frame(std::uint32_t stored) const {
        if (stored == 0) return nal(0x67, sps()) + nal(0x68, pps()) + nal(0x65, idr());
        // P pictures, stored at 1, 4, 7 ..., are shown two pictures later;
        // the two B pictures stored after each, one before.
        const bool predicted = stored % 3 == 1;
        const std::uint32_t shown = predicted ? stored + 2 : stored - 1;
        // The P pictures up to this one; a B picture follows the last of them.
        const std::uint32_t frameNumber = (stored + 2) / 3 + (predicted ? 0 : 1);
        BitWriter b;
        b.ue(0);                  // first macroblock
        b.ue(predicted ? 5 : 6);  // P or B, all slices alike
        b.ue(0);                  // picture parameter set
        b.bits(frameNumber % 16, 4);
        b.bits((2 * shown) % 64, 6);  // picture order count
        if (!predicted) b.bit(1);     // spatial direct prediction
        b.bit(0);                     // reference counts as in the picture parameter set
        b.bit(0);                     // list 0 as it stands
        if (!predicted) b.bit(0);     // list 1 as it stands
        if (predicted) b.bit(0);      // sliding window
        b.se(0);                      // QP delta
        b.ue(1);                      // no deblocking
        b.ue(m_columns * m_rows);     // every macroblock skipped
        b.trailing();
        return nal(predicted ? 0x41 : 0x01, b.take());
    }

private:
    std::string sps() const {
        BitWriter b;
        b.bits(100, 8);  // High
        b.bits(0, 8);
        b.bits(40, 8);  // level 4
        b.ue(0);
        b.ue(1);  // 4:2:0
        b.ue(0);
        b.ue(0);
        b.bit(0);
        b.bit(0);
        b.ue(0);  // frame_num of 4 bits
        b.ue(0);  // picture order count type 0
        b.ue(2);  // of 6 bits
        b.ue(2);  // reference frames
        b.bit(0);
        b.ue(m_columns - 1);
        b.ue(m_rows - 1);
        b.bit(1);  // frames only
        b.bit(1);
        b.bit(0);  // no cropping
        b.bit(0);  // no VUI
        b.trailing();
        return b.take();
    }

    static std::string nal(std::uint8_t header, const std::string& payload) {
        return std::string{'\0', '\0', '\0', '\1', static_cast<char>(header)} + payload;
    }
    static std::string pps() {
        BitWriter b;
        b.ue(0);
        b.ue(0);
        b.bit(0);  // CAVLC
        b.bit(0);
        b.ue(0);
        b.ue(0);
        b.ue(0);
        b.bit(0);
        b.bits(0, 2);
        b.se(0);
        b.se(0);
        b.se(0);
        b.bit(1);  // deblocking control present
        b.bit(0);
        b.bit(0);
        b.trailing();
        return b.take();
    }
    std::string idr() const {
        BitWriter b;
        b.ue(0);
        b.ue(7);  // I, all slices alike
        b.ue(0);
        b.bits(0, 4);
        b.ue(0);       // IDR picture id
        b.bits(0, 6);  // shown first
        b.bit(0);
        b.bit(0);
        b.se(0);
        b.ue(1);
        std::string out;
        for (std::uint32_t n = 0; n < m_columns * m_rows; ++n) {
            b.ue(25);  // I_PCM
            out += b.take();
            out += std::string(256 + 128, '\x80');
            b = BitWriter();
        }
        b.trailing();
        return out + b.take();
    }

    std::uint32_t m_columns;
    std::uint32_t m_rows;
};

// ---- Pictures the outside tools only demultiplex ------------------------------

// A DNxHD 1080i frame of compression 1242: two fields of 303104 bytes, each
// with its header (raster, bit depth, compression id, macroblock rows).
inline std::string dnxhdFrame(std::uint32_t frame) {
    std::string out;
    for (std::uint32_t field = 0; field < 2; ++field) {
        std::string f = payload(frame + field, 303104);
        std::fill(f.begin(), f.begin() + 0x280, '\0');
        const char prefix[5] = {'\0', '\0', '\x02', '\x80', '\x01'};
        std::copy(prefix, prefix + 5, f.begin());
        f[5] = static_cast<char>(0x02 | field);  // interlaced, which field
        f[0x18] = '\x02';
        f[0x19] = '\x1C';  // 540 lines
        f[0x1A] = '\x07';
        f[0x1B] = '\x80';  // 1920 samples
        f[0x21] = '\x38';  // 8 bits
        f[0x2A] = '\x04';
        f[0x2B] = '\xDA';  // 1242
        f[0x16D] = 34;     // macroblock rows
        out += f;
    }
    return out;
}

// A ProRes 422 HQ 1920 x 1080 progressive frame: its frame header, then a
// picture of the pattern.
inline std::string proresFrame(std::uint32_t frame) {
    std::string header(28, '\0');
    const std::uint32_t size = 200000;
    for (int n = 0; n < 4; ++n) header[n] = static_cast<char>(size >> (24 - 8 * n));
    header.replace(4, 4, "icpf");
    header[9] = 20;  // header size
    header.replace(12, 4, "tnvx");
    header[16] = '\x07';
    header[17] = '\x80';
    header[18] = '\x04';
    header[19] = '\x38';
    header[20] = '\x80';  // 4:2:2, progressive
    header[21] = '\x33';  // 16:9, 25 Hz
    header[22] = 1;
    header[23] = 1;
    header[24] = 1;
    return header + payload(frame, size - header.size());
}

// A JPEG 2000 codestream of a 1920 x 1080 4:2:2 10-bit picture: its main
// header and one tile of the pattern.
inline std::string j2kFrame(std::uint32_t frame) {
    std::string out("\xFF\x4F\xFF\x51\x00\x2F\x00\x00", 8);
    const auto put32 = [&out](std::uint32_t v) {
        for (int n = 0; n < 4; ++n) out.push_back(static_cast<char>(v >> (24 - 8 * n)));
    };
    put32(1920);
    put32(1080);
    put32(0);
    put32(0);
    put32(1920);
    put32(1080);
    put32(0);
    put32(0);
    out += std::string("\x00\x03\x09\x01\x01\x09\x02\x01\x09\x02\x01", 11);
    out += std::string("\xFF\x52\x00\x0C\x00\x00\x00\x01\x00\x05\x04\x04\x00\x00", 14);
    out += std::string("\xFF\x5C\x00\x05\x41\x48\x00", 7);
    const std::string tile = payload(frame, 20000);
    out += std::string("\xFF\x90\x00\x0A\x00\x00", 6);
    put32(static_cast<std::uint32_t>(12 + 2 + tile.size()));
    out += std::string("\x00\x01\xFF\x93", 4);
    return out + tile + "\xFF\xD9";
}

// Uncompressed v210 of a 720 x 576 picture: every sample at the middle of
// its range, the frame number in the first row.
inline std::string v210Frame(std::uint32_t frame) {
    std::string out;
    const std::uint32_t rowBytes = 1920;
    out.reserve(rowBytes * 576);
    const std::uint32_t word = 512 | 512 << 10 | 512 << 20;
    for (std::uint32_t n = 0; n < rowBytes * 576 / 4; ++n) {
        const std::uint32_t value = n == 0 ? (frame * 16) | (frame * 16) << 10 : word;
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>(value >> (8 * b)));
    }
    return out;
}

// ---- Sound -------------------------------------------------------------------

// A silent MPEG-1 Layer II frame of a stereo pair, 256 kb/s at 48 kHz.
inline std::string layer2Frame() { return std::string("\xFF\xFD\xC4\x00", 4) + std::string(768 - 4, '\0'); }

// A silent AAC-LC access unit of a stereo pair.
inline std::string aacUnit() { return std::string("\x21\x10\x04\x60\x8C\x1C", 6); }

}  // namespace synthetic
