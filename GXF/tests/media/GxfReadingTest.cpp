// GXF files made by ffmpeg, read through our parse and the composition's
// tracks, and compared with what ffprobe and ffmpeg read of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/uuid/detail/md5.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "StringUtilities.h"
#include "TestSupport.h"
#include "tnAttributeKeys.h"
#include "tnAudioTimeline.h"
#include "tnComposition.h"
#include "tnEssenceFile.h"
#include "tnFrameInfo.h"
#include "tnGXF.h"
#include "tnVideoSampling2Search.h"

namespace {

namespace fs = std::filesystem;
using halvex::test::run;

// Has ffmpeg make GXF files, reads them through tnGxf and a tnComposition, and compares frames and
// samples with ffmpeg's own reading. makeGxf() turns a Source into a file, and openGxf() parses it
// into a composition from which the tests read frame by frame. Video is compared by the MD5 of its
// packets, audio as raw 16-bit samples. Further tests cover in-points, stray or missing leaders,
// audio shorter than the video, a map between audio packets and the start timecode.
struct Source {
    const char* name;
    std::string rate;  // ffmpeg's frame rate
    std::vector<std::string> video;
    int audioTracks;
    std::string family;  // expected "family" of the sampling
    std::string codec;
    EFrameRate frameRate;
};

// Audio as long as the video unless audioSeconds says otherwise.
fs::path makeGxf(const Source& source, const fs::path& folder, const std::string& seconds,
                 const std::string& audioSeconds = "") {
    // The name serves as the file name and, in the parameterised tests, as the test's name too, so
    // it has to suit both.
    const fs::path file = folder / (std::string(source.name) + ".gxf");
    // Input 0 is a test picture, 576 lines high at 25 and 480 otherwise; input 1 is a sine tone at
    // 48 kHz.
    std::vector<std::string> argv{
        "-f",
        "lavfi",
        "-i",
        "testsrc=size=720x" + std::string(source.frameRate == TN_FR_25 ? "576" : "480") + ":rate=" + source.rate +
            ":duration=" + seconds,
        "-f",
        "lavfi",
        "-i",
        "sine=frequency=440:sample_rate=48000:duration=" + (audioSeconds.empty() ? seconds : audioSeconds),
        "-map",
        "0:v"};
    // Every audio track maps the same input, so the file gets as many tracks as asked for from one
    // tone.
    for (int i = 0; i < source.audioTracks; ++i) argv.insert(argv.end(), {"-map", "1:a"});
    // The codec options go behind the inputs, because ffmpeg applies options to the file that
    // follows them and these belong to the output.
    argv.insert(argv.end(), source.video.begin(), source.video.end());
    argv.insert(argv.end(), {"-c:a", "pcm_s16le", "-f", "gxf"});
    // Made once per machine and kept: encoding is most of such a test's time.
    return halvex::test::ffmpegMake(argv, file);
}

std::string md5Of(const std::uint8_t* bytes, std::size_t size) {
    boost::uuids::detail::md5 hash;
    hash.process_bytes(bytes, size);
    boost::uuids::detail::md5::digest_type digest;
    hash.get_digest(digest);
    std::string text;
    // Padding to eight digits keeps a word's leading zeros; without them the text would be too
    // short to match ffmpeg's sums.
    for (const auto word : digest) text += fmt::format("{:08x}", word);
    return text;
}

// The MD5 of each video packet ffmpeg copies out of the file.
std::vector<std::string> ffmpegFrameSums(const fs::path& file) {
    std::vector<std::string> sums;
    for (const auto& packet : halvex::test::ffmpegVideoPackets(file)) sums.push_back(packet.md5);
    return sums;
}

std::uint32_t ffprobeFrames(const fs::path& file) {
    // Counts the packets really present in the video stream rather than trusting a duration in the
    // file. The output is a bare number; std::stoul stops at the line end and throws if nothing
    // was printed.
    const auto out = run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                          "stream=nb_read_packets", "-of", "csv=p=0", file.string()});
    return static_cast<std::uint32_t>(std::stoul(out.out));
}

