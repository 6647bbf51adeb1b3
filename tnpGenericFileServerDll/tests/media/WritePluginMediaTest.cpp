// The file server's writer choosing its small write plug-ins: MPEG-2 and
// Layer II or PCM made by ffmpeg, served by the fake reader, written as
// program and transport streams, OP-Atom files, raw essence and WAV. ffmpeg,
// ffprobe, mediainfo and GStreamer judge what was written (its parsers the
// audio files, its demuxers the program and transport streams and the
// OP-Atom files).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "CapturedLog.h"
#include "FakeReaderClip.h"
#include "Module.h"
#include "QtMediaFixtures.h"
#include "SrvrParam.h"
#include "WriterModule.h"
#include "WrittenAudioFile.h"
#include "compositionInfo.h"
#include "tnEPIBase.h"
#include "tnVideoSampling2DNxHD.h"
#include "tnVideoSampling2MPEG2.h"
#include "tnWriteComposition.h"

namespace {

using namespace qt_media;
using gfs_audio::expectAudioFileHolds;

// What one test writes: the description of the composition and the reader that serves its frames
// and sound. The two must agree, so makeSource and withAudio fill them together. write() passes
// the reader on as a raw pointer, and Source keeps the ownership.
struct Source {
    compositionInfo info;
    std::unique_ptr<FakeReaderClip> reader = std::make_unique<FakeReaderClip>();
};

// Selects the encoder options and the matching sampling in makeSource. LongGop is the one coding
// here with B frames, hence the one whose decode order differs from its picture order.
enum class Video { LongGop, Imx, DNxHD };

// The whole open GOPs of the stream, from its second sequence header to its
// last: the decode order of broadcast long-GOP (I B B P B B ...) as the
// engine's encoder makes it. ffmpeg closes the first GOP (I P B B ...) and
// shortens the last.
fs::path openGops(const fs::path& file) {
    const std::string bytes = halvex::test::readFile(file);
    // The start code of an MPEG-2 sequence header, which ffmpeg writes in front of each GOP.
    const std::string sequence{'\0', '\0', '\1', '\xB3'};
    // Searching from offset 4 steps over the header at the start of the file, so the second one is
    // found.
    const auto second = bytes.find(sequence, 4);
    const auto last = bytes.rfind(sequence);
    EXPECT_TRUE(second != std::string::npos && last > second);
    const fs::path out = file.parent_path() / ("open_" + file.filename().string());
    // The last header itself is left out. With headers at a, b, c and d the result runs from b up
    // to d, which is two whole GOPs.
    halvex::test::writeFile(out, bytes.substr(second, last - second));
    return out;
}

// The packets of an elementary stream ffmpeg made, in decode order.
std::vector<std::string> cut(const fs::path& file, const std::string& select) {
    // Works on raw elementary streams, where a packet lies in one piece: its position and size
    // from ffprobe are enough to slice it out, with no container bytes in between.
    const std::string bytes = halvex::test::readFile(file);
    std::vector<std::string> out;
    for (const Packet& packet : packets(file, select)) out.push_back(bytes.substr(packet.pos, packet.size));
    return out;
}

// Gives one string for each row that has a value; several entries share a row, parted by commas,
// as in "18006,8997". Callers often use just the number of rows, to count packets or frames.
std::vector<std::string> ffprobeColumn(const fs::path& file, const std::string& select, const std::string& entries) {
    const auto run = halvex::test::run({"ffprobe", "-v", "error", "-select_streams", select, "-show_entries", entries,
                                        "-of", "csv=p=0", file.string()});
    std::vector<std::string> rows;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && line.back() == ',') line.pop_back();
        if (!line.empty()) rows.push_back(line);
    }
    return rows;
}

