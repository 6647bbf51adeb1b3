// GXF through the file-server plug-in as the engine drives it: ffmpeg-made GXF
// parsed and read by the plug-in's reader (interface 1), its frames and audio
// served to the plug-in's writer (interface 4), and the GXF written judged by
// ffmpeg and ffprobe and read back by the reader. The browse parse is seen too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "GenericBrowse.h"
#include "Module.h"
#include "QtMediaFixtures.h"
#include "ReaderHost.h"
#include "RecordingReader.h"
#include "SrvrParam.h"
#include "StringUtilities.h"
#include "TestSupport.h"
#include "WriterModule.h"
#include "compositionInfo.h"
#include "tnAttributeKeys.h"
#include "tnAudioTimeline.h"
#include "tnComposition.h"
#include "tnEPIBase.h"
#include "tnEPIReader.h"
#include "tnEssenceFileBuffer.h"
#include "tnException.h"
#include "tnFrameInfo.h"
#include "tnGFSWriterPlugin.h"
#include "tnWriteComposition.h"

namespace {

namespace fs = std::filesystem;
using halvex::test::run;
using qt_media::md5Of;

// Runs one-second clips made by ffmpeg in a circle and compares at each turn. makeGxf builds the
// clip, readThroughPlugin turns it into a ReadBack of frames, mono channels and description,
// hostFor wraps that as the host a writer pulls from, and the fixture's write sends it to
// out/clip.gxf, which is then probed, decoded and read again. A ReadBack has to be checked for
// success before its vectors are indexed. The other tests use parts of the same path, for
// sub-clips, the browse parse and transfers that end early.
struct GxfCase {
    const char* name;
    const char* rate;  // ffmpeg's
    const char* size;
    std::vector<std::string> video;
    int channels;
    EFrameRate frameRate;
    bool mpeg2;  // MPEG-2 frames are written padded to four bytes
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GxfCase. A failure then shows the case's name instead of a dump of its bytes.
void PrintTo(const GxfCase& c, std::ostream* out) { *out << c.name; }

// Also the source of the browse and early-ending tests, which count on its 25 frames per second,
// its two tracks and a start timecode written without drop-frame.
const GxfCase kLongGop{
    "mpeg2_longgop_25", "25", "720x576", {"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-b:v", "8M"}, 2,
    TN_FR_25,           true};

// The rate makes audio frames uneven, five of them sharing 8008 samples, and three channels give
// an odd interleave. The in-point test needs both the rate and at least 20 frames.
const GxfCase kDv2997{"dv25_2997", "30000/1001", "720x480", {"-c:v", "dvvideo", "-pix_fmt", "yuv411p"},
                      3,           TN_FR_29_97,  false};

// One second of the test pattern and a tone on each channel, starting at 10:00:00:00.
fs::path makeGxf(const GxfCase& c, const fs::path& folder) {
    // The order of the inputs matters: the pattern is input 0 and the tone input 1, and the maps
    // name them by those numbers.
    std::vector<std::string> argv{
        "-f",   "lavfi", "-i", std::string("testsrc=size=") + c.size + ":rate=" + c.rate + ":duration=1",
        "-f",   "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1",
        "-map", "0:v"};
    // The same mono tone is mapped once per channel, so a case with 4 channels gets four separate
    // one-channel tracks, not one track of four.
    for (int i = 0; i < c.channels; ++i) argv.insert(argv.end(), {"-map", "1:a"});
    // ffmpeg applies options to the next file named, so the codec options have to come after both
    // inputs to reach the output.
    argv.insert(argv.end(), c.video.begin(), c.video.end());
    argv.insert(argv.end(), {"-c:a", "pcm_s16le", "-timecode", "10:00:00:00", "-f", "gxf"});
    return halvex::test::ffmpegMake(argv, folder / (std::string(c.name) + ".gxf"));
}

// The MD5 of each video packet ffmpeg copies out, or of each picture it decodes.
std::vector<std::string> gxfVideoSums(const fs::path& file, bool decoded) {
    // Packet sums suit a byte-for-byte check of what the reader returns. Picture sums suit a check
    // of the written file, whose MPEG-2 packets carry padding and so differ from the source's
    // packets while the pictures do not.
    std::vector<std::string> sums;
    for (const auto& sum : qt_media::frameSums(file, decoded)) sums.push_back(sum.md5);
    return sums;
}

std::string gxfTrackAudio(const fs::path& file, int track) {
    // The track counts from 0 among the audio streams alone. Asking for s16le gives the sample
    // layout that readThroughPlugin collects, so the two strings can be compared byte by byte.
    return run({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a:" + std::to_string(track), "-f", "s16le",
                "-"})
        .out;
}

std::uint32_t gxfProbedFrames(const fs::path& file) {
    // Counting packets makes ffprobe go through the file instead of relying on a length stored in
    // it. If it prints no number, stoul throws and the test fails there.
    const auto out = run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                          "stream=nb_read_packets", "-of", "csv=p=0", file.string()});
    return static_cast<std::uint32_t>(std::stoul(out.out));
}

