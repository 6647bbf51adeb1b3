// The reference-movie output (wrapper 0x100000) through epiFactory(4): the
// essence files judged by ffprobe, ffmpeg and GStreamer, the movie's header
// by GStreamer's demuxer, and the movie read back by our own QuickTime reader
// to the source's frames and audio.
#include "CapturedLog.h"
#include "GFSWriterSource.h"
#include "WrittenAudioFile.h"
#include "tnGFSMov.h"
#include "tnMpegStream.h"

namespace {

using namespace gfs_writer;
using gfs_audio::expectAudioFileHolds;

constexpr std::uint32_t kRefMovWord = 0x100000;

class GFSWriterRefMov : public GFSWriterFixture {
protected:
    void SetUp() override {
        GFSWriterFixture::SetUp();
        HALVEX_NEED_TOOLS("mediainfo", "gst-inspect-1.0");
    }

    fs::path out(const std::string& name) const { return m_folder / "out" / name; }

    // Every file the output left, by name.
    std::vector<std::string> written() const {
        std::vector<std::string> names;
        if (!fs::exists(m_folder / "out")) return names;
        for (const auto& entry : fs::recursive_directory_iterator(m_folder / "out")) {
            if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), m_folder / "out").string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

std::uint32_t be32At(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// The entries of the first 'stsc' atom (the video track's).
std::vector<std::array<std::uint32_t, 3>> videoStsc(const fs::path& movie) {
    const std::string bytes = halvex::test::readFile(movie);
    const std::size_t at = bytes.find("stsc");
    std::vector<std::array<std::uint32_t, 3>> entries;
    if (at == std::string::npos) return entries;
    const std::uint32_t count = be32At(bytes, at + 8);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = at + 12 + 12 * i;
        entries.push_back({be32At(bytes, entry), be32At(bytes, entry + 4), be32At(bytes, entry + 8)});
    }
    return entries;
}

// The movie parsed by the file server's own reader.
struct ReadBack {
    std::shared_ptr<tnGFSMov> mov;
    std::shared_ptr<tnComposition> composition = std::make_shared<tnComposition>(false);
    tnResult result = TN_E_FAIL;