std::string ffmpegAudio(const fs::path& file, int track) {
    // The samples come back as headerless little-endian 16-bit data, so two bytes are one sample
    // and the string can be compared with our buffers directly.
    const auto out =
        run({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a:" + std::to_string(track), "-f", "s16le", "-"});
    return out.out;
}

struct Opened {
    std::shared_ptr<tnGxf> gxf;
    std::shared_ptr<tnComposition> composition;
    tnResult result = 0;
};

Opened openGxf(const fs::path& file, std::int64_t inPoint = -1) {
    auto essence = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
    essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(file.string())));
    Opened opened;
    opened.gxf = tnGxf::create(essence);
    opened.composition = std::make_shared<tnComposition>(false);
    // An exception is recorded as a failure and its code kept as the result, so that callers have
    // one value to check. A test that expects a plain error result therefore also shows that
    // nothing was thrown.
    try {
        opened.result = opened.gxf->parse(inPoint, *opened.composition);
    } catch (const tnException& e) {
        ADD_FAILURE() << tnUtils::Strings::ToNarrow(e.message());
        opened.result = e.code();
    }
    return opened;
}

class GxfReading : public testing::TestWithParam<Source> {};

TEST_P(GxfReading, ParsesAndReadsEveryFrameAsFfmpegDoes) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const Source& source = GetParam();
    const fs::path file = makeGxf(source, halvex::test::freshDir("gxf"), "2");
    const Opened opened = openGxf(file);
    ASSERT_EQ(opened.result, 0);
    tnComposition& composition = *opened.composition;

    EXPECT_EQ(composition.getFrameRate(), source.frameRate);
    ASSERT_EQ(composition.getVideoTrackCount(), 1u);
    ASSERT_EQ(composition.getAudioTrackCount(), static_cast<std::uint32_t>(source.audioTracks));
    // Each audio track of these files carries one channel, so channels and tracks agree in number.
    EXPECT_EQ(opened.gxf->channelCount(), source.audioTracks);
    tnVS sampling;
    ASSERT_TRUE(composition.getVideoSampling(sampling));
    EXPECT_TRUE(tnVideoSampling2::hasPreset(sampling)) << tnUtils::Strings::ToNarrow(sampling.toXmlText());
    EXPECT_EQ(tnUtils::Strings::ToNarrow(sampling.stringValue(tnAttributeKeys::kFamily)), source.family);
    EXPECT_EQ(tnUtils::Strings::ToNarrow(sampling.stringValue(tnAttributeKeys::kCodec)), source.codec);
    const std::uint32_t frames = ffprobeFrames(file);
    EXPECT_EQ(composition.getDuration(), frames);
    EXPECT_EQ(composition.getStartTimecode().toFrames(), 0u);
    // ffmpeg spells the auxiliary keys "Br", "Ppi" and "Bpiop": long GOP is still seen as such.
    if (source.video[2] == "-g" && source.video[3] != "1" && source.family == "mpeg2") {
        EXPECT_GT(sampling.intValue(tnAttributeKeys::kMpegMaxGopLength), 1);
    }

    const auto sums = ffmpegFrameSums(file);
    ASSERT_EQ(sums.size(), frames);
    // The number of frames one audio read covers. The audio buffer is sized for it, and the loop
    // below reads audio just on the first frame of each group.
    const std::uint32_t group = composition.getAudioFrameGroup();
    std::vector<std::uint8_t> video(composition.getVideoFrameBytes());
    std::vector<std::uint8_t> audio(composition.getAudioBytes(group));
    std::vector<std::string> ours(source.audioTracks);
    // A full read holds the tracks one after the other in blocks of this size, not interleaved.
    const std::uint32_t trackBytes = composition.getAudioBytes(group) / source.audioTracks;
    for (std::uint32_t n = 0; n < frames; ++n) {
        std::uint32_t length = 0;
        std::uint32_t clipLength = 0;
        tnFrameInfo info;
        const tnResult read = composition.readVideoFrame(n, video.data(), &length, &clipLength, &info);
        ASSERT_TRUE(tnSucceeded(read)) << n << " " << std::hex << read;
        ASSERT_EQ(md5Of(video.data(), length), sums[n]) << "frame " << n;
        // Frames inside a group have had their audio read with the group's first frame.
        if (n % group != 0) continue;
        std::uint32_t bytes = 0;
        std::vector<tnAudioTimeline> timelines;
        // The count is cut at the end of the file, so the last read does not ask for frames beyond
        // the video.
        composition.readAudio(n, std::min(group, frames - n), audio.data(), &bytes, timelines);
        for (int t = 0; t < source.audioTracks; ++t)
            ours[t].append(reinterpret_cast<const char*>(audio.data()) + t * trackBytes,
                           std::min(bytes / source.audioTracks, trackBytes));
    }
    for (int t = 0; t < source.audioTracks; ++t) {
        const std::string theirs = ffmpegAudio(file, t);
        // Ours may be shorter, since it stops with the video while the file's last audio packet is
        // filled up; it must then be the beginning of ffmpeg's samples.
        ASSERT_GE(theirs.size(), ours[t].size()) << t;
        // A floor against audio that ends early and would still match as a prefix. A frame has
        // 1920 samples at 25 and about 1601.6 at 29.97, both above 1500, at two bytes a sample.
        EXPECT_GT(ours[t].size(), frames * 1500u * 2) << t;
        EXPECT_TRUE(theirs.compare(0, ours[t].size(), ours[t]) == 0) << "audio track " << t;
    }
}

