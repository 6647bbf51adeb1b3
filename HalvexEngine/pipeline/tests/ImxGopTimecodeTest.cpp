// The transfer's time code written into the GOP headers of straight IMX
// frames, judged by ffprobe, which reads a stream's time code from its first
// GOP header.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ImxGopTimecode.h"
#include "StringUtilities.h"
#include "TestSupport.h"

namespace {

// Intra-only MPEG-2 of 422 profile in an elementary stream: every frame opens
// with a sequence header and a GOP header, as IMX frames do. Its own time
// codes count from zero.
std::string imxLikeStream(const char* rate, const char* zero) {
    const auto folder = halvex::test::freshDir("imx");
    auto arguments = halvex::test::ffmpegPattern("720x608", rate, "0.4");
    for (const char* more : {"-c:v", "mpeg2video", "-g", "1", "-pix_fmt", "yuv422p", "-b:v", "30M", "-minrate", "30M",
                             "-maxrate", "30M", "-bufsize", "1200000", "-timecode", zero, "-f", "mpeg2video"}) {
        arguments.emplace_back(more);
    }
    return halvex::test::readFile(halvex::test::ffmpegMake(arguments, folder / "imx.m2v"));
}

// The stream cut at every sequence header: one frame each.
std::vector<std::string> framesOf(const std::string& stream) {
    const std::string header("\x00\x00\x01\xB3", 4);
    std::vector<std::string> frames;
    std::size_t at = stream.find(header);
    while (at != std::string::npos) {
        const std::size_t next = stream.find(header, at + 4);
        frames.push_back(stream.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return frames;
}

// The GOP time codes ffmpeg's decoder reports with the frames, in order.
std::vector<std::string> probedTimecodes(const std::string& stream) {
    const auto file = halvex::test::freshDir("imxprobe") / "stream.m2v";
    halvex::test::writeFile(file, stream);
    const auto probed = halvex::test::run(
        {"ffprobe", "-v", "error", "-show_entries", "frame_tags=timecode", "-of", "csv=p=0", file.string()});
    EXPECT_EQ(probed.exitCode, 0) << probed.err;
    std::vector<std::string> timecodes;
    std::size_t at = 0;
    while (at < probed.out.size()) {
        const std::size_t end = probed.out.find('\n', at);
        const std::string line = probed.out.substr(at, end - at);
        if (!line.empty()) timecodes.push_back(line.substr(0, line.find(',')));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return timecodes;
}

std::span<std::uint8_t> bytesOf(std::string& frame) {
    return {reinterpret_cast<std::uint8_t*>(frame.data()), frame.size()};
}

struct ImxCase {
    const char* rate;
    const char* zero;
    EFrameRate frameRate;
    std::uint32_t startFrames;
    // The time code of the source's frame 3 once written.
    const char* fourthTimecode;
};

class ImxTimecodes : public ::testing::TestWithParam<ImxCase> {};

TEST_P(ImxTimecodes, EveryFrameCarriesTheTransfersTimecodeThatADecoderFindsInItsGop) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const ImxCase& c = GetParam();
    const std::string stream = imxLikeStream(c.rate, c.zero);
    std::vector<std::string> frames = framesOf(stream);
    ASSERT_GE(frames.size(), 4u);
    const tnTimecode start(c.startFrames, c.frameRate);
    for (std::size_t n = 0; n < frames.size(); ++n) {
        const std::string before = frames[n];
        ASSERT_TRUE(ImxGopTimecode::write(bytesOf(frames[n]), start + static_cast<std::uint32_t>(n))) << n;
        ASSERT_EQ(frames[n].size(), before.size());
        std::size_t changed = 0;
        for (std::size_t i = 0; i < before.size(); ++i) changed += before[i] != frames[n][i] ? 1 : 0;
        EXPECT_LE(changed, 4u) << "only the time code's bytes change";
    }
    std::string written;
    for (const auto& frame : frames) written += frame;
    // The source's own codes count its frames: each frame the decoder
    // reports must now carry the start advanced by that count.
    const std::vector<std::string> own = probedTimecodes(stream);
    const std::vector<std::string> now = probedTimecodes(written);
    ASSERT_GE(own.size(), 3u);
    ASSERT_EQ(now.size(), own.size());
    bool fourthSeen = false;
    for (std::size_t i = 0; i < own.size(); ++i) {
        tnTimecode counted;
        ASSERT_TRUE(counted.parse(tnUtils::Strings::ToWide(own[i]), c.frameRate)) << own[i];
        EXPECT_EQ(now[i], tnUtils::Strings::ToUtf8((start + counted.toFrames()).toText())) << i;
        if (counted.toFrames() == 3) {
            fourthSeen = true;
            EXPECT_EQ(now[i], c.fourthTimecode);
        }
    }
    EXPECT_TRUE(fourthSeen);
}

INSTANTIATE_TEST_SUITE_P(Table, ImxTimecodes,
                         ::testing::Values(ImxCase{"25", "00:00:00:00", TN_FR_25, 900000, "10:00:00:03"},
                                           // Three frames before a minute that drops two labels.
                                           ImxCase{"30000/1001", "00:00:00;00", TN_FR_29_97, 1797, "00:01:00;02"}));

TEST(ImxGopTimecode, FramesWithoutASequenceHeaderOrWhosePictureComesFirstAreLeftAlone) {
    struct Row {
        const char* name;
        std::string bytes;
    };
    const std::string sequence("\x00\x00\x01\xB3\x2D\x02\x60\x35", 8);
    const std::vector<Row> rows = {
        {"empty", ""},
        {"no sequence header", std::string("\x00\x00\x01\xB8\x00\x08\x00\x40", 8)},
        {"picture before the GOP", sequence + std::string("\x00\x00\x01\x00\x00\x0F\xFF\xF8", 8) +
                                       std::string("\x00\x00\x01\xB8\x00\x08\x00\x40", 8)},
        {"GOP header cut short", sequence + std::string("\x00\x00\x01\xB8\x00\x08", 6)},
        {"sequence header only", sequence},
    };
    for (Row row : rows) {
        SCOPED_TRACE(row.name);
        const std::string before = row.bytes;
        EXPECT_FALSE(ImxGopTimecode::write(bytesOf(row.bytes), tnTimecode(25, TN_FR_25)));
        EXPECT_EQ(row.bytes, before);
    }
}

}  // namespace
