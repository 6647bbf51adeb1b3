// The file-server writer as the engine uses it: loaded by name, asked for
// interface 4, handed a destination and a reader serving the frames of
// ffmpeg-made files. ffprobe, ffmpeg's framemd5 and GStreamer's demuxer judge
// the movies written.
#include "CapturedLog.h"
#include "GFSWriterSource.h"
#include "tnVideoSampling2MPEG2.h"

namespace {

using namespace gfs_writer;

class GFSWriterMov : public GFSWriterFixture {};

// GStreamer's demuxer reads a written movie to its end, every frame written
// coming out of its video pad; its sound pads, in track order.
std::vector<const halvex::test::GstDemuxPad*> readByQtdemux(const halvex::test::GstDemuxResult& read,
                                                            std::size_t frames) {
    EXPECT_TRUE(read.ok()) << read.output;
    const auto* video = read.pad("video/");
    EXPECT_NE(video, nullptr) << read.output;
    if (video) {
        EXPECT_EQ(video->buffers, frames) << read.output;
    }
    std::vector<const halvex::test::GstDemuxPad*> sound;
    for (const auto& pad : read.pads) {
        if (pad.caps.starts_with("audio/")) sound.push_back(&pad);
    }
    return sound;
}

TEST_F(GFSWriterMov, DvWithPcmInAMovKeepsFramesAndAudio) {
    HALVEX_NEED_TOOLS("gst-inspect-1.0");
    Source source = makeSource(m_folder, false);
    ASSERT_FALSE(source.reader->frames.empty());
    SrvrParam d = destination(0x2);
    ASSERT_EQ(write(source, d), TN_S_OK);
    const fs::path written = m_folder / "out" / "clip.mov";
    ASSERT_TRUE(fs::exists(written));
    EXPECT_EQ(md5s(frameSums(written)), md5s(frameSums(source.file)));
    EXPECT_EQ(probe(written, "v:0", "stream=codec_name")["codec_name"], "dvvideo");
    const auto audio = probe(written, "a:0", "stream=codec_name,channels,sample_rate");
    EXPECT_EQ(audio.at("codec_name"), "pcm_s16be");  // AIFF-style samples by default
    EXPECT_EQ(audio.at("channels"), "2");
    const std::string decoded = rawAudio(written, "s16le");
    ASSERT_EQ(decoded.size(), source.reader->audio.size());
    EXPECT_EQ(md5Of(decoded), md5Of(source.reader->audio));
    const auto gst = halvex::test::gstDemux(written, "qtdemux");
    const auto sound = readByQtdemux(gst, source.reader->frames.size());
    ASSERT_EQ(sound.size(), 1u) << gst.output;
    EXPECT_EQ(sound[0]->bytes, source.reader->audio.size());
    // The host learns the essence file, the clip and the movie name.
    const auto& m = source.reader->messages;
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].type, 6);
    EXPECT_EQ(m[0].text, L"clip.mov");
    EXPECT_EQ(m[1].type, 4);
    EXPECT_EQ(m[1].text, L"dyn\\clip.mov");
    EXPECT_EQ(m[2].type, 5);
}

TEST_F(GFSWriterMov, H264WithAacInAnMp4) {
    HALVEX_NEED_TOOLS("gst-inspect-1.0");
    Source source = makeSource(m_folder, true);
    ASSERT_FALSE(source.reader->frames.empty());
    SrvrParam d = destination(0x800000);
    ASSERT_EQ(write(source, d), TN_S_OK);
    const fs::path written = m_folder / "out" / "clip.mp4";
    ASSERT_TRUE(fs::exists(written));
    EXPECT_EQ(md5s(frameSums(written)), md5s(frameSums(source.file)));
    const auto audio = probe(written, "a:0", "stream=codec_name,channels");
    EXPECT_EQ(audio.at("codec_name"), "aac");
    EXPECT_EQ(audio.at("channels"), "2");
    // The tone decodes to about a second of audio.
    EXPECT_GT(rawAudio(written, "s16le").size(), 48000u * 4 * 9 / 10);
    const auto gst = halvex::test::gstDemux(written, "qtdemux");
    const auto sound = readByQtdemux(gst, source.reader->frames.size());
    ASSERT_EQ(sound.size(), 1u) << gst.output;
    EXPECT_EQ(sound[0]->buffers, packets(written, "a:0").size());
}