SrvrParam gxfSource(const fs::path& file, EFrameRate rate) {
    // With in-point and duration both -1 the reader gives the whole clip. The in-point test starts
    // from this and overwrites the two fields.
    SrvrParam source;
    source.path = tnUtils::Strings::ToWide(file.parent_path().string());
    source.file = tnUtils::Strings::ToWide(file.filename().string());
    source.inPoint = -1;
    source.m_Duration = -1;
    source.eExpectedFrameRate = rate;
    return source;
}

// What the plug-in's reader gives of a GXF: its description, every frame and
// each channel's audio.
struct ReadBack {
    // Starts as a failure and stays one when no reader could be made or parse threw, because the
    // assignment is then not reached.
    tnResult result = TN_E_FAIL;
    compositionInfo info;
    std::wstring timecode;
    // One string per frame, cut to the length the reader reported and not to the size of the
    // buffer.
    std::vector<std::string> frames;
    // One string per channel: 16-bit little-endian mono samples, joined over all the audio units
    // read.
    std::vector<std::string> channels;
};

ReadBack readThroughPlugin(SrvrParam source) {
    ReadBack out;
    auto reader = newPluginReader();
    if (!reader) return out;
    try {
        out.result = reader->parse(source, out.info, {std::make_shared<tnEssenceFileBuffer>(0)});
    } catch (const tnException& e) {
        ADD_FAILURE() << tnUtils::Strings::ToUtf8(e.message());
        return out;
    }
    // The composition is asked for only after a parse that succeeded; on failure the caller gets
    // the code and empty vectors.
    if (tnFailed(out.result)) return out;
    auto composition = reader->getComposition();
    out.timecode = composition->getStartTimecode().toText();
    const std::uint32_t frames = composition->getDuration();
    // A group of 0 would make the n % group below divide by zero, so it counts as 1.
    const std::uint32_t group = std::max<std::uint32_t>(1, composition->getAudioFrameGroup());
    const std::uint32_t channels = out.info.channelCount;
    out.channels.resize(channels);
    std::vector<std::uint8_t> video(composition->getVideoFrameBytes());
    // Sized for a full group, which also covers the shorter last one, with 16 bytes to spare.
    std::vector<std::uint8_t> audio(composition->getAudioBytes(group) + 16);
    for (std::uint32_t n = 0; n < frames; ++n) {
        // Goes in as the room in the buffer and comes back as the bytes of the frame, so it is set
        // again for each frame. Otherwise a small frame would shrink the room offered to the next.
        std::uint32_t length = static_cast<std::uint32_t>(video.size());
        std::uint32_t clipLength = 0;
        tnFrameInfo frameInfo{};
        const tnResult read = reader->readVideoFrame(n, video.data(), &length, &clipLength, &frameInfo);
        EXPECT_TRUE(tnSucceeded(read)) << "frame " << n << std::hex << " 0x" << read;
        out.frames.emplace_back(reinterpret_cast<const char*>(video.data()), length);
        // Audio comes in units of a whole group, so it is read at the first frame of each. With a
        // group of 5 that is at frames 0, 5, 10 and so on.
        if (channels == 0 || n % group != 0) continue;
        std::uint32_t bytes = 0;
        std::vector<tnAudioTimeline> timelines;
        // The last group may be short: with 24 frames and a group of 5, the read at frame 20 asks
        // for 4.
        const std::uint32_t count = std::min(group, frames - n);
        reader->readAudio(n, count, audio.data(), &bytes, timelines);
        // One block per channel, each the unit's bytes of that channel.
        const std::uint32_t block = composition->getAudioBytes(count) / channels;
        // The offset follows the planned block while the length follows what was read, so after a
        // short read no bytes left from an earlier unit are appended.
        for (std::uint32_t c = 0; c < channels; ++c)
            out.channels[c].append(reinterpret_cast<const char*>(audio.data()) + c * block,
                                   std::min(bytes / channels, block));
    }
    EXPECT_EQ(reader->release(false), TN_S_OK);
    return out;
}

