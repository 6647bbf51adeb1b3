#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "EssenceFiles.h"
#include "TestSupport.h"
#include "tnEssenceFile.h"

// Raw video files made by ffmpeg from its test pattern, and essences to read
// them through.
namespace video_test {

struct Source {
    std::string size;  // "720x576"
    std::string rate;  // "25", "30000/1001"
    std::string pixelFormat;
    int frames = 4;
};

// Encodes the pattern with the encoder options into the file; an empty path,
// with the tool's complaint in error, when ffmpeg refuses.
inline std::filesystem::path encode(const Source& source, const std::vector<std::string>& options,
                                    const std::filesystem::path& file, std::string& error) {
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc=size=" + source.size + ":rate=" + source.rate, "-frames:v",
                                  std::to_string(source.frames),
                                  // One thread: faster than many on a loaded machine for so few frames.
                                  "-threads", "1", "-pix_fmt", source.pixelFormat};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(file.string());
    const auto made = halvex::test::run(argv);
    if (made.exitCode != 0) {
        error = made.err;
        return {};
    }
    return file;
}

// A raw DIF file; the DV encoder picks the variant from the raster, rate and
// pixel format.
inline std::filesystem::path makeDv(const Source& source, const std::string& aspect, std::string& error) {
    return encode(source, {"-aspect", aspect, "-c:v", "dvvideo", "-f", "dv"}, halvex::test::freshDir("dv") / "clip.dv",
                  error);
}

// Clears the application ids of the header block of every DV25-sized
// channel, as an IEC 61834 recorder writes them.
inline void clearApplicationIds(const std::filesystem::path& file, std::size_t stride) {
    std::string bytes = halvex::test::readFile(file);
    for (std::size_t at = 0; at + 8 <= bytes.size(); at += stride) {
        for (std::size_t i = 4; i < 8; ++i) bytes[at + i] = static_cast<char>(bytes[at + i] & 0xF8);
    }
    halvex::test::writeFile(file, bytes);
}

inline std::shared_ptr<tnEssenceFile> essenceOn(const std::filesystem::path& file) {
    auto essence = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
    essence->setPath(essence_test::pathOf(file));
    return essence;
}

}  // namespace video_test
