#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "tnH264rbsp.h"

// H.264 material for the tests: units written bit by bit, streams split into
// access units, and streams made by libx264 through ffmpeg.
namespace h264_test {

// Writes the bits of a unit's payload, and the unit with its emulation
// prevention and start code.
class BitWriter {
public:
    BitWriter& u(unsigned n, std::uint64_t value) {
        for (unsigned i = n; i-- > 0;) m_bits.push_back((value >> i) & 1);
        return *this;
    }
    BitWriter& flag(bool value) { return u(1, value ? 1 : 0); }
    BitWriter& ue(std::uint32_t value) {
        const std::uint64_t coded = std::uint64_t{value} + 1;
        unsigned length = 0;
        while ((coded >> length) > 1) ++length;
        u(length, 0);
        return u(length + 1, coded);
    }
    BitWriter& se(std::int32_t value) {
        return ue(value > 0 ? static_cast<std::uint32_t>(2 * value - 1) : static_cast<std::uint32_t>(-2 * value));
    }
    // The stop bit and the zero bits to the byte's end.
    BitWriter& trailing() {
        flag(true);
        while (m_bits.size() % 8 != 0) flag(false);
        return *this;
    }
    std::string bytes() const {
        std::string out((m_bits.size() + 7) / 8, '\0');
        for (std::size_t i = 0; i < m_bits.size(); ++i) {
            if (m_bits[i]) out[i / 8] = static_cast<char>(out[i / 8] | (0x80 >> (i % 8)));
        }
        return out;
    }
    // 00 00 00 01, the header byte, then the payload with an 03 after every
    // two zero bytes that precede a byte below 4.
    std::string unit(std::uint8_t header) const {
        std::string out("\0\0\0\1", 4);
        out += static_cast<char>(header);
        int zeros = 0;
        for (const char c : bytes()) {
            if (zeros >= 2 && static_cast<unsigned char>(c) < 4) {
                out += '\3';
                zeros = 0;
            }
            out += c;
            zeros = c == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    std::vector<bool> m_bits;
};

inline std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The fields of a hand-made sequence parameter set.
struct SpsFields {
    std::uint32_t profile = 100;
    bool constraintSet3 = false;
    std::uint32_t level = 40;
    std::uint32_t chroma = 1;
    std::uint32_t bitDepthMinus8 = 0;
    std::uint32_t pocType = 0;
    std::uint32_t maxRefFrames = 1;
    std::uint32_t widthMbs = 120;
    std::uint32_t heightMapUnits = 68;
    bool frameMbsOnly = true;
    std::uint32_t cropBottom = 0;
    bool vui = false;
    std::uint32_t aspectIdc = 0;  // 0: no aspect ratio information
    std::uint32_t sarWidth = 0;
    std::uint32_t sarHeight = 0;
    std::uint32_t hrdRateValueMinus1 = 0;  // with a NAL HRD when not 0
    std::uint32_t hrdRateScale = 0;
    bool truncateVui = false;  // the last three bytes cut
};

inline std::string makeSps(const SpsFields& f) {
    BitWriter w;
    w.u(8, f.profile).flag(false).flag(false).flag(false).flag(f.constraintSet3).u(4, 0).u(8, f.level).ue(0);
    if (f.profile == 100 || f.profile == 110 || f.profile == 122 || f.profile == 244 || f.profile == 44) {
        w.ue(f.chroma);
        if (f.chroma == 3) w.flag(false);
        w.ue(f.bitDepthMinus8).ue(f.bitDepthMinus8).flag(false).flag(false);
    }
    w.ue(0).ue(f.pocType);
    if (f.pocType == 0) w.ue(2);
    w.ue(f.maxRefFrames).flag(false).ue(f.widthMbs - 1).ue(f.heightMapUnits - 1).flag(f.frameMbsOnly);
    if (!f.frameMbsOnly) w.flag(true);
    w.flag(true).flag(f.cropBottom != 0);
    if (f.cropBottom != 0) w.ue(0).ue(0).ue(0).ue(f.cropBottom);
    w.flag(f.vui);
    if (f.vui) {
        w.flag(f.aspectIdc != 0);
        if (f.aspectIdc != 0) {
            w.u(8, f.aspectIdc);
            if (f.aspectIdc == 255) w.u(16, f.sarWidth).u(16, f.sarHeight);
        }
        w.flag(false).flag(false).flag(false).flag(false);  // overscan, signal type, chroma location, timing
        w.flag(f.hrdRateValueMinus1 != 0);
        if (f.hrdRateValueMinus1 != 0) {
            w.ue(0).u(4, f.hrdRateScale).u(4, 4).ue(f.hrdRateValueMinus1).ue(f.hrdRateValueMinus1).flag(false);
            w.u(5, 23).u(5, 23).u(5, 23).u(5, 24);
        }
        w.flag(false);  // VCL HRD
        if (f.hrdRateValueMinus1 != 0) w.flag(false);
        w.flag(false).flag(false);  // pic_struct_present_flag, bitstream_restriction_flag
    }
    std::string unit = w.trailing().unit(0x67);
    // Cut inside the HRD parameters of the VUI.
    if (f.truncateVui) unit.resize(unit.size() - 3);
    return unit;
}

// The sequence set of AVC-Intra 100 1080i: High 4:2:2 Intra at level 4.1,
// 10 bits, no reference frames.
inline SpsFields avcIntra100Fields() {
    SpsFields f;
    f.profile = 122;
    f.level = 41;
    f.chroma = 2;
    f.bitDepthMinus8 = 2;
    f.maxRefFrames = 0;
    f.frameMbsOnly = false;
    f.heightMapUnits = 34;
    return f;
}

inline std::string makePps() {
    BitWriter w;
    w.ue(0).ue(0).flag(true).flag(false).ue(0).ue(0).ue(0).flag(false).u(2, 0).se(0).se(0).se(0);
    w.flag(true).flag(false).flag(false);
    return w.trailing().unit(0x68);
}

// The start of a slice: first_mb_in_slice, slice_type, the picture set, the
// frame number and, for order-count type 0, the order count; then the rest of
// the header a P or I slice of makePps carries and some slice data.
inline std::string makeSlice(bool idr, bool reference, std::uint32_t sliceType, std::uint32_t frameNum,
                             std::uint32_t orderLsb, std::uint32_t pocType = 0, std::size_t dataBytes = 16) {
    BitWriter w;
    w.ue(0).ue(sliceType).ue(0).u(4, frameNum);
    if (idr) w.ue(0);
    if (pocType == 0) w.u(6, orderLsb);
    const std::uint32_t kind = sliceType % 5;
    if (kind == 1) w.flag(true);                             // direct_spatial_mv_pred_flag
    if (kind == 0 || kind == 1 || kind == 3) w.flag(false);  // num_ref_idx_active_override_flag
    if (kind != 2 && kind != 4) w.flag(false);               // ref_pic_list_modification_flag_l0
    if (kind == 1) w.flag(false);                            // ref_pic_list_modification_flag_l1
    if (reference) w.flag(false);         // no_output_of_prior_pics_flag or the adaptive marking flag
    if (reference && idr) w.flag(false);  // long_term_reference_flag
    for (std::size_t i = 0; i < dataBytes; ++i) w.u(8, 0xA5);
    return w.trailing().unit(static_cast<std::uint8_t>((reference ? 0x60 : 0x00) | (idr ? 5 : 1)));
}

inline std::string delimiter() { return std::string("\0\0\0\1\x09\x10", 6); }

// The access units of a stream that begins each one with a delimiter.
inline std::vector<std::string> accessUnits(const std::string& stream) {
    std::vector<std::size_t> starts;
    tnH264rbsp::NalScanner units(bytesOf(stream));
    for (auto* unit = &units.next(); unit->type != tnH264rbsp::kNalNone; unit = &units.next()) {
        if (unit->type == tnH264rbsp::kNalDelimiter) starts.push_back(unit->start);
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : stream.size();
        out.push_back(stream.substr(starts[i], end - starts[i]));
    }
    return out;
}

// Encodes ffmpeg's test pattern with libx264 into a raw stream whose access
// units begin with delimiters; an empty path, with ffmpeg's complaint in
// error, when it refuses.
inline std::filesystem::path x264(const std::string& size, const std::string& rate, int frames,
                                  const std::string& pixelFormat, const std::vector<std::string>& options,
                                  std::string& error) {
    const auto file = halvex::test::freshDir("h264") / "stream.264";
    std::vector<std::string> argv{"ffmpeg",    "-v",
                                  "error",     "-y",
                                  "-f",        "lavfi",
                                  "-i",        "testsrc=size=" + size + ":rate=" + rate,
                                  "-frames:v", std::to_string(frames),
                                  "-threads",  "1",
                                  "-pix_fmt",  pixelFormat,
                                  "-c:v",      "libx264"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-f", "h264", file.string()});
    const auto made = halvex::test::run(argv);
    if (made.exitCode != 0) {
        error = made.err;
        return {};
    }
    return file;
}

// The frame hashes ffmpeg decodes from a raw H.264 stream.
inline std::string decodedHashes(const std::filesystem::path& file) {
    const auto r =
        halvex::test::run({"ffmpeg", "-v", "error", "-f", "h264", "-i", file.string(), "-f", "framemd5", "-"});
    return r.exitCode == 0 ? r.out : "ffmpeg failed: " + r.err;
}

}  // namespace h264_test