    explicit ReadBack(const fs::path& movie) : mov(tnGFSMov::create(essenceOn(movie), tnEssence::kNoFileManager)) {
        result = mov->openFolder(composition.get(), 0, nullptr, nullptr);
    }
    std::vector<std::string> frameMd5s() const {
        std::vector<std::string> sums;
        auto& clip = dynamic_cast<tnQtSourceClipBase&>(*composition->getVideoTrack(0)->clips().front());
        for (std::uint32_t i = 0; i < composition->getDuration(); ++i) {
            tnResult read = 0;
            const std::string frame = readFrame(clip, i, 200000, &read);
            EXPECT_EQ(read, TN_S_OK) << "frame " << i;
            sums.push_back(md5Of(frame));
        }
        return sums;
    }
};

// Samples of one channel out of interleaved 16-bit audio.
std::string channelOf(const std::string& interleaved, int channels, int channel) {
    std::string out;
    for (std::size_t at = 2 * static_cast<std::size_t>(channel); at + 1 < interleaved.size(); at += 2 * channels) {
        out += interleaved.substr(at, 2);
    }
    return out;
}

TEST_F(GFSWriterRefMov, DvAndWavBesideAMovieThatOurReaderReadsBack) {
    HALVEX_NEED_TOOLS("gst-inspect-1.0");
    SourceSpec spec;
    spec.seconds = "0.56";  // 14 frames
    Source source = makeSource(m_folder, spec);
    ASSERT_EQ(source.reader->frames.size(), 14u);
    SrvrParam d = destination(kRefMovWord);
    d.file = L"F";
    ASSERT_EQ(write(source, d), TN_S_OK);
    EXPECT_EQ(written(), (std::vector<std::string>{"F.dv", "F.mov", "F_1.wav"}));

    const auto sourceSums = md5s(frameSums(source.file));
    EXPECT_EQ(md5s(frameSums(out("F.dv"))), sourceSums);
    const auto wav = probe(out("F_1.wav"), "a:0", "stream=codec_name,channels,sample_rate");
    EXPECT_EQ(wav.at("codec_name"), "pcm_s16le");
    EXPECT_EQ(wav.at("channels"), "2");
    EXPECT_EQ(wav.at("sample_rate"), "48000");
    EXPECT_EQ(md5Of(rawAudio(out("F_1.wav"), "s16le")), md5Of(source.reader->audio));
    expectAudioFileHolds(out("F_1.wav"), source.reader->audio.size(), 4);
    using Entry = std::array<std::uint32_t, 3>;
    EXPECT_EQ(videoStsc(out("F.mov")), (std::vector<Entry>{{1, 6, 1}, {3, 2, 1}}));
    // GStreamer's demuxer takes the movie's header and descriptions. It does
    // not follow data references (each sample is read at its offset in the
    // movie file itself, so the movie ends at once): the frames and sound
    // are read back through our reader below.
    const auto gst = halvex::test::gstDemux(out("F.mov"), "qtdemux");
    EXPECT_TRUE(gst.ok()) << gst.output;
    EXPECT_NE(gst.pad("video/x-dv"), nullptr) << gst.output;
    EXPECT_NE(gst.pad("audio/x-raw"), nullptr) << gst.output;

    const ReadBack back(out("F.mov"));
    ASSERT_EQ(back.result, TN_S_OK);
    ASSERT_EQ(back.composition->getDuration(), 14u);
    EXPECT_EQ(back.frameMd5s(), sourceSums);
    EXPECT_EQ(md5Of(readAllAudio(*back.composition)), md5Of(source.reader->audio));

    // The host hears the movie's name before the frames and once it is written.
    std::vector<std::pair<std::int32_t, std::wstring>> heard;
    for (const auto& m : source.reader->messages) heard.emplace_back(m.type, m.text);
    EXPECT_EQ(heard, (std::vector<std::pair<std::int32_t, std::wstring>>{
                         {5, L"F.mov"}, {9, L""}, {4, L"F.mov"}, {5, L"F.mov"}}));
}

// Twelve channels as twelve mono files in media.dir; a leading '~' stays only
// in the movie's own name.
TEST_F(GFSWriterRefMov, TwelveMonoFilesInTheMediaFolder) {
    SourceSpec spec;
    spec.seconds = "0.4";
    spec.channels = 12;
    std::string channels;
    for (int c = 0; c < 12; ++c)
        channels += (c ? "|" : "") + std::string("sin(") + std::to_string(300 + 50 * c) + "*2*PI*t)";
    spec.audio = {"-f", "lavfi", "-i", "aevalsrc=" + channels + ":s=48000:d=0.4"};
    Source source = makeSource(m_folder, spec);
    ASSERT_FALSE(source.reader->frames.empty());
    SrvrParam d = destination(kRefMovWord, L"USE_OMNEON_MOV_LAYOUT=yes;AUDIO_FILE_LAYOUT=MONO;");
    d.file = L"~F";
    // Only the media folder itself is made: a missing destination folder is
    // refused before anything is written.
    EXPECT_EQ(write(source, d), TN_E_DIRECTORY_CREATE);
    EXPECT_TRUE(source.reader->sent(9999));
    EXPECT_TRUE(source.reader->videoReads.empty());
    fs::create_directories(m_folder / "out");
    ASSERT_EQ(write(source, d), TN_S_OK);

    std::vector<std::string> expected{"media.dir/-F.dv"};
    for (int n = 1; n <= 12; ++n)
        expected.push_back("media.dir/-F_" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".wav");
    expected.push_back("~F.mov");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written(), expected);
    for (int n = 1; n <= 12; ++n) {
        SCOPED_TRACE(n);
        const fs::path wav = out("media.dir/-F_" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".wav");
        EXPECT_EQ(probe(wav, "a:0", "stream=channels")["channels"], "1");
        EXPECT_EQ(md5Of(rawAudio(wav, "s16le")), md5Of(channelOf(source.reader->audio, 12, n - 1)));
        expectAudioFileHolds(wav, channelOf(source.reader->audio, 12, n - 1).size(), 2);
    }
    const ReadBack back(out("~F.mov"));
    ASSERT_EQ(back.result, TN_S_OK);
    EXPECT_EQ(back.frameMd5s(), md5s(frameSums(source.file)));
}

// The audio attributes: (attributes) -> the audio files and their coding.
TEST_F(GFSWriterRefMov, AudioFilesFollowTheAttributes) {
    struct Case {
        const wchar_t* attributes;
        std::vector<std::string> files;
        const char* codec;
        const char* channels;
    };
    const Case cases[] = {
        {L"AUDIO_FILE_TYPE=AIFF;", {"F.dv", "F.mov", "F_1.aiff"}, "pcm_s16be", "2"},
        {L"AUDIO_FILE_LAYOUT=STEREO;", {"F.dv", "F.mov", "F_1.wav"}, "pcm_s16le", "2"},
    };
    SourceSpec spec;
    spec.seconds = "0.4";
    Source source = makeSource(m_folder, spec);
    for (const Case& c : cases) {
        SCOPED_TRACE(tnUtils::Strings::ToUtf8(c.attributes));
        fs::remove_all(m_folder / "out");
        SrvrParam d = destination(kRefMovWord, c.attributes);
        d.file = L"F";
        ASSERT_EQ(write(source, d), TN_S_OK);
        EXPECT_EQ(written(), c.files);
        const fs::path audio = out(c.files.back());
        const auto probed = probe(audio, "a:0", "stream=codec_name,channels");
        EXPECT_EQ(probed.at("codec_name"), c.codec);
        EXPECT_EQ(probed.at("channels"), c.channels);
        EXPECT_EQ(md5Of(rawAudio(audio, "s16le")), md5Of(source.reader->audio));
        expectAudioFileHolds(audio, source.reader->audio.size(), 4);
    }
}

// Audio that ends before the pictures is followed by silence, never by a
// repeat of the last group read.
TEST_F(GFSWriterRefMov, AudioThatEndsEarlyIsFollowedBySilence) {
    SourceSpec spec;
    spec.seconds = "0.4";
    Source source = makeSource(m_folder, spec);
    const std::string whole = source.reader->audio;
    const std::size_t kept = 48000 * 4 / 5;  // 0.2 s of two 16-bit channels
    ASSERT_GT(whole.size(), kept);
    source.reader->audio = whole.substr(0, kept);
    SrvrParam d = destination(kRefMovWord);
    ASSERT_EQ(write(source, d), TN_S_OK);
    EXPECT_EQ(md5Of(rawAudio(out("clip_1.wav"), "s16le")),
              md5Of(whole.substr(0, kept) + std::string(whole.size() - kept, '\0')));
    expectAudioFileHolds(out("clip_1.wav"), whole.size(), 4);
}

// A source cut to no frames passes the free-space check (it needs none)
// and leaves a movie of no frames beside empty essence files.
TEST_F(GFSWriterRefMov, NoFramesNeedNoSpace) {
    Source source = makeSource(m_folder, false);
    source.reader->frames.clear();
    source.info.duration = 0;
    SrvrParam d = destination(kRefMovWord);
    halvex::test::CapturedLog log;
    EXPECT_EQ(write(source, d), TN_S_OK);
    EXPECT_EQ(log.text().find("don't know avg frame size"), std::string::npos);
    EXPECT_EQ(written(), (std::vector<std::string>{"clip.dv", "clip.mov", "clip_1.wav"}));
    EXPECT_EQ(probe(out("clip.mov"), "v:0", "stream=duration")["duration"], "0.000000");
    expectAudioFileHolds(out("clip_1.wav"), 0, 4);
}

// The writer whose post-processing step only counts its calls.
class PostProcessCount : public tnGFSWriterPlugin {
public:
    int calls = 0;
    tnResult postProcess(SrvrParam&, IReaderClip*, const std::wstring&, tnResult writeResult) override {
        ++calls;
        return writeResult;
    }
};

// A stop ends the essence where it fell and the movie states those frames;
// each audio file states the samples it holds (ten frames' worth), not the
// source's; a reference movie is never handed to post-processing.
TEST_F(GFSWriterRefMov, StopMakesAMovieOfTheFramesWritten) {
    Source source = makeSource(m_folder, false);
    const auto all = md5s(frameSums(source.file));
    ASSERT_GT(all.size(), 10u);
    for (const wchar_t* attributes : {L"", L"AUDIO_FILE_TYPE=AIFF;"}) {
        const std::wstring aiff = attributes;
        SCOPED_TRACE(tnUtils::Strings::ToUtf8(aiff));
        fs::remove_all(m_folder / "out");
        source.reader->videoCodes.emplace(10, IReaderClip::kStopped);
        SrvrParam d = destination(kRefMovWord, attributes);
        PostProcessCount writer;
        ASSERT_EQ(writer.transfer(source.info, d, source.reader.get()), TN_S_OK);
        EXPECT_EQ(writer.calls, 0);
        const ReadBack back(out("clip.mov"));
        ASSERT_EQ(back.result, TN_S_OK);
        EXPECT_EQ(back.frameMd5s(), std::vector<std::string>(all.begin(), all.begin() + 10));
        expectAudioFileHolds(out(aiff.empty() ? "clip_1.wav" : "clip_1.aiff"), 10 * 1920 * 4, 4);
    }
}

// A cancel, during the frames or at the final poll, and a source the layout
// cannot carry leave no file behind.
TEST_F(GFSWriterRefMov, CancelsAndRefusalsLeaveNothing) {
    Source dv = makeSource(m_folder, false);
    SrvrParam d = destination(kRefMovWord);

    dv.reader->videoCodes.emplace(5, IReaderClip::kCancelled);
    EXPECT_EQ(write(dv, d), IReaderClip::kCancelled);
    EXPECT_TRUE(written().empty());
    EXPECT_TRUE(dv.reader->sent(7));

    dv.reader->messages.clear();
    dv.reader->pollAnswer = IReaderClip::kCancelled;
    EXPECT_EQ(write(dv, d), IReaderClip::kCancelled);
    EXPECT_TRUE(written().empty());
    EXPECT_TRUE(dv.reader->sent(7));
    EXPECT_FALSE(dv.reader->sent(4));

    const fs::path h264Folder = halvex::test::freshDir("h264source");
    Source h264 = makeSource(h264Folder, true);
    EXPECT_EQ(write(h264, d), TN_E_WRITE_CLIP);
    EXPECT_TRUE(written().empty());
    ASSERT_TRUE(h264.reader->sent(9999));
    EXPECT_TRUE(h264.reader->videoReads.empty());
}

// A long-GOP MPEG-2 source of 12 frames whose reader has 2 or 3 frames after
// them: the post-charge frames written, the movie's durations still 12, the
// sequence end code only after all three, and every GOP header restamped
// with the start timecode plus its frame.
TEST_F(GFSWriterRefMov, LongGopMpeg2TakesThePostChargeFramesThereAre) {
    const fs::path mov =
        ffmpegMake(ffmpegPattern("1920x1080", "25", "0.64") +
                       std::vector<std::string>{"-c:v",     "mpeg2video", "-pix_fmt", "yuv422p",     "-b:v",
                                                "50M",      "-minrate",   "50M",      "-maxrate",    "50M",
                                                "-bufsize", "17M",        "-flags",   "+ildct+ilme", "-field_order",
                                                "tt",       "-g",         "12",       "-bf",         "2"},
                   m_folder / "xdcam.mov");
    const fs::path m2v =
        ffmpegMake({"-i", mov.string(), "-map", "0:v:0", "-c", "copy", "-f", "mpeg2video"}, m_folder / "xdcam.m2v");
    const Movie parsed = open(mov);
    ASSERT_EQ(parsed.result, TN_S_OK);
    const tnVS sampling = parsed.video()->essenceAttr().m_Sampling;
    ASSERT_TRUE(sampling.isEqual(tnAttributeKeys::kFamily, L"mpeg2"));
    ASSERT_GT(sampling.getInt(tnAttributeKeys::kMpegMaxGopLength, 0), 1);
    const std::string bytes = halvex::test::readFile(m2v);
    std::vector<std::string> frames;
    for (const Packet& p : packets(m2v, "v:0")) frames.push_back(bytes.substr(p.pos, p.size));
    ASSERT_EQ(frames.size(), 16u);

    for (const std::size_t delivered : {14u, 15u}) {
        SCOPED_TRACE(delivered);
        fs::remove_all(m_folder / "out");
        Source source;
        source.info.videoFrameRate = TN_FR_25;
        source.info.timecodeRate = TN_FR_25;
        source.info.startTimecode = 0x10000000;  // 10:00:00:00
        source.info.videoSamplings = {sampling};
        source.info.videoTrackCount = 1;
        source.info.duration = 12;
        source.info.aspect = 2;
        source.reader->frames.assign(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(delivered));
        SrvrParam d = destination(kRefMovWord);
        d.file = L"F";
        ASSERT_EQ(write(source, d), TN_S_OK);
        EXPECT_EQ(written(), (std::vector<std::string>{"F.mov", "F.mpg"}));

        const std::string essence = halvex::test::readFile(out("F.mpg"));
        std::size_t total = 0;
        for (std::size_t i = 0; i < delivered; ++i) total += frames[i].size();
        const bool ended = delivered == 15;
        ASSERT_EQ(essence.size(), total + (ended ? 4 : 0));
        EXPECT_EQ(essence.substr(essence.size() - 4) == std::string("\0\0\1\xB7", 4), ended);

        const std::string movie = halvex::test::readFile(out("F.mov"));
        const std::size_t stsz = movie.find("stsz");
        ASSERT_NE(stsz, std::string::npos);
        EXPECT_EQ(be32At(movie, stsz + 12), delivered);
        const std::size_t mvhd = movie.find("mvhd");
        ASSERT_NE(mvhd, std::string::npos);
        EXPECT_EQ(be32At(movie, mvhd + 20), 12u);

        std::size_t frameStart = 0;
        int gops = 0;
        for (std::size_t i = 0; i < delivered; ++i) {
            const std::size_t gop = essence.find(std::string("\0\0\1\xB8", 4), frameStart);
            if (gop < frameStart + frames[i].size()) {
                const auto* header = reinterpret_cast<const std::uint8_t*>(essence.data() + gop + 4);
                EXPECT_EQ(tnMpegStream::gopTimecode({header, 4}, TN_FR_25).toFrames(), 900000u + i) << "frame " << i;
                ++gops;
            }
            frameStart += frames[i].size();
        }
        EXPECT_GE(gops, 2);
    }
}

}  // namespace