// A host serving what the reader read, with the channels interleaved as the
// engine hands them to a writer asking for interleaved little-endian samples.
std::unique_ptr<RecordingReader> hostFor(const ReadBack& source) {
    auto host = std::make_unique<RecordingReader>();
    host->frames = source.frames;
    tnWriteComposition composition(source.info);
    // The loop includes the duration itself, so the table has one entry more than there are
    // frames. Entry n is the number of samples before frame n, and the last is the total used
    // below.
    for (std::uint32_t n = 0; n <= source.info.duration; ++n)
        host->samplesBefore.push_back(composition.samplesUpTo64(n));
    const std::size_t channels = source.channels.size();
    const std::size_t samples = host->samplesBefore.back();
    // This is one sample of each channel, not the audio of a video frame: 3 channels make 6 bytes.
    host->audioFrameBytes = static_cast<std::uint32_t>(channels * 2);
    // Filled with zeros first, so a channel shorter than the description calls for ends in silence
    // and the buffer keeps its full size.
    host->audio.assign(samples * channels * 2, '\0');
    for (std::size_t c = 0; c < channels; ++c) {
        const std::string& mono = source.channels[c];
        // Both bytes of a sample must be there, hence 2 * s + 1. With 3 channels, sample 1 of
        // channel 2 lands at byte (1 * 3 + 2) * 2 = 10.
        for (std::size_t s = 0; s < samples && 2 * s + 1 < mono.size(); ++s) {
            host->audio[(s * channels + c) * 2] = mono[2 * s];
            host->audio[(s * channels + c) * 2 + 1] = mono[2 * s + 1];
        }
    }
    return host;
}

class GFSGxf : public ::testing::Test {
protected:
    void SetUp() override {
        HALVEX_NEED_TOOLS("ffmpeg", "ffprobe");
        m_folder = halvex::test::freshDir("gfsgxf");
    }

    SrvrParam destination() const {
        // Written files get a folder of their own, apart from the ffmpeg source that lies directly
        // in m_folder.
        fs::create_directories(m_folder / "out");
        return gfs_test::folderDestination(m_folder / "out", tnGFSWriterPlugin::kWrapperGxf);
    }

    tnResult write(compositionInfo& info, SrvrParam& d, IReaderClip* host) {
        // An exception is reported as a test failure and its code still returned, so the caller's
        // comparison has a value. Both info and d are passed by reference and may change, so
        // callers hand in copies they can spare.
        try {
            return gfs_test::writeWithPlugin(info, d, host);
        } catch (const tnException& e) {
            ADD_FAILURE() << tnUtils::Strings::ToUtf8(e.message());
            return e.code();
        }
    }

    fs::path m_folder;
};

class GFSGxfRoundTrip : public GFSGxf, public ::testing::WithParamInterface<GxfCase> {};