// The sources cover long GOP and I-frame MPEG-2 and DV at both frame rates, with two to four audio
// tracks. The last argument names the tests after their source, for which GoogleTest takes
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    FfmpegFiles, GxfReading,
    testing::Values(
        Source{"mpeg2_longgop_25",
               "25",
               {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-b:v", "8M"},
               2,
               "mpeg2",
               "mpeg2",
               TN_FR_25},
        Source{"mpeg2_iframe_25",
               "25",
               {"-c:v", "mpeg2video", "-g", "1", "-b:v", "30M", "-minrate", "30M", "-maxrate", "30M", "-bufsize",
                "1200000", "-pix_fmt", "yuv422p"},
               3,
               "mpeg2",
               "mpeg2",
               TN_FR_25},
        Source{"dv25_25", "25", {"-c:v", "dvvideo", "-pix_fmt", "yuv420p"}, 4, "dv", "dv25", TN_FR_25},
        // ffmpeg flags only 4:2:0 DV as DV rather than DVCPRO in the track's 0x4D item.
        Source{"dv25_2997", "30000/1001", {"-c:v", "dvvideo", "-pix_fmt", "yuv411p"}, 3, "dv", "dvcpro25", TN_FR_29_97},
        Source{"mpeg2_longgop_2997",
               "30000/1001",
               {"-c:v", "mpeg2video", "-g", "15", "-bf", "2", "-b:v", "8M"},
               2,
               "mpeg2",
               "mpeg2",
               TN_FR_29_97}),
    [](const testing::TestParamInfo<Source>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

const Source kLongGop{"longgop", "25",    {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-b:v", "8M"}, 2, "mpeg2",
                      "mpeg2",   TN_FR_25};

TEST(GxfReadingEdges, StrayLeadingBytesAreSniffedPast) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const fs::path folder = halvex::test::freshDir("gxf");
    const fs::path clean = makeGxf(kLongGop, folder, "1");
    const fs::path stray = folder / "stray.gxf";
    // Three bytes in front move every packet off its place, so the reader has to look for the
    // first leader instead of expecting it at byte 0.
    halvex::test::writeFile(stray, "xyz" + halvex::test::readFile(clean));
    const Opened opened = openGxf(stray);
    ASSERT_EQ(opened.result, 0);
    EXPECT_EQ(opened.composition->getDuration(), ffprobeFrames(clean));
    std::vector<std::uint8_t> video(opened.composition->getVideoFrameBytes());
    std::uint32_t length = 0;
    std::uint32_t clipLength = 0;
    tnFrameInfo info;
    ASSERT_TRUE(tnSucceeded(opened.composition->readVideoFrame(0, video.data(), &length, &clipLength, &info)));
    // The frame's data must match as well: a duration alone could be right while the positions
    // were still three bytes off.
    EXPECT_EQ(md5Of(video.data(), length), ffmpegFrameSums(clean)[0]);
}

TEST(GxfReadingEdges, NoLeaderInSixteenHundredBytes) {
    const fs::path file = halvex::test::freshDir("gxf") / "noise.gxf";
    // Bytes of 0xFF never form a leader, which starts with zeros. The file is longer than the
    // search, so the search ends at its own limit and not at the end of the file.
    halvex::test::writeFile(file, std::string(4000, '\xFF'));
    auto essence = std::make_shared<tnEssenceFile>(0, tnEssence::kNoFileManager);
    essence->setPath(tn::Path::file(tnUtils::Strings::ToWide(file.string())));
    auto gxf = tnGxf::create(essence);
    // readPacketHeader() is called directly here, so the essence has to be opened first; openGxf()
    // further down leaves that to parse().
    ASSERT_EQ(gxf->open(), 0);
    EXPECT_EQ(gxf->readPacketHeader(), gxf::kNoLeader);
    // The search gives up after 101 steps of 16 bytes, at 1616 of the 4000 bytes.
    EXPECT_EQ(essence->position(), 16u * 101);

    const Opened opened = openGxf(file);
    // Here parse() returns its own code and does not throw, since openGxf() would have recorded a
    // failure.
    EXPECT_EQ(opened.result, tnGxf::kNotValidated);
}

TEST(GxfReadingEdges, InPointStopsAtTheAudioPacketHoldingItsField) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const fs::path file = makeGxf(kLongGop, halvex::test::freshDir("gxf"), "6");
    // Frame 100 is field 200 at two fields a frame, the number the checks below use.
    const Opened opened = openGxf(file, 100);
    ASSERT_EQ(opened.result, 0);
    const mediaPacket* pending = opened.gxf->pendingMedia();
    ASSERT_NE(pending, nullptr);
    EXPECT_TRUE(gxf::isAudioCode(pending->code));
    EXPECT_LE(pending->fieldNumber, 200u);
    // A packet of 32768 samples at 1920 a frame lasts a little over 17 frames; in whole fields 2 *
    // 32768 / 1920 is 34. Together with the check above, field 200 lies inside the packet where
    // the reader stopped.
    EXPECT_GT(pending->fieldNumber + 2 * 32768 / 1920, 200u);
    // The offset counts frames from the start of the packet to the in-point. A packet starting at
    // field 170 would give (200 - 170) / 2 = 15.
    EXPECT_EQ(opened.gxf->audioOffset(), (200 - pending->fieldNumber) / 2);
}

// Samples of one channel before frame n of the file.
std::uint64_t samplesBefore(EFrameRate rate, std::uint32_t n) {
    // At 29.97 a frame has 1601.6 samples at 48 kHz, so whole samples come out only every five
    // frames, at 8008. The table holds the samples before each frame of such a group. Frame 77 is
    // 15 groups and 2 frames: 15 * 8008 + 3203 = 123323.
    static constexpr std::uint32_t kCadence[5] = {0, 1602, 3203, 4805, 6406};
    return rate == TN_FR_29_97 ? n / 5 * 8008u + kCadence[n % 5] : 1920ull * n;
}

// A cut of frames from an in-point (0: the whole file as the browser reads
// it): its frames as ffmpeg copies them and every channel's samples as
// ffmpeg decodes them, from the in-point on.
void expectCutAsFfmpegReads(const Source& source, const fs::path& file, std::uint32_t inPoint, std::uint32_t frames) {
    SCOPED_TRACE(std::string(source.name) + " from " + std::to_string(inPoint));
    // The in-point is given to the parser as well as to subclip() below. For 0 the parser gets -1,
    // the value for reading without an in-point.
    const Opened opened = openGxf(file, inPoint == 0 ? std::int64_t{-1} : std::int64_t{inPoint});
    ASSERT_EQ(opened.result, 0);
    tnComposition& composition = *opened.composition;
    // After this the composition counts its frames from the in-point, so frame n of the loop is
    // frame inPoint + n of the file.
    ASSERT_EQ(composition.subclip(inPoint, static_cast<std::int32_t>(frames), false), 0);
    const auto sums = ffmpegFrameSums(file);
    // The group is used as a divisor below, so a group of 0 is raised to 1.
    const std::uint32_t group = std::max<std::uint32_t>(1, composition.getAudioFrameGroup());
    std::vector<std::uint8_t> video(composition.getVideoFrameBytes());
    std::vector<std::uint8_t> audio(composition.getAudioBytes(group) + 16);
    std::vector<std::string> channels(source.audioTracks);
    for (std::uint32_t n = 0; n < frames; ++n) {
        std::uint32_t length = 0;
        std::uint32_t clipLength = 0;
        tnFrameInfo info;
        ASSERT_TRUE(tnSucceeded(composition.readVideoFrame(n, video.data(), &length, &clipLength, &info)));
        EXPECT_EQ(md5Of(video.data(), length), sums.at(inPoint + n)) << "frame " << n;
        if (n % group != 0) continue;
        const std::uint32_t count = std::min(group, frames - n);
        std::uint32_t bytes = 0;
        std::vector<tnAudioTimeline> timelines;
        ASSERT_TRUE(tnSucceeded(composition.readAudio(n, count, audio.data(), &bytes, timelines)));
        // The block is worked out from the frames actually asked for, because a shorter last group
        // also has shorter blocks, and the second channel then starts earlier in the buffer.
        const std::uint32_t block = composition.getAudioBytes(count) / source.audioTracks;
        for (int c = 0; c < source.audioTracks; ++c)
            channels[c].append(reinterpret_cast<const char*>(audio.data()) + c * block,
                               std::min<std::uint32_t>(bytes / source.audioTracks, block));
    }
    // Two bytes a sample: the position in ffmpeg's output at which the cut begins.
    const std::uint64_t from = 2 * samplesBefore(source.frameRate, inPoint);
    const std::uint64_t wanted =
        2 * (samplesBefore(source.frameRate, inPoint + frames) - samplesBefore(source.frameRate, inPoint));
    for (int c = 0; c < source.audioTracks; ++c) {
        const std::string theirs = ffmpegAudio(file, c);
        // Checked apart from the content, because the comparison below uses our own length and
        // would accept a cut that came out too short.
        EXPECT_EQ(channels[c].size(), wanted);
        EXPECT_TRUE(theirs.compare(from, channels[c].size(), channels[c]) == 0) << "track " << c;
    }
}

// A cut from an in-point behind the first audio packet (whose field numbers
// ffmpeg rounds): frames and every channel's samples are the file's from there.
TEST(GxfReadingEdges, CutBehindTheFirstAudioPacketReadsTheFilesSamples) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const Source ntsc{"dv2997",   "30000/1001", {"-c:v", "dvvideo", "-pix_fmt", "yuv411p"}, 2, "dv",
                      "dvcpro25", TN_FR_29_97};
    // Frame 77 is not a multiple of five, so that cut starts inside a group of 8008 samples. Both
    // in-points lie well behind the first audio packet, which covers about 17 frames at 25 and 20
    // at 29.97.
    for (const auto& [source, inPoint] : {std::pair{kLongGop, 100u}, std::pair{ntsc, 77u}}) {
        const fs::path file = makeGxf(source, halvex::test::freshDir("gxfcut"), "6");
        expectCutAsFfmpegReads(source, file, inPoint, 12);
    }
}

