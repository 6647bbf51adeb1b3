// What the MXF writer tests share: ffmpeg's view of a source or a written
// file, and an essence file to write to.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnEssenceFile.h"

namespace halvex::test::mxfwrite {

// The file cut into its packets as ffprobe finds them.
inline std::vector<std::string> packetsOf(const std::filesystem::path& file) {
    const auto probed =
        test::run({"ffprobe", "-v", "error", "-show_entries", "packet=size", "-of", "csv=p=0", file.string()});
    EXPECT_EQ(probed.exitCode, 0) << probed.err;
    const std::string bytes = test::readFile(file);
    std::vector<std::string> packets;
    std::istringstream lines(probed.out);
    std::size_t at = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t size = std::stoul(line);
        packets.push_back(bytes.substr(at, size));
        at += size;
    }
    return packets;
}

// The hash of each picture ffmpeg decodes, in order. MurmurHash3's 128 bits
// tell pictures apart as well as MD5 does, in a fraction of its time: MD5
// over every decoded high-definition picture was most of a long test's time.
inline std::vector<std::string> decodedHashes(const std::filesystem::path& file, const std::string& stream) {
    const auto made = test::run(
        {"ffmpeg", "-v", "error", "-i", file.string(), "-map", stream, "-f", "framehash", "-hash", "murmur3", "-"});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    std::vector<std::string> hashes;
    std::istringstream lines(made.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
}

// GStreamer's MXF demuxer reads the file to its end without an error, and
// its picture pad carries the frames. The calling test names
// "gst-inspect-1.0" among the tools it needs.
inline void expectMxfdemuxReadsFrames(const std::filesystem::path& file, std::uint64_t frames) {
    const auto judged = test::gstDemux(file, "mxfdemux");
    EXPECT_TRUE(judged.ok()) << judged.output;
    const auto* video = judged.pad("video/");
    ASSERT_NE(video, nullptr) << judged.output;
    EXPECT_EQ(video->buffers, frames) << judged.output;
}

// The length ffprobe and mediainfo take from the file's headers, and
// GStreamer's mxfdemux where asked (its calling test names "gst-inspect-1.0"):
// the frames written at the rate (frames a second), within a millisecond.
inline void expectStatedLength(const std::filesystem::path& file, std::uint64_t frames, double rate, bool gstreamer) {
    const double seconds = static_cast<double>(frames) / rate;
    const auto probed =
        test::run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()});
    EXPECT_NEAR(std::strtod(probed.out.c_str(), nullptr), seconds, 0.001) << "ffprobe: " << probed.out << probed.err;
    const auto info = test::run({"mediainfo", "--Inform=General;%Duration%", file.string()});
    EXPECT_NEAR(std::strtod(info.out.c_str(), nullptr), seconds * 1000, 1.0) << "mediainfo: " << info.out;
    if (!gstreamer) return;
    const auto judged = test::gstDemux(file, "mxfdemux");
    EXPECT_NEAR(static_cast<double>(judged.durationNs) / 1e9, seconds, 0.001) << judged.output;
}

inline std::shared_ptr<tnEssenceFile> essenceOn(const std::filesystem::path& file) {
    auto essence = std::make_shared<tnEssenceFile>(256, tnEssence::kNoFileManager);
    essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(file.string())));
    return essence;
}

// ffmpeg settings of IMX 50 (D-10) pictures.
inline const std::vector<std::string> kImx = {"-c:v",
                                              "mpeg2video",
                                              "-pix_fmt",
                                              "yuv422p",
                                              "-g",
                                              "1",
                                              "-b:v",
                                              "50M",
                                              "-minrate",
                                              "50M",
                                              "-maxrate",
                                              "50M",
                                              "-bufsize",
                                              "2000000",
                                              "-rc_init_occupancy",
                                              "2000000",
                                              "-intra_vlc",
                                              "1",
                                              "-non_linear_quant",
                                              "1",
                                              "-flags",
                                              "+ildct+low_delay",
                                              "-dc",
                                              "10",
                                              "-ps",
                                              "1",
                                              "-qmin",
                                              "1",
                                              "-qmax",
                                              "3",
                                              "-top",
                                              "1",
                                              "-rc_max_vbv_use",
                                              "1",
                                              "-rc_min_vbv_use",
                                              "1"};

}  // namespace halvex::test::mxfwrite