TEST_P(GFSGxfRoundTrip, ReaderParsesAndWriterWritesWhatFfmpegReads) {
    const GxfCase& c = GetParam();
    const fs::path made = makeGxf(c, m_folder);
    const std::uint32_t frames = gxfProbedFrames(made);
    // A lower bound, so that the comparisons below cannot pass on an empty or nearly empty clip.
    ASSERT_GT(frames, 20u);

    // The reader: the description, frames as ffmpeg copies them, and the PCM.
    const ReadBack source = readThroughPlugin(gxfSource(made, c.frameRate));
    ASSERT_EQ(source.result, TN_S_OK);
    EXPECT_EQ(source.info.videoFrameRate, c.frameRate);
    EXPECT_EQ(source.info.videoTrackCount, 1u);
    EXPECT_EQ(source.info.channelCount, static_cast<std::uint32_t>(c.channels));
    EXPECT_EQ(source.info.duration, frames);
    // Our timecodes at 29.97 are drop-frame.
    const std::string start = c.frameRate == TN_FR_29_97 ? "10:00:00;00" : "10:00:00:00";
    EXPECT_EQ(source.timecode, tnUtils::Strings::ToWide(start));
    const auto copied = gxfVideoSums(made, false);
    // The sizes have to agree before the loop, which indexes both lists with the same n.
    ASSERT_EQ(source.frames.size(), copied.size());
    for (std::size_t n = 0; n < copied.size(); ++n) ASSERT_EQ(md5Of(source.frames[n]), copied[n]) << "frame " << n;
    ASSERT_EQ(source.channels.size(), static_cast<std::size_t>(c.channels));
    for (int t = 0; t < c.channels; ++t) {
        const std::string theirs = gxfTrackAudio(made, t);
        // 1600 samples of two bytes is a floor that serves both rates: a frame holds 1920 samples
        // at 25 and 1601.6 on average at 29.97.
        EXPECT_GE(source.channels[t].size(), frames * 1600u * 2) << t;
        // ffmpeg may give more samples than the reader, so only the reader's length is compared,
        // from the start of the track.
        ASSERT_GE(theirs.size(), source.channels[t].size()) << t;
        EXPECT_TRUE(theirs.compare(0, source.channels[t].size(), source.channels[t]) == 0) << "audio track " << t;
    }

    // The writer, fed those frames and samples.
    auto host = hostFor(source);
    // A copy, because the writer gets it by reference and source.info is still needed for the
    // comparisons after the second read.
    compositionInfo info = source.info;
    SrvrParam d = destination();
    ASSERT_EQ(write(info, d, host.get()), TN_S_OK);
    const fs::path written = m_folder / "out" / "clip.gxf";
    ASSERT_TRUE(fs::exists(written));
    ASSERT_FALSE(host->messages.empty());
    EXPECT_EQ(host->messages.back().type, IReaderProgress::kMovieInternalName);
    EXPECT_EQ(host->messages.back().text, L"clip.gxf");

    // ffmpeg reads our file as it reads its own, decodes the same pictures
    // and the same samples on every track.
    const auto ours = run({"ffmpeg", "-v", "error", "-i", written.string(), "-map", "0", "-f", "null", "-"});
    const auto theirs = run({"ffmpeg", "-v", "error", "-i", made.string(), "-map", "0", "-f", "null", "-"});
    EXPECT_EQ(ours.exitCode, 0);
    // The expected text depends on what ffmpeg says of its own file. If it is silent there, it
    // must be silent here; otherwise exactly one line with our path is expected.
    EXPECT_EQ(ours.err, theirs.err.empty() ? "" : written.string() + ": Operation not permitted\n") << ours.err;
    std::string kinds = "video\n";
    for (int t = 0; t < c.channels; ++t) kinds += "audio\n";
    // The order of the streams counts too: video, one audio stream per channel, then a single data
    // stream.
    EXPECT_EQ(run({"ffprobe", "-v", "quiet", "-show_entries", "stream=codec_type", "-of", "default=nw=1:nk=1",
                   written.string()})
                  .out,
              kinds + "data\n");
    EXPECT_EQ(gxfProbedFrames(written), frames);
    // The start timecode as ffmpeg reads it from the UMF.
    EXPECT_EQ(run({"ffprobe", "-v", "error", "-show_entries", "format_tags=timecode_at_mark_in", "-of",
                   "default=nw=1:nk=1", written.string()})
                  .out,
              start + "\n");
    // Pictures are compared and not packets, since the padding of MPEG-2 frames changes the bytes
    // of a packet but not what it decodes to.
    EXPECT_EQ(gxfVideoSums(written, true), gxfVideoSums(made, true));
    for (int t = 0; t < c.channels; ++t) {
        const std::string theirsAudio = gxfTrackAudio(made, t);
        const std::string oursAudio = gxfTrackAudio(written, t);
        ASSERT_GE(oursAudio.size(), source.channels[t].size()) << t;
        EXPECT_TRUE(oursAudio.compare(0, source.channels[t].size(), source.channels[t]) == 0) << "audio track " << t;
    }

    // And our reader reads back every frame, the samples and the start timecode.
    const ReadBack back = readThroughPlugin(gxfSource(written, c.frameRate));
    ASSERT_EQ(back.result, TN_S_OK);
    EXPECT_EQ(back.info.duration, frames);
    EXPECT_EQ(back.info.channelCount, static_cast<std::uint32_t>(c.channels));
    EXPECT_EQ(back.timecode, source.timecode);
    ASSERT_FALSE(back.info.videoSamplings.empty());
    EXPECT_EQ(back.info.videoSamplings.front().toXmlText(), source.info.videoSamplings.front().toXmlText());
    ASSERT_EQ(back.frames.size(), source.frames.size());
    for (std::size_t n = 0; n < source.frames.size(); ++n) {
        std::string expected = source.frames[n];
        // Rounds up to a multiple of four with zero bytes: 1001 bytes become 1004 and 1000 stay
        // 1000. DV frames are expected back unchanged.
        if (c.mpeg2) expected.resize((expected.size() + 3) / 4 * 4, '\0');
        ASSERT_EQ(back.frames[n], expected) << "frame " << n;
    }
    // Unlike the checks against ffmpeg, this one wants equal lengths as well, since both sides
    // come from the same reader.
    for (int t = 0; t < c.channels; ++t) EXPECT_EQ(back.channels[t], source.channels[t]) << "audio track " << t;
}