// ffmpeg writes its video ahead of the first audio packet when told to
// interleave without waiting (-max_interleave_delta): the frames before the
// audio are the file's first, read whole and cut at an in-point among them.
TEST(GxfReadingEdges, VideoBeforeTheFirstAudioIsRead) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const Source pal{"video_first_25",
                     "25",
                     {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-b:v", "8M", "-max_interleave_delta", "1"},
                     2,
                     "mpeg2",
                     "mpeg2",
                     TN_FR_25};
    const Source ntsc{"video_first_2997",
                      "30000/1001",
                      {"-c:v", "dvvideo", "-pix_fmt", "yuv411p", "-max_interleave_delta", "1"},
                      2,
                      "dv",
                      "dvcpro25",
                      TN_FR_29_97};
    for (const Source& source : {pal, ntsc}) {
        const fs::path file = makeGxf(source, halvex::test::freshDir("gxffirst"), "3");
        const std::uint32_t frames = ffprobeFrames(file);
        // The whole file, so the frames ahead of the first audio must be there and both channels
        // must start at sample 0.
        expectCutAsFfmpegReads(source, file, 0, frames);
        // Inside the frames before the first audio, and behind them.
        expectCutAsFfmpegReads(source, file, 6, 20);
        expectCutAsFfmpegReads(source, file, 30, 20);
    }
}

