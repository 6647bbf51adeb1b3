// The file server's reader, taken from the loaded plug-in as a host takes it:
// media made by ffmpeg parse with the frame count, rate and channels ffprobe
// reads, and the frames read are the bytes ffmpeg's stream copy gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "EDLDocument.h"
#include "QtMediaFixtures.h"
#include "ReaderHost.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "compositionInfo.h"
#include "tnComposition.h"
#include "tnEPIReader.h"
#include "tnEssenceFileBuffer.h"
#include "tnException.h"
#include "tnFrameInfo.h"
#include "tnTrack.h"

namespace fs = std::filesystem;
using halvex::test::ffmpegMake;
using halvex::test::ffmpegPattern;
using Args = std::vector<std::string>;

namespace {

// Makes a small source for each case with ffmpeg, has the plug-in's reader parse it, and holds the
// result against what ffprobe and ffmpeg say of the same file. The helpers build command lines by
// joining argument lists, so the order of joining matters: inputs come first, output options after
// them. A case flows from its arguments to the files, then to the source description and the
// parse, and last to the first five frames, compared by checksum. All reading comes before the
// release, which drops the composition.
Args operator+(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The sine source has one channel; the -ac after the input makes ffmpeg spread it over as many as
// are asked for.
Args tone(int channels, const std::string& seconds = "1") {
    return {"-f",  "lavfi",
            "-i",  "sine=frequency=440:sample_rate=48000:duration=" + seconds,
            "-ac", std::to_string(channels)};
}

// Asks ffprobe for bare values without section names and keeps the first line only, so a value
// printed twice, as "25" on two lines, comes back as one "25". Failed runs that print nothing give
// an empty string.
std::string probe(const fs::path& file, const Args& query) {
    Args argv{"ffprobe", "-v", "error"};
    argv = argv + query + Args{"-of", "csv=p=0", file.string()};
    std::string out = halvex::test::run(argv).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ',')) out.pop_back();
    return out.substr(0, out.find('\n'));
}

// Has ffprobe decode and count the frames instead of believing the length in the container's
// header. An empty answer makes std::stoul throw, so a failed probe can't pass for zero frames.
std::uint32_t probedFrames(const fs::path& file) {
    return static_cast<std::uint32_t>(
        std::stoul(probe(file, {"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames"})));
}

// Checksums of the coded frames: the stream copy hands the packets over undecoded, so they can be
// compared with the bytes the reader returns.
std::vector<std::string> frameSums(const fs::path& file, const std::string& format) {
    Args argv{"ffmpeg", "-v", "error"};
    if (!format.empty()) argv = argv + Args{"-f", format};
    argv = argv + Args{"-i", file.string(), "-map", "0:v:0", "-c", "copy", "-f", "framemd5", "-"};
    std::vector<std::string> sums;
    std::istringstream lines(halvex::test::run(argv).out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, ',');) {
            // The columns are padded with blanks, which would spoil the comparison of checksums.
            // Each field must hold something other than blanks.
            fields.push_back(field.substr(field.find_first_not_of(' ')));
        }
        // A framemd5 line is stream, dts, pts, duration, size and checksum, so the checksum is
        // field 5 counted from zero.
        if (fields.size() >= 6) sums.push_back(fields[5]);
    }
    return sums;
}

// A source of files in one folder, read whole.
SrvrParam sourceFor(const fs::path& folder, const std::vector<std::string>& names) {
    SrvrParam source;
    source.path = tnUtils::Strings::ToWide(folder.string());
    if (names.size() == 1) source.file = tnUtils::Strings::ToWide(names.front());
    // A single name went into the file field above, and the test on the size keeps it out of the
    // list; several names go into the list only.
    for (std::size_t i = 0; names.size() > 1 && i < names.size(); ++i) {
        source.fileList.push_back({tn::Path::file(tnUtils::Strings::ToWide(names[i])), 0});
    }
    source.inPoint = -1;
    source.m_Duration = -1;
    source.eExpectedFrameRate = TN_FR_25;
    return source;
}

tnEPIReader::Buffers buffersFor(std::size_t files) {
    tnEPIReader::Buffers buffers;
    for (std::size_t i = 0; i < files; ++i) buffers.push_back(std::make_shared<tnEssenceFileBuffer>(0));
    return buffers;
}

// One kind of source and what its parse must report. The video, audio and encode arguments are
// joined in that order for each file but a .wav, which gets its own two-channel tone. The first
// file must be the one with the picture, since the frame count and checksums are taken from it.
struct ParseCase {
    const char* name;
    std::vector<std::string> files;
    Args video;
    Args audio;
    Args encode;
    std::uint32_t videoWrapper;
    std::uint32_t audioTracks;
    std::uint32_t channels;
    // Format ffmpeg must be told to read the file back; empty to guess.
    const char* format;
    // A transport stream tells no length.
    bool endless;
};