class WritePluginMedia : public ::testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("ffmpeg", "ffprobe", "mediainfo", "gst-inspect-1.0");
        m_folder = halvex::test::freshDir("wpmedia");
        // The path is set but the folder is not created here, so a refused write may leave it
        // missing.
        m_out = m_folder / "out";
    }

    // One second of the test pattern and a tone per stereo pair, at 25 or
    // 29.97 frames a second; the audio as PCM and as 256 kbit/s Layer II.
    Source makeSource(Video video, std::uint32_t channels, bool ntsc = false) {
        Source s;
        const std::string rate = ntsc ? "30000/1001" : "25";
        std::vector<std::string> coding;
        fs::path file = m_folder / "video.m2v";
        tnVS sampling;
        // Options and sampling describe the same stream twice, once for ffmpeg and once for the
        // writer. A change to one, such as 15M and 15000000 or the GOP length 12, has to be made
        // in the other.
        switch (video) {
            case Video::LongGop:
                coding = {"-c:v", "mpeg2video", "-pix_fmt", "yuv420p", "-b:v", "15M",
                          "-g",   "12",         "-bf",      "2",       "-f",   "mpeg2video"};
                sampling = tnVideoSampling2::makeMPEG2_420_LongGop_SD(15000000, 12, 576, 576, L"main");
                break;
            case Video::Imx:
                coding = {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-g", "1",
                          "-bf",  "0",          "-b:v",     "50M",     "-f", "mpeg2video"};
                sampling = tnVideoSampling2::makeMPEG2_IMX(50000000, 576, 608);
                break;
            case Video::DNxHD:
                file = m_folder / "video.dnxhd";
                coding = {"-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p", "-flags", "+ildct", "-f", "dnxhd"};
                sampling = tnVideoSampling2::makeDNxHD(1242);
                break;
        }
        const std::string size = video == Video::DNxHD ? "1920x1080" : "720x576";
        // Long GOP needs two seconds because openGops then throws away the first GOP and the last.
        // The others keep their full second, 25 frames at 25.
        ffmpegMake(ffmpegPattern(size, rate, video == Video::LongGop ? "2" : "1") + coding, file);
        if (video == Video::LongGop) file = openGops(file);
        s.reader->frames = cut(file, "v:0");

        compositionInfo& info = s.info;
        info.name = L"clip";
        info.videoFrameRate = ntsc ? TN_FR_29_97 : TN_FR_25;
        info.timecodeRate = info.videoFrameRate;
        info.videoSamplings = {sampling};
        info.videoTrackCount = 1;
        // Counted from the frames kept, since the number left after openGops is not a round
        // second.
        info.duration = static_cast<std::uint32_t>(s.reader->frames.size());
        info.bitsPerSample = 16;
        info.byteOrder = 2;
        // Sound is counted in the smallest group of frames that holds whole samples. At 29.97 one
        // frame is 48000 * 1001 / 30000 = 1601.6 samples, so five frames share 8008; at 25 a
        // single frame has 1920.
        info.audioFrameGroup = ntsc ? 5 : 1;
        info.audioSamplesPerGroup = ntsc ? 8008 : 1920;
        // Comes last because it reads the duration and the samples per group set above.
        withAudio(s, channels);
        return s;
    }

    void withAudio(Source& s, std::uint32_t channels) {
        compositionInfo& info = s.info;
        info.channelCount = channels;
        info.outputChannelCount = channels;
        info.audioTrackCount = channels != 0 ? 1 : 0;
        // Two bytes for each 16-bit sample: four channels at 25 give 1920 * 2 * 4 = 15360 bytes a
        // group.
        info.audioBytesPerGroup = info.audioSamplesPerGroup * 2 * channels;
        // Without channels there is no audio track, and the reader's sound stays as it was
        // constructed.
        if (channels == 0) return;
        // Channel c plays 300 + 100 × c Hz.
        std::string expression;
        // A different pitch for each channel makes swapped or mixed channels show up when samples
        // are compared: channel 0 has 300 Hz, channel 3 has 600 Hz.
        for (std::uint32_t c = 0; c < channels; ++c) {
            if (c) expression += "|";
            expression += "0.4*sin(2*PI*" + std::to_string(300 + 100 * c) + "*t)";
        }
        // 2.5 seconds is longer than the two seconds the longest picture is made with, so the
        // sound does not run out before the frames.
        const fs::path pcm = ffmpegMake(
            {"-f", "lavfi", "-i", "aevalsrc=" + expression + ":s=48000:d=2.5", "-f", "s16le"}, m_folder / "audio.pcm");
        s.reader->audio = halvex::test::readFile(pcm);
        // One sample across all channels, interleaved: 8 bytes for four channels.
        s.reader->audioFrameBytes = 2 * channels;
        s.reader->sampleBytes = 2;
        tnWriteComposition composition(info);
        s.reader->samplesBefore.clear();
        // The table has duration + 1 entries, so that frame n covers the samples from entry n to
        // entry n + 1, the last frame included. At 25 it runs 0, 1920, 3840 and so on. The counts
        // come from tnWriteComposition, so 29.97 follows its rounding.
        for (std::uint32_t n = 0; n <= info.duration; ++n)
            s.reader->samplesBefore.push_back(composition.samplesUpTo64(n));
        s.reader->layer2Streams.clear();
        // Pair p takes channels 2p and 2p + 1. The division drops an odd channel: three channels
        // give one Layer II pair, and the third exists as PCM alone.
        for (std::uint32_t pair = 0; pair < channels / 2; ++pair) {
            const fs::path mp2 =
                ffmpegMake({"-f", "s16le", "-ar", "48000", "-ac", std::to_string(channels), "-i", pcm.string(), "-af",
                            "pan=stereo|c0=c" + std::to_string(2 * pair) + "|c1=c" + std::to_string(2 * pair + 1),
                            "-c:a", "mp2", "-b:a", "256k", "-f", "mp2"},
                           m_folder / ("pair" + std::to_string(pair) + ".mp2"));
            // Kept as separate Layer II frames, not as one block, so that a test can add up
            // exactly the frames the reader gave out.
            s.reader->layer2Streams.push_back(cut(mp2, "a:0"));
        }
    }

    SrvrParam destination(std::uint32_t wrapper, const std::wstring& attributes = L"") {
        return gfs_test::folderDestination(m_out, wrapper, attributes);
    }

    // Returns the writer's own result, so tests can expect refusals as well as success. The source
    // must stay alive during the call, because the reader is lent.
    tnResult write(Source& source, SrvrParam& d) {
        return gfs_test::writeWithPlugin(source.info, d, source.reader.get());
    }

    // ffmpeg decodes every stream of the file without a word.
    static void decodesSilently(const fs::path& file) {
        const auto run =
            halvex::test::run({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0", "-f", "null", "-"});
        EXPECT_EQ(run.exitCode, 0);
        // The exit code is not enough: ffmpeg can report damaged data, carry on and still end with
        // 0. Any text at error level therefore fails the test.
        EXPECT_EQ(run.err, "") << file;
    }

    // Presentation order: the PTS a gapless run; with reordering, decode
    // order too: DTS rising, never after the PTS. (Without a DTS in the file
    // ffprobe guesses one, so it is checked only for long GOP.)
    static void timeStampsInPictureOrder(const fs::path& file, std::uint64_t ticks, bool reordered) {
        std::vector<std::int64_t> pts;
        // Starts below zero so that a first DTS of 0 counts as rising.
        std::int64_t lastDts = -1;
        for (const std::string& row : ffprobeColumn(file, "v:0", "packet=pts,dts")) {
            const auto comma = row.find(',');
            pts.push_back(std::stoll(row.substr(0, comma)));
            // Rows without reordering are used for their PTS alone.
            if (!reordered) continue;
            const std::int64_t dts = std::stoll(row.substr(comma + 1));
            EXPECT_GT(dts, lastDts);
            EXPECT_LE(dts, pts.back());
            lastDts = dts;
        }
        ASSERT_FALSE(pts.empty());
        std::sort(pts.begin(), pts.end());
        // After sorting, each neighbour must be exactly one frame away, so a gap and a duplicate
        // both fail. In the 90 kHz clock a frame is 90000 / 25 = 3600 ticks, or 90000 * 1001 /
        // 30000 = 3003 at 29.97.
        for (std::size_t n = 1; n < pts.size(); ++n) EXPECT_EQ(pts[n] - pts[n - 1], static_cast<std::int64_t>(ticks));
    }

    // GStreamer's demuxer, written apart from ffmpeg's, reads the file to its
    // end and gives out each stream as it was served: every frame on the video
    // pad, every Layer II frame of a pair on that pair's audio pad.
    static void gstReadsTheStreams(const fs::path& file, bool program, const Source& source) {
        const auto read = halvex::test::gstDemux(file, program ? "mpegpsdemux" : "tsdemux");
        ASSERT_TRUE(read.ok()) << read.output;
        const auto* video = read.pad("video/mpeg");
        ASSERT_NE(video, nullptr) << read.output;
        std::uint64_t videoBytes = 0;
        for (const std::string& frame : source.reader->frames) videoBytes += frame.size();
        // The number of buffers shows that frames were neither joined nor split, and the byte sum
        // that none was shortened.
        EXPECT_EQ(video->buffers, source.reader->frames.size()) << read.output;
        EXPECT_EQ(video->bytes, videoBytes) << read.output;
        std::vector<halvex::test::GstDemuxPad> audio;
        for (const auto& pad : read.pads)
            if (pad.caps.rfind("audio/mpeg", 0) == 0) audio.push_back(pad);
        // Pads are named after the stream id or PID, which rise with the pair.
        std::sort(audio.begin(), audio.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        // Must stop on a mismatch, since the loop uses the pad's index to reach into
        // layer2Streams.
        ASSERT_EQ(audio.size(), source.reader->layer2Streams.size()) << read.output;
        for (std::size_t pair = 0; pair < audio.size(); ++pair) {
            std::uint64_t bytes = 0;
            // The source holds more Layer II frames than the picture needs, so the sum stops at
            // layer2Given, the number the reader handed out.
            for (std::size_t n = 0; n < source.reader->layer2Given; ++n)
                bytes += source.reader->layer2Streams[pair][n].size();
            EXPECT_EQ(audio[pair].bytes, bytes) << "pair " << pair << "\n" << read.output;
        }
    }

    fs::path m_folder;
    fs::path m_out;
};

// One combination to write: the wrapper is 0x800 for a program stream and 0x400 for a transport
// stream, and "what" becomes the last part of the test's name.
struct StreamCase {
    const char* what;
    Video video;
    std::uint32_t channels;
    std::uint32_t wrapper;
};

class WritePluginStreams : public WritePluginMedia, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(WritePluginStreams, DecodeWithTheirStreamsInPictureOrder) {
    HALVEX_NEED_TOOLS("gst-inspect-1.0");
    const StreamCase& c = GetParam();
    Source source = makeSource(c.video, c.channels);
    ASSERT_FALSE(source.reader->frames.empty());
    SrvrParam d = destination(c.wrapper);
    ASSERT_EQ(write(source, d), TN_S_OK);
    const bool program = c.wrapper == 0x800;
    const fs::path file = m_out / (program ? "clip.mpg" : "clip.m2t");
    ASSERT_TRUE(fs::exists(file));
    decodesSilently(file);
    // The video id comes first and the audio ids follow by pair, so the resize cuts the list to
    // what the case has: two channels leave two ids, four leave three.
    std::vector<std::string> ids = program ? std::vector<std::string>{"0x1e0", "0x1c0", "0x1c1"}
                                           : std::vector<std::string>{"0xa0", "0x64", "0x65"};
    ids.resize(1 + c.channels / 2);
    // Transport streams list each stream under its program too.
    std::vector<std::string> found = ffprobeColumn(file, "", "stream=id");
    std::sort(found.begin(), found.end());
    // unique() removes only neighbours that are equal, which is why the list is sorted first. The
    // expected ids are sorted as text too, which puts 0x64 before 0xa0.
    found.erase(std::unique(found.begin(), found.end()), found.end());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(found, ids);
    EXPECT_EQ(ffprobeColumn(file, "v:0", "packet=pts").size(), source.reader->frames.size());
    timeStampsInPictureOrder(file, 3600, c.video == Video::LongGop);
    // Every Layer II frame reached its stream.
    for (std::uint32_t pair = 0; pair < c.channels / 2; ++pair) {
        // ffprobe prints one row for each decoded audio frame, so the rows are compared with the
        // frames the reader gave for a pair.
        EXPECT_EQ(ffprobeColumn(file, "a:" + std::to_string(pair), "frame=nb_samples").size(),
                  source.reader->layer2Given);
    }
    gstReadsTheStreams(file, program, source);
}

// Both codings go into both wrappers, and each wrapper is tried with one and with two stereo
// pairs.
INSTANTIATE_TEST_SUITE_P(Cases, WritePluginStreams,
                         ::testing::Values(StreamCase{"ProgramLongGop2", Video::LongGop, 2, 0x800},
                                           StreamCase{"ProgramImx4", Video::Imx, 4, 0x800},
                                           StreamCase{"TransportLongGop4", Video::LongGop, 4, 0x400},
                                           StreamCase{"TransportImx2", Video::Imx, 2, 0x400}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(WritePluginMedia, ProgramStreamTimeStampsAt2997) {
    HALVEX_NEED_TOOLS("gst-inspect-1.0");
    Source source = makeSource(Video::LongGop, 2, true);
    SrvrParam d = destination(0x800);
    ASSERT_EQ(write(source, d), TN_S_OK);
    const auto rows = ffprobeColumn(m_out / "clip.mpg", "v:0", "packet=pts,dts");
    ASSERT_GE(rows.size(), 2u);
    // The I frame shown two frames after the clock and decoded one before;
    // the B frame after it decoded and shown one frame before the clock.
    EXPECT_EQ(rows[0], "18006,8997");
    EXPECT_EQ(rows[1], "12000,12000");
    timeStampsInPictureOrder(m_out / "clip.mpg", 3003, true);
    decodesSilently(m_out / "clip.mpg");
    gstReadsTheStreams(m_out / "clip.mpg", true, source);
    // The first pack starts at SCR 0.
    const std::string bytes = halvex::test::readFile(m_out / "clip.mpg");
    // The pack start code followed by an SCR whose bits are all zero; the 0x44, 4, 4 and 1 are its
    // fixed and marker bits. The length 10 is needed because the literal contains zero bytes.
    EXPECT_EQ(bytes.substr(0, 10), std::string("\0\0\1\xBA\x44\0\4\0\4\1", 10));
}

TEST_F(WritePluginMedia, TransportStreamIntraOnlyTimeStampsAreTheClock) {
    HALVEX_NEED_TOOLS("gst-inspect-1.0");
    Source source = makeSource(Video::Imx, 2);
    SrvrParam d = destination(0x400);
    ASSERT_EQ(write(source, d), TN_S_OK);
    const auto rows = ffprobeColumn(m_out / "clip.m2t", "v:0", "packet=pts,dts");
    ASSERT_GE(rows.size(), 4u);
    // Shown at the clock, frame after frame, whatever the frame's index.
    for (std::size_t n = 0; n < 4; ++n) {
        // The text before the comma is the PTS: 151663, 155263, 158863, 162463. The DTS is left
        // out because ffprobe may have guessed it.
        EXPECT_EQ(rows[n].substr(0, rows[n].find(',')), std::to_string(151663 + 3600 * n));
    }
    gstReadsTheStreams(m_out / "clip.m2t", false, source);
}

TEST_F(WritePluginMedia, OpAtomFilesHoldTheFramesAndSamples) {
    HALVEX_NEED_TOOLS("gst-inspect-1.0");
    Source source = makeSource(Video::DNxHD, 4);
    SrvrParam d = destination(0x1);
    ASSERT_EQ(write(source, d), TN_S_OK);
    // The first file holds the picture and names[1 + c] the sound of channel c, so file numbers
    // start at 01 while channels start at 0.
    const std::vector<std::string> names{"clip.mxf", "clip_01.mxf", "clip_02.mxf", "clip_03.mxf", "clip_04.mxf"};
    for (const auto& name : names) {
        const fs::path file = m_out / name;
        ASSERT_TRUE(fs::exists(file)) << name;
        const auto info = halvex::test::run({"ffprobe", "-v", "error", "-show_entries",
                                             "format_tags=operational_pattern_ul", "-of", "csv=p=0", file.string()});
        // 29 characters reach just as far as the byte that marks OP-Atom; the rest of the label
        // holds qualifiers that are not checked.
        EXPECT_EQ(info.out.substr(0, 29), "060e2b34.04010102.0d010201.10") << name;
        const auto media = halvex::test::run({"mediainfo", "--Inform=General;%Format_Profile%", file.string()});
        EXPECT_NE(media.out.find("OP-Atom"), std::string::npos) << name << ": " << media.out;
    }
    EXPECT_EQ(frameSums(m_out / "clip.mxf").size(), source.reader->frames.size());
    // Each channel's file holds that channel's samples.
    for (std::uint32_t c = 0; c < 4; ++c) {
        const std::string decoded = rawAudio(m_out / names[1 + c], "s16le");
        // 25 frames of 1920 samples at 2 bytes make 96000 bytes. Fixing the size first also bounds
        // the loop below.
        ASSERT_EQ(decoded.size(), 25u * 1920 * 2) << c;
        std::string expected;
        // Picks one channel out of the interleaved source: four channels of 2 bytes make a step of
        // 8, so channel 3 is read at 6, 14, 22 and on.
        for (std::size_t at = c * 2; expected.size() < decoded.size(); at += 8) {
            expected += source.reader->audio.substr(at, 2);
        }
        // Comparing digests keeps a failure message short; the strings themselves are 96000 bytes
        // each.
        EXPECT_EQ(md5Of(decoded), md5Of(expected)) << c;
    }
    decodesSilently(m_out / "clip.mxf");
    // GStreamer's demuxer reads each file to its end: every frame, and every
    // channel's samples.
    const auto picture = halvex::test::gstDemux(m_out / "clip.mxf", "mxfdemux");
    EXPECT_TRUE(picture.ok()) << picture.output;
    // Stops here if there is no such pad, as the next line dereferences it.
    ASSERT_NE(picture.pad("video/"), nullptr) << picture.output;
    EXPECT_EQ(picture.pad("video/")->buffers, source.reader->frames.size());
    for (std::uint32_t c = 0; c < 4; ++c) {
        const auto sound = halvex::test::gstDemux(m_out / names[1 + c], "mxfdemux");
        EXPECT_TRUE(sound.ok()) << sound.output;
        ASSERT_NE(sound.pad("audio/x-raw"), nullptr) << sound.output;
        EXPECT_EQ(sound.pad("audio/x-raw")->bytes, 25u * 1920 * 2) << c;
    }
}

TEST_F(WritePluginMedia, OpAtomRefusesLongGopMpeg) {
    Source source = makeSource(Video::LongGop, 2);
    SrvrParam d = destination(0x1);
    EXPECT_EQ(write(source, d), TN_E_VIDEO_TYPE_UNSUPPORTED);
    // The refusal must come before anything is written: the output folder is either missing or
    // empty.
    EXPECT_TRUE(!fs::exists(m_out) || fs::is_empty(m_out));
}

// A request and what it should give: the files expected, the channels in each, and a text that the
// log must contain. An empty notice means the log is not checked.
struct AudioFileCase {
    const char* what;
    std::uint32_t wrapper;
    std::uint32_t channels;
    const wchar_t* attributes;
    std::vector<std::string> files;
    std::uint32_t channelsPerFile;
    const char* notice;
};

class WritePluginAudioFiles : public WritePluginMedia, public ::testing::WithParamInterface<AudioFileCase> {};

TEST_P(WritePluginAudioFiles, HoldTheirChannelsForTheWholeDuration) {
    const AudioFileCase& c = GetParam();
    // DNxHD is not cut by openGops, so its 25 frames make the exact second of sound that is
    // compared with "1.000000" below.
    Source source = makeSource(Video::DNxHD, c.channels);
    SrvrParam d = destination(c.wrapper, c.attributes);
    // Has to exist before the write, or the notice would be logged without being caught.
    halvex::test::CapturedLog log;
    ASSERT_EQ(write(source, d), TN_S_OK);
    if (c.notice[0] != '\0') {
        EXPECT_TRUE(log.contains(c.notice)) << log.text();
    }
    for (std::size_t n = 0; n < c.files.size(); ++n) {
        const fs::path file = m_out / c.files[n];
        ASSERT_TRUE(fs::exists(file)) << c.files[n];
        const auto audio = probe(file, "a:0", "stream=channels,sample_rate,duration");
        EXPECT_EQ(audio.at("channels"), std::to_string(c.channelsPerFile));
        EXPECT_EQ(audio.at("sample_rate"), "48000");
        EXPECT_EQ(audio.at("duration"), "1.000000");
        // Sizes for the 25 frames: a mono file holds 25 * 1920 * 2 = 96000 bytes of samples in
        // blocks of 2, a stereo file 192000 in blocks of 4.
        expectAudioFileHolds(file, std::uint64_t{source.info.duration} * 1920 * 2 * c.channelsPerFile,
                             2 * c.channelsPerFile);
    }
    if (std::string(c.what) == "StereoOfThree") {
        // The second file's second channel is silence; its first is source channel 3.
        const std::string decoded = rawAudio(m_out / c.files[1], "s16le");
        bool silent = true;
        bool sound = false;
        // Each step is one stereo sample of 4 bytes: bytes 0 and 1 are the first channel, 2 and 3
        // the second. The first needs just one sample that is not zero, the second must be zero
        // throughout.
        for (std::size_t at = 0; at + 4 <= decoded.size(); at += 4) {
            silent = silent && decoded[at + 2] == 0 && decoded[at + 3] == 0;
            sound = sound || decoded[at] != 0 || decoded[at + 1] != 0;
        }
        EXPECT_TRUE(silent);
        EXPECT_TRUE(sound);
    }
}

// LowerCaseMono shows that the value is matched by case: "Mono" is logged as invalid, yet the
// write succeeds and puts both channels into one file. With 0x2000 the single file is clip.wav,
// without a number.
INSTANTIATE_TEST_SUITE_P(
    Cases, WritePluginAudioFiles,
    ::testing::Values(
        AudioFileCase{"OneFile", 0x10000, 4, L"", {"clip_01.wav"}, 4, "Writing 4 channels of audio into 1 wav file."},
        AudioFileCase{"Mono",
                      0x10000,
                      2,
                      L"AUDIO_FILE_LAYOUT=MONO;",
                      {"clip_01.wav", "clip_02.wav"},
                      1,
                      "Writing 2 channels of audio into 2 mono wav files."},
        AudioFileCase{"StereoOfThree",
                      0x10000,
                      3,
                      L"AUDIO_FILE_LAYOUT=STEREO;",
                      {"clip_01.wav", "clip_02.wav"},
                      2,
                      "Writing 3 channels of audio into 2 stereo wav files (last channel will be silent)."},
        AudioFileCase{"Aiff",
                      0x10000,
                      2,
                      L"AUDIO_FILE_TYPE=AIFF;",
                      {"clip_01.aiff"},
                      2,
                      "Writing 2 channels of audio into 1 stereo aiff file."},
        AudioFileCase{"LowerCaseMono",
                      0x10000,
                      2,
                      L"AUDIO_FILE_LAYOUT=Mono;",
                      {"clip_01.wav"},
                      2,
                      "Invalid value for AUDIO_FILE_LAYOUT"},
        AudioFileCase{"Wav", 0x2000, 4, L"", {"clip.wav"}, 4, ""}),
    [](const auto& info) { return std::string(info.param.what); });

// A wrapper and layout whose writing is cut short, with the audio files expected and the channels
// in each.
struct StopCase {
    const char* what;
    std::uint32_t wrapper;
    const wchar_t* attributes;
    std::vector<std::string> files;
    std::uint32_t channelsPerFile;
    // A writer of sound alone takes no video: its stop comes with the sound.
    bool soundAlone = false;
};

class WritePluginStops : public WritePluginMedia, public ::testing::WithParamInterface<StopCase> {};

// A stop after ten frames of a second's source: each audio file states the
// ten frames' samples it holds, not the second the source would have given.
TEST_P(WritePluginStops, AudioFilesStateTheSamplesWritten) {
    const StopCase& c = GetParam();
    Source source = makeSource(Video::DNxHD, 2);
    // The stop at 10 has to fall inside the source, or the files would be complete and the test
    // would show nothing.
    ASSERT_GT(source.info.duration, 10u);
    (c.soundAlone ? source.reader->audioCodes : source.reader->videoCodes).emplace(10, IReaderClip::kStopped);
    SrvrParam d = destination(c.wrapper, c.attributes);
    // A stop from the reader is not a failure: the writer finishes its files and reports success.
    ASSERT_EQ(write(source, d), TN_S_OK);
    for (const auto& name : c.files) {
        ASSERT_TRUE(fs::exists(m_out / name)) << name;
        // Ten frames give 10 * 1920 * 2 = 38400 bytes for a mono file and 76800 for a stereo one.
        expectAudioFileHolds(m_out / name, 10u * 1920 * 2 * c.channelsPerFile, 2 * c.channelsPerFile);
    }
}

// The 0x2000 case sets soundAlone, so its stop is planted in the audio codes; the others stop at a
// video frame.
INSTANTIATE_TEST_SUITE_P(
    Cases, WritePluginStops,
    ::testing::Values(StopCase{"RawWav", 0x10000, L"", {"clip_01.wav"}, 2},
                      StopCase{"RawMonoWav", 0x10000, L"AUDIO_FILE_LAYOUT=MONO;", {"clip_01.wav", "clip_02.wav"}, 1},
                      StopCase{"RawAiff", 0x10000, L"AUDIO_FILE_TYPE=AIFF;", {"clip_01.aiff"}, 2},
                      StopCase{"Wav", 0x2000, L"", {"clip.wav"}, 2, true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(WritePluginMedia, RawEssenceVideoIsTheFramesAsServed) {
    Source source = makeSource(Video::DNxHD, 2);
    SrvrParam d = destination(0x10000);
    ASSERT_EQ(write(source, d), TN_S_OK);
    // The frames joined in the order served must equal the file byte for byte, which leaves no
    // room for a header, an index or padding.
    std::string all;
    for (const auto& frame : source.reader->frames) all += frame;
    EXPECT_EQ(halvex::test::readFile(m_out / "clip.dnxhd"), all);
    decodesSilently(m_out / "clip.dnxhd");
    // Two channels of 2 bytes make blocks of 4: 25 * 1920 * 4 = 192000 bytes for the whole second.
    expectAudioFileHolds(m_out / "clip_01.wav", std::uint64_t{source.info.duration} * 1920 * 4, 4);
}

TEST_F(WritePluginMedia, WavRefusesThreeChannels) {
    Source source = makeSource(Video::DNxHD, 3);
    SrvrParam d = destination(0x2000);
    // The limit belongs to wrapper 0x2000: the StereoOfThree case writes three channels with
    // 0x10000. The refusal must not leave a clip.wav behind.
    EXPECT_EQ(write(source, d), TN_E_DEST_AUDIO_CHANNELS);
    EXPECT_FALSE(fs::exists(m_out / "clip.wav"));
}

}  // namespace