// ffmpeg fills the last audio packet of 32768 samples with silence, so what is
// left after the whole cadences (one frame of 1920 samples at 25, five frames
// of 8008 samples at 29.97) is set by the count of packets; the end code
// counts the frames those samples cover.
struct ShortAudio {
    const char* name;
    std::string rate;  // ffmpeg's frame rate
    std::string videoSeconds;
    std::string audioSeconds;
    // Frames read at a time: 1 at 25, 5 at 29.97, the smallest number with a whole count of
    // samples.
    std::uint32_t cadence;
    // Follows from the packets. One second is 48000 samples, which take two packets or 65536
    // samples: 8 * 8008 = 64064 at 29.97, leaving 1472, and 34 * 1920 = 65280 at 25, leaving 256.
    // Three seconds take five packets or 163840 samples: 20 * 8008 = 160160, leaving 3680.
    std::uint32_t cadences;   // whole cadences read before the end
    std::uint32_t leftBytes;  // one channel's bytes of the last read
    // The result of the read that gets just the remainder. It is the plain stop code when that
    // holds no whole frame, and carries the number of frames when it does.
    tnResult code;
};

class GxfShortAudio : public ::testing::TestWithParam<ShortAudio> {};

TEST_P(GxfShortAudio, EndsWithTheEndOfAudioCode) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const ShortAudio& c = GetParam();
    const bool pal = c.rate == "25";
    const Source source{c.name,
                        c.rate,
                        {"-c:v", "mpeg2video", "-g", pal ? "12" : "15", "-b:v", "8M"},
                        1,
                        "mpeg2",
                        "mpeg2",
                        pal ? TN_FR_25 : TN_FR_29_97};
    // The video is made longer than the audio, so that the reads run out of samples while there
    // are still frames.
    const fs::path file = makeGxf(source, halvex::test::freshDir("gxf"), c.videoSeconds, c.audioSeconds);
    const Opened opened = openGxf(file);
    ASSERT_EQ(opened.result, 0);
    tnComposition& composition = *opened.composition;
    const std::uint32_t cadenceBytes = pal ? 1920 * 2 : 8008 * 2;
    ASSERT_EQ(opened.gxf->cadence(), c.cadence);
    ASSERT_EQ(opened.gxf->cadenceBytes(), cadenceBytes);
    const std::string theirs = ffmpegAudio(file, 0);
    std::vector<std::uint8_t> buffer(cadenceBytes);
    std::string ours;
    // As long as whole cadences are left, the reads must be full and return 0; an end code that
    // came early would fail here.
    for (std::uint32_t n = 0; n < c.cadence * c.cadences; n += c.cadence) {
        std::uint32_t bytes = 0;
        std::vector<tnAudioTimeline> timelines;
        ASSERT_EQ(composition.readAudio(n, c.cadence, buffer.data(), &bytes, timelines), 0) << n;
        ASSERT_EQ(bytes, cadenceBytes);
        ours.append(reinterpret_cast<const char*>(buffer.data()), bytes);
    }
    std::uint32_t bytes = 0;
    std::vector<tnAudioTimeline> timelines;
    // The read asks for a whole cadence but gets just what is left, and the byte count tells the
    // caller how much of the buffer is valid.
    EXPECT_EQ(composition.readAudio(c.cadence * c.cadences, c.cadence, buffer.data(), &bytes, timelines), c.code);
    EXPECT_EQ(bytes, c.leftBytes);
    ours.append(reinterpret_cast<const char*>(buffer.data()), bytes);
    // If ffmpeg had fewer samples than we read, the substring would be shorter and the strings
    // would differ, so surplus bytes of ours are noticed too.
    EXPECT_EQ(ours, theirs.substr(0, ours.size()));
    // Past the end nothing is left: the stop code with no bytes.
    EXPECT_EQ(composition.readAudio(c.cadence * (c.cadences + 1), c.cadence, buffer.data(), &bytes, timelines),
              TN_S_STOPPED);
    EXPECT_EQ(bytes, 0u);
}