// Both codecs at both rates, with 2, 3 and 4 channels among them. The names become part of the
// test names, where GoogleTest takes only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Gxf, GFSGxfRoundTrip,
    ::testing::Values(kLongGop,
                      GxfCase{
                          "dv25_25", "25", "720x576", {"-c:v", "dvvideo", "-pix_fmt", "yuv420p"}, 2, TN_FR_25, false},
                      kDv2997,
                      GxfCase{"mpeg2_longgop_2997",
                              "30000/1001",
                              "720x480",
                              {"-c:v", "mpeg2video", "-g", "15", "-bf", "2", "-b:v", "8M"},
                              4,
                              TN_FR_29_97,
                              true}),
    [](const auto& info) { return std::string(info.param.name); });

// Samples of one channel before frame n: at 29.97 by the five-frame cadence.
std::uint64_t gxfSamplesBefore(EFrameRate rate, std::uint32_t n) {
    static constexpr std::uint32_t kCadence[5] = {0, 1602, 3203, 4805, 6406};
    // At 29.97, frame 7 is one full cycle of 8008 plus 3203, so 11211 samples. The other branch is
    // 48000 / 25 and holds for 25 frames per second alone.
    return rate == TN_FR_29_97 ? n / 5 * 8008u + kCadence[n % 5] : 1920ull * n;
}

struct InPointCase {
    GxfCase source;
    std::int32_t inPoint;
};

void PrintTo(const InPointCase& c, std::ostream* out) { *out << c.source.name << " from " << c.inPoint; }

class GFSGxfInPoint : public GFSGxf, public ::testing::WithParamInterface<InPointCase> {};

// A sub-clip: the reader starts at the in-point, frames and audio alike.
TEST_P(GFSGxfInPoint, ReaderStartsAtTheInPoint) {
    const InPointCase& c = GetParam();
    const fs::path made = makeGxf(c.source, m_folder);
    SrvrParam source = gxfSource(made, c.source.frameRate);
    source.inPoint = c.inPoint;
    // In-point plus 10 must stay within the source. The largest case ends at frame 20, and the
    // clips have 25 or more.
    source.m_Duration = 10;
    const ReadBack cut = readThroughPlugin(source);
    ASSERT_EQ(cut.result, TN_S_OK);
    EXPECT_EQ(cut.info.duration, 10u);
    const auto copied = gxfVideoSums(made, false);
    ASSERT_EQ(cut.frames.size(), 10u);
    for (std::size_t n = 0; n < cut.frames.size(); ++n) EXPECT_EQ(md5Of(cut.frames[n]), copied[c.inPoint + n]) << n;
    // An offset in bytes, two per sample. From frame 7 at 29.97 it is 2 * 11211 = 22422.
    const std::uint64_t from = 2 * gxfSamplesBefore(c.source.frameRate, c.inPoint);
    // Taken as a difference of two totals, because the samples in a frame vary at 29.97. For
    // frames 7 to 17 that is 27227 - 11211 = 16016 samples, or 32032 bytes.
    const std::uint64_t wanted =
        2 * (gxfSamplesBefore(c.source.frameRate, c.inPoint + 10) - gxfSamplesBefore(c.source.frameRate, c.inPoint));
    for (int t = 0; t < c.source.channels; ++t) {
        const std::string theirs = gxfTrackAudio(made, t);
        EXPECT_EQ(cut.channels[t].size(), wanted) << "audio track " << t;
        EXPECT_TRUE(theirs.compare(from, cut.channels[t].size(), cut.channels[t]) == 0) << "audio track " << t;
    }
}