// Audio coding and tracks by the destination's attributes: (wrapper,
// attributes) -> ffprobe's audio streams.
struct AudioCase {
    std::uint32_t wrapper;
    const wchar_t* attributes;
    const char* codec;
    std::size_t streams;
    const char* channels;
};

TEST_F(GFSWriterMov, AudioCodingAndTracksFollowTheAttributes) {
    HALVEX_NEED_TOOLS("gst-inspect-1.0");
    const AudioCase cases[] = {
        {0x800000, L"OUTPUT_AAC_AUDIO=no;", "pcm_s16be", 1, "2"},
        {0x2, L"AUDIO_FILE_LAYOUT=MONO;AUDIO_FILE_TYPE=WAV;", "pcm_s16le", 2, "1"},
    };
    Source source = makeSource(m_folder, false);
    ASSERT_FALSE(source.reader->frames.empty());
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(tnUtils::Strings::ToUtf8(c.attributes));
        SrvrParam d = destination(c.wrapper, c.attributes);
        d.file = L"case" + std::to_wstring(n++);
        source.reader->aacGiven = 0;
        ASSERT_EQ(write(source, d), TN_S_OK);
        const fs::path written =
            m_folder / "out" / (tnUtils::Strings::ToUtf8(d.file.str()) + (c.wrapper == 0x2 ? ".mov" : ".mp4"));
        const auto run = halvex::test::run({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                                            "stream=codec_name,channels", "-of", "csv=p=0", written.string()});
        std::vector<std::string> streams;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) streams.push_back(line);
        }
        ASSERT_EQ(streams.size(), c.streams) << run.out;
        for (const auto& stream : streams) EXPECT_EQ(stream, std::string(c.codec) + "," + c.channels);
        // Each track holds its share of the two channels' samples.
        const auto gst = halvex::test::gstDemux(written, "qtdemux");
        const auto sound = readByQtdemux(gst, source.reader->frames.size());
        ASSERT_EQ(sound.size(), c.streams) << gst.output;
        for (const auto* pad : sound) EXPECT_EQ(pad->bytes, source.reader->audio.size() / c.streams) << gst.output;
    }
}

TEST_F(GFSWriterMov, FolderThatCannotBeMadeFailsBeforeWriting) {
    Source source = makeSource(m_folder, false);
    halvex::test::writeFile(m_folder / "out", "a file where the folder should be");
    SrvrParam d = destination(0x2);
    d.path = tnUtils::Strings::ToWide((m_folder / "out" / "below").string());
    EXPECT_EQ(write(source, d), TN_E_DEST_FOLDER);
    EXPECT_TRUE(source.reader->videoReads.empty());
}

TEST_F(GFSWriterMov, PreventOverwriteRefusesAndKeepsTheOldFile) {
    Source source = makeSource(m_folder, false);
    fs::create_directories(m_folder / "out");
    halvex::test::writeFile(m_folder / "out" / "clip.mov", "old");
    SrvrParam d = destination(0x2, L"PREVENT_OVERWRITE=yes;");
    EXPECT_EQ(write(source, d), TN_E_FILE_OVERWRITE);
    EXPECT_EQ(halvex::test::readFile(m_folder / "out" / "clip.mov"), "old");
    EXPECT_TRUE(source.reader->videoReads.empty());
}

TEST_F(GFSWriterMov, CancelDeletesTheMovieAndTellsTheHost) {
    Source source = makeSource(m_folder, false);
    source.reader->videoCodes.emplace(10, IReaderClip::kCancelled);
    SrvrParam d = destination(0x2);
    EXPECT_EQ(write(source, d), IReaderClip::kCancelled);
    EXPECT_FALSE(fs::exists(m_folder / "out" / "clip.mov"));
    EXPECT_TRUE(source.reader->sent(7));
    EXPECT_FALSE(source.reader->sent(4));
}