// GoogleTest finds this by its name and parameter type when it prints a case; without it a failure
// would show the struct as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class ReaderParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ReaderParse, MatchesWhatFfprobeReads) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const ParseCase& c = GetParam();
    const fs::path folder = halvex::test::freshDir("reader");
    std::vector<fs::path> made;
    for (const auto& name : c.files) {
        const bool audioOnly = name.ends_with(".wav");
        made.push_back(
            ffmpegMake(audioOnly ? tone(2) + Args{"-c:a", "pcm_s16le"} : c.video + c.audio + c.encode, folder / name));
    }
    SrvrParam source = sourceFor(folder, c.files);
    source.videoWrapper = c.videoWrapper;
    // Elementary files tell no length: the engine hands the clip's.
    if (c.videoWrapper == 0x10000) source.srcDuration = static_cast<std::int32_t>(probedFrames(made.front()));
    auto reader = newPluginReader();
    ASSERT_TRUE(reader);
    compositionInfo info;
    tnResult parsed = TN_E_FAIL;
    // A refusal can come as an exception as well as a result code; catching it here puts the
    // reader's own message in the failure.
    try {
        parsed = reader->parse(source, info, buffersFor(c.files.size()));
    } catch (const tnException& e) {
        FAIL() << tnUtils::Strings::ToUtf8(e.message());
    }
    ASSERT_EQ(parsed, TN_S_OK);
    auto composition = reader->getComposition();
    ASSERT_TRUE(composition);

    const fs::path& first = made.front();
    EXPECT_EQ(info.videoFrameRate, TN_FR_25);
    EXPECT_EQ(info.videoTrackCount, 1u);
    EXPECT_EQ(info.audioTrackCount, c.audioTracks);
    EXPECT_EQ(info.channelCount, c.channels);
    if (c.endless) {
        // With no length to go by, the duration is 2^27 - 1 frames, and the parse has changed the
        // in point from -1 to 0 in the caller's source.
        EXPECT_EQ(composition->getDuration(), 134217727u);
        EXPECT_EQ(source.inPoint, 0);
    } else {
        EXPECT_EQ(composition->getDuration(), probedFrames(first));
    }

    const auto sums = frameSums(first, c.format);
    // The loop below indexes the checksums up to 4, so fewer than five must stop the test here.
    ASSERT_GE(sums.size(), 5u);
    std::vector<std::uint8_t> frame(composition->getVideoFrameBytes());
    for (std::uint32_t n = 0; n < 5; ++n) {
        std::uint32_t length = static_cast<std::uint32_t>(frame.size());
        std::uint32_t clipLength = 0;
        tnFrameInfo frameInfo{};
        ASSERT_EQ(reader->readVideoFrame(n, frame.data(), &length, &clipLength, &frameInfo), TN_S_OK) << n;
        EXPECT_EQ(qt_media::md5Of(std::string(reinterpret_cast<const char*>(frame.data()), length)), sums[n])
            << "frame " << n;
    }
    EXPECT_EQ(reader->release(false), TN_S_OK);
    EXPECT_FALSE(reader->getComposition());
}

const Args kSd = ffmpegPattern("720x576", "25", "1");
const Args kDv = {"-c:v", "dvvideo", "-pix_fmt", "yuv420p"};

// The program stream maps two separate stereo tones, hence 2 tracks and 4 channels. The essence
// case has its one track from the .wav alone, and the OP-Atom case has no sound at all.
INSTANTIATE_TEST_SUITE_P(
    Sources, ReaderParse,
    ::testing::Values(
        ParseCase{"mov", {"a.mov"}, kSd, tone(2), kDv + Args{"-c:a", "pcm_s16le"}, 0, 1, 2, "", false},
        ParseCase{
            "mp4", {"a.mp4"}, kSd, {}, {"-c:v", "mpeg2video", "-b:v", "5M", "-brand", "mp42"}, 0, 0, 0, "", false},
        ParseCase{"op1a", {"a.mxf"}, kSd, tone(1), kDv + Args{"-c:a", "pcm_s16le", "-f", "mxf"}, 0, 1, 1, "", false},
        ParseCase{"ps",
                  {"a.mpg"},
                  ffmpegPattern("720x576", "25", "2"),
                  tone(2, "2") + tone(2, "2"),
                  {"-map",     "0:v", "-map",     "1:a",     "-map", "2:a", "-c:v",     "mpeg2video",
                   "-g",       "12",  "-bf",      "2",       "-b:v", "5M",  "-minrate", "5M",
                   "-maxrate", "5M",  "-bufsize", "1835008", "-c:a", "mp2", "-f",       "vob"},
                  0,
                  2,
                  4,
                  "",
                  false},
        ParseCase{"ts",
                  {"a.m2t"},
                  kSd,
                  tone(2),
                  {"-c:v", "mpeg2video", "-b:v", "5M", "-c:a", "mp2", "-f", "mpegts"},
                  0,
                  1,
                  2,
                  "mpegts",
                  true},
        ParseCase{"essence", {"v.dv", "a.wav"}, kSd, {}, {"-target", "pal-dv"}, 0x10000, 1, 2, "dv", false},
        ParseCase{"opatom", {"v.mxf"}, kSd, {}, kDv + Args{"-f", "mxf_opatom"}, 0x10000, 0, 0, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
