#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ScratchBuffer.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnEssenceFile.h"
#include "tnMpeg.h"
#include "tnMpegWrapper.h"
#include "tnPath.h"

// MPEG files made by ffmpeg from its test pattern and tones, the judgement
// of ffprobe on them, and the wrapper reading them.
namespace mpeg_test {

namespace fs = std::filesystem;

#define MPEG_NEED_TOOLS() HALVEX_NEED_TOOLS("ffmpeg", "ffprobe")

using halvex::test::ffmpegMake;
using halvex::test::ffmpegPattern;

// A 48 kHz tone of a length, as an ffmpeg input.
inline std::vector<std::string> tone(int hertz, const std::string& seconds) {
    return {"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(hertz) + ":sample_rate=48000:duration=" + seconds};
}

inline std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Constant-rate MPEG-2 video (the encoder stuffs to the rate), as an
// ffmpeg output.
inline std::vector<std::string> mpeg2Cbr(const std::string& rate, const std::string& pixelFormat, int gop) {
    return {"-c:v", "mpeg2video", "-pix_fmt", pixelFormat, "-g", std::to_string(gop), "-bf",    "2", "-b:v",
            rate,   "-minrate",   rate,       "-maxrate",  rate, "-bufsize",          "1835008"};
}

// Lines "key=value" of one ffprobe section, for the first stream chosen.
inline std::map<std::string, std::string> probeStream(const fs::path& file, const std::string& select) {
    const auto run = halvex::test::run({"ffprobe", "-v", "error", "-select_streams", select, "-show_streams",
                                        "-show_entries", "stream_side_data", "-of", "default=nw=1", file.string()});
    std::map<std::string, std::string> values;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) values.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return values;
}

// The sizes of the packets ffprobe reads of a stream, in file order.
inline std::vector<std::uint32_t> packetSizes(const fs::path& file, const std::string& select) {
    const auto run = halvex::test::run({"ffprobe", "-v", "error", "-select_streams", select, "-show_entries",
                                        "packet=size", "-of", "csv=p=0", file.string()});
    std::vector<std::uint32_t> sizes;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) sizes.push_back(static_cast<std::uint32_t>(std::stoul(line)));
    }
    return sizes;
}

// The picture types ffprobe decodes, in display order.
inline std::string pictureTypes(const fs::path& file) {
    const auto run = halvex::test::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "frame=pict_type", "-of", "csv=p=0", file.string()});
    std::string types;
    for (const char c : run.out) {
        if (c == 'I' || c == 'P' || c == 'B') types += c;
    }
    return types;
}

// One stream of a file copied out by ffmpeg in its elementary form.
inline std::string extract(const fs::path& file, const std::string& map, const std::string& format) {
    const fs::path out = halvex::test::freshDir("es") / ("stream." + format);
    ffmpegMake({"-i", file.string(), "-map", map, "-c", "copy", "-f", format}, out);
    return halvex::test::readFile(out);
}

// The video and audio of a Matroska file (ffmpeg-made) put in a program or
// transport stream by GStreamer's muxer (mpegpsmux, mpegtsmux): muxers
// written apart from ffmpeg's, with their own ways of filling packets and
// starting clocks.
inline fs::path gstRemux(const fs::path& source, const std::string& muxer, const fs::path& out) {
    std::vector<std::string> argv{"gst-launch-1.0", "-q", muxer, "name=mux", "!", "filesink"};
    argv.push_back("location=" + out.string());
    argv.push_back("filesrc");
    argv.push_back("location=" + source.string());
    std::istringstream branches(
        "! matroskademux name=demux demux.video_0 ! queue ! mpegvideoparse ! mux. demux.audio_0 ! queue ! "
        "mpegaudioparse ! mux.");
    for (std::string word; branches >> word;) argv.push_back(word);
    const auto made = halvex::test::run(argv);
    EXPECT_EQ(made.exitCode, 0) << made.out << made.err;
    return out;
}

inline std::shared_ptr<tnEssenceFile> essenceOn(const fs::path& file) {
    auto essence = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
    essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(file.string())));
    return essence;
}

// A wrapper over the file, validated at any rate, its streams set up and
// the essence open for reading.
inline std::shared_ptr<tnMpegWrapper> openWrapper(const fs::path& file) {
    auto wrapper = tnMpegWrapper::create(essenceOn(file), std::make_unique<tnMpeg>());
    EXPECT_TRUE(wrapper->validate(TN_FR_UNDEF, wrapper->getCodec(), 0));
    wrapper->setupStreams();
    EXPECT_EQ(wrapper->open(), TN_S_OK);
    return wrapper;
}

inline tnMpeg& codecOf(tnMpegWrapper& wrapper) { return dynamic_cast<tnMpeg&>(*wrapper.getCodec()); }

struct Read {
    tnResult result = TN_S_OK;
    std::string bytes;
};

// One frame (track type 3) or one audio unit (track type 4) through the
// wrapper, as a clip reads it.
inline Read readUnit(tnMpegWrapper& wrapper, std::uint32_t trackType, std::uint32_t frame,
                     std::uint32_t capacity = 4 << 20) {
    char* buffer = halvex::test::scratchBuffer(capacity);
    std::uint32_t units = 0;
    std::uint32_t length = 0;
    Read read;
    read.result = wrapper.readFrame(trackType, frame, 0, 0, capacity, 0, 1, buffer, &units, &length);
    read.bytes.assign(buffer, std::min(length, capacity));
    return read;
}

}  // namespace mpeg_test