// At 29.97, in-point 10 falls on the start of a five-frame audio cycle and 7 falls inside one,
// where a start computed from an average frame would be off.
INSTANTIATE_TEST_SUITE_P(Gxf, GFSGxfInPoint,
                         ::testing::Values(InPointCase{kLongGop, 10}, InPointCase{kDv2997, 10},
                                           InPointCase{kDv2997, 7}),
                         [](const auto& info) {
                             return std::string(info.param.source.name) + "_from_" + std::to_string(info.param.inPoint);
                         });

// The browser's parse learns the length, video and start timecode; a file
// that stops inside its first media packet is refused, not thrown.
TEST_F(GFSGxf, BrowseParseOfAGxf) {
    const fs::path made = makeGxf(kLongGop, m_folder);
    tnComposition composition(false);
    ASSERT_EQ(GenericBrowse::parseFile(tnUtils::Strings::ToWide(made.string()), composition), TN_S_OK);
    EXPECT_EQ(composition.getDuration(), gxfProbedFrames(made));
    EXPECT_EQ(composition.getStartTimecode().toText(), L"10:00:00:00");
    tnVS sampling;
    ASSERT_TRUE(composition.getVideoSampling(sampling));
    EXPECT_EQ(sampling.stringValue(tnAttributeKeys::kFamily), L"mpeg2");
    // Each mono track mapped by makeGxf counts as one audio track.
    EXPECT_EQ(composition.getAudioTrackCount(), 2u);

    const std::string bytes = halvex::test::readFile(made);
    const fs::path cut = m_folder / "cut.gxf";
    halvex::test::writeFile(cut, bytes.substr(0, 2000));
    // A new composition, so nothing learned from the whole file can hide what the parse of the cut
    // one does.
    tnComposition empty(false);
    EXPECT_TRUE(tnFailed(GenericBrowse::parseFile(tnUtils::Strings::ToWide(cut.string()), empty)));
}

// A cancel part way leaves no file and tells the host; a host failure too,
// with its code.
TEST_F(GFSGxf, WriteEndingEarlyLeavesNoFile) {
    const fs::path made = makeGxf(kLongGop, m_folder);
    // Read once and shared by both cases. Each then gets its own host, description and
    // destination, since a transfer may alter them and the host keeps its messages.
    const ReadBack source = readThroughPlugin(gxfSource(made, TN_FR_25));
    ASSERT_EQ(source.result, TN_S_OK);
    struct Case {
        tnResult code;
        std::int32_t report;
    };
    for (const Case c : {Case{IReaderClip::kCancelled, IReaderProgress::kMovieCancelled},
                         Case{TN_E_READ, IReaderProgress::kReportError}}) {
        auto host = hostFor(source);
        // 10 lies well inside the 25 frames, so the transfer ends after it has begun and there is
        // a partial file to remove.
        host->videoCodes.emplace(10, c.code);
        compositionInfo info = source.info;
        SrvrParam d = destination();
        // The host's code comes back unchanged in both cases; the two endings differ in the last
        // message sent.
        EXPECT_EQ(write(info, d, host.get()), c.code);
        EXPECT_FALSE(fs::exists(m_folder / "out" / "clip.gxf"));
        ASSERT_FALSE(host->messages.empty());
        EXPECT_EQ(host->messages.back().type, c.report);
    }
}

}  // namespace
