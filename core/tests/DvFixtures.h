#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"

// Raw DIF files made by ffmpeg's DV encoder: the encoder picks the DV
// variant from the raster, rate and pixel format.
namespace dv_test {

struct DvSource {
    std::string size;         // "720x576"
    std::string rate;         // "25", "30000/1001"
    std::string pixelFormat;  // yuv420p, yuv411p, yuv422p
    std::string aspect;       // "4:3" or "16:9"
    int frames = 4;
};

// The file, or an empty path with the tool's complaint in error.
inline std::filesystem::path makeDv(const DvSource& source, const std::filesystem::path& folder, std::string& error) {
    const auto file = folder / "clip.dv";
    const auto made = halvex::test::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc=size=" + source.size + ":rate=" + source.rate, "-frames:v",
                                         std::to_string(source.frames), "-pix_fmt", source.pixelFormat, "-aspect",
                                         source.aspect, "-c:v", "dvvideo", "-f", "dv", file.string()});
    if (made.exitCode != 0) {
        error = made.err;
        return {};
    }
    return file;
}

// The first bytes of the file as a probe reads them: what the file lacks
// reads as zeros.
inline std::vector<std::uint8_t> probe(const std::filesystem::path& file, std::size_t length) {
    const std::string bytes = halvex::test::readFile(file);
    std::vector<std::uint8_t> buffer(length, 0);
    std::copy_n(bytes.begin(), std::min(bytes.size(), length), buffer.begin());
    return buffer;
}

// Clears the application ids of the header block at every DV25-sized
// channel, as an IEC 61834 recorder writes them.
inline void clearApplicationIds(std::vector<std::uint8_t>& buffer, std::size_t stride) {
    for (std::size_t at = 0; at + 8 <= buffer.size(); at += stride) {
        for (std::size_t i = 4; i < 8; ++i) buffer[at + i] &= 0xF8;
    }
}

}  // namespace dv_test