TEST_F(GFSWriterMov, StopKeepsACompleteMovieOfTheFramesWritten) {
    HALVEX_NEED_TOOLS("gst-inspect-1.0");
    Source source = makeSource(m_folder, false);
    source.reader->videoCodes.emplace(10, IReaderClip::kStopped);
    SrvrParam d = destination(0x2);
    EXPECT_EQ(write(source, d), TN_S_OK);
    const fs::path written = m_folder / "out" / "clip.mov";
    // The movie ends with the run of frames the stop fell in: a whole movie
    // of the source's first frames, shorter than the source.
    const auto sums = md5s(frameSums(written));
    const auto all = md5s(frameSums(source.file));
    ASSERT_GE(sums.size(), 10u);
    ASSERT_LT(sums.size(), all.size());
    EXPECT_EQ(std::vector<std::string>(sums.begin(), sums.begin() + 10),
              std::vector<std::string>(all.begin(), all.begin() + 10));
    EXPECT_EQ(probe(written, "v:0", "stream=nb_frames")["nb_frames"], std::to_string(sums.size()));
    readByQtdemux(halvex::test::gstDemux(written, "qtdemux"), sums.size());
    EXPECT_TRUE(source.reader->sent(4));
}

// An XDCAM or HDV sample entry names its raster by the picture's width: a
// standard-definition long-GOP stream of the XDCAM HD422 rate and chroma
// has no entry that says what it is, and is refused before a file exists.
TEST_F(GFSWriterMov, XdcamOfAnotherWidthIsRefusedBeforeTheFileExists) {
    const fs::path stream = ffmpegMake(
        ffmpegPattern("720x576", "25", "1") +
            std::vector<std::string>{"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "50M", "-minrate", "50M",
                                     "-maxrate", "50M", "-bufsize", "17M", "-g", "12", "-bf", "2", "-f", "mpeg2video"},
        m_folder / "sd422.m2v");
    Source source;
    source.file = stream;
    const std::string bytes = halvex::test::readFile(stream);
    for (const Packet& packet : packets(stream, "v:0"))
        source.reader->frames.push_back(bytes.substr(packet.pos, packet.size));
    ASSERT_EQ(source.reader->frames.size(), 25u);
    tnVS sampling = tnVideoSampling2::makeMPEG2_422_LongGop(L"interlace", 50000000, 12, 576, 720, 576, 720, L"main");
    source.info.name = L"clip";
    source.info.videoFrameRate = TN_FR_25;
    source.info.timecodeRate = TN_FR_25;
    source.info.videoSamplings = {sampling};
    source.info.videoTrackCount = 1;
    source.info.duration = 25;
    source.info.aspect = 1;

    SrvrParam d = destination(0x2, L"MOV_PRESET=XDCAM;");
    halvex::test::CapturedLog log;
    EXPECT_EQ(write(source, d), TN_E_INVALID_PARAMETERS);
    EXPECT_FALSE(log.linesWith("[Unsupported XDCAM width 720]").empty()) << log.text();
    EXPECT_FALSE(fs::exists(m_folder / "out" / "clip.mov"));
    EXPECT_TRUE(source.reader->videoReads.empty());
}

// The writer with its post-processing step seen from outside.
class PostProcessWatch : public tnGFSWriterPlugin {
public:
    std::vector<std::wstring> names;
    tnResult postProcess(SrvrParam&, IReaderClip*, const std::wstring& outputName, tnResult writeResult) override {
        names.push_back(outputName);
        return writeResult;
    }
};

// A sequence archive's movie is written and post-processed under the movie's
// name, not the clip's.
TEST_F(GFSWriterMov, PostProcessingGetsTheFileWrittenAndOnlyAfterSuccess) {
    Source source = makeSource(m_folder, false);
    SrvrParam d = destination(0x2);
    d.eSrvrType = SRVR_SEQUENCE_ARCHIVE;
    d.movieName = L"Seq1";
    d.file = L"clip7";
    PostProcessWatch writer;
    EXPECT_EQ(writer.transfer(source.info, d, source.reader.get()), TN_S_OK);
    EXPECT_EQ(writer.names, std::vector<std::wstring>{L"Seq1.mov"});
    EXPECT_TRUE(fs::exists(m_folder / "out" / "Seq1.mov"));
    EXPECT_FALSE(fs::exists(m_folder / "out" / "clip7.mov"));

    writer.names.clear();
    source.reader->videoCodes.emplace(3, IReaderClip::kCancelled);
    d.movieName = L"Seq2";
    EXPECT_EQ(writer.transfer(source.info, d, source.reader.get()), IReaderClip::kCancelled);
    EXPECT_TRUE(writer.names.empty());
}

}  // namespace