// At 29.97 two packets leave 1472 samples, less than a frame; five leave 3680,
// two whole frames and part of a third. At 25 two packets leave 256 samples.
INSTANTIATE_TEST_SUITE_P(
    Gxf, GxfShortAudio,
    ::testing::Values(ShortAudio{"no_whole_frame", "30000/1001", "3", "1", 5, 8, 1472 * 2, TN_S_STOPPED},
                      ShortAudio{"two_frames", "30000/1001", "5", "3", 5, 20, 3680 * 2, TN_S_END_OF_AUDIO_2},
                      ShortAudio{"pal_part_of_a_frame", "25", "3", "1", 1, 34, 256 * 2, TN_S_STOPPED}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST(GxfReadingEdges, MapBetweenTheChannelsAudioPackets) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    // ffmpeg writes its last map between the two channels' last audio packets.
    const Source source{"map_between", "25",    {"-c:v", "mpeg2video", "-g", "12", "-b:v", "1M"}, 2, "mpeg2",
                        "mpeg2",       TN_FR_25};
    // Twenty seconds of video, long enough for many audio packets on both channels before the last
    // map.
    const fs::path file = makeGxf(source, halvex::test::freshDir("gxf"), "20");
    const Opened opened = openGxf(file);
    ASSERT_EQ(opened.result, 0);
    tnComposition& composition = *opened.composition;
    const std::uint32_t frames = ffprobeFrames(file);
    ASSERT_EQ(composition.getDuration(), frames);
    std::vector<std::uint8_t> video(composition.getVideoFrameBytes());
    std::vector<std::uint8_t> audio(composition.getAudioBytes(1));
    std::string second;
    for (std::uint32_t n = 0; n < frames; ++n) {
        std::uint32_t length = 0;
        std::uint32_t clipLength = 0;
        tnFrameInfo info;
        // Video and audio are read in turn for each frame, so both have to find their packets
        // across the map while the other moves on.
        ASSERT_TRUE(tnSucceeded(composition.readVideoFrame(n, video.data(), &length, &clipLength, &info))) << n;
        std::uint32_t bytes = 0;
        std::vector<tnAudioTimeline> timelines;
        // Every frame of the file must give its full audio with result 0, including those behind
        // the last map.
        ASSERT_EQ(composition.readAudio(n, 1, audio.data(), &bytes, timelines), 0) << n;
        // The two channels lie one after the other in the buffer, so the second one starts at half
        // the bytes read.
        second.append(reinterpret_cast<const char*>(audio.data()) + bytes / 2, bytes / 2);
    }
    // Our second channel against ffmpeg's track 1, from the first sample up to the last one we
    // read.
    EXPECT_EQ(second, ffmpegAudio(file, 1).substr(0, second.size()));
}

}  // namespace

namespace {

// ffmpeg keeps the start timecode only in the map's time-code track, in the
// binary form (fields, seconds, minutes, hours); it writes no time-code packets.
struct StartTimecode {
    const char* name;
    std::string rate;
    std::string timecode;
    EFrameRate frameRate;
};

class GxfStartTimecode : public ::testing::TestWithParam<StartTimecode> {};

TEST_P(GxfStartTimecode, IsTheOneFfprobeReads) {
    HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
    const StartTimecode& c = GetParam();
    const Source source{c.name,     c.rate,  {"-c:v", "mpeg2video", "-g", "1", "-b:v", "4M", "-timecode", c.timecode},
                        1,          "mpeg2", "mpeg2",
                        c.frameRate};
    // At 0.4 seconds the file has just a few frames, enough because only the map's start timecode
    // matters here.
    const fs::path file = makeGxf(source, halvex::test::freshDir("gxf"), "0.4");
    const auto probed =
        run({"ffprobe", "-v", "error", "-show_entries", "format_tags=timecode", "-of", "csv=p=0", file.string()});
    // ffprobe ends its output with a line break, which would spoil the comparison.
    const std::string theirs = probed.out.substr(0, probed.out.find('\n'));
    // Makes sure that the file really carries the timecode before our reading is judged by it. It
    // also guarantees the eleven characters from which the separator is taken below.
    ASSERT_EQ(theirs, c.timecode);
    const Opened opened = openGxf(file);
    ASSERT_EQ(opened.result, 0);
    const tnTimecode start = opened.composition->getStartTimecode();
    // The rate is compared on its own, because the text built below does not contain it.
    EXPECT_EQ(start.rate(), c.frameRate);
    // Our timecode counts drop frames at 29.97 whatever ffmpeg's flag says:
    // its labels are compared.
    const std::string ours = fmt::format("{:02}:{:02}:{:02}{}{:02}", start.hours(), start.minutes(), start.seconds(),
                                         theirs[8], start.frames());
    EXPECT_EQ(ours, theirs);
}

// Hour 10 at 25 checks that the hours are read as a binary number, and 23:59:59;29 that the drop
// flag is kept apart from the largest hour. The two labels of 01:02:03 at 29.97 differ in that
// flag alone.
INSTANTIATE_TEST_SUITE_P(Gxf, GxfStartTimecode,
                         ::testing::Values(StartTimecode{"pal", "25", "01:02:03:04", TN_FR_25},
                                           StartTimecode{"pal_ten_hours", "25", "10:00:00:00", TN_FR_25},
                                           StartTimecode{"ntsc", "30000/1001", "01:02:03:04", TN_FR_29_97},
                                           StartTimecode{"ntsc_drop", "30000/1001", "01:02:03;04", TN_FR_29_97},
                                           StartTimecode{"ntsc_drop_day_end", "30000/1001", "23:59:59;29",
                                                         TN_FR_29_97}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
